/*
 * Builds the inflate and deflate error messages, the tuning setters of TAbDeflateHelper, and
 * TAbLogger, a buffered write-only log stream. A setter that changes a value clamps it through
 * TuningValue and marks the level letter '?'. The logger gathers bytes in a 4096-byte buffer and
 * writes them to its file when the buffer fills, on Flush, or at destruction. Its position is the
 * file position plus the buffered bytes.
 */
#include "archive/AbDfBase.h"

#include <cstring>
#include <algorithm>

EAbInflateError::EAbInflateError(const std::string& cause)
    : rtl::Exception("Archive inflate error, possibly a corrupted compressed stream. (Internal cause: " + cause +
                     ")"),
      FCause(cause)
{
}

EAbDeflateError::EAbDeflateError(const std::string& cause)
    : rtl::Exception("Archive deflate error. (Internal cause: " + cause + ")"), FCause(cause)
{
}

// ---- TAbDeflateHelper ----------------------------------------------------------------------

namespace {

// The tuning values have a floor of 4; -1 passes as "use the level's own value".
std::int32_t TuningValue(std::int32_t value)
{
    // For example, 2 and 0 become 4, while -1 and 7 pass unchanged.
    return (value < 4 && value != -1) ? 4 : value;
}

}  // namespace

// The results ConsumedSize and ProducedSize are left out, so a copy keeps its own.
void TAbDeflateHelper::Assign(const TAbDeflateHelper& source)
{
    if (&source == this)
        return;
    FAmpleLength = source.FAmpleLength;
    FChainLength = source.FChainLength;
    FMaxLazyLength = source.FMaxLazyLength;
    FOptions = source.FOptions;
    FLevelLetter = source.FLevelLetter;
    VerifyValue = source.VerifyValue;
    LogFileName = source.LogFileName;
    ProgressHandler = source.ProgressHandler;
    PartLimit = source.PartLimit;
    DecryptPassword = source.DecryptPassword;
    InputSize = source.InputSize;
    WindowSize = source.WindowSize;
}

void TAbDeflateHelper::SetAmpleLength(std::int32_t value)
{
    // The test uses the unclamped value: with FAmpleLength at 4, setting 2 still stores 4 and
    // marks the letter '?'.
    if (value == FAmpleLength)
        return;
    FAmpleLength = TuningValue(value);
    FLevelLetter = '?';
}

void TAbDeflateHelper::SetChainLength(std::int32_t value)
{
    if (value == FChainLength)
        return;
    FChainLength = TuningValue(value);
    FLevelLetter = '?';
}

void TAbDeflateHelper::SetMaxLazyLength(std::int32_t value)
{
    if (value == FMaxLazyLength)
        return;
    FMaxLazyLength = TuningValue(value);
    FLevelLetter = '?';
}

void TAbDeflateHelper::SetOptions(std::uint32_t value)
{
    if (value == FOptions)
        return;
    FOptions = value;
    FLevelLetter = '?';
}

// ---- TAbLogger ------------------------------------------------------------------------------

namespace {

constexpr std::size_t kLogBufferSize = 4096;

const char* CheckedName(const std::string& fileName)
{
    // The assertion runs in the member initializer, before the file stream is created.
    rtl::Assert(!fileName.empty(), "TAbLogger.Create: a filename must be provided for the logger");
    return fileName.c_str();
}

}  // namespace

TAbLogger::TAbLogger(const std::string& fileName)
    : FFile(CheckedName(fileName), rtl::fmCreate), FBuffer(kLogBufferSize)
{
}

TAbLogger::~TAbLogger()
{
    // A destructor cannot raise: owners that must see a failed write call Flush first.
    try {
        Flush();
    } catch (...) {
    }
}

void TAbLogger::Flush()
{
    if (FUsed == 0)
        return;
    const std::size_t used = FUsed;
    // FUsed is cleared before writing, so if WriteBuffer raises, the bytes are dropped and a later
    // Flush does not write them again.
    FUsed = 0;
    FFile.WriteBuffer(FBuffer.data(), used);
}

void TAbLogger::WriteLogLine(const std::string& text)
{
    WriteBuffer(text.data(), text.size());
    WriteBuffer("\r\n", 2);
}

std::size_t TAbLogger::Read(void*, std::size_t)
{
    rtl::Assert(false, "TAbLogger.Read: loggers are write-only, no reading allowed");
    return 0;
}

std::size_t TAbLogger::Write(const void* buffer, std::size_t count)
{
    const auto* p = static_cast<const char*>(buffer);
    std::size_t left = count;
    while (left > 0) {
        // The buffer is emptied only when full. With 4000 bytes used, a 200-byte write copies 96,
        // flushes 4096, then copies the remaining 104.
        if (FUsed == FBuffer.size())
            Flush();
        const std::size_t n = std::min(left, FBuffer.size() - FUsed);
        std::memcpy(FBuffer.data() + FUsed, p, n);
        FUsed += n;
        p += n;
        left -= n;
    }
    return count;
}

std::int64_t TAbLogger::Seek(std::int64_t offset, rtl::TSeekOrigin origin)
{
    rtl::Assert(offset == 0 && (origin == rtl::soCurrent || origin == rtl::soEnd),
                "TAbLogger.Seek: loggers are write-only, no seeking allowed");
    // Nothing moves. With 8192 bytes in the file and 10 buffered, the result is 8202.
    return FFile.Seek(0, rtl::soCurrent) + static_cast<std::int64_t>(FUsed);
}
