// The bit reader under the Deflate decoder: a byte stream read as the
// least-significant-bit-first bit sequence of RFC 1951.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "archive/AbDfBase.h"
#include "rtl/Object.h"
#include "rtl/Streams.h"

// How the reader works, and what it promises.
//
// Source reads. Compressed bytes come from the source in blocks: a refill keeps the 0 to
// 3 bytes not yet taken in whole 32-bit words and asks the source for as many bytes as
// fill a 16384-byte block behind them. A refill happens exactly when a request needs bits
// beyond the last whole word of the block (for a byte copy: when the block is used up),
// so the source sees the same reads, and the progress handler the same reports, as with
// a reader that moves 32-bit words into a 32-bit accumulator; the block decoder's fast
// loop keeps to that rule by running only while it cannot reach that point. After every
// refill that leaves data the progress handler gets round(bytes read * 100 / expected
// size) (halves to even); a source that returns fewer than 4 bytes without being at its
// end is simply asked again.
//
// End of input. When the source is exhausted, the last partial word is padded with 1 to 3
// zero bytes (filler) that count as data; peeks beyond the data see zero bits, and taking
// a bit beyond the data raises EAbInternalInflateError "no more compressed data in stream
// [TAbDfInBitStream.<operation>]".
//
// Accumulator. A 64-bit bit buffer: the next unread bit is bit 0, Count bits are valid,
// and bits above Count are zero or the correct next bits of the stream. It is refilled
// from the block with unaligned 8-byte loads; the block keeps 32 zero bytes behind its
// data so such loads never leave it.
//
// Position. RestoreSourcePosition (and the destructor, if it was not called) moves the
// source back to just after the last consumed byte: the byte that holds the last bit
// taken counts as consumed; filler never does.
class TAbDfInBitStream : public rtl::TObject {
public:
    // No progress is reported unless a handler is given and expectedSize is above 0.
    TAbDfInBitStream(rtl::TStream* source, TAbProgressHandler progress, std::int64_t expectedSize);
    ~TAbDfInBitStream() override;

    bool ReadBit();
    // The next count bits (1 to 16), the first one read in bit 0.
    std::uint32_t ReadBits(int count);
    // The next count bits (0 to 32) without taking them; beyond the end of input, zeros.
    std::uint32_t PeekBits(int count);
    // Takes count bits (1 to 32), never more than the last PeekBits asked for.
    void DiscardBits(int count);
    // Drops the bits up to the next byte boundary.
    void AlignToByte();
    // Copies the next count bytes; the reader must stand on a byte boundary.
    void ReadBuffer(void* buffer, std::size_t count);

    // Moves the source to just after the last consumed byte. Later calls do nothing.
    void RestoreSourcePosition();

    // Bits taken so far.
    std::uint64_t BitsConsumed() const { return 8 * static_cast<std::uint64_t>(FBufferStart + FIn) - FCount; }

    // ---- For the block decoder ----
    //
    // Need(n) does what PeekBits(n) does to the source (it refills when PeekBits would)
    // and leaves at least 56 bits in the bit buffer; Bits() is then the bit buffer and
    // Take(n, where) takes n (up to 32) of them, raising the end-of-input error named
    // after where when they pass the end of the data.
    void Need(unsigned n)
    {
        if (BitsConsumed() + n > 8 * static_cast<std::uint64_t>(FWordEnd))
            Refill(FWordEnd);
        LoadBits();
    }
    std::uint64_t Bits() const { return FBits; }
    void Take(unsigned n, const char* where)
    {
        if (BitsConsumed() + n > 8 * static_cast<std::uint64_t>(FDataEnd))
            RaiseNoMoreData(where);
        if (FCount < n)
            LoadBits();
        FBits >>= n;
        FCount -= n;
    }

    // The fast loop works on a copy of the cursor. While In <= FastEnd() it may take 64
    // bits (peeks included) without any check: they lie inside the block's whole words,
    // so neither a refill nor the end of input can come up. LoadBits is its refill.
    struct TCursor {
        const std::uint8_t* In;
        std::uint64_t Bits;
        unsigned Count;
    };
    TCursor Cursor() const { return {FBuffer.data() + FIn, FBits, FCount}; }
    void SetCursor(const TCursor& c)
    {
        FIn = static_cast<std::int64_t>(c.In - FBuffer.data());
        FBits = c.Bits;
        FCount = c.Count;
    }
    // Null when the block is too short for the fast loop.
    const std::uint8_t* FastEnd() const
    {
        const std::int64_t end = FWordEnd - FBufferStart - 8;
        return end >= 0 ? FBuffer.data() + end : nullptr;
    }

    static void LoadBits(TCursor& c)
    {
        if (c.Count < 56) {
            std::uint64_t word;
            std::memcpy(&word, c.In, 8);
            c.Bits |= LittleEndian(word) << c.Count;
            c.In += (63 - c.Count) >> 3;
            c.Count |= 56;
        }
    }

private:
    static std::uint64_t LittleEndian(std::uint64_t v)
    {
        if constexpr (std::endian::native == std::endian::big)
            return __builtin_bswap64(v);
        return v;
    }
    void LoadBits()
    {
        TCursor c = Cursor();
        LoadBits(c);
        SetCursor(c);
    }
    // Refills the block, keeping the bytes from carryFrom (absolute) on. False when no
    // data is left at all.
    bool Refill(std::int64_t carryFrom);
    // Points the cursor at absolute bit position bit.
    void SeekBit(std::uint64_t bit);
    [[noreturn]] static void RaiseNoMoreData(const char* where);

    rtl::TStream* FSource;
    TAbProgressHandler FProgress;
    std::int64_t FExpectedSize = 0;
    std::vector<std::uint8_t> FBuffer;
    // Absolute offsets (bytes from where the reader started in the source).
    std::int64_t FBufferStart = 0;  // of FBuffer[0]
    std::int64_t FDataEnd = 0;      // just after the last byte of data, filler included
    std::int64_t FWordEnd = 0;      // just after the block's last whole 32-bit word
    std::int64_t FSourceBytes = 0;  // bytes obtained from the source
    std::int64_t FIn = 0;           // index in FBuffer of the next byte to load
    std::uint64_t FBits = 0;
    unsigned FCount = 0;
    int FLastPeek = 0;
    bool FSourceAtEnd = false;
    bool FRestored = false;
};
