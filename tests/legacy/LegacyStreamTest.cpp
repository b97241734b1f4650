// The legacy decoders on hand-built bit streams (each field written out below), their
// errors, and their progress reports.
#include <gtest/gtest.h>

#include <string>

#include "LegacyRun.h"
#include "LegacyZip.h"
#include "TestSupport.h"
#include "archive/AbExcept.h"
#include "archive/AbUtils.h"
#include "rtl/Exceptions.h"

using namespace legacytest;

namespace {

std::vector<std::uint8_t> Bytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

std::string Text(const std::vector<std::uint8_t>& b)
{
    return {b.begin(), b.end()};
}

// ---- Shrink -------------------------------------------------------------------------------

struct Code {
    unsigned Value;
    unsigned Bits;
};

std::vector<std::uint8_t> Shrunk(const std::vector<Code>& codes)
{
    BitWriter out;
    for (const auto& c : codes)
        out.Put(c.Value, c.Bits);
    return out.Finish();
}

// ---- Reduce -------------------------------------------------------------------------------

unsigned IndexBits(std::size_t n)
{
    unsigned bits = 1;
    while ((1u << bits) < n)
        ++bits;
    return bits;
}

struct RChar {
    unsigned Value;
    int ForcedIndex = -1;  // write this follower index whatever the value
};

// Follower sets (by preceding byte) and the characters, each coded as the method codes it.
std::vector<std::uint8_t> Reduced(const std::vector<std::vector<std::uint8_t>>& sets, const std::vector<RChar>& chars)
{
    BitWriter out;
    for (int x = 255; x >= 0; --x) {
        const auto& set = sets[static_cast<std::size_t>(x)];
        out.Put(static_cast<std::uint32_t>(set.size()), 6);
        for (auto b : set)
            out.Put(b, 8);
    }
    unsigned last = 0;
    for (const auto& c : chars) {
        const auto& set = sets[last];
        if (set.empty()) {
            out.Put(c.Value, 8);
        } else if (c.ForcedIndex >= 0) {
            out.Put(0, 1);
            out.Put(static_cast<std::uint32_t>(c.ForcedIndex), IndexBits(set.size()));
        } else if (auto it = std::find(set.begin(), set.end(), c.Value); it != set.end()) {
            out.Put(0, 1);
            out.Put(static_cast<std::uint32_t>(it - set.begin()), IndexBits(set.size()));
        } else {
            out.Put(1, 1);
            out.Put(c.Value, 8);
        }
        last = c.Value;
    }
    return out.Finish();
}

std::vector<std::vector<std::uint8_t>> NoFollowers()
{
    return std::vector<std::vector<std::uint8_t>>(256);
}

// 'count' literal bytes that avoid 144, then the characters given.
std::vector<RChar> AfterPrefix(std::size_t count, std::vector<RChar> tail, std::vector<std::uint8_t>& prefix)
{
    std::vector<RChar> chars;
    prefix.clear();
    for (std::size_t i = 0; i < count; ++i) {
        auto b = static_cast<std::uint8_t>((i * 7 + 3) % 251);
        if (b == 144)
            b = 145;
        prefix.push_back(b);
        chars.push_back({b});
    }
    chars.insert(chars.end(), tail.begin(), tail.end());
    return chars;
}

// The copy rule every method shares: positions before the first byte read as 0.
void CopyBack(std::vector<std::uint8_t>& out, std::size_t distance, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        const auto p = static_cast<std::ptrdiff_t>(out.size()) - static_cast<std::ptrdiff_t>(distance);
        out.push_back(p < 0 ? 0 : out[static_cast<std::size_t>(p)]);
    }
}

// ---- Implode ------------------------------------------------------------------------------

std::vector<std::uint8_t> Expand(const std::vector<ImplodeToken>& tokens)
{
    std::vector<std::uint8_t> out;
    for (const auto& t : tokens) {
        if (t.Distance == 0)
            out.push_back(t.Literal);
        else
            CopyBack(out, t.Distance, t.Length);
    }
    return out;
}

ImplodeToken Lit(std::uint8_t b)
{
    return {0, 0, b};
}

ImplodeToken Match(unsigned distance, unsigned length)
{
    return {distance, length, 0};
}

