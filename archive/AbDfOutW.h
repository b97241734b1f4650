// The inflate output window: the history that matches copy from, the running checksum,
// and the output's way to the destination stream in pieces of at most 32768 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "rtl/Object.h"
#include "rtl/Streams.h"

// Adler-32 (RFC 1950) of count more bytes; a checksum starts at 1.
std::uint32_t AbAdler32Update(std::uint32_t adler, const void* buffer, std::size_t count);

class TAbDfOutputWindow : public rtl::TObject {
public:
    // partLimit: when positive, PutByte and PutMatch raise EAbPartSizedInflate (after
    // storing) once the bytes held reach it; it is capped at the write point (65536, or
    // 98304 for Deflate64) of a window that slides by 32768 bytes, and "bytes held"
    // follows that window's slides. testOnly: decode and checksum, write nothing.
    TAbDfOutputWindow(rtl::TStream* dest, bool deflate64, bool useCrc32, std::int32_t partLimit, bool testOnly);
    // Emits what is still held. It cannot report a failed write: Inflate emits first.
    ~TAbDfOutputWindow() override;

    void PutByte(std::uint8_t b);
    // Copies length bytes from distance bytes back; a distance that reaches before the
    // first byte produced raises EAbInternalInflateError. Overlapping copies repeat the
    // last distance bytes, as LZ77 wants.
    void PutMatch(int length, int distance);
    void PutBytes(const void* bytes, std::size_t count);

    // Emits everything held; returns the CRC-32 (finished) or the Adler-32.
    std::uint32_t FinalChecksum();
    // Bytes produced: emitted plus held in test-only mode; otherwise the destination's
    // position plus the bytes held.
    std::int64_t OutputCount();
    // Bytes produced so far, in any mode.
    std::int64_t TotalProduced() const { return FEmitted + static_cast<std::int64_t>(FPos - FEmittedTo); }
    // Checksums and writes (unless test-only) every byte not yet emitted; the history stays.
    void Emit();

    // ---- For the block decoder's fast loop ----
    //
    // The buffer holds the history (32 KiB, or 64 KiB for Deflate64) and then the bytes
    // decoded since the last slide. While Cur() < FastLimit() there is room for the
    // longest match plus CopySlack bytes, so the loop writes without checks; at or past
    // FastLimit() it stores the cursor and calls Slide(), which emits and keeps only the
    // history. No fast loop runs when a part limit is set.
    std::uint8_t* Begin() { return FBuffer.get(); }
    std::uint8_t* Cur() { return FBuffer.get() + FPos; }
    void SetCur(std::uint8_t* cur) { FPos = static_cast<std::size_t>(cur - FBuffer.get()); }
    std::uint8_t* FastLimit() { return FBuffer.get() + FFlushAt; }
    bool HasPartLimit() const { return FPartLimit > 0; }
    void Slide();

    // Bytes a match copy may write past its end.
    static constexpr std::size_t CopySlack = 16;

    // The match copy: length bytes to out from distance bytes back, in words. The caller
    // has checked that out - distance is inside the buffer; it reads only bytes already
    // written and may write up to CopySlack bytes past out + length.
    static void CopyMatch(std::uint8_t* out, std::size_t distance, std::size_t length)
    {
        std::uint8_t* const end = out + length;
        const std::uint8_t* src = out - distance;
        if (distance >= 16) {
            do {
                std::memcpy(out, src, 16);
                out += 16;
                src += 16;
            } while (out < end);
        } else if (distance >= 8) {
            do {
                std::memcpy(out, src, 8);
                out += 8;
                src += 8;
            } while (out < end);
        } else if (distance == 1) {
            const std::uint64_t v = src[0] * std::uint64_t{0x0101010101010101};
            do {
                std::memcpy(out, &v, 8);
                out += 8;
            } while (out < end);
        } else {
            // 2 to 7: the first 8 bytes one by one, then 8 at a time from a multiple of
            // the distance that is at least 8 back, which repeats the same pattern.
            for (int i = 0; i < 8; ++i)
                out[i] = src[i];
            const std::size_t step = distance * ((8 + distance - 1) / distance);
            for (out += 8; out < end; out += 8)
                std::memcpy(out, out - step, 8);
        }
    }

private:
    void CheckPartLimit(std::size_t added);

    rtl::TStream* FDest;
    bool FUseCrc32;
    bool FTestOnly;
    std::size_t FHistory;   // bytes a match may reach back
    std::size_t FMaxMatch;  // longest match
    std::size_t FFlushAt;   // slide once this many bytes are in the buffer
    std::unique_ptr<std::uint8_t[]> FBuffer;
    std::size_t FPos = 0;        // where the next byte goes
    std::size_t FEmittedTo = 0;  // bytes of the buffer already emitted
    std::int64_t FEmitted = 0;   // bytes emitted in all
    std::uint32_t FChecksum;
    // The part limit counts bytes held by a window with a 65536 (98304) write point that
    // slides by 32768; FVirtualPos is that window's position.
    std::int32_t FPartLimit = 0;
    std::int32_t FWritePoint;
    std::int64_t FVirtualPos = 0;
};
