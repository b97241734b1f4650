#include "archive/AbDfCryS.h"

#include "archive/AbUtils.h"
#include "rtl/Exceptions.h"

namespace {

constexpr std::size_t kHeaderSize = 12;

// One step of the cipher on local copies of the keys: the plain byte of c, with the keys
// moved on by it. Kept on locals so that the compiler holds the keys in registers while
// it writes through the byte pointer. Each byte depends on the one before through all
// three keys, so the work is one long chain; what does not depend on the previous byte
// (key1 times the multiplier, key0's part of the table index) is taken off the chain,
// which measured about 5% faster than the textbook order.
inline std::uint8_t DecipherStep(std::uint32_t& k0, std::uint32_t& k1, std::uint32_t& k2, std::uint8_t c)
{
    constexpr std::uint32_t kMultiplier = 134775813u;
    const std::uint32_t k1Scaled = k1 * kMultiplier + 1;  // (k1 + x) * m + 1 = k1 * m + 1 + x * m
    const std::uint32_t index0 = (k0 ^ c) & 0xFF;
    const std::uint32_t t = (k2 & 0xFFFF) | 2;
    const auto keyByte = static_cast<std::uint8_t>((t * (t ^ 1)) >> 8);
    k0 = AbCrc32Table[(index0 ^ keyByte) & 0xFF] ^ (k0 >> 8);
    k1 = k1Scaled + (k0 & 0xFF) * kMultiplier;
    k2 = AbCrc32Step(static_cast<std::uint8_t>(k1 >> 24), k2);
    return static_cast<std::uint8_t>(c ^ keyByte);
}

}  // namespace

void TAbZipKeys::Seed(const std::string& password)
{
    Key0 = 0x12345678;
    Key1 = 0x23456789;
    Key2 = 0x34567890;
    for (const char c : password)
        Step(static_cast<std::uint8_t>(c));
}

void TAbZipKeys::Step(std::uint8_t plain)
{
    Key0 = AbCrc32Step(plain, Key0);
    Key1 = (Key1 + (Key0 & 0xFF)) * 134775813u + 1;
    Key2 = AbCrc32Step(static_cast<std::uint8_t>(Key1 >> 24), Key2);
}

std::uint8_t TAbZipKeys::KeyStreamByte() const
{
    const std::uint32_t t = (Key2 & 0xFFFF) | 2;
    return static_cast<std::uint8_t>((t * (t ^ 1)) >> 8);
}

std::uint8_t TAbZipKeys::Decipher(std::uint8_t c)
{
    return DecipherStep(Key0, Key1, Key2, c);
}

void TAbZipKeys::DecipherBlock(std::uint8_t* buffer, std::size_t count)
{
    std::uint32_t k0 = Key0;
    std::uint32_t k1 = Key1;
    std::uint32_t k2 = Key2;
    for (std::size_t i = 0; i < count; ++i)
        buffer[i] = DecipherStep(k0, k1, k2, buffer[i]);
    Key0 = k0;
    Key1 = k1;
    Key2 = k2;
}

// ---------------------------------------------------------------------------------------

bool TAbZipDecryptEngine::VerifyHeader(const std::uint8_t* header, const std::string& password,
                                       std::uint32_t checkValue)
{
    rtl::Assert(!password.empty(), "TAbZipDecryptEngine.VerifyHeader: need a passphrase");
    FKeys.Seed(password);
    std::uint8_t copy[kHeaderSize];
    for (std::size_t i = 0; i < kHeaderSize; ++i)
        copy[i] = header[i];
    FKeys.DecipherBlock(copy, kHeaderSize);
    FReady = copy[kHeaderSize - 1] == static_cast<std::uint8_t>(checkValue >> 24);
    return FReady;
}

void TAbZipDecryptEngine::Decode(void* buffer, std::size_t count)
{
    rtl::Assert(FReady, "TAbZipDecryptEngine.Decode: must successfully call VerifyHeader first");
    FKeys.DecipherBlock(static_cast<std::uint8_t*>(buffer), count);
}

// ---------------------------------------------------------------------------------------

TAbDfDecryptStream::TAbDfDecryptStream(rtl::TStream* source, const std::string& password, std::uint32_t checkValue)
    : FCheckValue(checkValue), FPassword(password), FSource(source)
{
}

bool TAbDfDecryptStream::CheckHeader()
{
    std::uint8_t header[kHeaderSize];
    FSource->ReadBuffer(header, kHeaderSize);
    FReady = FEngine.VerifyHeader(header, FPassword, FCheckValue);
    if (!FReady)
        FSource->Seek(-static_cast<std::int64_t>(kHeaderSize), rtl::soCurrent);
    return FReady;
}

std::size_t TAbDfDecryptStream::Read(void* buffer, std::size_t count)
{
    rtl::Assert(FReady, "TAbDfDecryptStream.Read: the stream header has not been verified");
    const std::size_t n = FSource->Read(buffer, count);
    FEngine.Decode(buffer, n);
    return n;
}

std::size_t TAbDfDecryptStream::Write(const void*, std::size_t)
{
    rtl::Assert(false, "TAbDfDecryptStream.Write: the stream is read-only");
    return 0;
}

std::int64_t TAbDfDecryptStream::Seek(std::int64_t offset, rtl::TSeekOrigin origin)
{
    return FSource->Seek(offset, origin);
}
