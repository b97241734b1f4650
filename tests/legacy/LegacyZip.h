// Test-side tools for the legacy decoders: a small ZIP reader and writer that hand out raw
// entry data, the traditional PKWARE cipher (encrypting side), an LSB-first bit writer, and
// an imploder that makes the dictionary and tree combinations no public file has.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace legacytest {

struct ZipEntry {
    std::string Name;
    std::uint16_t VersionNeeded = 10;
    std::uint16_t Flags = 0;
    std::uint16_t Method = 0;
    std::uint16_t DosTime = 0;
    std::uint16_t DosDate = 0x21;
    std::uint32_t Crc = 0;
    std::uint32_t UnpackedSize = 0;
    std::vector<std::uint8_t> Data;  // the compressed bytes, encryption header included
};

// Reads every entry through the central directory and the local headers. Throws
// std::runtime_error on anything it cannot follow.
std::vector<ZipEntry> ReadZip(const std::string& path);
// The entry of that name; std::runtime_error when there is none.
ZipEntry ReadZipEntry(const std::string& path, const std::string& name);
// Writes a plain archive of the entries (no data descriptors, no extra fields).
void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries);

// The published CRC-32, computed here so that the tests do not lean on the engine's own.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);
inline std::uint32_t Crc32(const std::vector<std::uint8_t>& data) { return Crc32(data.data(), data.size()); }

// Enciphers data behind a 12-byte header whose last byte is checkByte; seed varies the
// other header bytes.
std::vector<std::uint8_t> Encrypt(const std::vector<std::uint8_t>& data, const std::string& password,
                                  std::uint8_t checkByte, std::uint32_t seed = 1);

// Writes bit fields least significant bit first, as every legacy method reads them.
class BitWriter {
public:
    void Put(std::uint32_t value, unsigned bits);
    // A code given most significant bit first (implode's Shannon-Fano codes).
    void PutMsbFirst(std::uint32_t code, unsigned bits);
    std::vector<std::uint8_t> Finish();  // pads the last byte with zeros

private:
    std::vector<std::uint8_t> FBytes;
    std::uint32_t FAcc = 0;
    unsigned FCount = 0;
};

// ---- Implode ----------------------------------------------------------------------------

struct ImplodeToken {
    unsigned Distance = 0;  // 0: a literal; else how far back the copy starts (1 to 8192)
    unsigned Length = 0;    // copy length, at least the minimum match
    std::uint8_t Literal = 0;
};

struct ImplodeFormat {
    bool LiteralTree = true;   // 3 trees, minimum match 3; else 2 trees, minimum match 2
    bool BigDictionary = true; // 8 KiB (7 low distance bits); else 4 KiB (6)
    // Bit lengths of the trees; empty means the built-in complete codes.
    std::vector<std::uint8_t> LiteralLengths, LengthLengths, DistanceLengths;
    std::uint16_t Flags() const { return static_cast<std::uint16_t>((BigDictionary ? 2 : 0) | (LiteralTree ? 4 : 0)); }
};

// Encodes the tokens; the stream ends with the last token's bits (zero-padded).
std::vector<std::uint8_t> ImplodeTokens(const std::vector<ImplodeToken>& tokens, const ImplodeFormat& format);
// Greedy LZ77 over data with the format's window and match limits.
std::vector<ImplodeToken> FindMatches(const std::vector<std::uint8_t>& data, const ImplodeFormat& format);

}  // namespace legacytest
