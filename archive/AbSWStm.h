// An output wrapper that keeps the most recent output readable, so that decoders can
// read earlier output back. It holds the last 32,768 bytes written plus the chunk being
// filled, in five chunks of 8,192 bytes; each chunk reaches the underlying stream once.
#pragma once

#include <cstdint>
#include <memory>

#include "rtl/Streams.h"

class TabSlidingWindowStream : public rtl::TStream {
public:
    static constexpr int ChunkSize = 8192;
    static constexpr int ChunkCount = 5;

    // Moves the underlying stream to 0: the wrapped output always starts there.
    explicit TabSlidingWindowStream(rtl::TStream* underlying);
    // Writes out what has not reached the underlying stream yet. Errors are swallowed
    // here; call Flush first to see them.
    ~TabSlidingWindowStream() override;

    // Appends up to 32,768 bytes; raises rtl::Exception "TabSlidingWindowStream.Write: Not
    // at end of stream" unless the position is at the end.
    std::size_t Write(const void* buffer, std::size_t count) override;
    // Reads up to 32,768 bytes from the window.
    std::size_t Read(void* buffer, std::size_t count) override;
    // Only positions still in the window can be reached ("...Seek: invalid new position").
    std::int64_t Seek(std::int64_t offset, rtl::TSeekOrigin origin) override;
    std::int64_t Size() override { return FSize; }

    // Writes every chunk still held to the underlying stream (the destructor's flush).
    void Flush();

private:
    void SlideChunks();
    void bsWriteChunk(int index);
    // Points the cursor (chunk and offset in it) at FPosInWindow.
    void PlaceCursor();

    // Positions are 64-bit: an entry may unpack to up to 4 GiB.
    std::unique_ptr<std::uint8_t[]> FStorage;  // the five chunks, in one block
    std::uint8_t* FChunks[ChunkCount] = {};
    std::int64_t FWindowStart = -32768;
    std::int32_t FNewestFill = 0;
    int FCurrentChunk = 4;
    std::int32_t FPosInChunk = 0;
    std::int32_t FPosInWindow = 32768;
    std::int64_t FSize = 0;
    bool FDirty = false;
    rtl::TStream* FUnderlying;
};
