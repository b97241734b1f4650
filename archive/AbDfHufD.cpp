/*
 * Builds canonical Huffman tables from code-length lists and serves both directions: a two-level
 * packed lookup table for decoding and, unless the tree is decode-only, a per-symbol table of
 * bit-reversed codes for encoding. Build first rejects over-subscribed lengths. It then assigns
 * canonical codes in symbol order and reverses them so the first code bit lands in bit 0. Finally
 * it fills the primary table and its sub-tables. Decode and Encode only read what the last Build
 * left. The fixed literal/length and distance trees are built once by a static object here and
 * handed out through const references.
 */
#include "archive/AbDfHufD.h"

#include <algorithm>
#include <array>
#include <string>

#include "archive/AbDfBase.h"
#include "rtl/Exceptions.h"

namespace {

// The longest code either format allows; it sizes the per-length counters and bounds the maximum
// the constructor accepts.
constexpr int kMaxCodeLength = 15;

// Primary table widths: 10 bits hold almost every literal/length code of real streams in
// one lookup while the table (4 KiB) stays in the first-level cache; distance codes are
// fewer and 8 bits do.
constexpr int kPrimaryBitsLarge = 10;
constexpr int kPrimaryBitsSmall = 8;

// Maps every byte to the same byte with its eight bits reversed, computed at compile time; 0x01
// becomes 0x80 and 0x03 becomes 0xC0.
constexpr std::array<std::uint8_t, 256> MakeByteReversal()
{
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b))
                r |= 0x80 >> b;
        table[i] = static_cast<std::uint8_t>(r);
    }
    return table;
}

constexpr auto kByteReversal = MakeByteReversal();

}  // namespace

// Reverses all 16 low bits by swapping the two bytes and reversing each through the table, then
// shifts down so only the reversed low len bits remain: code 3 (011) with len 3 gives 0xC000 >> 13
// = 6 (110).
std::uint32_t AbReverseBits(std::uint32_t code, int len)
{
    const std::uint32_t r16 = (static_cast<std::uint32_t>(kByteReversal[code & 0xFF]) << 8) | kByteReversal[(code >> 8) & 0xFF];
    return r16 >> (16 - len);
}

// Build overwrites the length and extra arrays in full on every call; the encode array exists only
// for trees that may encode.
TAbDfDecodeHuffmanTree::TAbDfDecodeHuffmanTree(int alphabetSize, int defaultMaxCodeLength, TAbDfTreeUsage usage)
    : FAlphabetSize(alphabetSize),
      FDefaultMaxCodeLength(defaultMaxCodeLength),
      FUsage(usage),
      FPrimaryMax(alphabetSize > 64 ? kPrimaryBitsLarge : kPrimaryBitsSmall)
{
    rtl::Assert(alphabetSize >= 2, "TAbDfDecodeHuffmanTree.Create: a huffman tree must be for at least two symbols");
    rtl::Assert(defaultMaxCodeLength >= 1 && defaultMaxCodeLength <= kMaxCodeLength,
                "TAbDfDecodeHuffmanTree.Create: the maximum code length must be between 1 and 15");
    if (usage != tuDecode)
        FEncode.assign(static_cast<std::size_t>(alphabetSize), 0);
    FSymbolLength.assign(static_cast<std::size_t>(alphabetSize), 0);
    FSymbolExtra.assign(static_cast<std::size_t>(alphabetSize), 0);
}

