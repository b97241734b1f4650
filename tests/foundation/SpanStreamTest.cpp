// The span stream: on one file it reads and seeks as the file does (its read buffer
// must not show); at the end of a volume it asks for the next through the image request,
// and only then. The split set is made by Info-ZIP zip in the test.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "archive/AbExcept.h"
#include "archive/AbSpanSt.h"
#include "archive/AbUtils.h"
#include "rtl/Exceptions.h"
#include "rtl/Files.h"

namespace {

constexpr std::uint16_t kOpenMode = rtl::fmOpenRead | rtl::fmShareDenyNone;

std::string MakeFile(const korvtest::TempDir& dir, const std::string& name, std::size_t size, std::uint32_t seed)
{
    const auto data = korvtest::MakeTestData(size, seed);
    korvtest::WriteFileBytes(dir / name, data.data(), data.size());
    return dir / name;
}

TEST(SpanStream, NeedsAFullPath)
{
    for (const char* name : {"archive.zip", "dir/archive.zip"}) {
        try {
            TAbSpanStream stream(name, 0, mkFiles, kOpenMode);
            ADD_FAILURE() << name;
        } catch (const EAbException& e) {
            EXPECT_STREQ(e.what(), "Full Path Required");
            EXPECT_EQ(e.ErrorCode, 0);
        }
    }
    korvtest::TempDir dir;
    EXPECT_THROW(TAbSpanStream(dir / "missing.zip", 0, mkFiles, kOpenMode), rtl::EFOpenError);
}

TEST(SpanStream, OnOneFileReadsAndSeeksAsTheFileDoes)
{
    korvtest::TempDir dir;
    const std::string name = MakeFile(dir, "a.zip", 300000, 1);
    TAbSpanStream span(name, 0, mkFiles, kOpenMode);
    rtl::TFileStream file(name, kOpenMode);
    const std::int64_t size = file.Size();
    EXPECT_EQ(span.Size(), size);
    int requests = 0;
    span.OnRequestImage = [&](rtl::TObject*, int, std::string&, bool& abort) {
        ++requests;
        abort = true;
    };

    std::mt19937 rng(7);
    std::vector<std::uint8_t> a(200000), b(200000);
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        if (rng() % 3 == 0) {
            const auto origin = static_cast<rtl::TSeekOrigin>(rng() % 3);
            const std::int64_t base = origin == rtl::soBeginning ? 0 : origin == rtl::soCurrent ? file.Position() : size;
            // Targets from 0 to the size, so the file and the span stream agree.
            const std::int64_t target = static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(size + 1));
            ASSERT_EQ(span.Seek(target - base, origin), file.Seek(target - base, origin));
        } else {
            // Mostly small reads, as a directory reader makes, some beyond the buffer.
            const std::size_t n = rng() % 8 == 0 ? rng() % 200000 : rng() % 64;
            // A read at the very end would ask for the next volume.
            if (file.Position() == size && n > 0)
                continue;
            const std::size_t got = span.Read(a.data(), n);
            ASSERT_EQ(got, file.Read(b.data(), n));
            ASSERT_TRUE(std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(got), b.begin()));
        }
        ASSERT_EQ(span.Position(), file.Position());
    }
    EXPECT_EQ(requests, 0);

    // Outside the file, with no volume to go to: the stream stays where it was.
    TAbSpanStream plain(name, 0, mkFiles, kOpenMode);
    plain.Seek(100, rtl::soBeginning);
    EXPECT_EQ(plain.Seek(-1, rtl::soBeginning), 100);
    EXPECT_EQ(plain.Seek(size + 1, rtl::soBeginning), 100);
    EXPECT_EQ(plain.Position(), 100);
    // Writing mode is not this stream's use: reading mode writes nothing.
    EXPECT_EQ(plain.Write("x", 1), 0u);
}

