// Traditional PKWARE decryption (the stream cipher with three 32-bit keys and a 12-byte
// header in front of the data), and the decrypting stream used for stored and deflated
// entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "rtl/Streams.h"

// The key schedule shared by every decrypting form.
struct TAbZipKeys {
    std::uint32_t Key0 = 0;
    std::uint32_t Key1 = 0;
    std::uint32_t Key2 = 0;

    // The initial values of the published algorithm, then each password byte.
    void Seed(const std::string& password);
    void Step(std::uint8_t plain);
    std::uint8_t KeyStreamByte() const;
    // Deciphers one byte and steps the keys with the plain byte.
    std::uint8_t Decipher(std::uint8_t c);
    void DecipherBlock(std::uint8_t* buffer, std::size_t count);
};

class TAbZipDecryptEngine {
public:
    // Seeds the keys with the password and deciphers a private copy of the header; true
    // when its last byte equals bits 24 to 31 of checkValue. An empty password fails the
    // assertion "TAbZipDecryptEngine.VerifyHeader: need a passphrase".
    bool VerifyHeader(const std::uint8_t* header, const std::string& password, std::uint32_t checkValue);
    // Deciphers in place; needs a verified header.
    void Decode(void* buffer, std::size_t count);
    bool Ready() const { return FReady; }

private:
    bool FReady = false;
    TAbZipKeys FKeys;
};

class TAbDfDecryptStream : public rtl::TStream {
public:
    TAbDfDecryptStream(rtl::TStream* source, const std::string& password, std::uint32_t checkValue);

    // Reads the 12 header bytes (rtl::EReadError when fewer are there) and verifies them;
    // on failure steps the source back over them.
    bool CheckHeader();
    // Reads from the source and deciphers; needs a verified header.
    std::size_t Read(void* buffer, std::size_t count) override;
    // The stream is read-only: fails an assertion.
    std::size_t Write(const void* buffer, std::size_t count) override;
    // Passed to the source unchanged (the key state is not touched).
    std::int64_t Seek(std::int64_t offset, rtl::TSeekOrigin origin) override;

    bool Ready() const { return FReady; }

private:
    std::uint32_t FCheckValue;
    TAbZipDecryptEngine FEngine;
    std::string FPassword;
    bool FReady = false;
    rtl::TStream* FSource;
};
