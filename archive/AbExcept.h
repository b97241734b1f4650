// The archive subsystem's error family. Each kind of failure has its own class and a fixed
// code; its message is the table text for that code (AbConst).
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <variant>

#include "rtl/Exceptions.h"

// Fills the "%d", "%x" and "%s" places of a table text, in order, with the arguments.
using AbFormatArg = std::variant<std::int64_t, std::string>;
std::string AbFormat(const std::string& text, std::initializer_list<AbFormatArg> args);

class EAbException : public rtl::Exception {
public:
    // A literal message; the code stays 0.
    explicit EAbException(std::string message) : rtl::Exception(std::move(message)) {}
    EAbException(std::int32_t code, std::string message)
        : rtl::Exception(std::move(message)), ErrorCode(code) {}
    std::int32_t ErrorCode = 0;

protected:
    // The table text of the code.
    struct FromTable {};
    EAbException(FromTable, std::int32_t code);
};

// Family roots.
class EAbZipException : public EAbException {
public:
    using EAbException::EAbException;
};
class EAbCabException : public EAbException {
public:
    using EAbException::EAbException;
};
class EAbGzipException : public EAbException {
public:
    using EAbException::EAbException;
};

#define ABEXCEPT_LEAF(Name, Parent, Code)                                    \
    class Name : public Parent {                                             \
    public:                                                                  \
        Name() : Parent(FromTable{}, Code) {}                                \
    }

ABEXCEPT_LEAF(EAbZipVersion, EAbZipException, 1);
ABEXCEPT_LEAF(EAbZipInvalidMethod, EAbZipException, 2);
ABEXCEPT_LEAF(EAbZipNoExtraction, EAbZipException, 3);
ABEXCEPT_LEAF(EAbZipInvalidPassword, EAbZipException, 4);
ABEXCEPT_LEAF(EAbZipNoInsertion, EAbZipException, 5);
ABEXCEPT_LEAF(EAbZipInvalidFactor, EAbZipException, 6);
ABEXCEPT_LEAF(EAbDuplicateName, EAbException, 7);
ABEXCEPT_LEAF(EAbUserAbort, EAbException, 9);
ABEXCEPT_LEAF(EAbZipBadSpanStream, EAbZipException, 13);
ABEXCEPT_LEAF(EAbZipSpanOverwrite, EAbZipException, 15);
ABEXCEPT_LEAF(EAbZipStreamFull, EAbZipException, 18);
ABEXCEPT_LEAF(EAbNoSuchDirectory, EAbException, 19);
ABEXCEPT_LEAF(EAbZipBadCRC, EAbZipException, 23);
ABEXCEPT_LEAF(EAbFileNotFound, EAbException, 25);
ABEXCEPT_LEAF(EAbZipInvalidLFH, EAbZipException, 26);
ABEXCEPT_LEAF(EAbNoArchive, EAbException, 27);
ABEXCEPT_LEAF(EAbZipInvalid, EAbZipException, 28);
ABEXCEPT_LEAF(EAbReadError, EAbZipException, 29);
ABEXCEPT_LEAF(EAbUnhandledType, EAbException, 35);
ABEXCEPT_LEAF(EAbSpanningNotSupported, EAbException, 36);
ABEXCEPT_LEAF(EAbBBSSeekOutsideBuffer, EAbZipException, 41);
ABEXCEPT_LEAF(EAbBBSInvalidOrigin, EAbZipException, 42);

#undef ABEXCEPT_LEAF

// "Invalid Stream"; the second form adds the inner error's message on a new line.
class EAbBadStream : public EAbException {
public:
    EAbBadStream();
    explicit EAbBadStream(std::exception_ptr inner);
    std::exception_ptr InnerException;
};

class EAbBBSReadTooManyBytes : public EAbZipException {
public:
    explicit EAbBBSReadTooManyBytes(std::int64_t count);
};
class EAbBBSWriteTooManyBytes : public EAbZipException {
public:
    explicit EAbBBSWriteTooManyBytes(std::int64_t count);
};
class EAbVMSInvalidOrigin : public EAbZipException {
public:
    explicit EAbVMSInvalidOrigin(std::int64_t origin);
};
class EAbVMSErrorOpenSwap : public EAbZipException {
public:
    explicit EAbVMSErrorOpenSwap(const std::string& swapName);
};
class EAbVMSSeekFail : public EAbZipException {
public:
    explicit EAbVMSSeekFail(const std::string& swapName);
};
class EAbVMSReadFail : public EAbZipException {
public:
    EAbVMSReadFail(std::int64_t count, const std::string& swapName);
};
class EAbVMSWriteFail : public EAbZipException {
public:
    EAbVMSWriteFail(std::int64_t count, const std::string& swapName);
};

// A literal text, code 0.
class EAbFileTooLarge : public EAbException {
public:
    EAbFileTooLarge() : EAbException("File size is too big for archive type") {}
};

// Raised by the progress check when a handler asks to stop; outside the family, so that
// the inflater can tell it from a failure and end its output there.
class EAbAbortProgress : public rtl::Exception {
public:
    EAbAbortProgress();
    using rtl::Exception::Exception;
};

// What an item-failure report carries about the error that ended the item.
enum TAbErrorClass : std::uint8_t {
    ecAbException = 0,   // an EAbException; the code is its error code
    ecInOutError = 1,    // a low-level file error; the code is the system's error number
    ecFilerError = 2,    // a stream read or write failure
    ecFileCreateError = 3,
    ecFileOpenError = 4,
    ecCabError = 5,      // never produced here
    ecOther = 6,
};

struct TAbErrorInfo {
    TAbErrorClass ErrorClass;
    std::int32_t ErrorCode;
};

TAbErrorInfo AbClassifyError(const std::exception& error);
// Classifies whatever is in flight; anything not derived from std::exception is "other".
TAbErrorInfo AbClassifyError(std::exception_ptr error);
