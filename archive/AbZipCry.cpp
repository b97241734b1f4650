/*
 * Checks a password against the 12-byte encryption header of an entry and then deciphers the data
 * that follows. Each try seeds the keys again from the password and rereads the header from the
 * same start position. DecryptBlock goes on from the key state left by the successful check, so
 * CheckHeader must be called first.
 */
#include "archive/AbZipCry.h"

#include "archive/AbExcept.h"

namespace {
constexpr std::size_t kHeaderSize = 12;
}

TAbZDecoder::TAbZDecoder(const std::string& password, bool oneCheckByte, std::uint32_t checkValue,
                         rtl::TStream* source)
    : Password(password), FCheckValue(checkValue), FOneCheckByte(oneCheckByte), FSource(source)
{
}

bool TAbZDecoder::CheckHeader()
{
    const std::int64_t start = FSource->Position();
    bool valid = false;
    // With Tries at 0 the loop never runs and CheckHeader throws at once.
    for (int i = 0; !valid && i < Tries; ++i) {
        FKeys.Seed(Password);
        FSource->Seek(start, rtl::soBeginning);
        // Read on across a volume boundary; at the end of the data the rest of the
        // buffer keeps what it held, and the check fails.
        for (std::size_t got = 0, n; got < kHeaderSize && (n = FSource->Read(FHeader + got, kHeaderSize - got)) > 0;)
            got += n;
        FKeys.DecipherBlock(FHeader, kHeaderSize);
        // The last deciphered header byte must equal the top byte of the check value; with two
        // check bytes, byte 10 must also equal the next byte.
        valid = FHeader[11] == static_cast<std::uint8_t>(FCheckValue >> 24);
        if (!FOneCheckByte)
            valid = valid && FHeader[10] == static_cast<std::uint8_t>(FCheckValue >> 16);
        // The handler is asked after every failed try, including the last one. The answer goes
        // into Password by reference and seeds the keys on the next try.
        if (!valid)
            AskNewPassword(Password);
    }
    if (!valid)
        throw EAbZipInvalidPassword();
    return true;
}

void TAbZDecoder::DecryptBlock(void* buffer, std::size_t count)
{
    FKeys.DecipherBlock(static_cast<std::uint8_t*>(buffer), count);
}

void TAbZDecoder::AskNewPassword(std::string& password)
{
    if (!OnNeedPassword)
        throw EAbZipInvalidPassword();
    OnNeedPassword(this, password);
}
