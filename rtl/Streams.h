// The byte-stream family: the abstract stream that the fetcher, the archive reader and the
// decoders pass around, a memory stream, and a file stream over a POSIX descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "rtl/Object.h"

namespace rtl {

enum TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream : public TObject {
public:

    // Reads up to count bytes; returns how many were read (0 at the end).
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // Writes up to count bytes; returns how many were written.
    virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
    // Moves the position; returns the new position, or -1 when the stream could not move.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    virtual std::int64_t Size();
    // Changes the size; streams that cannot raise EStreamError.
    virtual void SetSize(std::int64_t newSize);

    std::int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t position) { Seek(position, soBeginning); }

    // Read or write exactly count bytes: EReadError / EWriteError on a short transfer.
    void ReadBuffer(void* buffer, std::size_t count);
    void WriteBuffer(const void* buffer, std::size_t count);

    // Copies count bytes from source's position; count 0 copies the whole source from its
    // start. Returns the bytes copied. Short transfers raise as ReadBuffer/WriteBuffer.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

// A growable block of memory. Reading past the size returns fewer bytes; writing past it
// grows the block. Growth is geometric; SetCapacity reserves once when the size is known.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream() override;

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return FSize; }
    void SetSize(std::int64_t newSize) override;

    void Clear();
    void SetCapacity(std::int64_t capacity);
    std::int64_t Capacity() const { return FCapacity; }
    std::uint8_t* Memory() { return FMemory; }
    const std::uint8_t* Memory() const { return FMemory; }

    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);
    void LoadFromStream(TStream& source);
    void SaveToStream(TStream& dest);

private:
    void Grow(std::int64_t needed);

    std::uint8_t* FMemory = nullptr;
    std::int64_t FSize = 0;
    std::int64_t FCapacity = 0;
    std::int64_t FPosition = 0;
};

// Open modes, with their original values (callers test the write bit and the create value).
inline constexpr std::uint16_t fmCreate = 0xFFFF;
inline constexpr std::uint16_t fmOpenRead = 0x0000;
inline constexpr std::uint16_t fmOpenWrite = 0x0001;
inline constexpr std::uint16_t fmOpenReadWrite = 0x0002;
// Share modes are accepted and have no effect: Linux has no mandatory locking.
inline constexpr std::uint16_t fmShareCompat = 0x0000;
inline constexpr std::uint16_t fmShareExclusive = 0x0010;
inline constexpr std::uint16_t fmShareDenyWrite = 0x0020;
inline constexpr std::uint16_t fmShareDenyRead = 0x0030;
inline constexpr std::uint16_t fmShareDenyNone = 0x0040;

// A stream over a file. fmCreate makes a new file or truncates an existing one (raising
// EFCreateError on failure); the other modes open an existing file (EFOpenError).
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, std::uint16_t mode);
    ~TFileStream() override;

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override;
    void SetSize(std::int64_t newSize) override;

    int Handle() const { return FHandle; }
    const std::string& FileName() const { return FFileName; }
    // Closes the file now; later reads and writes transfer nothing.
    void Close();

protected:
    // For subclasses that open the descriptor themselves.
    TFileStream(int handle, std::string fileName) : FHandle(handle), FFileName(std::move(fileName)) {}

private:
    int FHandle = -1;
    std::string FFileName;
};

}  // namespace rtl
