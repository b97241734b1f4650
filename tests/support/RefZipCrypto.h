// The traditional PKWARE cipher and the CRC-32 step under it, written out from their published
// description apart from the engine's, so that tests and fuzz targets can make encrypted data
// (and checksums) that the engine's own code had no hand in.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace korvtest {

// One step of the reflected CRC-32 (polynomial 0xEDB88320) on a raw register: no inversion
// before or after, as the cipher uses it.
inline std::uint32_t RefCrc32Step(std::uint32_t reg, std::uint8_t b)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table[(reg ^ b) & 0xFF] ^ (reg >> 8);
}

// Enciphers byte after byte with the keys the password set up.
class TRefZipCipher {
public:
    explicit TRefZipCipher(const std::string& password)
    {
        for (char c : password)
            Update(static_cast<std::uint8_t>(c));
    }
    std::uint8_t Encipher(std::uint8_t plain)
    {
        const std::uint32_t t = (FKey2 & 0xFFFF) | 2;
        const auto cipher = static_cast<std::uint8_t>(plain ^ static_cast<std::uint8_t>((t * (t ^ 1)) >> 8));
        Update(plain);
        return cipher;
    }

private:
    void Update(std::uint8_t plain)
    {
        FKey0 = RefCrc32Step(FKey0, plain);
        FKey1 = (FKey1 + (FKey0 & 0xFF)) * 134775813u + 1;
        FKey2 = RefCrc32Step(FKey2, static_cast<std::uint8_t>(FKey1 >> 24));
    }

    std::uint32_t FKey0 = 0x12345678;
    std::uint32_t FKey1 = 0x23456789;
    std::uint32_t FKey2 = 0x34567890;
};

}  // namespace korvtest
