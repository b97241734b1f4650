// The bit reader: bit order, the end of input with its filler, the bit-count checks, byte
// copies, where it leaves the source, and when it reads and reports progress.
#include <gtest/gtest.h>

#include <random>

#include "InflateTestUtil.h"
#include "archive/AbDfBase.h"
#include "archive/AbDfStrm.h"

using namespace inflatetest;

namespace {

// Expects the inflate-internal error with exactly this text.
template <typename F>
void ExpectInternal(F&& f, const std::string& text)
{
    // Only EAbInternalInflateError is caught here. Any other exception, such as an assertion
    // failure, escapes and fails the test on its own.
    try {
        f();
        ADD_FAILURE() << "no error; expected: " << text;
    } catch (const EAbInternalInflateError& e) {
        EXPECT_EQ(e.Message(), text);
    }
}

std::string NoMoreData(const char* where)
{
    return std::string("no more compressed data in stream [TAbDfInBitStream.") + where + "]";
}

}  // namespace

TEST(BitStream, EmptySourceEndsAtTheFirstBit)
{
    rtl::TMemoryStream source;
    TAbDfInBitStream bits(&source, nullptr, 0);
    // Peeking past the end yields zero bits. Every consuming call instead raises the no-more-data
    // error, which names the call.
    EXPECT_EQ(bits.PeekBits(12), 0u);  // peeking past the end gives zeros, never an error
    ExpectInternal([&] { bits.ReadBit(); }, NoMoreData("ReadBit"));
    ExpectInternal([&] { bits.ReadBits(3); }, NoMoreData("ReadBits"));
    ExpectInternal([&] { bits.DiscardBits(1); }, NoMoreData("DiscardBits"));
    std::uint8_t b;
    ExpectInternal([&] { bits.ReadBuffer(&b, 1); }, NoMoreData("ReadBuffer"));
}

TEST(BitStream, FiveByteSourceIsPaddedToWholeWords)
{
    // Five bytes are filled out to eight, 64 bits in all, with the last 24 zero. Reading 16 + 16 +
    // 8 + 16 + 7 = 63 bits leaves ReadBit the 64th, and the next call runs out.
    TChunkedStream source({0x01, 0x02, 0x03, 0x04, 0x05}, 100);
    TAbDfInBitStream bits(&source, nullptr, 0);
    EXPECT_EQ(bits.ReadBits(16), 0x0201u);
    EXPECT_EQ(bits.ReadBits(16), 0x0403u);
    EXPECT_EQ(bits.ReadBits(8), 0x05u);
    // Bytes 6 to 8 are filler: zeros that can be read.
    EXPECT_EQ(bits.ReadBits(16), 0u);
    EXPECT_EQ(bits.ReadBits(7), 0u);
    EXPECT_FALSE(bits.ReadBit());  // bit 64
    ExpectInternal([&] { bits.ReadBit(); }, NoMoreData("ReadBit"));
}

TEST(BitStream, PeekAcrossTheEndThenDiscard)
{
    // 6 bytes; 29 bits read leaves 3 bits of the first word and 2 bytes unread.
    TChunkedStream source({0xFF, 0xFF, 0xFF, 0xBF, 0x34, 0x12}, 100);
    // After 29 bits, the top three bits of 0xBF remain: 101, or 5. The 20-bit peek adds 0x34, 0x12
    // read as 0x1234 shifted up 3, then one filler zero. Discarding those 20 leaves 49 consumed,
    // so 15 zero bits remain of the 64.
    TAbDfInBitStream bits(&source, nullptr, 0);
    EXPECT_EQ(bits.ReadBits(16), 0xFFFFu);
    EXPECT_EQ(bits.ReadBits(13), 0x1FFFu);
    // 3 held bits (101), the 16 bits of the last two bytes, then a filler zero.
    EXPECT_EQ(bits.PeekBits(20), 0x5u | (0x1234u << 3));
    bits.DiscardBits(20);
    EXPECT_EQ(bits.ReadBits(15), 0u);
    ExpectInternal([&] { bits.ReadBits(1); }, NoMoreData("ReadBits"));
}

TEST(BitStream, BadBitCountsAndContractChecks)
{
    // ReadBits takes 1 to 16 bits and DiscardBits 1 to 32, and any other count is an inflate
    // error. The checks that follow raise assertion failures instead: a 33-bit peek, discarding 5
    // right after a 4-bit peek, a byte copy off a byte boundary, and a null source.
    TChunkedStream source(Bytes(64, 0xA5), 100);
    TAbDfInBitStream bits(&source, nullptr, 0);
    ExpectInternal([&] { bits.ReadBits(17); }, "count of bits must be between 1 and 16 inclusive [TAbDfInBitStream.ReadBits]");
    ExpectInternal([&] { bits.ReadBits(0); }, "count of bits must be between 1 and 16 inclusive [TAbDfInBitStream.ReadBits]");
    ExpectInternal([&] { bits.DiscardBits(0); }, "count of bits must be between 1 and 32 inclusive [TAbDfInBitStream.DiscardBits]");
    ExpectInternal([&] { bits.DiscardBits(33); }, "count of bits must be between 1 and 32 inclusive [TAbDfInBitStream.DiscardBits]");
    EXPECT_THROW(bits.PeekBits(33), rtl::EAssertionFailed);
    bits.PeekBits(4);
    EXPECT_THROW(bits.DiscardBits(5), rtl::EAssertionFailed);
    bits.ReadBit();
    EXPECT_THROW(bits.ReadBuffer(nullptr, 0), rtl::EAssertionFailed);  // not on a byte boundary
    EXPECT_THROW(TAbDfInBitStream(nullptr, nullptr, 0), rtl::EAssertionFailed);
}

