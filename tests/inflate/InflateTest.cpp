// Inflate on hand-built streams: every error with its text, the Deflate64 codes, the
// results in the helper, the partial-output limit, test-only mode, progress and its
// abort, cut streams, the password path and the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "InflateTestUtil.h"
#include "TestSupport.h"
#include "archive/AbDfBase.h"
#include "archive/AbDfDec.h"
#include "archive/AbExcept.h"

using namespace inflatetest;

namespace {

Bytes Repeat(std::uint8_t b, std::size_t n)
{
    return Bytes(n, b);
}

// Returns the internal cause of the inflate error, after checking that the full message wraps it
// in the fixed text. A stream that decodes returns "(no error)", so a missing error shows up as a
// readable mismatch.
std::string CauseOf(const Bytes& stream, std::uint32_t options = 0)
{
    try {
        InflateBytes(stream, options);
    } catch (const EAbInflateError& e) {
        EXPECT_EQ(e.Message(),
                  "Archive inflate error, possibly a corrupted compressed stream. (Internal cause: " + e.Cause() + ")");
        return e.Cause();
    }
    return "(no error)";
}

// A dynamic block (BFINAL 1) whose literal/length code has 'a' (1 bit), end of block and
// length 3 (2 bits each), and whose distance code is given.
struct TSmallDynamic {
    TBitWriter w;
    std::vector<std::uint32_t> litCodes, distCodes;
    std::vector<int> litLengths, distLengths;

    explicit TSmallDynamic(const std::vector<int>& distanceLengths) : distLengths(distanceLengths)
    {
        // Symbols 0 to 257 make 258 literal/length lengths, with 257 (match length 3) the last one
        // sent.
        litLengths.assign(258, 0);
        // One bit for 'a' and two each for 256 and 257 use 1/2 + 1/4 + 1/4 of the patterns, which
        // makes a complete code.
        litLengths['a'] = 1;
        litLengths[256] = 2;
        litLengths[257] = 2;
        // The header sends the literal/length and distance lengths as one run, so the two lists
        // are joined before writing.
        std::vector<int> all = litLengths;
        all.insert(all.end(), distLengths.begin(), distLengths.end());
        // Writes BFINAL 1, then BTYPE 2 for a dynamic block.
        w.Bits(1, 1).Bits(2, 2);
        WriteDynamicHeader(w, 258, static_cast<int>(distLengths.size()), all);
        // The codes come from the same lengths the header sent, so Lit and Dist write bits that
        // the decoder reads back as those symbols.
        litCodes = CanonicalCodes(litLengths);
        distCodes = CanonicalCodes(distLengths);
    }
    // Returns itself so that calls chain; w stays public for raw bits such as extra bits.
    TSmallDynamic& Lit(int symbol)
    {
        w.Code(litCodes[static_cast<std::size_t>(symbol)], litLengths[static_cast<std::size_t>(symbol)]);
        return *this;
    }
    TSmallDynamic& Dist(int symbol)
    {
        w.Code(distCodes[static_cast<std::size_t>(symbol)], distLengths[static_cast<std::size_t>(symbol)]);
        return *this;
    }
};

Bytes FixedBlock(const std::function<void(TBitWriter&)>& body)
{
    TBitWriter w;
    // Writes BFINAL 1 and BTYPE 1, a final block with the fixed codes. The body writes its own
    // end-of-block symbol where it needs one.
    w.Bits(1, 1).Bits(1, 2);
    body(w);
    return w.Finish();
}

}  // namespace

// ---- Errors -------------------------------------------------------------------------------

