/*
 * Collects decoded output in one buffer that also serves as the match history, and passes it on in
 * pieces to the destination stream while keeping a running CRC-32 or Adler-32 of everything passed
 * on. The decoder appends with PutByte, PutMatch and PutBytes. Once the buffer reaches three
 * histories, Slide emits all pending bytes and keeps only the last history's worth at the front,
 * so match distances up to the window stay reachable. An optional part limit counts output in a
 * separate virtual position. FinalChecksum and the destructor emit whatever is still held.
 */
#include "archive/AbDfOutW.h"

#include <algorithm>

#include "archive/AbDfBase.h"
#include "archive/AbUtils.h"
#include "rtl/Exceptions.h"

// Works in runs of at most 5552 bytes and reduces both sums modulo 65521 after each; count 0
// returns adler unchanged. Example: adler 1 and the byte 97 give s1 = 98, s2 = 98, so 0x00620062.
std::uint32_t AbAdler32Update(std::uint32_t adler, const void* buffer, std::size_t count)
{
    // 5552 bytes is the longest run whose sums cannot pass 32 bits before the reduction.
    constexpr std::uint32_t kBase = 65521;
    constexpr std::size_t kRun = 5552;
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t s1 = adler & 0xFFFF;
    std::uint32_t s2 = adler >> 16;
    while (count > 0) {
        std::size_t n = std::min(count, kRun);
        count -= n;
        for (; n >= 4; n -= 4, p += 4) {
            s1 += p[0];
            s2 += s1;
            s1 += p[1];
            s2 += s1;
            s1 += p[2];
            s2 += s1;
            s1 += p[3];
            s2 += s1;
        }
        for (; n > 0; --n) {
            s1 += *p++;
            s2 += s1;
        }
        s1 %= kBase;
        s2 %= kBase;
    }
    return (s2 << 16) | s1;
}

namespace {

constexpr std::size_t kPiece = 32768;  // most bytes handed to one destination write
constexpr std::int32_t kSpecSlide = 32768;

}  // namespace

// The buffer holds FFlushAt bytes plus one longest match plus CopySlack, so a match started just
// below FFlushAt still fits before Slide runs. CRC-32 starts from all ones, Adler-32 from 1.
TAbDfOutputWindow::TAbDfOutputWindow(rtl::TStream* dest, bool deflate64, bool useCrc32, std::int32_t partLimit,
                                     bool testOnly)
    : FDest(dest),
      FUseCrc32(useCrc32),
      FTestOnly(testOnly),
      FHistory(deflate64 ? 65536 : 32768),
      FMaxMatch(deflate64 ? 65538 : 258),
      // Sliding moves the history to the front: decoding twice the history between
      // slides keeps that copy small next to the decoding.
      FFlushAt(FHistory * 3),
      FBuffer(new std::uint8_t[FFlushAt + FMaxMatch + CopySlack]),
      FChecksum(useCrc32 ? 0xFFFFFFFF : 1),
      FWritePoint(deflate64 ? 98304 : 65536)
{
    // Only a positive partLimit turns the limit on, capped at FWritePoint.
    if (partLimit > 0)
        FPartLimit = std::min(partLimit, FWritePoint);
}

TAbDfOutputWindow::~TAbDfOutputWindow()
{
    // A destructor must not throw, so a failed final write is dropped; this is how bytes decoded
    // before an exception still reach the destination.
    try {
        Emit();
    } catch (...) {
    }
}

void TAbDfOutputWindow::Emit()
{
    while (FEmittedTo < FPos) {
        const std::size_t n = std::min(FPos - FEmittedTo, kPiece);
        const std::uint8_t* p = FBuffer.get() + FEmittedTo;
        // In test-only mode nothing is written, but the checksum and FEmitted still advance.
        if (!FTestOnly)
            FDest->WriteBuffer(p, n);
        if (FUseCrc32)
            AbCrc32Update(FChecksum, p, n);
        else
            FChecksum = AbAdler32Update(FChecksum, p, n);
        FEmittedTo += n;
        FEmitted += static_cast<std::int64_t>(n);
    }
}