TEST(BitStream, AlignThenCopyBytes)
{
    // Each byte is i * 7 + i / 256, cut to 8 bits. The i / 256 term stops the pattern repeating
    // every 256 bytes, so a copy shifted by a multiple of 256 would show.
    Bytes data(40000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    TChunkedStream source(data, data.size());
    TAbDfInBitStream bits(&source, nullptr, 0);
    EXPECT_EQ(bits.ReadBits(3), data[0] & 7u);
    // Drops the 5 bits still held from byte 0, so the copy starts at byte 1.
    bits.AlignToByte();
    Bytes copy(4);
    bits.ReadBuffer(copy.data(), 4);
    EXPECT_EQ(copy, Slice(data, 1, 4));
    EXPECT_EQ(bits.ReadBits(8), data[5]);
    // A copy that runs through two refills, then bits again.
    Bytes big(30000);
    // 30000 bytes from byte 6 cover more than one 16384-byte source read, so the copy has to
    // refill along the way.
    bits.ReadBuffer(big.data(), big.size());
    EXPECT_EQ(big, Slice(data, 6, 30000));
    // Bits after a copy resume at byte 30006, least significant byte first.
    EXPECT_EQ(bits.ReadBits(16), data[30006] | (data[30007] << 8u));
    bits.AlignToByte();  // already aligned: nothing dropped
    EXPECT_EQ(bits.ReadBits(8), data[30008]);
}

TEST(BitStream, ReadsEveryBitInOrderWhateverTheSourceHandsOut)
{
    const Bytes data = RandomBytes(50000, 7);
    // Bit i is bit i % 8 of byte i / 8, least significant first: the order the reader must
    // deliver.
    auto bitAt = [&](std::uint64_t i) { return (data[i / 8] >> (i % 8)) & 1u; };
    // Chunk sizes from 1 byte up to the whole input change how much each source read returns.
    // Seeding mt19937 with the chunk size makes every run repeatable.
    for (std::size_t chunk : {1, 2, 3, 5, 4096, 16384, 50000}) {
        SCOPED_TRACE(chunk);
        TChunkedStream source(data, chunk);
        TAbDfInBitStream bits(&source, nullptr, 0);
        std::mt19937 rng(static_cast<std::uint32_t>(chunk));
        std::uint64_t pos = 0;
        // Stopping 64 bits before the end keeps each peek, at most 32 bits, inside real data.
        while (pos + 64 < data.size() * 8) {
            const int n = 1 + static_cast<int>(rng() % 16);
            std::uint32_t expected = 0;
            for (int k = 0; k < n; ++k)
                expected |= bitAt(pos + static_cast<std::uint64_t>(k)) << k;
            switch (rng() % 3) {
            case 0: ASSERT_EQ(bits.ReadBits(n), expected) << pos; break;
            case 1:
                // The peek asks for 16 more bits than are used, which tests its look-ahead too;
                // the mask keeps the low n bits.
                ASSERT_EQ(bits.PeekBits(n + 16) & ((1u << n) - 1), expected) << pos;
                bits.DiscardBits(n);
                break;
            default:
                for (int k = 0; k < n; ++k)
                    ASSERT_EQ(bits.ReadBit(), bitAt(pos + static_cast<std::uint64_t>(k)) != 0) << pos;
            }
            pos += static_cast<std::uint64_t>(n);
        }
        // Peeked bits count only once discarded, so the total equals pos.
        EXPECT_EQ(bits.BitsConsumed(), pos);
    }
}

TEST(BitStream, LeavesTheSourceAfterTheLastConsumedByte)
{
    struct Case {
        int bits;
        std::int64_t position;
    };
    // The expected positions are the bits rounded up to whole bytes. 3 bits end within byte 1, 17
    // bits need 3 bytes, and 16384 * 8 + 1 bits need 16385, one past the first 16384-byte read.
    for (const Case& c : {Case{3, 1}, Case{16, 2}, Case{17, 3}, Case{32 * 8, 32}, Case{16384 * 8 + 1, 16385}}) {
        SCOPED_TRACE(c.bits);
        Bytes data(40000, 0x5A);
        data.insert(data.begin(), 10, 0);  // the reader starts at position 10
        TChunkedStream source(data, 40000);
        source.Seek(10, rtl::soBeginning);
        {
            // The reader exists only inside this block, so the position is checked after it is
            // gone.
            TAbDfInBitStream bits(&source, nullptr, 0);
            for (int left = c.bits; left > 0; left -= 16)
                bits.ReadBits(std::min(left, 16));
        }
        EXPECT_EQ(source.Position(), 10 + c.position);
    }
}

TEST(BitStream, NeverPutsTheSourcePastItsEndForFillerBits)
{
    // Five bytes give 40 real bits, and the third 16-bit read takes the last 8 plus 8 filler bits.
    // The source must stay at 5, not at a padded length.
    TChunkedStream source({0xAB, 0xCD, 0xEF, 0x01, 0x23}, 100);
    {
        TAbDfInBitStream bits(&source, nullptr, 0);
        bits.ReadBits(16);
        bits.ReadBits(16);
        bits.ReadBits(16);  // 8 real bits, 8 filler bits
    }
    EXPECT_EQ(source.Position(), 5);
}

TEST(BitStream, ReadsInBlocksAndReportsProgressAfterEach)
{
    // 40001 bytes: three full reads, then the last byte's word needs one more read that
    // finds the end and pads it; that one reports again.
    TChunkedStream source(Bytes(40001, 0x11), 1 << 20);
    std::vector<int> percents;
    // Each report is bytes read so far against 40001: 16384 gives 40.96, shown as 41; 32768 gives
    // 81.92, shown as 82; all 40001 give 100.
    TAbDfInBitStream bits(&source, [&](int p) { percents.push_back(p); }, 40001);
    // 20000 reads of 16 bits take 40000 bytes, so the ReadBits(8) after them needs the last byte.
    for (int i = 0; i < 40001 * 8 / 16; ++i)
        bits.ReadBits(16);
    EXPECT_EQ(percents, (std::vector<int>{41, 82, 100}));
    bits.ReadBits(8);
    EXPECT_EQ(percents, (std::vector<int>{41, 82, 100, 100}));
    EXPECT_EQ(source.Requests, (std::vector<std::size_t>{16384, 16384, 16384, 16383}));
    ExpectInternal(
        [&] {
            for (;;)
                bits.ReadBits(16);
        },
        NoMoreData("ReadBits"));
    EXPECT_EQ(percents.size(), 4u);  // finding nothing more reports nothing
}

// Halves round to the nearest even percent. 1 of 200 is 0.5 and gives 0, 3 is 1.5 and gives 2, 5
// is 2.5 and gives 2, 7 is 3.5 and gives 4. 2 of 3 is 66.67 and gives 67.
TEST(BitStream, ProgressRoundsHalvesToEven)
{
    struct Case {
        std::size_t bytes;
        std::int64_t expected;
        int percent;
    };
    for (const Case& c : {Case{1, 200, 0}, Case{3, 200, 2}, Case{5, 200, 2}, Case{7, 200, 4}, Case{1, 3, 33}, Case{2, 3, 67}}) {
        TChunkedStream source(Bytes(c.bytes, 0), 100);
        std::vector<int> percents;
        TAbDfInBitStream bits(&source, [&](int p) { percents.push_back(p); }, c.expected);
        bits.ReadBit();
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.front(), c.percent) << c.bytes << "/" << c.expected;
    }
}

