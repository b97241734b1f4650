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

// ---- Entry extraction ------------------------------------------------------------------------

class TAbZipArchive;
class TAbZipItem;

// Extracts the entry to the file fileName, whose folder exists. The entry is decoded into a
// temporary file beside the target, checked, stamped with its time and attributes, and then
// renamed over the target: a failure leaves an earlier file of that name whole, and a
// symbolic link at the target is replaced, never followed. A folder entry writes nothing;
// its attributes go to the folder it names, never to the base folder itself.
void AbExtractEntryToFile(TAbZipArchive* Sender, TAbZipItem* Item, const std::string& fileName);

// Writes the decoded entry to stream from its position; the stream stays the caller's.
// A CRC-32 mismatch goes to the archive's item-failure event when one is set (the data
// stays written), else raises EAbZipBadCRC.
void AbExtractEntryToStream(TAbZipArchive* Sender, TAbZipItem* Item, rtl::TStream* stream);

// Checks the local header against the central record and decodes the entry into a sink
// that keeps nothing. For an entry with a data descriptor (flag bit 3) the CRC-32 and the
// sizes of the local header are not compared: they follow the data.
void AbTestEntry(TAbZipArchive* Sender, TAbZipItem* Item);

// Whether AbExtractEntryToFile decodes into an unnamed file of the target's folder that is
// named once complete (on by default, where the file system has unnamed files) or into a
// named temporary file beside the target that is then renamed. Both leave no half-written
// target; the unnamed file is cheaper and never outlives the process.
void AbSetUnnamedTempFiles(bool on);

// Asks the need-password event for a password; an empty answer sets abort and keeps the
// archive's password. Without an event nothing changes.
void AbAskForPassword(TAbZipArchive* archive, bool& abort);
// Asks for a password when the archive has none (counting a try); EAbZipInvalidPassword
// when it still has none.
void AbEnsurePassword(TAbZipArchive* archive, int& tries, bool& abort);