TEST(Inflate, EachCorruptionHasItsCause)
{
    struct Case {
        const char* what;
        Bytes stream;
        std::uint32_t options;
        std::string cause;
    };
    std::vector<Case> cases;
    // Block type 3 is reserved.
    cases.push_back({"block type 3", TBitWriter().Bits(1, 1).Bits(3, 2).Finish(), 0,
                     "starting new block, but invalid block type [Inflate]"});
    // A stored block's lengths start at a byte boundary. LEN must be followed by its ones'
    // complement, and 5 followed by 5 is not.
    cases.push_back({"NLEN equal to LEN", TBitWriter().Bits(1, 1).Bits(0, 2).AlignToByte().Bits(5, 16).Bits(5, 16).Finish(),
                     0, "invalid stored block (length and NOT length do not match) [InflateStoredBlock]"});
    // HLIT 30 plus 257 gives 287 codes, one over the limit. An HCLEN of 0 means four code-length
    // lengths follow.
    cases.push_back({"287 literal codes", TBitWriter().Bits(1, 1).Bits(2, 2).Bits(30, 5).Bits(0, 5).Bits(0, 4).Finish(),
                     0, "count of literal codes in dynamic block is greater than 286 [InflateDynamicBlock]"});
    // HDIST 31 plus 1 gives 32 distance codes, which only Deflate64 allows.
    cases.push_back({"32 distance codes", TBitWriter().Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(31, 5).Bits(0, 4).Finish(),
                     0, "count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]"});
    {
        // Code-length code: only symbol 16, one bit "0"; the pattern "1" is unused.
        auto header = [] {
            TBitWriter w;
            w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(0, 4);
            // Code-length code lengths are sent in the order 16, 17, 18, 0, so only symbol 16 gets
            // a code.
            w.Bits(1, 3).Bits(0, 3).Bits(0, 3).Bits(0, 3);  // lengths of 16, 17, 18, 0
            return w;
        };
        // Bit 1 lands on the unused pattern.
        cases.push_back({"unused code-length pattern", header().Bits(1, 1).Finish(), 0,
                         "decoded a symbol not between 0 and 18 {ReadLitDistCodeLengths}"});
        // Bit 0 decodes symbol 16 with a 2-bit repeat count as the very first length, where
        // nothing precedes it.
        cases.push_back({"repeat with nothing before", header().Bits(0, 1).Bits(0, 2).Finish(), 0,
                         "repeat of the previous code length, but there is no previous length [ReadLitDistCodeLengths]"});
    }
    {
        TBitWriter w;
        w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(0, 4);
        // Four one-bit codes need four patterns, but one bit offers only two.
        w.Bits(1, 3).Bits(1, 3).Bits(1, 3).Bits(1, 3);  // four codes of one bit
        cases.push_back({"over-subscribed code-length code", w.Finish(), 0,
                         "over-subscribed code lengths: more codes than bit patterns [TAbDfDecodeHuffmanTree.Build]"});
    }
    {
        TBitWriter w;
        w.Bits(1, 1).Bits(2, 2);
        // 258 lengths of 8 are written, 257 for literals/lengths and one for distance. 257 codes
        // of 8 bits need more than the 256 patterns that 8 bits give.
        WriteDynamicHeader(w, 257, 1, std::vector<int>(258, 8));  // 257 codes of 8 bits
        cases.push_back({"over-subscribed literal code", w.Finish(), 0,
                         "over-subscribed code lengths: more codes than bit patterns [TAbDfDecodeHuffmanTree.Build]"});
    }
    {
        // 257 lengths of 8, then "repeat the previous" 3 times where one length is left.
        TBitWriter w;
        w.Bits(1, 1).Bits(2, 2);
        // WriteDynamicCounts writes the counts and the code-length code and returns those codes,
        // so the lengths can be written by hand.
        const TDynamicHeader h = WriteDynamicCounts(w, 257, 1);
        for (int i = 0; i < 257; ++i)
            w.Code(h.CodeLengthCodes[8], h.CodeLengthLengths[8]);
        // Symbol 16 with extra bits 0 repeats the previous length 3 times, but only the one
        // distance length is left.
        w.Code(h.CodeLengthCodes[16], h.CodeLengthLengths[16]).Bits(0, 2);
        cases.push_back({"repeat past the last length", w.Finish(), 0,
                         "repeat of the previous code length runs past the last code length [ReadLitDistCodeLengths]"});
    }
    // 286 has an 8-bit fixed code but no meaning as a length.
    cases.push_back({"length symbol 286", FixedBlock([](TBitWriter& w) { w.FixedLiteral(286); }), 0,
                     "decoded an invalid length symbol: greater than 285 [DecodeData]"});
    cases.push_back({"distance symbol 30", FixedBlock([](TBitWriter& w) {
                         // The 14 zero bits keep the stream from running out before the distance
                         // symbol is checked.
                         w.FixedLiteral('a').FixedLiteral(257).FixedDistance(30).Bits(0, 14);
                     }),
                     0, "decoded an invalid distance symbol: greater than 29 [DecodeData]"});
    cases.push_back({"distance before the first byte", FixedBlock([](TBitWriter& w) {
                         // A match of 3 at distance 2, after only one byte, reaches one byte
                         // before the start.
                         w.FixedLiteral('a').FixedMatch(3, 2).FixedLiteral(256);
                     }),
                     0, "invalid distance: the match reaches back before the first byte produced [TAbDfOutputWindow.PutMatch]"});
    // The window check is the same in Deflate64 mode.
    cases.push_back({"distance before the first byte, Deflate64", FixedBlock([](TBitWriter& w) {
                         w.FixedLiteral('a').FixedMatch(3, 2).FixedLiteral(256);
                     }),
                     OptDeflate64, "invalid distance: the match reaches back before the first byte produced [TAbDfOutputWindow.PutMatch]"});
    {
        // Distance code: symbol 0 only, one bit "0"; the pattern "1" matches no code.
        TSmallDynamic d({1});
        d.Lit('a').Lit(257).w.Bits(1, 1);
        const Bytes stream = d.w.Finish();
        cases.push_back({"distance pattern without a code", stream, 0,
                         "decoded an invalid distance symbol: greater than 29 [DecodeData]"});
        // The unused pattern decodes to the all-ones entry with symbol 0xFFFF, which plain
        // Deflate's range check reports as above 29. Deflate64 admits 30 and 31, so it reports the
        // unmatched bits instead.
        cases.push_back({"distance pattern without a code, Deflate64", stream, OptDeflate64,
                         "decoded an invalid distance symbol: the bits match no distance code [DecodeData]"});
    }
    // Exactly 4 bytes: "abc", then the first 5 bits of code 280, whose code and extra
    // bits would run past the data.
    cases.push_back({"cut inside a length", FixedBlock([](TBitWriter& w) {
                         // 3 header bits, three 8-bit literals and 5 bits of code 280's 8-bit code
                         // make exactly 32 bits, or 4 bytes.
                         w.FixedLiteral('a').FixedLiteral('b').FixedLiteral('c').Code(0b11000, 5);
                     }),
                     0, "no more compressed data in stream [TAbDfInBitStream.DiscardBits]"});
    cases.push_back({"cut inside a stored block",
                     [] {
                         TBitWriter w;
                         // LEN announces 100 bytes, but only 50 follow.
                         w.Bits(1, 1).Bits(0, 2).AlignToByte().Bits(100, 16).Bits(~100u, 16);
                         for (int i = 0; i < 50; ++i)
                             w.Byte(static_cast<std::uint8_t>(i));
                         return w.Finish();
                     }(),
                     0, "no more compressed data in stream [TAbDfInBitStream.ReadBuffer]"});
    // With no input, the first read is the BFINAL bit.
    cases.push_back({"nothing at all", Bytes{}, 0, "no more compressed data in stream [TAbDfInBitStream.ReadBit]"});
    // 0x01 is BFINAL 1 with type 0 (stored), and the 16-bit LEN and NLEN are missing.
    cases.push_back({"cut after a stored block's type", Bytes{0x01}, 0,
                     "no more compressed data in stream [TAbDfInBitStream.ReadBuffer]"});
    // The same faults with enough input around them for the fast loop to meet them.
    cases.push_back({"length symbol 286 after many literals", FixedBlock([](TBitWriter& w) {
                         for (int i = 0; i < 300; ++i)
                             w.FixedLiteral(i % 256);
                         w.FixedLiteral(286);
                         for (int i = 0; i < 300; ++i)
                             w.FixedLiteral(i % 256);
                     }),
                     0, "decoded an invalid length symbol: greater than 285 [DecodeData]"});
    cases.push_back({"distance before the first byte, then more", FixedBlock([](TBitWriter& w) {
                         for (int i = 0; i < 100; ++i)
                             w.FixedLiteral(i);
                         // After 100 literals, distance 101 reaches one byte too far.
                         w.FixedMatch(3, 101);
                         for (int i = 0; i < 300; ++i)
                             w.FixedLiteral(i % 256);
                     }),
                     0, "invalid distance: the match reaches back before the first byte produced [TAbDfOutputWindow.PutMatch]"});
    {
        TSmallDynamic d({1});
        // Repeated literals around the bad distance bits give the fast loop enough input to reach
        // them.
        for (int i = 0; i < 200; ++i)
            d.Lit('a');
        d.Lit(257).w.Bits(1, 1);
        for (int i = 0; i < 200; ++i)
            d.Lit('a');
        cases.push_back({"distance pattern without a code, Deflate64, after many literals", d.w.Finish(), OptDeflate64,
                         "decoded an invalid distance symbol: the bits match no distance code [DecodeData]"});
    }

    for (const Case& c : cases)
        EXPECT_EQ(CauseOf(c.stream, c.options), c.cause) << c.what;
}

