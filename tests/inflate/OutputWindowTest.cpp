// The output window: LZ77 copies at every distance, slides that keep the history,
// checksums, test-only mode, the partial-output limit, and the write sizes.
#include <gtest/gtest.h>

#include <random>

#include "InflateTestUtil.h"
#include "TestSupport.h"
#include "archive/AbDfBase.h"
#include "archive/AbDfOutW.h"

using namespace inflatetest;

namespace {

// The plain byte-by-byte copy that LZ77 defines.
void ReferenceMatch(Bytes& out, std::size_t length, std::size_t distance)
{
    // Each byte is read only after the one before it is appended, so a distance shorter than the
    // length repeats the tail: "ab" with distance 2 and length 5 becomes "abababa". The distance
    // must be from 1 to out.size(), or the index falls outside out.
    for (std::size_t i = 0; i < length; ++i)
        out.push_back(out[out.size() - distance]);
}

// Feeds the bytes 0, 1, 2 and so on (wrapping at 256) one at a time. Returns OutputCount at the
// moment EAbPartSizedInflate escapes PutByte, or -1 if all maxBytes go in without it.
std::int64_t ProducedBeforeLimit(TAbDfOutputWindow& window, int maxBytes)
{
    try {
        for (int i = 0; i < maxBytes; ++i)
            window.PutByte(static_cast<std::uint8_t>(i));
    } catch (const EAbPartSizedInflate&) {
        // Read after the throw, so the count includes the byte that reached the limit: a limit of
        // 100 gives 100, not 99.
        return window.OutputCount();
    }
    return -1;
}

}  // namespace

// The lengths sit on each side of 8, 16 and 32 and reach 258. The 100-byte prefix covers every
// distance up to 40, so no copy reaches before the first byte.
TEST(OutputWindow, OverlappingAndPlainCopiesRepeatAsLz77Says)
{
    const Bytes prefix = RandomBytes(100, 3);
    for (std::size_t distance = 1; distance <= 40; ++distance)
        for (std::size_t length : {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100, 257, 258}) {
            TRecordingStream dest;
            TAbDfOutputWindow window(&dest, false, true, 0, false);
            window.PutBytes(prefix.data(), prefix.size());
            window.PutMatch(static_cast<int>(length), static_cast<int>(distance));
            window.PutByte(0xEE);  // must land right after the match, over any over-copy
            Bytes expected = prefix;
            ReferenceMatch(expected, length, distance);
            expected.push_back(0xEE);
            // The checksum covers the match and the trailing 0xEE, so both the copy and the byte
            // placed after it count.
            EXPECT_EQ(window.FinalChecksum(), ZlibCrc32(expected));
            ASSERT_EQ(dest.Contents(), expected) << "distance " << distance << " length " << length;
        }
}

