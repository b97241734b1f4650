// The sliding window that legacy decoders write through, the bit bucket that entry tests
// decode into, and the temporary-file stream.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "archive/AbBitBkt.h"
#include "archive/AbExcept.h"
#include "archive/AbSWStm.h"
#include "archive/AbTempFileStream.h"
#include "rtl/Exceptions.h"
#include "rtl/Files.h"

namespace {

std::vector<std::uint8_t> Contents(rtl::TMemoryStream& m)
{
    // Copies exactly Size bytes from the buffer start, regardless of the current position.
    return std::vector<std::uint8_t>(m.Memory(), m.Memory() + m.Size());
}

// Gives the message of an rtl::Exception; other exception types pass through, and a call that
// raises nothing yields a marker string.
template <typename F>
std::string MessageOf(F f)
{
    try {
        f();
    } catch (const rtl::Exception& e) {
        return e.Message();
    }
    return "(nothing raised)";
}

TEST(SlidingWindow, EverythingWrittenReachesTheUnderlyingStreamOnce)
{
    const auto data = korvtest::MakeTestData(100000, 1);
    rtl::TMemoryStream out;
    // The window writes from offset 0 of its output, so these 50 stale bytes must be overwritten
    // for the final comparison to match.
    out.WriteBuffer("stale bytes that the window overwrites from offset 0", 50);
    {
        TabSlidingWindowStream window(&out);
        std::size_t at = 0;
        // Sizes around 8192 and 16384 make writes start and end just before, on and after chunk
        // boundaries.
        const std::size_t pieces[] = {1, 8191, 8192, 8193, 100, 32768, 3, 16384};
        for (std::size_t i = 0; at < data.size(); ++i) {
            const std::size_t n = std::min(pieces[i % std::size(pieces)], data.size() - at);
            ASSERT_EQ(window.Write(data.data() + at, n), n);
            at += n;
        }
        EXPECT_EQ(window.Size(), 100000);
        EXPECT_EQ(window.Position(), 100000);
    }
    // The window was destroyed above, so whatever it still buffered must have been written out by
    // then.
    EXPECT_EQ(Contents(out), data);
}

TEST(SlidingWindow, ReadsBackTheRecentOutputOnly)
{
    const auto data = korvtest::MakeTestData(50000, 2);
    rtl::TMemoryStream out;
    TabSlidingWindowStream window(&out);
    for (std::size_t at = 0; at < data.size(); at += 1000)
        window.WriteBuffer(data.data() + at, 1000);

    // 50000 - 32768 = 17232 is the oldest position the window still holds.
    const std::int64_t p = 50000 - 32768;
    EXPECT_EQ(window.Seek(p, rtl::soBeginning), p);
    std::vector<std::uint8_t> back(20000);
    EXPECT_EQ(window.Read(back.data(), back.size()), back.size());
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + p));
    EXPECT_EQ(window.Position(), p + 20000);

    // Reads stop at the end; at most 32,768 bytes a call.
    std::vector<std::uint8_t> rest(40000);
    window.Seek(p, rtl::soBeginning);
    // From 17232 only 32768 bytes remain to the end of 50000, and that is also the most a single
    // call returns.
    EXPECT_EQ(window.Read(rest.data(), rest.size()), 32768u);
    EXPECT_EQ(window.Read(rest.data(), rest.size()), 0u);

    // 5000 lies before the retained window and 1 past the end lies beyond it; both give the same
    // message, while an unknown origin has its own.
    EXPECT_EQ(MessageOf([&] { window.Seek(5000, rtl::soBeginning); }),
              "TabSlidingWindowStream.Seek: invalid new position");
    EXPECT_EQ(MessageOf([&] { window.Seek(1, rtl::soEnd); }), "TabSlidingWindowStream.Seek: invalid new position");
    EXPECT_EQ(MessageOf([&] { window.Seek(0, static_cast<rtl::TSeekOrigin>(3)); }),
              "TabSlidingWindowStream.Seek: invalid origin");

    // Writing is allowed only at the end, so after stepping back 10 bytes it is refused.
    window.Seek(-10, rtl::soEnd);
    EXPECT_EQ(MessageOf([&] { window.Write("x", 1); }), "TabSlidingWindowStream.Write: Not at end of stream");
    // These are not archive errors: item failures classify them as "other".
    try {
        window.Write("x", 1);
    } catch (const std::exception& e) {
        EXPECT_EQ(AbClassifyError(e).ErrorClass, ecOther);
    }
}