TEST(Inflate, OutputDecodedBeforeAnErrorIsWritten)
{
    const Bytes stream = FixedBlock([](TBitWriter& w) {
        w.FixedLiteral('a').FixedLiteral('b').FixedLiteral('c').Code(0b11000, 5);
    });
    TChunkedStream source(stream, 100);
    TRecordingStream dest;
    EXPECT_THROW(Inflate(&source, &dest, nullptr), EAbInflateError);
    // The three literals decoded before the cut code reach the destination before the throw.
    EXPECT_EQ(dest.Contents(), (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(source.Position(), 4);  // the source still stands after what was consumed
}

TEST(Inflate, CutStreamKeepsWhatWasDecoded)
{
    const Bytes data = korvtest::MakeTestData(300000, 11);
    const Bytes stream = ZlibDeflate(data, 6);
    for (std::size_t cut : {stream.size() / 3, stream.size() / 2, stream.size() - 20}) {
        TChunkedStream source(Slice(stream, 0, cut), 1 << 20);
        TRecordingStream dest;
        try {
            Inflate(&source, &dest, nullptr);
            ADD_FAILURE() << "a cut stream was accepted";
        } catch (const EAbInflateError& e) {
            // Which reader method runs out depends on where the cut falls, so only the common
            // prefix of the cause is compared.
            EXPECT_EQ(e.Cause().rfind("no more compressed data in stream [TAbDfInBitStream.", 0), 0u) << e.Cause();
        }
        // What was decoded is there; only the last few symbols, decoded from the zero
        // bits that pad the end of the input before the error, can differ.
        const Bytes out = dest.Contents();
        // Expects more than half the output that the cut's share of the stream suggests: for a cut
        // at a third, more than 50000 of the 300000 bytes.
        EXPECT_GT(out.size(), data.size() * cut / stream.size() / 2);
        ASSERT_LE(out.size(), data.size());
        const std::size_t same =
            static_cast<std::size_t>(std::mismatch(out.begin(), out.end(), data.begin()).first - out.begin());
        // Up to 32 symbols of the longest match, 8256 bytes, may follow the last byte that agrees.
        EXPECT_GE(same + 32 * 258, out.size());
    }
}

TEST(Inflate, OtherErrorsPassUnchanged)
{
    class TFailingDest : public rtl::TMemoryStream {
    public:
        // Writing zero bytes makes the destination's write fail.
        std::size_t Write(const void*, std::size_t) override { return 0; }
    };
    const Bytes stream = ZlibDeflate(Repeat('z', 100000), 6);
    TChunkedStream source(stream, 1 << 20);
    TFailingDest dest;
    // The destination's own write error passes through without being wrapped in an inflate error.
    EXPECT_THROW(Inflate(&source, &dest, nullptr), rtl::EWriteError);
    // A null source or destination breaks Inflate's contract and is reported as an assertion.
    EXPECT_THROW(Inflate(nullptr, &dest, nullptr), rtl::EAssertionFailed);
    EXPECT_THROW(Inflate(&source, nullptr, nullptr), rtl::EAssertionFailed);
}

// ---- What decodes -------------------------------------------------------------------------------

TEST(Inflate, EmptyStoredBlock)
{
    // 0x01 starts a final stored block with LEN 0x0000 and NLEN 0xFFFF. The trailing 0x99 must
    // stay unread, so 5 bytes are consumed.
    const Bytes stream = {0x01, 0x00, 0x00, 0xFF, 0xFF, 0x99};
    TInflateRun run = InflateBytes(stream);
    EXPECT_EQ(run.Checksum, 0u);
    EXPECT_TRUE(run.Output.empty());
    EXPECT_EQ(run.Consumed, 5);
    EXPECT_EQ(run.Produced, 0);
    // The Adler-32 of no data is 1, its starting value, where CRC-32 gives 0.
    EXPECT_EQ(InflateBytes(stream, OptAdler32).Checksum, 1u);
}

TEST(Inflate, LiteralThenOverlappingMatch)
{
    // Length 10 at distance 1 reads bytes the match itself writes, so one 'a' becomes eleven.
    const Bytes stream = FixedBlock([](TBitWriter& w) { w.FixedLiteral('a').FixedMatch(10, 1).FixedLiteral(256); });
    const TInflateRun run = InflateBytes(stream);
    EXPECT_EQ(run.Output, Repeat('a', 11));
    EXPECT_EQ(run.Checksum, ZlibCrc32(Repeat('a', 11)));
    EXPECT_EQ(run.Consumed, static_cast<std::int64_t>(stream.size()));
}

TEST(Inflate, LengthSymbol285)
{
    // Plain Deflate: 258, no extra bits. Deflate64: 3 plus 16 extra bits.
    const Bytes plain = FixedBlock([](TBitWriter& w) { w.FixedLiteral('a').FixedLiteral(285).FixedDistance(0).FixedLiteral(256); });
    EXPECT_EQ(InflateBytes(plain).Output, Repeat('a', 259));
    for (std::uint32_t extra : {0u, 1234u, 0xFFFFu}) {
        const Bytes stream = FixedBlock([&](TBitWriter& w) {
            w.FixedLiteral('a').FixedLiteral(285).Bits(extra, 16).FixedDistance(0).FixedLiteral('b').FixedLiteral(256);
        });
        // Deflate64's 285 gives 3 plus the 16 extra bits; for 0xFFFF that is 65538 bytes after the
        // 'a'.
        Bytes expected = Repeat('a', 1 + 3 + extra);
        expected.push_back('b');
        EXPECT_EQ(InflateBytes(stream, OptDeflate64).Output, expected) << extra;
    }
}

TEST(Inflate, Deflate64FarDistancesAndAllDistanceCodes)
{
    // A stored block of history, then distance symbols 30 and 31 with their 14 extra bits.
    const Bytes history = RandomBytes(60000, 9);
    TBitWriter w;
    // BFINAL 0 means more blocks follow, and NLEN is the complement masked to 16 bits.
    w.Bits(0, 1).Bits(0, 2).AlignToByte().Bits(60000, 16).Bits(~60000u & 0xFFFF, 16);
    for (std::uint8_t b : history)
        w.Byte(b);
    w.Bits(1, 1).Bits(1, 2);
    // Distance symbol 30 has base 32769, and adding 1000 gives 33769.
    w.FixedLiteral(257).FixedDistance(30).Bits(1000, 14);     // 3 bytes from 33769 back
    // Distance symbol 31 has base 49153, and adding 0x3FFF gives 65536, more than the 60003 bytes
    // produced so far.
    w.FixedLiteral(258).FixedDistance(31).Bits(0x3FFF, 14);   // 4 bytes from 65536 back: too far
    w.FixedLiteral(256);
    const Bytes stream = w.Finish();
    EXPECT_EQ(CauseOf(stream, OptDeflate64),
              "invalid distance: the match reaches back before the first byte produced [TAbDfOutputWindow.PutMatch]");

    TBitWriter ok;
    ok.Bits(0, 1).Bits(0, 2).AlignToByte().Bits(60000, 16).Bits(~60000u & 0xFFFF, 16);
    for (std::uint8_t b : history)
        ok.Byte(b);
    // A non-final fixed block with one literal adds 'x' before the final block.
    ok.Bits(0, 1).Bits(1, 2).FixedLiteral('x').FixedLiteral(256);  // 60001 bytes now
    ok.Bits(1, 1).Bits(1, 2);
    ok.FixedLiteral(257).FixedDistance(30).Bits(1000, 14);
    // 49153 plus 10851 is 60004, the output size after 'x' and the first match, so the copy starts
    // at the very first byte.
    ok.FixedLiteral(258).FixedDistance(31).Bits(60004 - 49153, 14);  // back to the first byte
    ok.FixedLiteral(256);
    Bytes expected = history;
    expected.push_back('x');
    for (int i = 0; i < 3; ++i)
        expected.push_back(expected[expected.size() - 33769]);
    for (int i = 0; i < 4; ++i)
        expected.push_back(expected[expected.size() - 60004]);
    const TInflateRun run = InflateBytes(ok.Finish(), OptDeflate64);
    EXPECT_EQ(run.Output, expected);
    EXPECT_EQ(run.Checksum, ZlibCrc32(expected));
}

TEST(Inflate, Deflate64Admits32DistanceCodes)
{
    TSmallDynamic d(std::vector<int>(32, 5));
    d.Lit('a').Lit(257).Dist(0).Lit(257).Dist(31).w.Bits(0, 14);
    d.Lit(256);
    const Bytes stream = d.w.Finish();
    // In plain Deflate, the header's 32 distance codes are refused before any data is decoded.
    EXPECT_EQ(CauseOf(stream), "count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]");
    // Distance symbol 31 reaches 49153 back: too far here, but only the window says so.
    EXPECT_EQ(CauseOf(stream, OptDeflate64),
              "invalid distance: the match reaches back before the first byte produced [TAbDfOutputWindow.PutMatch]");
    TSmallDynamic near(std::vector<int>(32, 5));
    near.Lit('a').Lit(257).Dist(0).Lit(256);
    // 'a' followed by a match of 3 at distance 1 gives four 'a's.
    EXPECT_EQ(InflateBytes(near.w.Finish(), OptDeflate64).Output, Repeat('a', 4));
}

TEST(Inflate, SingleDistanceCodeAndEmptyDistanceCode)
{
    // One distance code of one bit (the other pattern unused) and a block with no
    // distance code at all, as encoders write for literal-only data.
    TSmallDynamic one({1});
    one.Lit('a').Lit(257).Dist(0).Lit(256);
    EXPECT_EQ(InflateBytes(one.w.Finish()).Output, Repeat('a', 4));
    // A single length of 0 means the block has no distance code, which works as long as no match
    // occurs.
    TSmallDynamic none({0});
    none.Lit('a').Lit('a').Lit(256);
    EXPECT_EQ(InflateBytes(none.w.Finish()).Output, Repeat('a', 2));
}

TEST(Inflate, NothingAfterTheLastBlockIsRead)
{
    Bytes stream = FixedBlock([](TBitWriter& w) { w.FixedLiteral('q').FixedLiteral(256); });
    const std::size_t size = stream.size();
    // 0xFF bytes would start a final block of the reserved type 3.
    stream.insert(stream.end(), 40000, 0xFF);  // would be an invalid block
    const TInflateRun run = InflateBytes(stream);
    EXPECT_EQ(run.Output, Bytes{'q'});
    // Both the consumed count and the source position stop right after the final block, even
    // though more input follows.
    EXPECT_EQ(run.Consumed, static_cast<std::int64_t>(size));
    EXPECT_EQ(run.SourcePosition, static_cast<std::int64_t>(size));
}

// ---- Options and results ----------------------------------------------------------------------

TEST(Inflate, PartLimitStopsQuietly)
{
    // All literals: exactly the limit.
    const Bytes data = korvtest::MakeTestData(5000, 4);
    // Huffman-only coding gives one literal per output byte, so the limit is met at exactly 100.
    const Bytes literals = ZlibDeflate(data, 6, 2 /* Z_HUFFMAN_ONLY */);
    TAbDeflateHelper helper;
    helper.PartLimit = 100;
    TInflateRun run = InflateBytes(literals, helper);
    // A run stopped by the limit returns 0 instead of a checksum.
    EXPECT_EQ(run.Checksum, 0u);
    EXPECT_EQ(run.Output, Slice(data, 0, 100));
    EXPECT_EQ(run.Produced, 100);
    EXPECT_EQ(run.Consumed, run.SourcePosition);
    // The rest of the stream stays unread.
    EXPECT_LT(run.Consumed, static_cast<std::int64_t>(literals.size()));

    // A match across the limit is written whole.
    const Bytes stream = FixedBlock([](TBitWriter& w) {
        for (int i = 0; i < 98; ++i)
            w.FixedLiteral('a' + i % 26);
        // After 98 literals, a match of 10 at distance 26 ends at 108, past the limit of 100, and
        // is not cut short.
        w.FixedMatch(10, 26);
        for (int i = 0; i < 50; ++i)
            w.FixedLiteral('z');
        w.FixedLiteral(256);
    });
    run = InflateBytes(stream, helper);
    EXPECT_EQ(run.Output.size(), 108u);

    // The limit's low 32 bits count; beyond the window it is the window.
    helper.PartLimit = (std::int64_t{1} << 32) + 100;
    EXPECT_EQ(InflateBytes(literals, helper).Output.size(), 100u);
    helper.PartLimit = 1 << 20;
    const Bytes big = korvtest::MakeTestData(200000, 4);
    // A limit of 1 MiB yields only 65536 bytes.
    EXPECT_EQ(InflateBytes(ZlibDeflate(big, 6, 2), helper).Output.size(), 65536u);
}

TEST(Inflate, TestOnlyWritesNothing)
{
    const Bytes data = korvtest::MakeTestData(250000, 8);
    const Bytes stream = ZlibDeflate(data, 9);
    TAbDeflateHelper helper;
    helper.SetOptions(helper.Options() | OptTestOnly);
    const TInflateRun run = InflateBytes(stream, helper);
    EXPECT_TRUE(run.Output.empty());
    // In test-only mode the CRC is still computed and the output still counted.
    EXPECT_EQ(run.Checksum, ZlibCrc32(data));
    EXPECT_EQ(run.Produced, static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(run.Consumed, static_cast<std::int64_t>(stream.size()));

    // Stopped by the limit, it still says how much it produced: what it would have written.
    helper.PartLimit = 1000;
    const std::int64_t produced = InflateBytes(stream, helper).Produced;
    helper.SetOptions(helper.Options() & ~OptTestOnly);
    EXPECT_EQ(produced, static_cast<std::int64_t>(InflateBytes(stream, helper).Output.size()));
    EXPECT_GE(produced, 1000);
    // The match that crosses the limit is finished whole, so up to 257 bytes past 1000 can come,
    // and the count equals what a writing run produces.
    EXPECT_LT(produced, 1000 + 258);
}

TEST(Inflate, WithoutHelper)
{
    const Bytes data = korvtest::MakeTestData(100000, 2);
    const Bytes stream = ZlibDeflate(data, 6);
    TChunkedStream source(stream, 1 << 20);
    rtl::TMemoryStream dest;
    // Without a helper, Inflate still returns the CRC-32.
    EXPECT_EQ(Inflate(&source, &dest, nullptr), ZlibCrc32(data));
    EXPECT_EQ(dest.Size(), static_cast<std::int64_t>(data.size()));
}

TEST(Inflate, HelperSettingsAreReadAndOnlyResultsWritten)
{
    TAbDeflateHelper helper;
    // The default options are 0x0F, and VerifyValue starts at 0xFFFFFFFF.
    EXPECT_EQ(helper.Options(), 0x0Fu);
    EXPECT_EQ(helper.VerifyValue, 0xFFFFFFFFu);
    EXPECT_EQ(helper.PartLimit, 0);
    EXPECT_EQ(helper.InputSize, 0);
    EXPECT_EQ(helper.ConsumedSize, 0);
    EXPECT_EQ(helper.ProducedSize, 0);
    EXPECT_EQ(helper.AmpleLength(), 8);
    EXPECT_EQ(helper.ChainLength(), 32);
    EXPECT_EQ(helper.MaxLazyLength(), 16);
    EXPECT_EQ(helper.WindowSize, 32768);
    // With these compression defaults, the level letter is 'n'.
    EXPECT_EQ(helper.LevelLetter(), 'n');
    EXPECT_TRUE(helper.LogFileName.empty() && helper.DecryptPassword.empty() && !helper.ProgressHandler);

    // The letter stays 'n' when the value set is the one already held.
    helper.SetChainLength(32);  // unchanged: stays 'n'
    EXPECT_EQ(helper.LevelLetter(), 'n');
    // A setting of 2 reads back as 4, and the changed setting turns the letter to '?'.
    helper.SetAmpleLength(2);
    EXPECT_EQ(helper.AmpleLength(), 4);
    EXPECT_EQ(helper.LevelLetter(), '?');
    helper.SetMaxLazyLength(-1);
    EXPECT_EQ(helper.MaxLazyLength(), -1);

    TAbDeflateHelper copy;
    helper.SetOptions(OptDeflate64 | OptTestOnly);
    helper.PartLimit = 77;
    helper.InputSize = 1234;
    helper.DecryptPassword = "pw";
    helper.ConsumedSize = 5;
    copy.ProducedSize = 9;
    // Assign copies the settings, including the ample length and level letter, but not
    // ConsumedSize or ProducedSize; the target keeps its own values for those.
    copy.Assign(helper);
    EXPECT_EQ(copy.Options(), OptDeflate64 | OptTestOnly);
    EXPECT_EQ(copy.PartLimit, 77);
    EXPECT_EQ(copy.InputSize, 1234);
    EXPECT_EQ(copy.DecryptPassword, "pw");
    EXPECT_EQ(copy.AmpleLength(), 4);
    EXPECT_EQ(copy.LevelLetter(), '?');
    EXPECT_EQ(copy.ConsumedSize, 0);  // results are not copied
    EXPECT_EQ(copy.ProducedSize, 9);

    // Inflate leaves the settings alone.
    TAbDeflateHelper used;
    // -1 asks for progress against the whole source and must survive the run unchanged.
    used.InputSize = -1;
    used.ProgressHandler = [](int) {};
    InflateBytes(ZlibDeflate(Repeat('r', 1000), 6), used);
    EXPECT_EQ(used.InputSize, -1);
    EXPECT_EQ(used.Options(), 0x0Fu);
}

TEST(Inflate, ErrorTexts)
{
    EXPECT_STREQ(EAbInflateError("x").what(), "Archive inflate error, possibly a corrupted compressed stream. (Internal cause: x)");
    EXPECT_STREQ(EAbDeflateError("y").what(), "Archive deflate error. (Internal cause: y)");
    EXPECT_STREQ(EAbInflatePasswordError().what(), "Inflate: stream is encrypted but passphrase is wrong");
    // The part-limit signal carries no text.
    EXPECT_STREQ(EAbPartSizedInflate().what(), "");
}

// ---- Progress -------------------------------------------------------------------------------------

TEST(Inflate, ProgressAgainstTheWholeSourceWhenAskedFor)
{
    // Random bytes at level 0 are stored, so the compressed size tracks the data size.
    const Bytes data = RandomBytes(100000, 6);  // stored: about as big compressed
    Bytes stream = ZlibDeflate(data, 0);
    const std::size_t size = stream.size();
    // 100000 zero bytes pad the source after the stream.
    stream.insert(stream.end(), 100000, 0);
    std::vector<int> percents;
    TAbDeflateHelper helper;
    helper.ProgressHandler = [&](int p) { percents.push_back(p); };
    // With -1, progress is measured against the whole source, padding included. The first report
    // is therefore 16384 bytes as a share of about 200000, and the last stays below 100.
    helper.InputSize = -1;
    InflateBytes(stream, helper);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), static_cast<int>(std::lround(16384 * 100.0 / static_cast<double>(stream.size()))));
    EXPECT_LT(percents.back(), 100);

    percents.clear();
    // Measured against the stream's own size, the reports never decrease.
    helper.InputSize = static_cast<std::int64_t>(size);
    InflateBytes(stream, helper);
    EXPECT_GE(percents.back(), 100);  // read ahead: can pass 100
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));

    percents.clear();
    helper.InputSize = 0;  // no size, no progress
    InflateBytes(stream, helper);
    EXPECT_TRUE(percents.empty());
}

