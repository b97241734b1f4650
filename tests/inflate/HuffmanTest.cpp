// Huffman tables: canonical codes, the decode entries, sub-tables for long codes, the
// fixed tables, and the rejection of over-subscribed lengths.
#include <gtest/gtest.h>

#include <random>

#include "InflateTestUtil.h"
#include "archive/AbDfBase.h"
#include "archive/AbDfHufD.h"

using namespace inflatetest;

namespace {

// Packs a decode entry the way the tree's Decode returns it: the symbol in the low 16 bits, the
// code length in bits 16 to 23 and the extra-bit count from bit 24 up. For example, Entry(285, 8,
// 16) is 285 | 0x80000 | 0x10000000.
std::uint32_t Entry(std::uint32_t symbol, std::uint32_t length, std::uint32_t extra = 0)
{
    return symbol | (length << 16) | (extra << 24);
}

// What any index must decode to, worked out from the lengths alone: the symbol whose
// reversed canonical code equals the index's low bits, in one flat table.
std::vector<std::uint32_t> ReferenceTable(const std::vector<int>& lengths, int lookupBits,
                                          const std::vector<int>& extra = {})
{
    const std::vector<std::uint32_t> codes = CanonicalCodes(lengths);
    // Every index starts as 0xFFFFFFFF, the value the tree gives for a bit pattern that no code
    // uses.
    std::vector<std::uint32_t> table(std::size_t{1} << lookupBits, 0xFFFFFFFF);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const int len = lengths[s];
        if (len == 0)
            continue;
        // Deflate sends a code most significant bit first, but the lookup index holds the first
        // bit read in its lowest bit, so the code is reversed. Code 110 of length 3 becomes 011,
        // which is index 3.
        std::uint32_t reversed = 0;
        for (int b = 0; b < len; ++b)
            reversed |= ((codes[s] >> b) & 1u) << (len - 1 - b);
        // A code of length len fixes only the low len bits, so it fills every index equal to its
        // reversed code modulo 2^len. With len 1 in a 3-bit table, code 0 fills indices 0, 2, 4
        // and 6.
        for (std::uint32_t index = reversed; index < table.size(); index += 1u << len)
            table[index] = Entry(static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(len),
                                 extra.empty() ? 0u : static_cast<std::uint32_t>(extra[s]));
    }
    return table;
}

std::vector<std::uint8_t> AsBytes(const std::vector<int>& v)
{
    return std::vector<std::uint8_t>(v.begin(), v.end());
}

// A complete code: start from two codes of length 1 and split random leaves.
std::vector<int> RandomCompleteLengths(std::size_t symbols, int maxLength, std::uint32_t seed)
{
    // A fixed seed makes each random code the same on every run, so a failure can be traced by its
    // seed.
    std::mt19937 rng(seed);
    // Two 1-bit codes use both patterns of one bit, so the code starts out complete.
    std::vector<int> lengths = {1, 1};
    while (lengths.size() < symbols) {
        const std::size_t i = rng() % lengths.size();
        // A leaf already at maxLength cannot be split, so the loop just draws again.
        if (lengths[i] >= maxLength)
            continue;
        // Splitting a leaf of length L into two of length L+1 keeps the sum of 2^-L at exactly 1.
        // The code therefore stays complete while it gains one symbol per step.
        ++lengths[i];
        lengths.push_back(lengths[i]);
    }
    // Shuffling scatters equal lengths over unrelated symbols, which tests the canonical order
    // that breaks ties by symbol index.
    std::shuffle(lengths.begin(), lengths.end(), rng);
    return lengths;
}

}  // namespace

TEST(HuffmanTree, SmallCodesDecodeAsCanonicalCodesSay)
{
    struct Case {
        std::vector<int> lengths;
        int lookupBits;
        std::vector<std::uint32_t> entries;  // by index
    };
    // Marks an index whose low bits match no code.
    const std::uint32_t none = 0xFFFFFFFF;
    const Case cases[] = {
        {{1, 1}, 1, {Entry(0, 1), Entry(1, 1)}},
        // Codes 10, 0, 110, 111.
        {{2, 1, 3, 3},
         3,
         {Entry(1, 1), Entry(0, 2), Entry(1, 1), Entry(2, 3), Entry(1, 1), Entry(0, 2), Entry(1, 1), Entry(3, 3)}},
        {{1, 0, 0}, 1, {Entry(0, 1), none}},
        {{0, 0, 0, 0}, 0, {none}},
    };
    for (const Case& c : cases) {
        TAbDfDecodeHuffmanTree tree(static_cast<int>(c.lengths.size()), 15, tuDecode);
        const auto lengths = AsBytes(c.lengths);
        // Build takes the lengths array, the index of its first length and the count, then the
        // extra-bit counts and the first symbol they describe. With nullptr, every entry has 0
        // extra bits.
        tree.Build(lengths.data(), 0, static_cast<int>(lengths.size()), nullptr, 0);
        // The lookup is as wide as the longest code: 3 bits for the 10/0/110/111 case, and 0 bits
        // when no symbol has a code.
        EXPECT_EQ(tree.LookupBitLength(), c.lookupBits);
        for (std::uint32_t i = 0; i < c.entries.size(); ++i)
            EXPECT_EQ(tree.Decode(i), c.entries[i]) << "index " << i;
        // An index of 2^lookupBits lies outside the table and trips the assertion.
        EXPECT_THROW(tree.Decode(1u << c.lookupBits), rtl::EAssertionFailed);
    }
}