// Runs an imploded stream as it is, and again with bytes after it (the decoder then stops
// at the uncompressed size and decodes through its fast path); both must agree.
RunResult DecodeBothWays(const std::vector<std::uint8_t>& data, std::uint16_t flags, std::size_t unpacked)
{
    const RunResult exact = Decode(data, 6, flags, static_cast<std::int32_t>(unpacked));
    auto padded = data;
    padded.insert(padded.end(), 64, 0xA5);
    const RunResult slack = Decode(padded, 6, flags, static_cast<std::int32_t>(unpacked));
    EXPECT_TRUE(exact.Output == slack.Output) << "the careful and the fast path disagree";
    return exact;
}

}  // namespace

// ---- Shrink ---------------------------------------------------------------------------------

TEST(Unshrink, HandBuiltStreams)
{
    struct Case {
        const char* Name;
        std::vector<Code> Codes;
        std::string Expected;
    };
    const Case cases[] = {
        {"first code only", {{'x', 9}}, "x"},
        {"a defined pair", {{'a', 9}, {'b', 9}, {257, 9}}, "abab"},
        // 257 and then 258 are each used one step before they are defined: the previous
        // string followed by its own first byte.
        {"codes not defined yet", {{'a', 9}, {257, 9}, {258, 9}}, "aaaaaa"},
        {"256,1 widens codes to 10 bits", {{'a', 9}, {256, 9}, {1, 9}, {'b', 10}, {257, 10}}, "abab"},
        {"other subcodes do nothing", {{'a', 9}, {256, 9}, {3, 9}, {'b', 9}}, "ab"},
        // 257 "ab", 258 "ba", 259 "aba" (prefix 257). The partial clear frees the leaves
        // 258 and 259 and keeps 257; the next new entry reuses 258, so 258 is first
        // undefined ("ab" + "a") and then stands for "aba", not "ba".
        {"256,2 frees leaves, which are reused",
         {{'a', 9}, {'b', 9}, {257, 9}, {257, 9}, {256, 9}, {2, 9}, {258, 9}, {258, 9}},
         "ababababaaba"},
        // 300 is never defined; 258 takes it as prefix. The clear frees 257 and 258 but must
        // leave 300 free, so that 300 still decodes as an undefined code ("x" + "x").
        {"a partial clear leaves undefined codes undefined",
         {{'a', 9}, {300, 9}, {'x', 9}, {256, 9}, {2, 9}, {300, 9}},
         "aaaxxx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const RunResult r = Decode(Shrunk(c.Codes), 1, 0, static_cast<std::int32_t>(c.Expected.size()));
        EXPECT_EQ(Text(r.Output), c.Expected);
        EXPECT_EQ(r.Crc, Crc32(Bytes(c.Expected)));
    }
}

TEST(Unshrink, CorruptStreamsAreRejected)
{
    // After the clear frees 257, the next entry takes 257 with the previous code, 257 itself,
    // as its prefix: using it walks the chain forever.
    const std::vector<Code> loop = {{'a', 9}, {'b', 9}, {257, 9}, {256, 9}, {2, 9}, {'c', 9}, {257, 9}};
    EXPECT_THROW(Decode(Shrunk(loop), 1, 0, 100), EAbZipInvalid);

    std::vector<Code> wide = {{'a', 9}};
    for (unsigned size = 9; size <= 13; ++size) {
        wide.push_back({256, size});
        wide.push_back({1, size});
    }
    // Widened to 14 bits at the very end: nothing more is read, nothing is wrong.
    EXPECT_EQ(Text(Decode(Shrunk(wide), 1, 0, 1).Output), "a");
    // A 14-bit code after it would index past the tables.
    wide.push_back({'b', 14});
    wide.push_back({0, 16});
    try {
        Decode(Shrunk(wide), 1, 0, 2);
        FAIL() << "a 14-bit code was accepted";
    } catch (const EAbZipInvalid& e) {
        EXPECT_NE(std::string(e.what()).find("13 bits"), std::string::npos) << e.what();
    }
}

// ---- Reduce ---------------------------------------------------------------------------------

TEST(Unreduce, HandBuiltStreams)
{
    struct Case {
        const char* Name;
        unsigned Factor;
        std::size_t PrefixLength;
        std::vector<RChar> Tail;
        std::size_t Distance, Length;  // the copy the tail makes, if any
        std::string Literal;           // else the bytes it makes
    };
    const Case cases[] = {
        {"144 then 0 is the byte 144", 1, 3, {{'x'}, {144}, {0}, {'y'}}, 0, 0, "x\x90y"},
        // 0x85: length field 5 (plus 3), distance high bit 1: 1 * 256 + 10 + 1 = 267.
        {"factor 1: 8 bytes from 267 back", 1, 300, {{144}, {0x85}, {10}}, 267, 8, ""},
        // 0xC1: length 1, high bits 3: 3 * 256 + 40 + 1.
        {"factor 2", 2, 1000, {{144}, {0xC1}, {40}}, 809, 4, ""},
        // 0xE2: length 2, high bits 7: 7 * 256 + 200 + 1.
        {"factor 3", 3, 2100, {{144}, {0xE2}, {200}}, 1993, 5, ""},
        // 0x1F: length field 15 = the mask, so the next byte (20) adds to it; high bits 1.
        {"factor 4: a full length field takes the next byte", 4, 300, {{144}, {0x1F}, {20}, {5}}, 262, 38, ""},
        {"factor 4: longest copy", 4, 4200, {{144}, {0xFF}, {255}, {255}}, 4096, 15 + 255 + 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::uint8_t> prefix;
        const auto chars = AfterPrefix(c.Literal.empty() ? c.PrefixLength : 0, c.Tail, prefix);
        std::vector<std::uint8_t> expected = c.Literal.empty() ? prefix : Bytes(c.Literal);
        if (c.Literal.empty())
            CopyBack(expected, c.Distance, c.Length);
        const RunResult r = Decode(Reduced(NoFollowers(), chars), static_cast<std::uint16_t>(1 + c.Factor), 0,
                                static_cast<std::int32_t>(expected.size()));
        EXPECT_TRUE(r.Output == expected);
    }
}

TEST(Unreduce, FollowersReferencesBeforeTheStartAndTheSizeLimit)
{
    auto sets = NoFollowers();
    sets['a'] = {'b', 'c', 'd'};
    // 'a' plain (the set of 0 is empty), 'c' as follower 1 of 'a', 'a' plain after 'c',
    // 'z' flagged as plain after 'a'.
    EXPECT_EQ(Text(Decode(Reduced(sets, {{'a'}, {'c'}, {'a'}, {'z'}}), 2, 0, 4).Output), "acaz");

    // Length 3 + 3 from 10 back, with 2 bytes written: all before the start.
    EXPECT_TRUE(Decode(Reduced(NoFollowers(), {{'A'}, {'B'}, {144}, {0x03}, {9}}), 2, 0, 8).Output ==
                Bytes(std::string("AB\0\0\0\0\0\0", 8)));
    // From 3 back: one byte before the start, then a copy that overlaps itself.
    EXPECT_TRUE(Decode(Reduced(NoFollowers(), {{'A'}, {'B'}, {144}, {0x03}, {2}}), 2, 0, 8).Output ==
                Bytes(std::string("AB\0AB\0AB", 8)));

    // Decoding ends at the uncompressed size.
    EXPECT_EQ(Text(Decode(Reduced(NoFollowers(), {{'a'}, {'b'}, {'c'}, {'d'}}), 3, 0, 2).Output), "ab");
}

TEST(Unreduce, CorruptFollowerSetsAreRejected)
{
    auto big = NoFollowers();
    big[200].assign(33, 'q');  // the 6-bit count allows 63; a set holds 32
    auto chars = std::vector<RChar>(40, RChar{'q'});
    EXPECT_THROW(Decode(Reduced(big, chars), 2, 0, 40), EAbZipInvalid);

    auto sets = NoFollowers();
    sets['a'] = {'b', 'c', 'd'};  // a 2-bit index: 3 names no follower
    EXPECT_THROW(Decode(Reduced(sets, {{'a'}, {'b', 3}, {'x'}, {'x'}, {'x'}}), 2, 0, 5), EAbZipInvalid);
}

// ---- Implode --------------------------------------------------------------------------------

TEST(Explode, HandBuiltStreams)
{
    struct Case {
        const char* Name;
        bool LiteralTree, Big;
        std::vector<ImplodeToken> Tokens;
    };
    const Case cases[] = {
        {"length symbol 63 takes an extra byte (3 trees)", true, true, {Lit('a'), Match(1, 3 + 63), Match(1, 3 + 63 + 255)}},
        {"length symbol 63 takes an extra byte (2 trees)", false, false, {Lit('a'), Match(1, 2 + 63 + 200)}},
        {"shortest matches", false, true, {Lit('x'), Lit('y'), Match(2, 2), Lit('z')}},
        {"references before the start read zeros", true, true, {Match(5, 4), Lit('x'), Match(3, 5), Match(8192, 3)}},
        {"farthest distances", false, false, {Lit('p'), Match(4096, 300), Lit('q'), Match(4096, 2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ImplodeFormat format;
        format.LiteralTree = c.LiteralTree;
        format.BigDictionary = c.Big;
        const auto expected = Expand(c.Tokens);
        const RunResult r = DecodeBothWays(ImplodeTokens(c.Tokens, format), format.Flags(), expected.size());
        EXPECT_TRUE(r.Output == expected);
    }
}

TEST(Explode, PatternThatMatchesNoCodeGivesZero)
{
    // Every literal code 9 bits long covers half the code space: values v get the codes
    // 255 - v, all with a leading 0. A pattern with a leading 1 matches nothing.
    ImplodeFormat format;
    format.LiteralLengths.assign(256, 9);
    BitWriter bits;
    const auto trees = ImplodeTokens({}, format);
    for (auto b : trees)  // descriptions are whole bytes: nothing was padded
        bits.Put(b, 8);
    bits.Put(1, 1);                  // literal
    bits.PutMsbFirst(0x100, 9);      // 1 0000 0000: no code
    bits.Put(1, 1);                  // literal
    bits.PutMsbFirst(255 - 'q', 9);  // 'q'
    const RunResult r = DecodeBothWays(bits.Finish(), format.Flags(), 2);
    EXPECT_TRUE(r.Output == Bytes(std::string("\0q", 2)));
}

TEST(Explode, ASymbolReadAcrossTheEndStillCounts)
{
    // The input ends 6 bits into the second literal's 8. Past the end the bit reader
    // hands out its stale byte again: the 6 bits 101101 (kept), then that same byte's low
    // bits 01, giving 01101101 = 'm'. The loop stops only after acting on it.
    ImplodeFormat format;
    format.LiteralTree = false;
    BitWriter bits;
    for (auto b : ImplodeTokens({}, format))
        bits.Put(b, 8);
    bits.Put(1, 1);
    bits.Put('A', 8);
    bits.Put(1, 1);
    bits.Put(0x2D, 6);
    const auto data = bits.Finish();
    EXPECT_EQ(Text(Decode(data, 6, format.Flags(), 10).Output), "Am");
}

TEST(Explode, CorruptTreeDescriptionsAreRejected)
{
    struct Case {
        const char* Name;
        unsigned Bytes;  // description bytes of the length tree, each 16 entries of 6 bits
    };
    for (const Case& c : {Case{"past the tree's 64 entries", 5}, Case{"short of its 64 entries", 3}}) {
        SCOPED_TRACE(c.Name);
        BitWriter bits;
        bits.Put(c.Bytes - 1, 8);
        for (unsigned i = 0; i < c.Bytes; ++i)
            bits.Put(0xF5, 8);
        for (int i = 0; i < 64; ++i)
            bits.Put(0x5A, 8);
        EXPECT_THROW(Decode(bits.Finish(), 6, 0, 100), EAbZipInvalid);
    }
}

// ---- Every method -----------------------------------------------------------------------------

TEST(LegacyErrors, MethodsOtherThanOneToSixAreRejected)
{
    const auto data = Shrunk({{'a', 9}});
    for (std::uint16_t method : {0, 7, 8, 9, 12, 98}) {
        SCOPED_TRACE(method);
        EXPECT_THROW(Decode(data, method, 0, 1), EAbZipInvalidMethod);
    }
}

TEST(LegacyErrors, EmptyDataGivesNoOutputAndCrcZero)
{
    for (std::uint16_t method = 1; method <= 6; ++method) {
        SCOPED_TRACE(method);
        const RunResult r = Decode({}, method, 6, 1000);
        EXPECT_TRUE(r.Output.empty());
        EXPECT_EQ(r.Crc, 0u);
    }
}

TEST(LegacyErrors, TruncatedInputIsAReadErrorAndKeepsWhatWasDecoded)
{
    struct Case {
        const char* File;
        const char* Entry;
    };
    const Case cases[] = {{"sc_Zip.shrink.zip", "TEST.EXE"}, {"sc_Zip.reduce3.zip", "TEST.EXE"},
                          {"cc_lorem-ipsum-implode.zip", "LOREM.TXT"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const ZipEntry entry = ReadZipEntry(korvtest::Fixture(c.File), c.Entry);
        const RunResult full = Decode(entry);
        std::vector<std::uint8_t> cut(entry.Data.begin(), entry.Data.begin() + 10000);
        ChunkedStream input(cut, {});
        rtl::TMemoryStream output;
        EXPECT_THROW(DecodeInto(input, output, entry.Method, entry.Flags, static_cast<std::int32_t>(entry.UnpackedSize),
                               static_cast<std::uint32_t>(entry.Data.size()), {}),
                     EAbReadError);
        // What was decoded before the failure reached the output.
        ASSERT_GT(output.Size(), 10000);
        EXPECT_TRUE(std::equal(output.Memory(), output.Memory() + output.Size(), full.Output.begin()));
    }
}

namespace {

// Takes nothing: every write is short.
class FullStream : public rtl::TStream {
public:
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t, rtl::TSeekOrigin) override { return 0; }
};

}  // namespace

TEST(LegacyErrors, AShortWriteIsAWriteError)
{
    for (std::uint16_t method : {1, 6}) {
        SCOPED_TRACE(method);
        const auto data = method == 1 ? Shrunk({{'a', 9}, {'b', 9}})
                                      : ImplodeTokens({Lit('a'), Lit('b')}, ImplodeFormat{});
        ChunkedStream input(data, {});
        FullStream output;
        EXPECT_THROW(DecodeInto(input, output, method, 6, 2, static_cast<std::uint32_t>(data.size()), {}),
                     rtl::EWriteError);
    }
}

// ---- Progress -------------------------------------------------------------------------------

namespace {

ZipEntry Entry(const char* file, const char* name)
{
    return ReadZipEntry(korvtest::Fixture(file), name);
}

}  // namespace

TEST(LegacyProgress, ShrinkAndReduceReportAtEachFullBufferAndAtTheEnd)
{
    // 45,056 bytes: the 32,768-byte buffer fills once (72 %), the size is reached (100 %).
    for (const auto& e : {Entry("sc_Zip.shrink.zip", "TEST.EXE"), Entry("sc_Zip.reduce1.zip", "TEST.EXE")}) {
        SCOPED_TRACE(e.Method);
        std::vector<int> seen;
        RunOptions options;
        options.OnProgress = [&](std::uint8_t p, bool&) { seen.push_back(p); };
        Decode(e, options);
        EXPECT_EQ(seen, (std::vector<int>{72, 100}));

        // Stopping at the first report: the flush that called back raises, and what it
        // wrote stays.
        options.OnProgress = [](std::uint8_t, bool& abort) { abort = true; };
        ChunkedStream input(e.Data, {});
        rtl::TMemoryStream output;
        EXPECT_THROW(DecodeInto(input, output, e.Method, e.Flags, static_cast<std::int32_t>(e.UnpackedSize),
                               static_cast<std::uint32_t>(e.Data.size()), options),
                     EAbUserAbort);
        EXPECT_EQ(output.Size(), 32768);
    }
}

TEST(LegacyProgress, ExplodeReportsEveryChangeAtMatchedBytes)
{
    // Implode flushes before every byte a match reads back, so nearly every percentage
    // shows, each once, in order.
    const ZipEntry e = Entry("cc_lorem-ipsum-implode.zip", "LOREM.TXT");
    const RunResult full = Decode(e);
    std::vector<int> seen;
    RunOptions options;
    options.OnProgress = [&](std::uint8_t p, bool&) { seen.push_back(p); };
    EXPECT_EQ(Decode(e, options).Output, full.Output);
    ASSERT_GE(seen.size(), 90u);
    EXPECT_EQ(seen.back(), 100);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()) && std::adjacent_find(seen.begin(), seen.end()) == seen.end());

    int first = -1;
    options.OnProgress = [&](std::uint8_t p, bool& abort) {
        first = p;
        abort = true;
    };
    ChunkedStream input(e.Data, {});
    rtl::TMemoryStream output;
    EXPECT_THROW(DecodeInto(input, output, e.Method, e.Flags, static_cast<std::int32_t>(e.UnpackedSize),
                           static_cast<std::uint32_t>(e.Data.size()), options),
                 EAbUserAbort);
    // The output stops at the matched byte whose flush reported the first percentage.
    const auto written = static_cast<std::int32_t>(output.Size());
    EXPECT_EQ(AbPercentOf(written, static_cast<std::int32_t>(e.UnpackedSize)), first);
    EXPECT_LT(written, static_cast<std::int32_t>(e.UnpackedSize) / 50);
    EXPECT_TRUE(std::equal(output.Memory(), output.Memory() + output.Size(), full.Output.begin()));
}