TEST(Inflate, AbortThroughProgressEndsQuietly)
{
    const Bytes data = korvtest::MakeTestData(1 << 20, 12);
    const Bytes stream = ZlibDeflate(data, 1);
    // The stream spans more than three 16384-byte reads, so aborting at the second report leaves
    // data unread.
    ASSERT_GT(stream.size(), 3u * 16384);
    int calls = 0;
    TAbDeflateHelper helper;
    helper.InputSize = static_cast<std::int64_t>(stream.size());
    helper.ProgressHandler = [&](int) {
        if (++calls == 2)
            throw EAbAbortProgress();
    };
    const TInflateRun run = InflateBytes(stream, helper);
    EXPECT_EQ(calls, 2);
    // An aborted run returns 0 instead of a checksum.
    EXPECT_EQ(run.Checksum, 0u);
    // The second block is read when a symbol's peek first reaches past the first 16384
    // bytes: everything decoded until then is written, and the source stands after it.
    EXPECT_GE(run.Consumed, 16384 - 4);
    EXPECT_LE(run.Consumed, 16384);
    EXPECT_EQ(run.SourcePosition, run.Consumed);
    EXPECT_EQ(run.Produced, static_cast<std::int64_t>(run.Output.size()));
    EXPECT_GT(run.Output.size(), 16384u);
    EXPECT_EQ(run.Output, Slice(data, 0, run.Output.size()));
}