TEST(SlidingWindow, LongWritesAreCutAndBackReferencesBeforeTheStartReadZeros)
{
    rtl::TMemoryStream out;
    TabSlidingWindowStream window(&out);
    std::vector<std::uint8_t> big(40000, 7);
    // A write longer than the window is cut to 32768 bytes and reports the shorter count.
    EXPECT_EQ(window.Write(big.data(), big.size()), 32768u);
    EXPECT_EQ(window.Size(), 32768);

    rtl::TMemoryStream out2;
    TabSlidingWindowStream fresh(&out2);
    fresh.WriteBuffer("abc", 3);
    // In a fresh window a position before the start is accepted, and the two bytes before offset 0
    // read as zeros ahead of abc.
    EXPECT_EQ(fresh.Seek(-2, rtl::soBeginning), -2);
    char buffer[5];
    EXPECT_EQ(fresh.Read(buffer, 5), 5u);
    EXPECT_EQ(std::string(buffer, 5), std::string("\0\0abc", 5));
}

TEST(SlidingWindow, AppendingAfterAReadThatEndedOnAChunkBoundary)
{
    // 16,384 bytes fill two chunks exactly, so the newest chunk is empty; reading the last
    // bytes back ends on a chunk boundary, and the next write must follow them directly.
    const auto data = korvtest::MakeTestData(20000, 3);
    rtl::TMemoryStream out;
    {
        TabSlidingWindowStream window(&out);
        // 16384 bytes fill two 8192-byte chunks exactly, so the newest chunk is empty.
        window.WriteBuffer(data.data(), 16384);
        window.Seek(-100, rtl::soEnd);
        std::uint8_t buffer[100];
        ASSERT_EQ(window.Read(buffer, 100), 100u);
        window.WriteBuffer(data.data() + 16384, data.size() - 16384);
        window.Flush();
        // Checked once after Flush and again after destruction, so both paths must leave exactly
        // the data.
        EXPECT_EQ(Contents(out), data);
    }
    EXPECT_EQ(Contents(out), data);
}

// An output that refuses to take anything.
class FullStream : public rtl::TStream {
public:
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, rtl::TSeekOrigin) override { return offset; }
};

TEST(SlidingWindow, AFailingOutputIsReported)
{
    FullStream full;
    TabSlidingWindowStream window(&full);
    window.WriteBuffer("abc", 3);
    // The failure appears when the buffered chunk is written out, here at Flush, not at the
    // earlier WriteBuffer.
    EXPECT_EQ(MessageOf([&] { window.Flush(); }), "TabSlidingWindowStream.bsWriteChunk: write failed");
}

