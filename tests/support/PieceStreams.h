// Stand-ins for the streams the decoders read from and write to, shared by the tests, the
// fuzz targets and the benchmarks: a read-only source that hands out its bytes in pieces of
// chosen sizes (the way sockets and pipes do), and a sink that counts what it is given and
// keeps only the first part (decoders can produce far more than they read).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rtl/Streams.h"

namespace korvtest {

class TPieceSource : public rtl::TStream {
public:
    // Over bytes the caller keeps alive. Reads take the piece sizes in turn, round and round;
    // a piece of 0, or no pieces at all, gives as much as asked.
    TPieceSource(const std::uint8_t* data, std::size_t size, std::vector<std::size_t> pieces = {})
        : FData(data), FSize(size), FPieces(std::move(pieces))
    {
    }
    // Over its own copy of the bytes.
    explicit TPieceSource(std::vector<std::uint8_t> bytes, std::vector<std::size_t> pieces = {})
        : FOwned(std::move(bytes)), FData(FOwned.data()), FSize(FOwned.size()), FPieces(std::move(pieces))
    {
    }
    TPieceSource(const TPieceSource&) = delete;
    TPieceSource& operator=(const TPieceSource&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override
    {
        std::size_t n = std::min(count, FSize - FPos);
        if (!FPieces.empty()) {
            const std::size_t piece = FPieces[FReads++ % FPieces.size()];
            if (piece != 0)
                n = std::min(n, piece);
        }
        if (n > 0)
            std::memcpy(buffer, FData + FPos, n);
        FPos += n;
        return n;
    }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, rtl::TSeekOrigin origin) override
    {
        const auto size = static_cast<std::int64_t>(FSize);
        const std::int64_t base = origin == rtl::soBeginning ? 0
                                  : origin == rtl::soCurrent ? static_cast<std::int64_t>(FPos)
                                                             : size;
        FPos = static_cast<std::size_t>(std::clamp<std::int64_t>(base + offset, 0, size));
        return static_cast<std::int64_t>(FPos);
    }

private:
    std::vector<std::uint8_t> FOwned;
    const std::uint8_t* FData;
    std::size_t FSize;
    std::vector<std::size_t> FPieces;
    std::size_t FPos = 0;
    std::size_t FReads = 0;
};

class TCountingSink : public rtl::TStream {
public:
    explicit TCountingSink(std::size_t kept = 0) : FKept(kept) {}
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override
    {
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        if (Bytes.size() < FKept)
            Bytes.insert(Bytes.end(), p, p + std::min(count, FKept - Bytes.size()));
        Count += count;
        return count;
    }
    // Only the position can be asked for: nothing written can be gone back to.
    std::int64_t Seek(std::int64_t offset, rtl::TSeekOrigin origin) override
    {
        return offset == 0 && origin != rtl::soBeginning ? static_cast<std::int64_t>(Count) : -1;
    }

    std::vector<std::uint8_t> Bytes;  // the first bytes written, up to the amount kept
    std::uint64_t Count = 0;

private:
    std::size_t FKept;
};

}  // namespace korvtest
