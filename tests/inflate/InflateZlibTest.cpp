// zlib as the control: whatever zlib writes, at every level, strategy, window size and
// flush pattern, Inflate decodes to the same bytes and checksums, from sources that hand
// out awkward pieces, and leaves the source right after the stream.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>

#include "InflateTestUtil.h"
#include "TestSupport.h"
#include "archive/AbDfBase.h"
#include "archive/AbDfDec.h"

using namespace inflatetest;

namespace {

struct TDataSet {
    const char* name;
    Bytes data;
};

const std::vector<TDataSet>& DataSets()
{
    static const std::vector<TDataSet> sets = [] {
        std::vector<TDataSet> s;
        s.push_back({"text-like", korvtest::MakeTestData(150000, 1)});
        s.push_back({"random", RandomBytes(100000, 2)});
        s.push_back({"zeros", Bytes(200000, 0)});
        // Real machine code: the start of this test program.
        Bytes program(200000);
        std::ifstream self("/proc/self/exe", std::ios::binary);
        self.read(reinterpret_cast<char*>(program.data()), static_cast<std::streamsize>(program.size()));
        program.resize(static_cast<std::size_t>(self.gcount()));
        s.push_back({"program", program});
        Bytes header = korvtest::ReadFileBytes("/usr/include/zlib.h");  // real text
        s.push_back({"header", header});
        return s;
    }();
    return sets;
}

constexpr std::size_t kChunks[] = {0, 1, 3, 7, 4093, 16383, 16385, 65536};

// Inflates the stream placed between other bytes, as an entry sits in an archive, and
// checks everything Inflate promises about it.
void ExpectSameAsZlib(const Bytes& data, const Bytes& stream, std::size_t chunk, bool adler)
{
    Bytes archive = RandomBytes(7, 1);
    archive.insert(archive.end(), stream.begin(), stream.end());
    const Bytes tail = RandomBytes(40, 2);
    archive.insert(archive.end(), tail.begin(), tail.end());

    TChunkedStream source(archive, chunk == 0 ? archive.size() : chunk);
    source.Seek(7, rtl::soBeginning);
    TRecordingStream dest;
    TAbDeflateHelper helper;
    if (adler)
        helper.SetOptions(helper.Options() | OptAdler32);
    const std::uint32_t checksum = Inflate(&source, &dest, &helper);
    ASSERT_EQ(dest.Contents(), data);
    EXPECT_EQ(checksum, adler ? ZlibAdler32(data) : ZlibCrc32(data));
    EXPECT_EQ(helper.ProducedSize, static_cast<std::int64_t>(data.size()));

    std::size_t zlibConsumed = 0;
    Bytes zlibOut;
    ASSERT_TRUE(ZlibInflate(stream, zlibOut, &zlibConsumed));
    EXPECT_EQ(helper.ConsumedSize, static_cast<std::int64_t>(zlibConsumed));
    EXPECT_EQ(helper.ConsumedSize, static_cast<std::int64_t>(stream.size()));
    EXPECT_EQ(source.Position(), 7 + helper.ConsumedSize);
}

}  // namespace

class InflateAgainstZlibLevels : public testing::TestWithParam<std::size_t> {};

TEST_P(InflateAgainstZlibLevels, EveryLevelAndStrategy)
{
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    const TDataSet& set = DataSets()[GetParam()];
    std::size_t run = GetParam();
    for (int level = 0; level <= 9; ++level)
        for (int strategy : strategies) {
            const std::size_t chunk = kChunks[run % std::size(kChunks)];
            const bool adler = run % 2 == 1;
            ++run;
            SCOPED_TRACE(std::string(set.name) + " level " + std::to_string(level) + " strategy " +
                         std::to_string(strategy) + " chunk " + std::to_string(chunk));
            ExpectSameAsZlib(set.data, ZlibDeflate(set.data, level, strategy), chunk, adler);
        }
}

// Named without making the data, which registration would otherwise do for every run.
constexpr const char* kDataSetNames[] = {"textlike", "random", "zeros", "program", "header"};
INSTANTIATE_TEST_SUITE_P(DataSets, InflateAgainstZlibLevels, testing::Range<std::size_t>(0, std::size(kDataSetNames)),
                         [](const testing::TestParamInfo<std::size_t>& param) {
                             return std::string(kDataSetNames[param.param]);
                         });

TEST(InflateAgainstZlib, WindowSizesAndFlushes)
{
    const Bytes& data = DataSets()[0].data;
    for (int windowBits = 9; windowBits <= 15; ++windowBits) {
        SCOPED_TRACE(windowBits);
        ExpectSameAsZlib(data, ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY, windowBits), 4093, false);
    }
    // Flushes put empty stored blocks, byte alignment and empty fixed blocks mid-stream.
    struct Flush {
        int mode;
        int every;
    };
    for (const Flush f : {Flush{Z_SYNC_FLUSH, 1000}, Flush{Z_FULL_FLUSH, 777}, Flush{Z_PARTIAL_FLUSH, 500},
                          Flush{Z_BLOCK, 3000}, Flush{Z_SYNC_FLUSH, 1}})
        for (int level : {0, 1, 6}) {
            SCOPED_TRACE("flush " + std::to_string(f.mode) + " every " + std::to_string(f.every) + " level " +
                         std::to_string(level));
            const Bytes part = Slice(data, 0, f.every == 1 ? 3000 : data.size());
            ExpectSameAsZlib(part, ZlibDeflate(part, level, Z_DEFAULT_STRATEGY, 15, f.every, f.mode), 7, false);
        }
}

TEST(InflateAgainstZlib, LongOutputThroughManySlides)
{
    const Bytes data = korvtest::MakeTestData(3 << 20, 77);
    ExpectSameAsZlib(data, ZlibDeflate(data, 6), 0, false);
    // Long runs of short-distance copies.
    Bytes runs;
    for (int i = 0; runs.size() < (2u << 20); ++i)
        runs.insert(runs.end(), static_cast<std::size_t>(1000 + i % 5000), static_cast<std::uint8_t>("abcab"[i % 5]));
    ExpectSameAsZlib(runs, ZlibDeflate(runs, 9, Z_RLE), 16384, false);
}
