// Turning one ZIP entry into output: the legacy decoders (shrink, reduce, implode) and the
// procedures that extract an entry to a file or a stream, or test it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/AbUtils.h"
#include "archive/AbZipCry.h"
#include "rtl/Streams.h"

// ---- Legacy methods ----------------------------------------------------------------------

// Decodes one entry stored with method 1 (shrink), 2 to 5 (reduce, factors 1 to 4) or
// 6 (implode). The input stream stands at the entry's data; the caller sets the fields
// below, then calls Execute once.
class TAbUnzipHelper {
public:
    TAbUnzipHelper(rtl::TStream* inputStream, TAbZDecoder* decoder, rtl::TStream* outputStream);
    virtual ~TAbUnzipHelper();
    TAbUnzipHelper(const TAbUnzipHelper&) = delete;
    TAbUnzipHelper& operator=(const TAbUnzipHelper&) = delete;

    // Checks the decryption header first when there is a decoder, decodes, and returns
    // the CRC-32 of the bytes produced. EAbZipInvalidMethod for methods other than 1 to 6,
    // EAbReadError when the input ends before the compressed size, EAbUserAbort when the
    // progress handler asks to stop; what was decoded before a failure is written.
    std::uint32_t Execute();

    // Calls OnProgress when the percentage differs from the last one reported.
    virtual void ReportProgress(std::uint8_t percent, bool& abort);

    std::int32_t UnpackedSize = 0;
    std::uint32_t CompressedSize = 0;  // the input stream's size until set
    std::uint8_t CompressionMethod = 8;
    std::uint8_t DictionarySize = 0;   // implode: 1 for 4 KiB, 2 for 8 KiB
    std::uint8_t SFTreeCount = 0;      // implode: 3 with a literal tree, 2 without
    TAbProgressEvent OnProgress;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};