TEST(SpanStream, AReadAtTheVeryEndAsksForTheNextVolume)
{
    korvtest::TempDir dir;
    const std::string name = MakeFile(dir, "a.zip", 1000, 2);
    for (const TAbMediaKind kind : {mkFiles, mkRemovable}) {
        SCOPED_TRACE(kind == mkFiles ? "files" : "removable disks");
        TAbSpanStream span(name, 0, kind, kOpenMode);
        std::vector<int> images;
        span.OnRequestImage = [&](rtl::TObject* sender, int image, std::string&, bool& abort) {
            EXPECT_EQ(sender, &span);
            images.push_back(image);
            abort = true;
        };
        span.Seek(0, rtl::soEnd);
        char c;
        EXPECT_EQ(span.Read(&c, 0), 0u);  // nothing asked for
        EXPECT_TRUE(images.empty());
        EXPECT_THROW(span.Read(&c, 1), EAbUserAbort);
        EXPECT_EQ(images, std::vector<int>{kind == mkFiles ? 1 : 2});
        EXPECT_EQ(span.VolumeNumber(), 1);
        EXPECT_EQ(span.Read(&c, 1), 0u);  // the volume given up is closed
    }
}

TEST(SpanStream, IgnoringSpanningStaysOnTheVolume)
{
    korvtest::TempDir dir;
    const std::string name = MakeFile(dir, "a.zip", 1000, 3);
    TAbSpanStream span(name, 0, mkFiles, kOpenMode);
    int requests = 0;
    span.OnRequestImage = [&](rtl::TObject*, int, std::string&, bool&) { ++requests; };
    span.IgnoreSpanning = true;
    EXPECT_EQ(span.Seek(-10, rtl::soBeginning), 0);
    EXPECT_EQ(span.Seek(10, rtl::soEnd), 1000);
    char c;
    EXPECT_EQ(span.Read(&c, 1), 0u);
    EXPECT_EQ(requests, 0);
    EXPECT_FALSE(span.SelfMoved());
}

// A split set made by Info-ZIP: set.z01, set.z02, set.z03 of 64 KiB each, then set.zip.
class SplitSet : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!korvtest::HaveTool("zip"))
            GTEST_SKIP() << "Info-ZIP zip is not installed";
        // Random bytes, stored: the volumes are then full 64 KiB files.
        std::mt19937 rng(5);
        std::vector<std::uint8_t> data(200000);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(rng());
        korvtest::WriteFileBytes(FDir / "data.bin", data.data(), data.size());
        const std::string cmd = "cd " + korvtest::ShellQuote(FDir.Path()) + " && zip -q -0 -s 64k set.zip data.bin";
        ASSERT_EQ(korvtest::Run(cmd), 0);
        for (std::uint16_t n = 0;; ++n) {
            const std::string volume = AbVolumeFileName(FDir / "set.zip", n);
            if (!rtl::FileExists(volume))
                break;
            FVolumes.push_back(volume);
        }
        FVolumes.push_back(FDir / "set.zip");
        ASSERT_GE(FVolumes.size(), 4u);
        for (const auto& v : FVolumes)
            FContents.push_back(korvtest::ReadFileBytes(v));
    }

    // The ZIP reader's part: volume n of the set.
    TAbRequestImageEvent Supplier(std::vector<int>& asked)
    {
        return [this, &asked](rtl::TObject*, int image, std::string& imageName, bool& abort) {
            asked.push_back(image);
            if (image < 0 || image >= static_cast<int>(FVolumes.size()))
                abort = true;
            else
                imageName = FVolumes[static_cast<std::size_t>(image)];
        };
    }

    korvtest::TempDir FDir;
    std::vector<std::string> FVolumes;
    std::vector<std::vector<std::uint8_t>> FContents;
};