// ---- Encrypted streams ---------------------------------------------------------------------------

TEST(Inflate, EncryptedStream)
{
    const Bytes data = korvtest::MakeTestData(120000, 21);
    const std::uint32_t crc = ZlibCrc32(data);
    // The check byte is the CRC's high byte, matching VerifyValue = crc.
    const Bytes encrypted = ZipCryptoEncrypt(ZlibDeflate(data, 6), "secret", static_cast<std::uint8_t>(crc >> 24));
    // Three bytes before the entry and four after it let the test see exactly where Inflate starts
    // and stops.
    Bytes archive = {'P', 'K', 3};
    archive.insert(archive.end(), encrypted.begin(), encrypted.end());
    archive.insert(archive.end(), {'n', 'e', 'x', 't'});

    TAbDeflateHelper helper;
    helper.DecryptPassword = "secret";
    helper.VerifyValue = crc;
    for (std::size_t chunk : {std::size_t{0}, std::size_t{5}}) {
        // The two runs give the source chunk sizes of the whole archive and of 5 bytes.
        TChunkedStream source(archive, chunk == 0 ? archive.size() : chunk);
        source.Seek(3, rtl::soBeginning);
        TRecordingStream dest;
        EXPECT_EQ(Inflate(&source, &dest, &helper), crc);
        EXPECT_EQ(dest.Contents(), data);
        EXPECT_EQ(helper.ConsumedSize, static_cast<std::int64_t>(encrypted.size()));  // with the 12-byte header
        EXPECT_EQ(source.Position(), 3 + static_cast<std::int64_t>(encrypted.size()));
    }

    // A password whose header check fails: nothing decoded, the source back where it was.
    // (One wrong password in 256 passes the one-byte check; the first of these that
    // does not is the one tested.)
    TChunkedStream source(archive, archive.size());
    TRecordingStream dest;
    bool rejected = false;
    for (const char* password : {"wrong", "Secret", "secret ", "hunter2", "x"}) {
        source.Seek(3, rtl::soBeginning);
        dest.Clear();
        helper.DecryptPassword = password;
        try {
            Inflate(&source, &dest, &helper);
        } catch (const EAbInflatePasswordError&) {
            rejected = true;
            EXPECT_EQ(source.Position(), 3);
            EXPECT_EQ(dest.Size(), 0);
            break;
        } catch (const EAbInflateError&) {
        }
    }
    EXPECT_TRUE(rejected);

    // Fewer than 12 header bytes: the source's read error.
    TChunkedStream shortSource(Slice(encrypted, 0, 8), 100);
    helper.DecryptPassword = "secret";
    // Eight bytes cannot hold the 12-byte header, so the source's read error passes through
    // unchanged.
    EXPECT_THROW(Inflate(&shortSource, &dest, &helper), rtl::EReadError);
}

