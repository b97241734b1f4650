// Options and results of one inflation (TAbDeflateHelper), the inflate and deflate error
// family, and the write-only log stream an inflation can write to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Object.h"
#include "rtl/Streams.h"

// ---- Option bits ---------------------------------------------------------------------------

// The low four bits are compressor settings; Inflate ignores them.
inline constexpr std::uint32_t OptDeflate64 = 0x10;     // the stream is Deflate64 (ZIP method 9)
inline constexpr std::uint32_t OptAdler32 = 0x20;       // keep Adler-32 instead of CRC-32
inline constexpr std::uint32_t OptTestOnly = 0x40000000;  // decode and checksum, write nothing
inline constexpr std::uint32_t OptDefaults = 0x0000000F;

// ---- Errors --------------------------------------------------------------------------------
// The decoders' own family: derived straight from the base exception, message only.

// Raised inside the decoder with the cause; Inflate turns it into EAbInflateError.
class EAbInternalInflateError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// What leaves Inflate for a corrupt stream. Cause() is the internal error's text.
class EAbInflateError : public rtl::Exception {
public:
    explicit EAbInflateError(const std::string& cause);
    const std::string& Cause() const { return FCause; }

private:
    std::string FCause;
};

// The output window reached the partial-output limit; never leaves Inflate.
class EAbPartSizedInflate : public rtl::Exception {
public:
    EAbPartSizedInflate() : rtl::Exception("") {}
};

// The encryption header did not match the password.
class EAbInflatePasswordError : public rtl::Exception {
public:
    EAbInflatePasswordError() : rtl::Exception("Inflate: stream is encrypted but passphrase is wrong") {}
};

// The compressor's twins.
class EAbInternalDeflateError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};
class EAbDeflateError : public rtl::Exception {
public:
    explicit EAbDeflateError(const std::string& cause);
    const std::string& Cause() const { return FCause; }

private:
    std::string FCause;
};

// ---- Options and results -----------------------------------------------------------------------

// A progress report: the percentage of the compressed input read so far. Because input is
// read ahead in blocks, the value can pass 100 near the end.
using TAbProgressHandler = std::function<void(int Percent)>;

class TAbDeflateHelper : public rtl::TObject {
public:
    TAbDeflateHelper() = default;

    // Copies every setting; the two results (ConsumedSize, ProducedSize) stay as they are.
    void Assign(const TAbDeflateHelper& source);

    // Compressor tuning. A setter does nothing when the value is unchanged; otherwise it
    // stores the value (a value below 4 becomes 4, except -1) and marks the level letter
    // '?' (a custom setting).
    std::int32_t AmpleLength() const { return FAmpleLength; }
    void SetAmpleLength(std::int32_t value);
    std::int32_t ChainLength() const { return FChainLength; }
    void SetChainLength(std::int32_t value);
    std::int32_t MaxLazyLength() const { return FMaxLazyLength; }
    void SetMaxLazyLength(std::int32_t value);

    // The option bits (Opt...). Setting a different value also marks the level letter '?'.
    std::uint32_t Options() const { return FOptions; }
    void SetOptions(std::uint32_t value);

    char LevelLetter() const { return FLevelLetter; }
    void SetLevelLetter(char value) { FLevelLetter = value; }

    // The value the encryption header is checked against (its top byte is compared).
    std::uint32_t VerifyValue = 0xFFFFFFFF;
    // When not empty, Inflate writes a short log to this file.
    std::string LogFileName;
    TAbProgressHandler ProgressHandler;
    // Stop quietly once about this many bytes are produced; 0 means no limit. Only the
    // low 32 bits count, and the output window caps it at its own size.
    std::int64_t PartLimit = 0;
    // When not empty, the source is encrypted with this password.
    std::string DecryptPassword;
    // Results of the last Inflate: compressed bytes consumed (the 12-byte encryption
    // header included) and bytes produced.
    std::int64_t ConsumedSize = 0;
    std::int64_t ProducedSize = 0;
    // The compressed size that progress percentages are computed against; -1 asks Inflate
    // to take the size of the source stream.
    std::int64_t InputSize = 0;
    // Compressor window size.
    std::int32_t WindowSize = 32768;

private:
    std::int32_t FAmpleLength = 8;
    std::int32_t FChainLength = 32;
    std::int32_t FMaxLazyLength = 16;
    std::uint32_t FOptions = OptDefaults;
    char FLevelLetter = 'n';
};

// ---- Log stream --------------------------------------------------------------------------

// A write-only stream over a file made anew, buffered in 4096-byte blocks, lines ended by
// CR LF. Reading and seeking (other than asking for the position) fail assertions.
class TAbLogger : public rtl::TStream {
public:
    explicit TAbLogger(const std::string& fileName);
    ~TAbLogger() override;

    void WriteLogLine(const std::string& text);

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    // Only Seek(0, soCurrent) and Seek(0, soEnd): the bytes written so far.
    std::int64_t Seek(std::int64_t offset, rtl::TSeekOrigin origin) override;
    std::int64_t Size() override { return Seek(0, rtl::soCurrent); }

    // Writes the buffered bytes to the file; the destructor does it too, but cannot report
    // a failure.
    void Flush();

private:
    rtl::TFileStream FFile;
    std::vector<char> FBuffer;
    std::size_t FUsed = 0;
};
