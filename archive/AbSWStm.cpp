#include "archive/AbSWStm.h"

#include <algorithm>
#include <cstring>

#include "archive/AbConst.h"
#include "rtl/Exceptions.h"

namespace {

constexpr std::int32_t kWindow = 32768;  // the bytes held behind the newest chunk
constexpr std::int32_t kMaxTransfer = 32768;

[[noreturn]] void Fail(std::int32_t code)
{
    // These are programming or output failures, not archive errors: the platform's base
    // exception, so that item failures classify them as "other".
    throw rtl::Exception(AbMessageText(code));
}

}  // namespace

TabSlidingWindowStream::TabSlidingWindowStream(rtl::TStream* underlying)
    : FStorage(new std::uint8_t[ChunkCount * ChunkSize]()), FUnderlying(underlying)
{
    // Zero-filled: reading back before the first byte written gives zeros.
    for (int i = 0; i < ChunkCount; ++i)
        FChunks[i] = FStorage.get() + i * ChunkSize;
    FUnderlying->Seek(0, rtl::soBeginning);
}

TabSlidingWindowStream::~TabSlidingWindowStream()
{
    try {
        Flush();
    } catch (...) {
        // A destructor cannot report; callers that care call Flush themselves.
    }
}

void TabSlidingWindowStream::PlaceCursor()
{
    FCurrentChunk = FPosInWindow / ChunkSize;
    FPosInChunk = FPosInWindow % ChunkSize;
}

void TabSlidingWindowStream::bsWriteChunk(int index)
{
    const std::int64_t offset = FWindowStart + static_cast<std::int64_t>(index) * ChunkSize;
    if (offset < 0)
        return;  // the chunk lies before the start of the output
    if (FUnderlying->Seek(offset, rtl::soBeginning) == -1)
        Fail(abcode::SWSWriteChunkSeekFailed);
    const std::size_t count = index == ChunkCount - 1 ? static_cast<std::size_t>(FNewestFill) : ChunkSize;
    if (FUnderlying->Write(FChunks[index], count) < count)
        Fail(abcode::SWSWriteChunkWriteFailed);
}

void TabSlidingWindowStream::SlideChunks()
{
    bsWriteChunk(0);
    std::uint8_t* oldest = FChunks[0];
    std::memmove(&FChunks[0], &FChunks[1], (ChunkCount - 1) * sizeof FChunks[0]);
    FChunks[ChunkCount - 1] = oldest;
    FWindowStart += ChunkSize;
    FCurrentChunk = ChunkCount - 1;
    FPosInChunk = 0;
    FPosInWindow = kWindow;
    FNewestFill = 0;
}

void TabSlidingWindowStream::Flush()
{
    if (!FDirty)
        return;
    for (int i = 0; i < ChunkCount; ++i)
        bsWriteChunk(i);
    FDirty = false;
}

std::size_t TabSlidingWindowStream::Write(const void* buffer, std::size_t count)
{
    if (FWindowStart + FPosInWindow != FSize)
        Fail(abcode::SWSNotEndOfStream);
    const auto total = static_cast<std::int32_t>(std::min<std::size_t>(count, kMaxTransfer));
    if (total == 0)
        return 0;
    const auto* src = static_cast<const std::uint8_t*>(buffer);
    // At the end of the stream the cursor stands at the newest fill of the newest chunk
    // (a read that ended on a chunk boundary may have left it at the end of chunk 3).
    FPosInChunk = FNewestFill;
    FCurrentChunk = ChunkCount - 1;
    std::int32_t n = std::min(total, ChunkSize - FPosInChunk);
    std::memcpy(FChunks[ChunkCount - 1] + FPosInChunk, src, static_cast<std::size_t>(n));
    FDirty = true;
    std::int32_t left = total - n;
    src += n;
    while (left > 0) {
        SlideChunks();
        n = std::min(left, ChunkSize);
        std::memcpy(FChunks[ChunkCount - 1], src, static_cast<std::size_t>(n));
        src += n;
        left -= n;
    }
    FPosInChunk += n;
    FPosInWindow = kWindow + FPosInChunk;
    FNewestFill = FPosInChunk;
    FSize += total;
    if (FPosInChunk == ChunkSize)
        SlideChunks();
    return static_cast<std::size_t>(total);
}

std::size_t TabSlidingWindowStream::Read(void* buffer, std::size_t count)
{
    const std::int64_t position = FWindowStart + FPosInWindow;
    const std::int64_t n = std::min<std::int64_t>(std::min<std::size_t>(count, kMaxTransfer), FSize - position);
    if (n <= 0)
        return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int32_t left = static_cast<std::int32_t>(n);
    while (left > 0) {
        const std::int32_t part = std::min(left, ChunkSize - FPosInChunk);
        std::memcpy(out, FChunks[FCurrentChunk] + FPosInChunk, static_cast<std::size_t>(part));
        out += part;
        left -= part;
        FPosInWindow += part;
        PlaceCursor();
    }
    return static_cast<std::size_t>(n);
}

std::int64_t TabSlidingWindowStream::Seek(std::int64_t offset, rtl::TSeekOrigin origin)
{
    std::int64_t target;
    switch (origin) {
    case rtl::soBeginning: target = offset; break;
    case rtl::soCurrent: target = FWindowStart + FPosInWindow + offset; break;
    case rtl::soEnd: target = FSize + offset; break;
    default: Fail(abcode::SWSInvalidOrigin);
    }
    if (target < FWindowStart || target > FSize)
        Fail(abcode::SWSInvalidNewPosition);
    FPosInWindow = static_cast<std::int32_t>(target - FWindowStart);
    PlaceCursor();
    return target;
}