TEST_F(SplitSet, ReadsCrossVolumesOnlyThroughTheImageRequest)
{
    TAbSpanStream span(FVolumes[0], 0, mkFiles, kOpenMode);
    std::vector<int> asked;
    std::vector<std::size_t> askedAt;
    std::size_t total = 0;
    auto supply = Supplier(asked);
    span.OnRequestImage = [&](rtl::TObject* s, int image, std::string& imageName, bool& abort) {
        askedAt.push_back(total);
        supply(s, image, imageName, abort);
    };

    std::vector<std::uint8_t> all;
    std::vector<std::uint8_t> buffer(70000);
    const std::size_t sizes[] = {1, 7, 4096, 70000, 100, 65539, 30};
    std::size_t volume = 0;
    std::size_t inVolume = 0;
    for (std::size_t i = 0; all.size() < 200000 + 10000; ++i) {
        const std::size_t want = sizes[i % std::size(sizes)];
        std::size_t got = 0;
        try {
            got = span.Read(buffer.data(), want);
        } catch (const EAbUserAbort&) {
            break;  // asked past the last volume
        }
        if (static_cast<std::size_t>(span.VolumeNumber()) != volume) {
            volume = static_cast<std::size_t>(span.VolumeNumber());
            inVolume = 0;
        }
        // A read never continues into the next volume.
        ASSERT_LE(inVolume + got, FContents[volume].size()) << "read " << i;
        inVolume += got;
        total += got;
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    }

    std::vector<std::uint8_t> expected;
    std::vector<std::size_t> boundaries;
    for (const auto& c : FContents) {
        expected.insert(expected.end(), c.begin(), c.end());
        boundaries.push_back(expected.size());
    }
    EXPECT_EQ(all, expected);
    // One request at the end of each volume, the last one refused.
    std::vector<int> numbers;
    for (std::size_t n = 1; n <= FVolumes.size(); ++n)
        numbers.push_back(static_cast<int>(n));
    EXPECT_EQ(asked, numbers);
    EXPECT_EQ(askedAt, boundaries);
    EXPECT_TRUE(span.SelfMoved());
}

TEST_F(SplitSet, SeeksStepBackAndOnThroughVolumes)
{
    TAbSpanStream span(FVolumes[1], 0, mkFiles, kOpenMode);
    span.SetVolumeNumber(1);
    std::vector<int> asked;
    span.OnRequestImage = Supplier(asked);

    // Ten bytes before the start of volume 1 are the last ten of volume 0.
    const auto size0 = static_cast<std::int64_t>(FContents[0].size());
    EXPECT_EQ(span.Seek(-10, rtl::soBeginning), size0 - 10);
    EXPECT_EQ(span.VolumeNumber(), 0);
    EXPECT_EQ(span.ImageName(), FVolumes[0]);
    std::uint8_t bytes[10];
    ASSERT_EQ(span.Read(bytes, 10), 10u);
    EXPECT_TRUE(std::equal(bytes, bytes + 10, FContents[0].end() - 10));
    EXPECT_FALSE(span.SelfMoved());

    // Before the first volume there is nothing: the stream stays.
    EXPECT_EQ(span.Seek(-1, rtl::soBeginning), -1);
    EXPECT_EQ(span.VolumeNumber(), 0);
    EXPECT_EQ(span.Position(), size0);

    // Beyond the end: on into volume 2, less the size of the volumes left behind.
    const auto size1 = static_cast<std::int64_t>(FContents[1].size());
    EXPECT_EQ(span.Seek(size0 + size1 + 5, rtl::soBeginning), 5);
    EXPECT_EQ(span.VolumeNumber(), 2);
    ASSERT_EQ(span.Read(bytes, 10), 10u);
    EXPECT_TRUE(std::equal(bytes, bytes + 10, FContents[2].begin() + 5));
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 2}));
}

TEST_F(SplitSet, AMissingOrRefusedVolumeIsAnError)
{
    TAbSpanStream span(FVolumes[0], 0, mkFiles, kOpenMode);
    span.OnRequestImage = [&](rtl::TObject*, int, std::string& imageName, bool&) {
        imageName = FDir / "gone.z02";
    };
    span.Seek(0, rtl::soEnd);
    char c;
    EXPECT_THROW(span.Read(&c, 1), rtl::EFOpenError);

    // Refusing to step back leaves the stream on its volume.
    TAbSpanStream back(FVolumes[1], 0, mkFiles, kOpenMode);
    back.SetVolumeNumber(1);
    back.OnRequestImage = [](rtl::TObject*, int, std::string&, bool& abort) { abort = true; };
    back.Seek(7, rtl::soBeginning);
    EXPECT_THROW(back.Seek(-8, rtl::soCurrent), EAbUserAbort);
    EXPECT_EQ(back.VolumeNumber(), 1);
    EXPECT_EQ(back.Position(), 7);
}

}  // namespace