TEST(BitStream, NoProgressWithoutAnExpectedSize)
{
    TChunkedStream source(Bytes(100, 0), 100);
    int calls = 0;
    // An expected size of 0 turns reporting off, even with a callback given.
    TAbDfInBitStream bits(&source, [&](int) { ++calls; }, 0);
    bits.ReadBits(8);
    EXPECT_EQ(calls, 0);
}

TEST(BitStream, ShortReadsAreAskedAgainUntilAWordIsThere)
{
    // A source that hands out one byte at a time: every byte is one read and one report.
    TChunkedStream source({1, 2, 3, 4, 5, 6, 7, 8}, 1);
    // Filling one word takes four one-byte reads, reported as 1/8 = 12.5 giving 12, then 25, then
    // 3/8 = 37.5 giving 38, then 50. Each request is one byte smaller than the one before, as a
    // byte arrived in between.
    std::vector<int> percents;
    TAbDfInBitStream bits(&source, [&](int p) { percents.push_back(p); }, 8);
    EXPECT_EQ(bits.ReadBits(8), 1u);
    EXPECT_EQ(percents, (std::vector<int>{12, 25, 38, 50}));
    EXPECT_EQ(source.Requests, (std::vector<std::size_t>{16384, 16383, 16382, 16381}));
    // Later reads continue in order, least significant byte first: bytes 2 and 3 give 0x0302.
    EXPECT_EQ(bits.ReadBits(16), 0x0302u);
    EXPECT_EQ(bits.ReadBits(16), 0x0504u);
    EXPECT_EQ(bits.ReadBits(16), 0x0706u);
    EXPECT_EQ(bits.ReadBits(8), 8u);
}