TEST(HuffmanTree, LongCodesMatchTheReferenceAtEveryIndex)
{
    // Complete and incomplete codes up to 15 bits, large and small alphabets: every
    // index of the L-bit lookup, through sub-tables where codes are longer than the
    // primary table.
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        // 30 and 286 are the sizes of Deflate's distance and literal/length alphabets.
        const std::size_t symbols = seed % 3 == 0 ? 30 : 286;
        std::vector<int> lengths = RandomCompleteLengths(symbols, 15, seed);
        // On even seeds, zeroing every seventh length frees the patterns those codes held, so
        // incomplete codes are covered too.
        if (seed % 2 == 0)
            for (std::size_t i = 0; i < lengths.size(); i += 7)
                lengths[i] = 0;  // incomplete: some patterns stay unused
        std::vector<int> extra(symbols);
        for (std::size_t i = 0; i < symbols; ++i)
            extra[i] = i >= 4 ? static_cast<int>(i % 14) : 0;
        // Build is told that the extra counts start at symbol 4, so the first four counts are
        // dropped here.
        std::vector<std::uint8_t> extraBytes(extra.begin() + 4, extra.end());

        TAbDfDecodeHuffmanTree tree(static_cast<int>(symbols), 15, tuDecode);
        const auto bytes = AsBytes(lengths);
        tree.Build(bytes.data(), 0, static_cast<int>(symbols), extraBytes.data(), 4);
        const int longest = *std::max_element(lengths.begin(), lengths.end());
        // Decode takes an index as wide as the longest code, up to 15 bits, whatever the
        // sub-tables hold underneath.
        ASSERT_EQ(tree.LookupBitLength(), longest);
        const auto reference = ReferenceTable(lengths, longest, extra);
        for (std::uint32_t i = 0; i < reference.size(); ++i)
            ASSERT_EQ(tree.Decode(i), reference[i]) << "seed " << seed << " index " << i;
    }
}

TEST(HuffmanTree, CodeLengthsAreTakenFromTheStartIndex)
{
    // Distances of a dynamic block follow the literal/length lengths in one array.
    const std::vector<std::uint8_t> lengths = {9, 9, 9, 2, 1, 2};
    TAbDfDecodeHuffmanTree tree(30, 15, tuDecode);
    // Start index 3 takes the lengths {2, 1, 2}. Symbol 1 gets code 0, and symbols 0 and 2 get 10
    // and 11, reversed to indices 1 and 3. The three 9s are never read.
    tree.Build(lengths.data(), 3, 3, DistanceExtraBits, 0);
    EXPECT_EQ(tree.LookupBitLength(), 2);
    EXPECT_EQ(tree.Decode(0), Entry(1, 1, 0));
    EXPECT_EQ(tree.Decode(1), Entry(0, 2, 0));
    EXPECT_EQ(tree.Decode(3), Entry(2, 2, 0));
}

TEST(HuffmanTree, RejectsOverSubscribedLengths)
{
    // Each set's sum of 2^-length exceeds 1: 3/2 for the first, 9/8 for the second. The last is a
    // complete 1/2+1/4+1/4 plus two 15-bit codes, so even the smallest excess must be caught.
    for (const std::vector<int>& lengths : {std::vector<int>{1, 1, 1}, std::vector<int>{2, 2, 2, 2, 3},
                                            std::vector<int>{1, 2, 2, 15, 15}}) {
        TAbDfDecodeHuffmanTree tree(static_cast<int>(lengths.size()), 15, tuDecode);
        const auto bytes = AsBytes(lengths);
        try {
            tree.Build(bytes.data(), 0, static_cast<int>(bytes.size()), nullptr, 0);
            ADD_FAILURE() << "over-subscribed lengths accepted";
        } catch (const EAbInternalInflateError& e) {
            EXPECT_EQ(e.Message(),
                      "over-subscribed code lengths: more codes than bit patterns [TAbDfDecodeHuffmanTree.Build]");
        }
    }
}

