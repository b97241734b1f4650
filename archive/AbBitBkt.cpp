/*
 * Keeps a fixed-size window of the newest bytes written, so they can be read back or rewritten.
 * Write and Read both go through RingSpan, which splits a copy at the ring's end. All three
 * methods share FPosition and FSize. Write advances the position and raises the size only when it
 * passes the old end, Read stops at the size, and Seek accepts only positions still held, so a
 * seek back followed by a write overwrites bytes in place.
 */
#include "archive/AbBitBkt.h"

#include <algorithm>
#include <cstring>

#include "archive/AbExcept.h"

// Byte k of the stream lives at FRing[k % window]; the bytes still held are those from
// max(0, FSize - window) to FSize.

TAbBitBucketStream::TAbBitBucketStream(std::size_t window) : FRing(std::max<std::size_t>(window, 1)) {}

namespace {

// Copies count bytes between a flat buffer and the ring starting at ring offset `at`,
// wrapping once at the ring's end.
template <typename Copy>
void RingSpan(std::size_t ringSize, std::size_t at, std::size_t count, Copy copy)
{
    // Worked case: ring 10, at 8, count 5 gives first 2, copied to ring 8..9 from flat 0, then 3
    // from flat 2 to ring 0..2.
    const std::size_t first = std::min(count, ringSize - at);
    copy(at, 0, first);
    if (first < count)
        copy(0, first, count - first);
}

}  // namespace

std::size_t TAbBitBucketStream::Write(const void* buffer, std::size_t count)
{
    const std::size_t window = FRing.size();
    // A count equal to the window still fits; a larger one would overwrite its own first bytes
    // within this one call.
    if (count > window)
        throw EAbBBSWriteTooManyBytes(static_cast<std::int64_t>(count));
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    RingSpan(window, static_cast<std::size_t>(FPosition % static_cast<std::int64_t>(window)), count,
             [&](std::size_t ring, std::size_t flat, std::size_t n) { std::memcpy(&FRing[ring], in + flat, n); });
    FPosition += static_cast<std::int64_t>(count);
    FSize = std::max(FSize, FPosition);
    return count;
}

std::size_t TAbBitBucketStream::Read(void* buffer, std::size_t count)
{
    const std::size_t window = FRing.size();
    if (count > window)
        throw EAbBBSReadTooManyBytes(static_cast<std::int64_t>(count));
    // FSize - FPosition is never negative, because Seek keeps the position at or below the size;
    // e.g. size 100, position 95, count 10 reads 5.
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), FSize - FPosition));
    if (n == 0)
        return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    RingSpan(window, static_cast<std::size_t>(FPosition % static_cast<std::int64_t>(window)), n,
             [&](std::size_t ring, std::size_t flat, std::size_t len) { std::memcpy(out + flat, &FRing[ring], len); });
    FPosition += static_cast<std::int64_t>(n);
    return n;
}

std::int64_t TAbBitBucketStream::Seek(std::int64_t offset, rtl::TSeekOrigin origin)
{
    std::int64_t target;
    switch (origin) {
    case rtl::soBeginning: target = offset; break;
    case rtl::soCurrent: target = FPosition + offset; break;
    case rtl::soEnd: target = FSize + offset; break;
    default: throw EAbBBSInvalidOrigin();
    }
    // The oldest byte still in the ring; with the default window of 33792 and a size of 50000 it
    // is 16208, and a seek below it fails.
    const std::int64_t oldest = std::max<std::int64_t>(0, FSize - static_cast<std::int64_t>(FRing.size()));
    if (target < oldest || target > FSize)
        throw EAbBBSSeekOutsideBuffer();
    FPosition = target;
    return target;
}