// Runs all four pairs of mode and checksum over the same generator. The seed depends only on the
// mode, so a failure repeats.
TEST(OutputWindow, LongRunsKeepTheirHistoryAcrossSlides)
{
    // A megabyte of literals, copies and stored pieces with the farthest distances and
    // longest lengths of each mode; the output, both checksums and the write sizes.
    for (bool deflate64 : {false, true})
        for (bool crc : {true, false}) {
            SCOPED_TRACE(deflate64 ? "Deflate64" : "Deflate");
            std::mt19937 rng(deflate64 ? 64 : 32);
            // The farthest distance and the longest length depend on the mode: 32768 and 258 for
            // Deflate, 65536 and 65538 for Deflate64.
            const std::size_t history = deflate64 ? 65536 : 32768;
            const std::size_t longest = deflate64 ? 65538 : 258;
            TRecordingStream dest;
            TAbDfOutputWindow window(&dest, deflate64, crc, 0, false);
            Bytes expected;
            while (expected.size() < (1u << 20)) {
                // The eight kinds split as follows: 0 to 2 are literals, 3 is a stored piece, 4 is
                // a short copy, 5 is a longest-length copy, and 6 and 7 are ordinary copies.
                const unsigned kind = rng() % 8;
                // The first operation is always a literal, since any copy needs at least one byte
                // behind it.
                if (kind < 3 || expected.empty()) {
                    const auto b = static_cast<std::uint8_t>(rng());
                    window.PutByte(b);
                    expected.push_back(b);
                } else if (kind == 3) {
                    const Bytes piece = RandomBytes(rng() % 50000, rng());
                    window.PutBytes(piece.data(), piece.size());
                    expected.insert(expected.end(), piece.begin(), piece.end());
                } else {
                    // Kind 4 gives distances 1 to 8, which overlap any longer copy. The others
                    // stay within both the bytes produced and the history: with 10 bytes produced,
                    // the distance is 1 to 10.
                    const std::size_t distance =
                        1 + (kind == 4 ? rng() % 8 : rng() % std::min(expected.size(), history));
                    // Kind 5 takes longest, longest-1 or longest-2. The others take 3 to 302, and
                    // in Deflate anything above 258 is clamped to 258.
                    const std::size_t length = kind == 5 ? longest - rng() % 3 : std::min<std::size_t>(3 + rng() % 300, longest);
                    window.PutMatch(static_cast<int>(length), static_cast<int>(distance));
                    ReferenceMatch(expected, length, distance);
                }
            }
            EXPECT_EQ(window.OutputCount(), static_cast<std::int64_t>(expected.size()));
            // The crc flag chooses between CRC-32 and Adler-32 for FinalChecksum.
            EXPECT_EQ(window.FinalChecksum(), crc ? ZlibCrc32(expected) : ZlibAdler32(expected));
            ASSERT_EQ(dest.Contents(), expected);
            // However large a PutBytes piece or a match is, no single write to dest exceeds 32768
            // bytes.
            for (std::size_t w : dest.Writes)
                EXPECT_LE(w, 32768u);
        }
}

TEST(OutputWindow, DistanceBeforeTheFirstByteIsAnError)
{
    TRecordingStream dest;
    TAbDfOutputWindow window(&dest, false, true, 0, false);
    window.PutByte('a');
    window.PutByte('b');
    // A distance past the two bytes held, a zero distance and a negative distance all raise the
    // same error.
    for (int distance : {3, 0, -1}) {
        try {
            window.PutMatch(5, distance);
            ADD_FAILURE() << distance;
        } catch (const EAbInternalInflateError& e) {
            EXPECT_EQ(e.Message(),
                      "invalid distance: the match reaches back before the first byte produced "
                      "[TAbDfOutputWindow.PutMatch]");
        }
    }
    // The rejected matches left nothing behind: a distance of 2 over "ab" adds "ababa", and the
    // total is still 7 bytes.
    window.PutMatch(5, 2);
    // The result is discarded. The contents are checked only after this call.
    window.FinalChecksum();
    EXPECT_EQ(dest.Contents(), (Bytes{'a', 'b', 'a', 'b', 'a', 'b', 'a'}));
}

