// Huffman tables for Deflate and Deflate64: the constant length and distance tables, the
// table built from a list of code lengths, and the two fixed-code tables.
#pragma once

#include <cstdint>
#include <vector>

#include "rtl/Object.h"

// ---- Constant tables ---------------------------------------------------------------------

// Base lengths of symbols 257 to 285 (index symbol - 257). Symbol 285 is Deflate64's
// (3 plus 16 extra bits); plain Deflate's 285 means 258 and the decoder supplies that.
inline constexpr std::uint16_t LengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};

// Extra bits of symbols 257 to 287 (index symbol - 257): 16 for Deflate64's 285; 99 marks
// 286 and 287, which no valid stream uses.
inline constexpr std::uint8_t LengthExtraBits[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                                     3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16, 99, 99};

// Base distances and extra bits of distance symbols 0 to 31; 30 and 31 are Deflate64's.
inline constexpr std::uint16_t DistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,
                                                   17,   25,   33,   49,   65,   97,    129,   193,
                                                   257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                                   4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
inline constexpr std::uint8_t DistanceExtraBits[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                       7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// The order in which a dynamic block lists the code lengths of its code-length code.
inline constexpr std::uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// ---- Huffman table -------------------------------------------------------------------------

enum TAbDfTreeUsage : std::uint8_t { tuEncode = 0, tuDecode = 1, tuEncodeDecode = 2 };

// Decode entries, as Decode returns them (a 32-bit value):
//
//   bits  0-15  the symbol
//   bits 16-23  the symbol's code length
//   bits 24-31  the symbol's extra-bit count (0 below the extra offset given to Build)
//
// An index that no code matches gives 0xFFFFFFFF; decoders tell it by its symbol, 65535,
// being out of range. Encode entries (compressor only): the bit-reversed code in bits
// 0-15, the length in 16-23, the extra count in 24-31; all ones for an unused symbol.
class TAbDfDecodeHuffmanTree : public rtl::TObject {
public:
    TAbDfDecodeHuffmanTree(int alphabetSize, int defaultMaxCodeLength, TAbDfTreeUsage usage);

    // Symbol i (0 to count - 1) has the code length codeLengths[startIndex + i]; a symbol
    // i at or above extraOffset has extraBits[i - extraOffset] extra bits (extraBits may
    // be null: no extra bits). Canonical codes as RFC 1951 assigns them. A set of lengths
    // with more codes than bit patterns (over-subscribed) raises EAbInternalInflateError;
    // an incomplete set is fine, and its unused patterns decode to the all-ones marker.
    void Build(const std::uint8_t* codeLengths, int startIndex, int count, const std::uint8_t* extraBits,
               int extraOffset);

    // The entry for an index of LookupBitLength bits.
    std::uint32_t Decode(std::uint32_t index) const;
    std::uint32_t Encode(int symbol) const;

    // L: the longest code length of the last Build (0 when every length was 0). A decoder
    // looks up exactly this many bits.
    int LookupBitLength() const { return FLookupBits; }

    // ---- The decoder's packed table ----
    //
    // Decode's single table of 2^L entries becomes a primary table of 2^TableBits()
    // entries (TableBits = min(L, 10 for literal/length alphabets, 8 for the smaller ones))
    // followed by sub-tables for codes longer than that. Packed entries:
    //
    //   bits  0-7   bits to drop for the symbol: its code length, plus its extra bits
    //               when the count is at most 16 (a larger count marks an unusable symbol)
    //   bits  8-11  the code length: the extra bits start this far up
    //   bit  15     link: bits 16-31 are the offset of a sub-table, bits 8-11 its index
    //               width and bits 0-7 the primary width, whose bits come first
    //   bits 16-31  the symbol; 0xFFFF for a pattern that no code uses (the entry is then
    //               exactly PackedUnused)
    static constexpr std::uint32_t PackedLink = 0x8000;
    static constexpr std::uint32_t PackedUnused = 0xFFFF0000;
    const std::uint32_t* Table() const { return FTable.data(); }
    int TableBits() const { return FTableBits; }

    // One lookup in the packed table; bits holds at least LookupBitLength() valid bits.
    static std::uint32_t Lookup(const std::uint32_t* table, int tableBits, std::uint64_t bits)
    {
        std::uint32_t e = table[bits & ((1u << tableBits) - 1)];
        if (e & PackedLink)
            e = table[(e >> 16) + ((bits >> (e & 0xFF)) & ((1u << ((e >> 8) & 0xF)) - 1))];
        return e;
    }

private:
    int FAlphabetSize;
    int FDefaultMaxCodeLength;
    TAbDfTreeUsage FUsage;
    int FLookupBits = 0;
    std::uint32_t FLookupMask = 0xFFFFFFFF;
    int FTableBits = 0;
    int FPrimaryMax;
    std::vector<std::uint32_t> FTable;
    std::vector<std::uint32_t> FEncode;
    std::vector<std::uint8_t> FSymbolLength;
    std::vector<std::uint8_t> FSymbolExtra;
};

// The fixed codes of RFC 1951, built when the program starts and shared read-only.
// FixedLitLenTree: 288 symbols (8, 9, 7 and 8 bits), extra bits from symbol 257 as
// LengthExtraBits gives them; FixedDistTree: 32 symbols of 5 bits.
extern const TAbDfDecodeHuffmanTree& FixedLitLenTree;
extern const TAbDfDecodeHuffmanTree& FixedDistTree;

// The 16-bit bit reversal of the low len bits of code.
std::uint32_t AbReverseBits(std::uint32_t code, int len);