// ---- Log ------------------------------------------------------------------------------------------

TEST(Inflate, WritesItsLogWhenAskedTo)
{
    korvtest::TempDir dir;
    TAbDeflateHelper helper;
    helper.LogFileName = dir / "inflate.log";
    InflateBytes({0x01, 0x00, 0x00, 0xFF, 0xFF}, helper);
    // Log lines end in CRLF.
    EXPECT_EQ(korvtest::ReadFileText(helper.LogFileName),
              "INFLATING STREAM...\r\nNeed to recompile the app with UseLogging turned on\r\n");
    // 0x07 is BFINAL 1 with the reserved type 3.
    EXPECT_THROW(InflateBytes({0x07}, helper), EAbInflateError);
    // The second run starts the log afresh, then appends the cause of the error.
    EXPECT_EQ(korvtest::ReadFileText(helper.LogFileName),
              "INFLATING STREAM...\r\nNeed to recompile the app with UseLogging turned on\r\n"
              "Internal exception raised: starting new block, but invalid block type [Inflate]\r\n");
}

TEST(Logger, IsAWriteOnlyStream)
{
    korvtest::TempDir dir;
    {
        TAbLogger log(dir / "a.log");
        // WriteLogLine adds CRLF, so "one" takes 5 bytes and the total comes to 5005.
        log.WriteLogLine("one");
        const std::string big(5000, 'b');
        log.WriteBuffer(big.data(), big.size());
        // Seeks that only report the position work, while moving it or reading is refused.
        EXPECT_EQ(log.Seek(0, rtl::soCurrent), 5005);
        EXPECT_EQ(log.Seek(0, rtl::soEnd), 5005);
        EXPECT_THROW(log.Seek(1, rtl::soCurrent), rtl::EAssertionFailed);
        EXPECT_THROW(log.Seek(0, rtl::soBeginning), rtl::EAssertionFailed);
        char c;
        EXPECT_THROW(log.Read(&c, 1), rtl::EAssertionFailed);
    }
    // The file is read after the scope closes, once the logger has been destroyed.
    EXPECT_EQ(korvtest::ReadFileText(dir / "a.log"), "one\r\n" + std::string(5000, 'b'));
    // An empty file name is refused.
    EXPECT_THROW(TAbLogger(""), rtl::EAssertionFailed);
}