TEST(OutputWindow, TestOnlyCountsAndChecksumsButWritesNothing)
{
    const Bytes data = korvtest::MakeTestData(200000, 1);
    TRecordingStream dest;
    // The last argument is true, so bytes are counted and checksummed but never handed to dest.
    TAbDfOutputWindow window(&dest, false, true, 0, true);
    window.PutBytes(data.data(), data.size());
    // A copy over 200000 bytes of history shows that test-only mode still keeps the window
    // contents that matches read from.
    window.PutMatch(258, 1000);
    Bytes expected = data;
    ReferenceMatch(expected, 258, 1000);
    EXPECT_EQ(window.OutputCount(), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(window.FinalChecksum(), ZlibCrc32(expected));
    EXPECT_EQ(dest.Size(), 0);
    EXPECT_TRUE(dest.Writes.empty());
}

TEST(OutputWindow, PartLimit)
{
    {  // Reached by a byte: raised once it is stored.
        TRecordingStream dest;
        // The part limit is 100. Test-only mode keeps dest empty, so only the count matters.
        TAbDfOutputWindow window(&dest, false, true, 100, true);
        EXPECT_EQ(ProducedBeforeLimit(window, 1000), 100);
    }
    {  // A match that crosses it is stored whole.
        TRecordingStream dest;
        TAbDfOutputWindow window(&dest, false, true, 100, true);
        // With 98 bytes held, a 10-byte copy crosses 100 midway. A count of 108 shows the whole
        // copy is stored before the exception.
        for (int i = 0; i < 98; ++i)
            window.PutByte('x');
        EXPECT_THROW(window.PutMatch(10, 1), EAbPartSizedInflate);
        EXPECT_EQ(window.OutputCount(), 108);
    }
    // A limit of 0 or a negative limit disables the check: 200000 bytes go in with no throw.
    for (int none : {0, -5}) {  // no limit
        TRecordingStream dest;
        TAbDfOutputWindow window(&dest, false, true, none, true);
        EXPECT_EQ(ProducedBeforeLimit(window, 200000), -1);
    }
    {  // Capped at the write point: 65536, or 98304 for Deflate64.
        TRecordingStream dest;
        TAbDfOutputWindow window(&dest, false, true, 1000000, true);
        EXPECT_EQ(ProducedBeforeLimit(window, 200000), 65536);
        // Both windows share dest, which test-only mode leaves untouched.
        TAbDfOutputWindow window64(&dest, true, true, 1000000, true);
        EXPECT_EQ(ProducedBeforeLimit(window64, 200000), 98304);
    }
    {  // Stored pieces are not checked, but they fill the window the limit counts in:
       // 70000 bytes slide it once (to 37232), so the limit comes 28304 bytes later.
        TRecordingStream dest;
        TAbDfOutputWindow window(&dest, false, true, 65536, true);
        const Bytes piece(70000, 'p');
        window.PutBytes(piece.data(), piece.size());
        // After the slide the limit counts from 37232, so 37232 + 28304 = 65536 in window terms.
        EXPECT_EQ(ProducedBeforeLimit(window, 200000), 70000 + 28304);
    }
}

TEST(OutputWindow, DestructionWritesWhatIsHeld)
{
    TRecordingStream dest;
    {
        // The window is neither asked for FinalChecksum nor told to flush. The five bytes reach
        // dest only because this scope ends.
        TAbDfOutputWindow window(&dest, false, true, 0, false);
        window.PutByte('k');
        window.PutMatch(4, 1);
    }
    EXPECT_EQ(dest.Contents(), (Bytes{'k', 'k', 'k', 'k', 'k'}));
}

TEST(Adler32, AgreesWithZlib)
{
    // Sizes around 4096 and 5552, filled with 0xFF, make the running sums as large as possible.
    // 5552 is zlib's largest block whose sums fit in 32 bits before reduction.
    for (std::size_t size : {0, 1, 4095, 4096, 5551, 5552, 5553, 100000}) {
        const Bytes ones(size, 0xFF);  // the largest sums
        EXPECT_EQ(AbAdler32Update(1, ones.data(), ones.size()), ZlibAdler32(ones)) << size;
    }
    const Bytes data = RandomBytes(1 << 20, 5);
    // Adler-32 starts from 1, the same start value the comparison uses.
    std::uint32_t adler = 1;
    // Feeds the data in 7777-byte pieces, the last of 6458 bytes. Chaining the updates must equal
    // one pass over the megabyte.
    for (std::size_t at = 0; at < data.size(); at += 7777)
        adler = AbAdler32Update(adler, data.data() + at, std::min<std::size_t>(7777, data.size() - at));
    EXPECT_EQ(adler, ZlibAdler32(data));
}