TEST(BitBucket, KeepsTheLastWindowOfBytes)
{
    // A window of 100 bytes; the 1000 bytes arrive as fourteen pieces of 70 and a final 20, so the
    // ring wraps many times.
    TAbBitBucketStream bucket(100);
    const auto data = korvtest::MakeTestData(1000, 4);
    for (std::size_t at = 0; at < data.size(); at += 70)
        ASSERT_EQ(bucket.Write(data.data() + at, std::min<std::size_t>(70, data.size() - at)),
                  std::min<std::size_t>(70, data.size() - at));
    EXPECT_EQ(bucket.Size(), 1000);

    // The oldest byte still held, read across the ring's wrap.
    EXPECT_EQ(bucket.Seek(-100, rtl::soEnd), 900);
    std::vector<std::uint8_t> back(100);
    EXPECT_EQ(bucket.Read(back.data(), back.size()), 100u);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 900));
    EXPECT_EQ(bucket.Read(back.data(), 1), 0u);

    EXPECT_THROW(bucket.Seek(899, rtl::soBeginning), EAbBBSSeekOutsideBuffer);
    EXPECT_THROW(bucket.Seek(1, rtl::soEnd), EAbBBSSeekOutsideBuffer);
    // An unknown origin raises a different kind from a position outside the buffer.
    EXPECT_THROW(bucket.Seek(0, static_cast<rtl::TSeekOrigin>(9)), EAbBBSInvalidOrigin);
    try {
        // Writing more than the window size at once is refused, and the message carries the
        // requested count.
        bucket.Write(data.data(), 101);
        FAIL() << "nothing raised";
    } catch (const EAbBBSWriteTooManyBytes& e) {
        EXPECT_STREQ(e.what(), "BBS: request to write too many bytes [101]");
    }
    // Reading more than the window size at once is also refused, with its own kind.
    EXPECT_THROW(bucket.Read(back.data(), 101), EAbBBSReadTooManyBytes);
}

TEST(BitBucket, DefaultWindowTakesAFullInflateBlock)
{
    TAbBitBucketStream bucket;
    // The default window takes 33792 bytes in one write but not one byte more.
    std::vector<std::uint8_t> block(33792, 1);
    EXPECT_EQ(bucket.Write(block.data(), block.size()), block.size());
    EXPECT_THROW(bucket.Write(block.data(), block.size() + 1), EAbBBSWriteTooManyBytes);
}

TEST(TempFileStream, MakesAPrivateVmsFileAndKeepsOrDeletesIt)
{
    korvtest::TempDir dir;
    std::string kept;
    {
        // With false the file outlives the stream; it is created in the given folder, named from
        // VMS and readable only by its owner (0600).
        TAbTempFileStream stream(false, dir.Path());
        kept = stream.FileName();
        EXPECT_EQ(rtl::ExtractFilePath(kept), dir.Path() + "/");
        EXPECT_EQ(rtl::ExtractFileName(kept).substr(0, 3), "VMS");
        struct stat st {};
        ASSERT_EQ(::stat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        stream.WriteBuffer("data", 4);
        stream.SetPosition(0);
        char buffer[4];
        stream.ReadBuffer(buffer, 4);
        EXPECT_EQ(std::string(buffer, 4), "data");
        stream.Close();
        // Close gives up the descriptor, leaving Handle at -1, and a second Close does nothing.
        EXPECT_EQ(stream.Handle(), -1);
        stream.Close();  // a second close does nothing
    }
    EXPECT_EQ(korvtest::ReadFileText(kept), "data");

    std::string deleted;
    {
        // With true the file is removed when the stream is destroyed, and when Close is called
        // explicitly, as the next block checks.
        TAbTempFileStream stream(true, dir.Path());
        deleted = stream.FileName();
        stream.WriteBuffer("x", 1);
    }
    EXPECT_FALSE(rtl::PathExists(deleted));
    {
        TAbTempFileStream stream(true, dir.Path());
        deleted = stream.FileName();
        stream.Close();
        EXPECT_FALSE(rtl::PathExists(deleted));
    }
}

TEST(TempFileStream, WithoutAFolderUsesTheSystemTemporaryFolder)
{
    korvtest::TempDir tmp;
    // TMPDIR is saved and restored before the checks, so a failed expectation cannot leave it
    // pointing at the removed folder.
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", tmp.Path().c_str(), 1);
    std::string name;
    {
        TAbTempFileStream stream(false);
        name = stream.FileName();
    }
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_EQ(rtl::ExtractFilePath(name), tmp.Path() + "/");
    EXPECT_TRUE(rtl::FileExists(name));  // kept after the stream went away
}

}  // namespace