void TAbDfDecodeHuffmanTree::Build(const std::uint8_t* codeLengths, int startIndex, int count,
                                   const std::uint8_t* extraBits, int extraOffset)
{
    rtl::Assert(count >= 0 && count <= FAlphabetSize,
                "TAbDfDecodeHuffmanTree.Build: more code lengths than symbols in the alphabet");

    // Count the lengths; L is the longest.
    std::array<int, kMaxCodeLength + 1> lengthCount{};
    int longest = 0;
    for (int i = 0; i < count; ++i) {
        const int len = codeLengths[startIndex + i];
        // The length is checked before it indexes lengthCount, so a length above the maximum (up
        // to 255) never reaches past the 16 counters; it raises an assertion failure, not the
        // inflate error used for over-subscription.
        if (len > FDefaultMaxCodeLength)
            throw rtl::EAssertionFailed("TAbDfDecodeHuffmanTree.Build: a code length is greater than " +
                                        std::to_string(FDefaultMaxCodeLength));
        ++lengthCount[static_cast<std::size_t>(len)];
        longest = std::max(longest, len);
    }

    // A prefix code has room for 2^len patterns of each length less what shorter codes
    // took. Lengths that ask for more would give two symbols one pattern.
    int left = 1;
    // Example: lengths 1, 1, 1 give left = 2 - 3 = -1 at length 1 and throw; lengths 1, 2, 2 end
    // with left 0, a complete code. Zero lengths sit in lengthCount[0], which this loop skips.
    for (int len = 1; len <= kMaxCodeLength; ++len) {
        left = 2 * left - lengthCount[static_cast<std::size_t>(len)];
        if (left < 0)
            throw EAbInternalInflateError(
                "over-subscribed code lengths: more codes than bit patterns [TAbDfDecodeHuffmanTree.Build]");
    }

    // First canonical code of each length (RFC 1951 section 3.2.2, step 2).
    std::array<std::uint32_t, kMaxCodeLength + 2> nextCode{};
    {
        std::uint32_t code = 0;
        // Symbols of length 0 get no code; clearing their count keeps them from shifting the first
        // code of length 1.
        lengthCount[0] = 0;
        for (int len = 1; len <= FDefaultMaxCodeLength; ++len) {
            // With one code of length 2, five of 3 and two of 4 this gives nextCode[2] = 0,
            // nextCode[3] = 2 and nextCode[4] = 14. Stopping at FDefaultMaxCodeLength is enough
            // because longer lengths were already rejected.
            code = (code + static_cast<std::uint32_t>(lengthCount[static_cast<std::size_t>(len - 1)])) << 1;
            nextCode[static_cast<std::size_t>(len)] = code;
        }
    }

    // Per symbol: length, extra count and reversed code (reversed because the decoder sees
    // the first code bit in bit 0).
    std::vector<std::uint16_t> reversed(static_cast<std::size_t>(FAlphabetSize), 0);
    // Runs over the whole alphabet: symbols from count upward get length 0 and no code. The
    // post-increment of nextCode hands out codes of one length in rising symbol order, which is
    // what makes them canonical.
    for (int i = 0; i < FAlphabetSize; ++i) {
        const int len = i < count ? codeLengths[startIndex + i] : 0;
        // For the fixed literal/length tree extraOffset is 257, so symbol 265 reads
        // LengthExtraBits[8] = 1 and symbols below 257 get 0.
        const int extra = (extraBits != nullptr && i >= extraOffset) ? extraBits[i - extraOffset] : 0;
        FSymbolLength[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(len);
        FSymbolExtra[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(extra);
        if (len > 0)
            reversed[static_cast<std::size_t>(i)] =
                static_cast<std::uint16_t>(AbReverseBits(nextCode[static_cast<std::size_t>(len)]++, len));
        if (i < count && FUsage != tuDecode)
            FEncode[static_cast<std::size_t>(i)] =
                len == 0 ? 0xFFFFFFFFu
                         : (static_cast<std::uint32_t>(extra) << 24) | (static_cast<std::uint32_t>(len) << 16) |
                               reversed[static_cast<std::size_t>(i)];
    }

    // With every length 0, L is 0 and the mask is all ones, so Decode accepts only index 0.
    FLookupBits = longest;
    FLookupMask = ~((1u << longest) - 1);
    // An encode-only tree stops here with FTable empty, which Decode's assertion rejects.
    if (FUsage == tuEncode)
        return;

    // Primary table, then one sub-table per primary slot that long codes share, as wide
    // as the longest of them.
    const int tb = std::min(longest, FPrimaryMax);
    // Example: the fixed literal/length code has L = 9, so tb is 9 and no sub-tables exist; a
    // dynamic code with L = 13 gets a 10-bit primary table.
    const std::uint32_t primarySize = 1u << tb;
    FTableBits = tb;
    std::vector<std::uint8_t> subBits(primarySize, 0);
    for (int i = 0; i < count; ++i) {
        const int len = FSymbolLength[static_cast<std::size_t>(i)];
        if (len > tb) {
            // The low tb bits of a reversed code are its first tb code bits, so codes sharing that
            // prefix share a slot, whose width becomes the most bits any of them has beyond tb.
            auto& w = subBits[reversed[static_cast<std::size_t>(i)] & (primarySize - 1)];
            w = static_cast<std::uint8_t>(std::max<int>(w, len - tb));
        }
    }
    std::vector<std::uint32_t> subOffset(primarySize, 0);
    std::uint32_t size = primarySize;
    // Sub-tables follow the primary table back to back in slot order; the total stays at most 1024
    // + 1024 * 32 or 256 + 256 * 128 entries, so offsets fit the link entry's 16 bits.
    for (std::uint32_t slot = 0; slot < primarySize; ++slot)
        if (subBits[slot] != 0) {
            subOffset[slot] = size;
            size += 1u << subBits[slot];
        }
    FTable.assign(size, PackedUnused);
    for (std::uint32_t slot = 0; slot < primarySize; ++slot)
        if (subBits[slot] != 0)
            FTable[slot] = (subOffset[slot] << 16) | PackedLink | (static_cast<std::uint32_t>(subBits[slot]) << 8) |
                           static_cast<std::uint32_t>(tb);

    for (int i = 0; i < count; ++i) {
        const int len = FSymbolLength[static_cast<std::size_t>(i)];
        if (len == 0)
            continue;
        const int extra = FSymbolExtra[static_cast<std::size_t>(i)];
        // Fixed symbol 265 (7 bits, 1 extra) packs as 265 << 16 | 7 << 8 | 8; for the 99 marker of
        // symbols 286 and 287 the drop count is the code length alone.
        const std::uint32_t entry = (static_cast<std::uint32_t>(i) << 16) | (static_cast<std::uint32_t>(len) << 8) |
                                    static_cast<std::uint32_t>(len + (extra <= 16 ? extra : 0));
        const std::uint32_t code = reversed[static_cast<std::size_t>(i)];
        if (len <= tb) {
            // A short code fixes only its low len bits, so every primary index with those low bits
            // gets the entry, one every 2^len slots; a 7-bit code in a 9-bit table fills 4 slots.
            for (std::uint32_t j = code; j < primarySize; j += 1u << len)
                FTable[j] = entry;
        } else {
            const std::uint32_t slot = code & (primarySize - 1);
            const std::uint32_t width = 1u << subBits[slot];
            // The code's remaining len - tb bits are fixed and the higher sub-table bits are free:
            // with tb 10, a 12-bit code in a 3-bit sub-table fills r and r + 4, r being its two
            // remaining bits.
            for (std::uint32_t j = code >> tb; j < width; j += 1u << (len - tb))
                FTable[subOffset[slot] + j] = entry;
        }
    }
}

// Looks up the packed table, then rebuilds the entry from the per-symbol arrays, so the result
// does not depend on the packed drop count.
std::uint32_t TAbDfDecodeHuffmanTree::Decode(std::uint32_t index) const
{
    rtl::Assert((index & FLookupMask) == 0,
                "TAbDfDecodeHuffmanTree.Decode: trying to decode too many bits, use LookupBitLength property");
    rtl::Assert(!FTable.empty(), "TAbDfDecodeHuffmanTree.Decode: the tree has not been built for decoding");
    const std::uint32_t e = Lookup(FTable.data(), FTableBits, index);
    const std::uint32_t symbol = e >> 16;
    if (symbol == 0xFFFF)
        return 0xFFFFFFFF;
    return (static_cast<std::uint32_t>(FSymbolExtra[symbol]) << 24) |
           (static_cast<std::uint32_t>(FSymbolLength[symbol]) << 16) | symbol;
}

std::uint32_t TAbDfDecodeHuffmanTree::Encode(int symbol) const
{
    rtl::Assert(FUsage != tuDecode, "TAbDfDecodeHuffmanTree.Encode: the tree was made for decoding only");
    rtl::Assert(symbol >= 0 && symbol < FAlphabetSize,
                "TAbDfDecodeHuffmanTree.Encode: trying to encode a symbol that is not in the alphabet");
    const std::uint32_t e = FEncode[static_cast<std::size_t>(symbol)];
    rtl::Assert(e != 0xFFFFFFFF, "TAbDfDecodeHuffmanTree.Encode: trying to encode a symbol that was not used");
    return e;
}

// ---- Fixed tables ------------------------------------------------------------------------------

namespace {

// Both trees may encode and decode, and are defined before gFixedTreeBuilder in this file, so they
// are constructed before its constructor builds them.
TAbDfDecodeHuffmanTree gFixedLitLenTree(288, 15, tuEncodeDecode);
TAbDfDecodeHuffmanTree gFixedDistTree(32, 15, tuEncodeDecode);

// Builds both when the program starts, before anything can decode.
struct TFixedTreeBuilder {
    TFixedTreeBuilder()
    {
        std::array<std::uint8_t, 288> lengths{};
        for (std::size_t i = 0; i < lengths.size(); ++i)
            lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        gFixedLitLenTree.Build(lengths.data(), 0, 288, LengthExtraBits, 257);
        lengths.fill(5);
        // All 32 distance symbols, Deflate64's 30 and 31 included, get 5 bits with extra bits from
        // index 0, a complete code with L = 5 and a 5-bit primary table.
        gFixedDistTree.Build(lengths.data(), 0, 32, DistanceExtraBits, 0);
    }
} gFixedTreeBuilder;

}  // namespace

// Code outside this file sees the trees only through const references, so it cannot rebuild them.
const TAbDfDecodeHuffmanTree& FixedLitLenTree = gFixedLitLenTree;
const TAbDfDecodeHuffmanTree& FixedDistTree = gFixedDistTree;
