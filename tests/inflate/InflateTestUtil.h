// Helpers of the inflate tests: hand-built bit streams, a source that hands out awkward
// pieces, zlib as the control encoder and decoder, and a small ZIP walker that finds the
// raw compressed data of the entries in real archives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/AbDfBase.h"
#include "rtl/Streams.h"

namespace inflatetest {

using Bytes = std::vector<std::uint8_t>;

// Writes bits least significant first, as a deflate stream packs them.
class TBitWriter {
public:
    // The low count bits of value, the lowest first (header fields, extra bits).
    TBitWriter& Bits(std::uint32_t value, int count);
    // A Huffman code: its most significant bit first.
    TBitWriter& Code(std::uint32_t code, int length);
    TBitWriter& AlignToByte();
    TBitWriter& Byte(std::uint8_t b) { return Bits(b, 8); }
    // The fixed-code literal/length and distance symbols.
    TBitWriter& FixedLiteral(int symbol);
    TBitWriter& FixedDistance(int symbol) { return Code(static_cast<std::uint32_t>(symbol), 5); }
    // A whole match in a fixed block of plain Deflate (length 3 to 258, distance 1 to 32768).
    TBitWriter& FixedMatch(int length, int distance);
    Bytes Finish();

private:
    Bytes FBytes;
    std::uint32_t FAcc = 0;
    int FCount = 0;
};

// The canonical codes (not reversed) for a list of code lengths; 0 for unused symbols.
std::vector<std::uint32_t> CanonicalCodes(const std::vector<int>& lengths);

// Writes the header of a dynamic block (after BFINAL and BTYPE): the counts, a complete
// code-length code (symbols 0-12 of 4 bits, 13-18 of 5 bits), and the given literal/length
// and distance code lengths as plain code-length symbols. Returns the code-length codes,
// so a test can go on writing raw code-length symbols instead.
struct TDynamicHeader {
    std::vector<int> CodeLengthLengths;
    std::vector<std::uint32_t> CodeLengthCodes;
};
TDynamicHeader WriteDynamicHeader(TBitWriter& w, int hlit, int hdist, const std::vector<int>& lengths);
// Writes the counts and the code-length code only.
TDynamicHeader WriteDynamicCounts(TBitWriter& w, int hlit, int hdist);

// A read-only stream over bytes that returns at most Chunk bytes per read and records the
// size of every request.
class TChunkedStream : public rtl::TStream {
public:
    TChunkedStream(Bytes data, std::size_t chunk) : FData(std::move(data)), FChunk(chunk) {}
    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, rtl::TSeekOrigin origin) override;
    std::vector<std::size_t> Requests;

private:
    Bytes FData;
    std::size_t FChunk;
    std::int64_t FPos = 0;
};

// A memory stream that records the size of every write.
class TRecordingStream : public rtl::TMemoryStream {
public:
    std::size_t Write(const void* buffer, std::size_t count) override
    {
        Writes.push_back(count);
        return rtl::TMemoryStream::Write(buffer, count);
    }
    Bytes Contents() { return Bytes(Memory(), Memory() + Size()); }
    std::vector<std::size_t> Writes;
};

// What one Inflate call gave.
struct TInflateRun {
    Bytes Output;
    std::uint32_t Checksum = 0;
    std::int64_t Consumed = 0;
    std::int64_t Produced = 0;
    std::int64_t SourcePosition = 0;
};

// Inflates bytes (from a memory stream, or a chunked one when chunk is not 0) into a
// memory stream with a helper carrying options.
TInflateRun InflateBytes(const Bytes& input, std::uint32_t options = 0, std::size_t chunk = 0);
// The same with a helper the test set up.
TInflateRun InflateBytes(const Bytes& input, TAbDeflateHelper& helper, std::size_t chunk = 0);

// Raw deflate (no zlib header) by zlib.
Bytes ZlibDeflate(const Bytes& data, int level, int strategy = 0, int windowBits = 15, int flushEvery = 0,
                  int flushMode = 0);
// Raw inflate by zlib; false when zlib rejects the stream. consumed: bytes zlib used.
bool ZlibInflate(const Bytes& stream, Bytes& out, std::size_t* consumed = nullptr);
std::uint32_t ZlibCrc32(const Bytes& data);
std::uint32_t ZlibAdler32(const Bytes& data);

// One entry of a ZIP archive, as its central directory and local header describe it.
struct TZipEntry {
    std::string Name;
    std::uint16_t Method = 0;
    std::uint16_t Flags = 0;
    std::uint32_t Crc32 = 0;
    std::uint32_t CompressedSize = 0;
    std::uint32_t UncompressedSize = 0;
    std::uint16_t DosTime = 0;
    std::uint64_t DataOffset = 0;  // the first byte of the entry's data
};
std::vector<TZipEntry> ReadZipEntries(const Bytes& archive);

// Traditional PKWARE encryption of data with a 12-byte header whose last byte is
// checkByte (the test encrypts what zlib compressed, so the result is deterministic).
Bytes ZipCryptoEncrypt(const Bytes& data, const std::string& password, std::uint8_t checkByte);

Bytes Slice(const Bytes& data, std::size_t offset, std::size_t size);
Bytes RandomBytes(std::size_t size, std::uint32_t seed);

}  // namespace inflatetest
