// The sink that entry testing decodes into: it keeps only the most recent bytes written,
// in a ring, and can be read back and sought only within them.
#pragma once

#include <cstdint>
#include <vector>

#include "rtl/Streams.h"

class TAbBitBucketStream : public rtl::TStream {
public:
    static constexpr std::size_t DefaultWindow = 32768 + 1024;

    explicit TAbBitBucketStream(std::size_t window = DefaultWindow);

    // A single write longer than the window raises EAbBBSWriteTooManyBytes.
    std::size_t Write(const void* buffer, std::size_t count) override;
    // Reads back bytes still held; a read longer than the window raises
    // EAbBBSReadTooManyBytes.
    std::size_t Read(void* buffer, std::size_t count) override;
    // Outside the bytes still held: EAbBBSSeekOutsideBuffer; a bad origin:
    // EAbBBSInvalidOrigin.
    std::int64_t Seek(std::int64_t offset, rtl::TSeekOrigin origin) override;
    std::int64_t Size() override { return FSize; }

private:
    std::vector<std::uint8_t> FRing;
    std::int64_t FSize = 0;
    std::int64_t FPosition = 0;
};
