// The decrypting form used by the legacy decoders, with its own password retries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "archive/AbDfCryS.h"
#include "rtl/Object.h"
#include "rtl/Streams.h"

// Asks for a password: the handler replaces NewPassword (an empty answer means give up
// where the caller says so).
using TAbNeedPasswordEvent = std::function<void(rtl::TObject* Sender, std::string& NewPassword)>;

class TAbZDecoder : public rtl::TObject {
public:
    TAbZDecoder(const std::string& password, bool oneCheckByte, std::uint32_t checkValue, rtl::TStream* source);

    // Tries the password (and each new one asked for after a failure) up to Tries times;
    // raises EAbZipInvalidPassword when none passed. On success the source stands just
    // after the 12-byte header and the keys are ready.
    bool CheckHeader();
    void DecryptBlock(void* buffer, std::size_t count);
    // Asks the need-password handler; without one raises EAbZipInvalidPassword.
    virtual void AskNewPassword(std::string& password);

    TAbNeedPasswordEvent OnNeedPassword;
    std::string Password;
    std::uint8_t Tries = 3;

private:
    TAbZipKeys FKeys;
    std::uint8_t FHeader[12] = {};
    std::uint32_t FCheckValue;
    bool FOneCheckByte;
    rtl::TStream* FSource;
};