TEST(HuffmanTree, ContractChecks)
{
    // A one-symbol alphabet is refused at construction.
    EXPECT_THROW(TAbDfDecodeHuffmanTree(1, 15, tuDecode), rtl::EAssertionFailed);
    TAbDfDecodeHuffmanTree tree(4, 15, tuDecode);
    // A length above 15 is a breach of Build's contract and is reported as an assertion, unlike
    // over-subscription.
    const std::uint8_t tooLong[] = {16, 1};
    try {
        tree.Build(tooLong, 0, 2, nullptr, 0);
        ADD_FAILURE();
    } catch (const rtl::EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "TAbDfDecodeHuffmanTree.Build: a code length is greater than 15");
    }
}

TEST(HuffmanTree, EncodeEntries)
{
    // tuEncode makes Encode usable. Its entries use the same layout as Entry, but hold the
    // reversed code where decode entries hold the symbol.
    TAbDfDecodeHuffmanTree tree(5, 15, tuEncode);
    const std::uint8_t lengths[] = {2, 1, 3, 3, 0};
    const std::uint8_t extra[] = {0, 5, 6, 7, 8};
    tree.Build(lengths, 0, 5, extra, 0);
    // Codes 10, 0, 110, 111, reversed for sending least significant bit first.
    EXPECT_EQ(tree.Encode(0), 0x00020001u);
    // Symbol 1 has code 0 of length 1, and 5 extra bits from extra[1].
    EXPECT_EQ(tree.Encode(1), 0x05010000u);
    EXPECT_EQ(tree.Encode(2), 0x06030003u);
    EXPECT_EQ(tree.Encode(3), 0x07030007u);
    EXPECT_THROW(tree.Encode(4), rtl::EAssertionFailed);   // unused
    EXPECT_THROW(tree.Encode(5), rtl::EAssertionFailed);   // outside the alphabet
    EXPECT_THROW(tree.Encode(-1), rtl::EAssertionFailed);
}

TEST(HuffmanTree, FixedTables)
{
    // 9 and 5 are the longest fixed codes: the 9-bit literals 144 to 255, and the 5-bit distances.
    EXPECT_EQ(FixedLitLenTree.LookupBitLength(), 9);
    EXPECT_EQ(FixedDistTree.LookupBitLength(), 5);
    // Seven zero bits: end of block. 11000101, first bit read first: 285, which carries
    // Deflate64's 16 extra bits.
    EXPECT_EQ(FixedLitLenTree.Decode(0), Entry(256, 7));
    // The fixed table carries Deflate64's 16 extra bits for 285. Plain Deflate's reading of 285 as
    // 258 with no extra bits is handled by the decoder, as LengthSymbol285 shows.
    EXPECT_EQ(FixedLitLenTree.Decode(0b10100011), Entry(285, 8, 16));

    std::vector<int> litLengths(288);
    for (int i = 0; i < 288; ++i)
        litLengths[static_cast<std::size_t>(i)] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    std::vector<int> litExtra(288, 0);
    for (int i = 257; i < 288; ++i)
        litExtra[static_cast<std::size_t>(i)] = LengthExtraBits[i - 257];
    const auto litReference = ReferenceTable(litLengths, 9, litExtra);
    for (std::uint32_t i = 0; i < 512; ++i)
        ASSERT_EQ(FixedLitLenTree.Decode(i), litReference[i]) << i;

    // All 32 fixed distance symbols, including Deflate64's 30 and 31, get 5-bit codes.
    const std::vector<int> distLengths(32, 5);
    std::vector<int> distExtra(DistanceExtraBits, DistanceExtraBits + 32);
    const auto distReference = ReferenceTable(distLengths, 5, distExtra);
    for (std::uint32_t i = 0; i < 32; ++i)
        ASSERT_EQ(FixedDistTree.Decode(i), distReference[i]) << i;
    // Both are also encoders.
    EXPECT_EQ(FixedDistTree.Encode(30), Entry(0b01111, 5, 14));
}

TEST(HuffmanTree, ConstantTablesFollowTheFormat)
{
    // Each length range ends where the next begins; Deflate64's 285 and distances 30, 31.
    for (int i = 0; i < 27; ++i)
        EXPECT_EQ(LengthBase[i] + (1 << LengthExtraBits[i]), LengthBase[i + 1]) << i;
    // The last regular length range ends at 258, Deflate's longest match.
    EXPECT_EQ(LengthBase[27] + (1 << LengthExtraBits[27]) - 1, 258);
    // Entry 28, for symbol 285, is Deflate64's: base 3 with 16 extra bits covers 3 to 65538.
    EXPECT_EQ(LengthBase[28], 3);
    EXPECT_EQ(LengthExtraBits[28], 16);
    for (int i = 0; i < 31; ++i)
        EXPECT_EQ(DistanceBase[i] + (1 << DistanceExtraBits[i]), DistanceBase[i + 1]) << i;
    // Distance 31 spans 49153 to 65536 with its 14 extra bits, which is the end of Deflate64's 64
    // KiB window.
    EXPECT_EQ(DistanceBase[31] + (1 << DistanceExtraBits[31]) - 1, 65536);
}
