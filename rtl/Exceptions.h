// The run-time layer's error kinds: the base exception that carries a message and the
// platform errors that the rest of the system raises and classifies.
#pragma once

#include <exception>
#include <string>

namespace rtl {

// Root of every error the system raises. The message is what a user is shown.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }
    void SetMessage(std::string message) { FMessage = std::move(message); }

private:
    std::string FMessage;
};

// Stream errors. Read and write errors are filer errors, as on the original platform;
// the filer, open and create errors are siblings under the stream error.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EFilerError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EReadError : public EFilerError {
public:
    EReadError() : EFilerError("Stream read error") {}
    using EFilerError::EFilerError;
};
class EWriteError : public EFilerError {
public:
    EWriteError() : EFilerError("Stream write error") {}
    using EFilerError::EFilerError;
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// Low-level file operation failed; carries the operating-system error number.
class EInOutError : public Exception {
public:
    EInOutError(int errorCode, std::string message)
        : Exception(std::move(message)), ErrorCode(errorCode) {}
    explicit EInOutError(int errorCode);
    int ErrorCode;
};

// An operating-system call failed; carries its error code and the system's text for it.
class EOSError : public Exception {
public:
    explicit EOSError(int errorCode);
    EOSError(int errorCode, std::string message)
        : Exception(std::move(message)), ErrorCode(errorCode) {}
    int ErrorCode;
};

// A live assertion (a contract that only a programming error can break) failed.
class EAssertionFailed : public Exception {
public:
    using Exception::Exception;
};

// A text could not be converted (an unrelated platform error for classification).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Raises EAssertionFailed with the message when the condition is false. Kept on in
// release builds: the checks guard the decoders' contracts.
inline void Assert(bool condition, const char* message)
{
    if (!condition)
        throw EAssertionFailed(message);
}

// The system's text for an errno value.
std::string SysErrorMessage(int errorCode);

}  // namespace rtl