void TAbDfOutputWindow::Slide()
{
    Emit();
    // For Deflate, FPos 98310 moves bytes 32774 to 98309 to the front and leaves FPos 32768. Emit
    // runs first, so no unwritten byte is moved away.
    if (FPos > FHistory) {
        std::memmove(FBuffer.get(), FBuffer.get() + (FPos - FHistory), FHistory);
        FPos = FEmittedTo = FHistory;
    }
}

void TAbDfOutputWindow::CheckPartLimit(std::size_t added)
{
    FVirtualPos += static_cast<std::int64_t>(added);
    // The byte or match is already in the buffer when this throws, so it stays among the held
    // output.
    if (FVirtualPos >= FPartLimit)
        throw EAbPartSizedInflate();
    // A long Deflate64 match can need more than one slide.
    while (FVirtualPos >= FWritePoint)
        FVirtualPos -= kSpecSlide;
}

void TAbDfOutputWindow::PutByte(std::uint8_t b)
{
    FBuffer[FPos++] = b;
    if (FPartLimit > 0)
        CheckPartLimit(1);
    if (FPos >= FFlushAt)
        Slide();
}

void TAbDfOutputWindow::PutMatch(int length, int distance)
{
    rtl::Assert(length >= 0 && static_cast<std::size_t>(length) <= FMaxMatch,
                "TAbDfOutputWindow.PutMatch: match length out of range");
    // Before the first slide FPos counts every byte produced, so this rejects a distance reaching
    // back before the start.
    if (distance < 1 || static_cast<std::size_t>(distance) > FPos)
        throw EAbInternalInflateError(
            "invalid distance: the match reaches back before the first byte produced [TAbDfOutputWindow.PutMatch]");
    // The decoders never ask for more than the format's window.
    rtl::Assert(static_cast<std::size_t>(distance) <= FHistory, "TAbDfOutputWindow.PutMatch: distance beyond the window");
    if (length > 0) {
        CopyMatch(FBuffer.get() + FPos, static_cast<std::size_t>(distance), static_cast<std::size_t>(length));
        FPos += static_cast<std::size_t>(length);
    }
    if (FPartLimit > 0)
        CheckPartLimit(static_cast<std::size_t>(length));
    if (FPos >= FFlushAt)
        Slide();
}

void TAbDfOutputWindow::PutBytes(const void* bytes, std::size_t count)
{
    if (FPartLimit > 0) {
        // No limit check here, but the counted window moves on.
        std::int64_t left = static_cast<std::int64_t>(count);
        if (FVirtualPos >= FWritePoint)
            FVirtualPos -= kSpecSlide;
        for (;;) {
            // With FWritePoint 65536, FVirtualPos 60000 and count 10000 take a piece of 5536 to
            // 65536, step back to 32768, then add 4464 to end at 37232.
            const std::int64_t piece = std::min(left, FWritePoint - FVirtualPos);
            FVirtualPos += piece;
            left -= piece;
            if (left == 0)
                break;
            FVirtualPos -= kSpecSlide;
        }
    }
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (count > 0) {
        // FPos is below FFlushAt here, since Slide leaves it at FHistory, so each pass copies at
        // least one byte.
        const std::size_t n = std::min(count, FFlushAt - FPos);
        std::memcpy(FBuffer.get() + FPos, p, n);
        FPos += n;
        p += n;
        count -= n;
        if (FPos >= FFlushAt)
            Slide();
    }
}

std::uint32_t TAbDfOutputWindow::FinalChecksum()
{
    // Emitting first makes the checksum cover the held bytes; CRC-32 is finished by inverting its
    // bits.
    Emit();
    return FUseCrc32 ? ~FChecksum : FChecksum;
}

std::int64_t TAbDfOutputWindow::OutputCount()
{
    const auto held = static_cast<std::int64_t>(FPos - FEmittedTo);
    // Bytes still held in the buffer count as produced even though not yet written.
    return FTestOnly ? FEmitted + held : FDest->Position() + held;
}
