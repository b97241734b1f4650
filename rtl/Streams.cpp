/*
 * Builds whole-buffer transfers, a size found by seeking, and block-wise copying on the three
 * virtual primitives. The memory stream keeps its bytes in one realloc'd block with separate size,
 * capacity and position. Capacity never drops below the size, and the position may lie past the
 * end until a write fills the gap.
 */
#include "rtl/Streams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "rtl/Exceptions.h"

namespace rtl {

std::int64_t TStream::Size()
{
    const std::int64_t position = Seek(0, soCurrent);
    const std::int64_t size = Seek(0, soEnd);
    // Seeking to the end moves the position, so it is put back; a stream that cannot seek yields
    // -1 here.
    Seek(position, soBeginning);
    return size;
}

void TStream::SetSize(std::int64_t)
{
    throw EStreamError("Stream cannot change its size");
}

void TStream::ReadBuffer(void* buffer, std::size_t count)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        const std::size_t n = Read(p, count);
        // Read returns 0 both at the end and on failure, so any shortfall raises.
        if (n == 0)
            throw EReadError();
        p += n;
        count -= n;
    }
}

void TStream::WriteBuffer(const void* buffer, std::size_t count)
{
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    while (count > 0) {
        const std::size_t n = Write(p, count);
        if (n == 0)
            throw EWriteError();
        p += n;
        count -= n;
    }
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count)
{
    if (count == 0) {
        source.SetPosition(0);
        // With count 0 the source is rewound and copied whole; an empty source then gives 0 and
        // nothing is copied.
        count = source.Size();
    }
    if (count <= 0)
        return 0;
    constexpr std::size_t kBlock = 256 * 1024;
    // The buffer is only as large as needed: 600 KiB are copied as 256, 256 and 88 KiB through one
    // 256 KiB buffer, while 1000 bytes use a 1000-byte one.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, kBlock)));
    std::int64_t left = count;
    while (left > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, kBlock));
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= static_cast<std::int64_t>(n);
    }
    return count;
}

// ---------------------------------------------------------------------------------------

TMemoryStream::~TMemoryStream()
{
    std::free(FMemory);
}

void TMemoryStream::SetCapacity(std::int64_t capacity)
{
    if (capacity < FSize)
        capacity = FSize;
    if (capacity == FCapacity)
        return;
    if (capacity == 0) {
        std::free(FMemory);
        FMemory = nullptr;
        FCapacity = 0;
        return;
    }
    // realloc of a large block is a page remap on Linux: growing never copies twice.
    void* p = std::realloc(FMemory, static_cast<std::size_t>(capacity));
    // realloc leaves the old block in place on failure, so the stream keeps its contents when this
    // throws.
    if (!p)
        throw std::bad_alloc();
    FMemory = static_cast<std::uint8_t*>(p);
    FCapacity = capacity;
}

void TMemoryStream::Grow(std::int64_t needed)
{
    if (needed <= FCapacity)
        return;
    // Growth is by half the capacity with a 64 KiB floor: from 0, needing 10 bytes reserves 65536;
    // from 65536, needing 70000 reserves 98304.
    std::int64_t capacity = std::max<std::int64_t>(FCapacity + FCapacity / 2, 64 * 1024);
    SetCapacity(std::max(capacity, needed));
}

void TMemoryStream::SetSize(std::int64_t newSize)
{
    if (newSize < 0)
        throw EStreamError("Invalid stream size");
    // Capacity grows before the size moves, so FSize never exceeds the allocated block.
    Grow(newSize);
    FSize = newSize;
    if (FPosition > FSize)
        FPosition = FSize;
}

void TMemoryStream::Clear()
{
    std::free(FMemory);
    FMemory = nullptr;
    // Unlike SetSize(0), Clear also gives back the block.
    FSize = FCapacity = FPosition = 0;
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count)
{
    if (FPosition >= FSize || count == 0)
        return 0;
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(FSize - FPosition, static_cast<std::int64_t>(count)));
    std::memcpy(buffer, FMemory + FPosition, n);
    FPosition += static_cast<std::int64_t>(n);
    return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count)
{
    if (count == 0)
        return 0;
    const std::int64_t end = FPosition + static_cast<std::int64_t>(count);
    if (end > FSize) {
        Grow(end);
        if (FPosition > FSize)  // a gap left by seeking past the end reads as zeros
            std::memset(FMemory + FSize, 0, static_cast<std::size_t>(FPosition - FSize));
        FSize = end;
    }
    std::memcpy(FMemory + FPosition, buffer, count);
    FPosition = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    std::int64_t target;
    switch (origin) {
    case soBeginning: target = offset; break;
    case soCurrent: target = FPosition + offset; break;
    case soEnd: target = FSize + offset; break;
    default: return -1;
    }
    // Any target from 0 up, even past the end, is accepted; a negative one returns -1 and leaves
    // the position as it was.
    if (target < 0)
        return -1;
    FPosition = target;
    return target;
}

void TMemoryStream::LoadFromStream(TStream& source)
{
    source.SetPosition(0);
    const std::int64_t size = source.Size();
    SetSize(size);
    // The size is set first so that one ReadBuffer fills the block directly; a source whose size
    // is -1 makes SetSize raise.
    source.ReadBuffer(FMemory, static_cast<std::size_t>(size));
    FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& dest)
{
    // The whole content is written, whatever the current position.
    dest.WriteBuffer(FMemory, static_cast<std::size_t>(FSize));
}

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& fileName)
{
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
}

}  // namespace rtl
