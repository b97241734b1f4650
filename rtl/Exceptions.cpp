#include "rtl/Exceptions.h"

#include <cstring>

namespace rtl {

std::string SysErrorMessage(int errorCode)
{
    char buffer[256];
    // The GNU form may return a static text instead of filling the buffer.
    const char* text = strerror_r(errorCode, buffer, sizeof buffer);
    return text ? std::string(text) : std::string("Unknown error ") + std::to_string(errorCode);
}

EInOutError::EInOutError(int errorCode)
    : Exception(SysErrorMessage(errorCode)), ErrorCode(errorCode)
{
}

EOSError::EOSError(int errorCode)
    : Exception("System error " + std::to_string(errorCode) + ": " + SysErrorMessage(errorCode)),
      ErrorCode(errorCode)
{
}

}  // namespace rtl
