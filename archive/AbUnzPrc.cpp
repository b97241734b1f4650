// The procedures that turn one entry of an open ZIP archive into output: to a file, to a
// stream, or into nothing (a test). Spanning, decryption, decompression and the CRC-32 check
// are layers on the archive stream, in that order.
#include "archive/AbUnzPrc.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/AbBitBkt.h"
#include "archive/AbConst.h"
#include "archive/AbDfCryS.h"
#include "archive/AbDfDec.h"
#include "archive/AbExcept.h"
#include "archive/AbTempFileStream.h"
#include "archive/AbZipTyp.h"
#include "rtl/Files.h"

namespace {

// An abort asked for through item progress while inflating. The entry ends as a user abort
// like on the other paths, but the archive stays usable, as an inflated entry always left it.
class EAbInflateAbort : public EAbUserAbort {};

// Stored data moves in blocks of this size; progress is still counted in 1 KiB steps, the
// block size the reports have always been made at. No larger than a test sink takes at once.
constexpr std::size_t kCopyBlock = 32 * 1024;
constexpr std::size_t kProgressStep = 1024;

// The permissions a new file gets before the entry's attributes are applied, as if it had
// been created by open(2): the temporary file starts out readable by its owner only.
mode_t DefaultFileMode()
{
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// The value the decryption header is checked against: with a data descriptor the CRC-32 is
// not known before the data, so the writer used the time instead.
std::uint32_t CheckValueOf(const TAbZipLocalFileHeader& header, const TAbZipItem& item)
{
    if (header.GeneralPurposeBitFlag & Ab_FlagDataDescriptor)
        return static_cast<std::uint32_t>(header.LastModFileTime) << 16;
    return item.CRC32();
}

// done × 100 ÷ whole, to the nearest integer, halves to the even neighbour.
int RoundedPercent(std::int64_t done, std::int64_t whole)
{
    if (whole <= 0)
        return 100;
    const std::int64_t scaled = done * 100;
    std::int64_t q = scaled / whole;
    const std::int64_t twice = 2 * (scaled % whole);
    if (twice > whole || (twice == whole && (q & 1)))
        ++q;
    return static_cast<int>(q);
}

void ReportStoredProgress(TAbZipArchive* archive, int percent, bool& abort)
{
    if (archive->OnProgress)
        archive->OnProgress(static_cast<std::uint8_t>(percent), abort);
}

// Opens a decrypting stream over the archive stream whose header passed, with the password
// retries of stored entries: the first password and every one asked for after a failure.
std::unique_ptr<TAbDfDecryptStream> OpenDecryptStream(TAbZipArchive* archive, std::uint32_t checkValue)
{
    int tries = 0;
    bool abort = false;
    AbEnsurePassword(archive, tries, abort);
    if (abort)
        throw EAbUserAbort();
    auto stream = std::make_unique<TAbDfDecryptStream>(archive->Stream(), archive->Password, checkValue);
    while (!stream->CheckHeader() && tries < archive->PasswordRetries) {
        AbAskForPassword(archive, abort);
        if (abort)
            throw EAbUserAbort();
        stream = std::make_unique<TAbDfDecryptStream>(archive->Stream(), archive->Password, checkValue);
        ++tries;
    }
    if (!stream->Ready())
        throw EAbZipInvalidPassword();
    return stream;
}

std::uint32_t AbCopyStoredData(TAbZipArchive* archive, TAbZipItem* item, rtl::TStream* output,
                               std::uint32_t checkValue)
{
    const std::int64_t size = item->UnpackedSize();
    std::int64_t remaining = size;
    std::int64_t done = 0;
    std::uint32_t crc = 0xFFFFFFFF;
    int percent = 0;
    bool aborted = false;
    // One buffer for every entry: thousands of small entries need no allocation each.
    static thread_local std::vector<std::uint8_t> buffer(kCopyBlock);

    try {
        std::unique_ptr<TAbDfDecryptStream> decrypt;
        rtl::TStream* source = archive->Stream();
        if (item->Encrypted()) {
            decrypt = OpenDecryptStream(archive, checkValue);
            source = decrypt.get();
        }
        while (remaining > 0 && !aborted) {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(remaining, kCopyBlock));
            const std::size_t n = source->Read(buffer.data(), want);
            if (n == 0)
                break;  // the archive ends early: what exists is written, the CRC decides
            std::size_t taken = 0;
            while (taken < n && !aborted) {
                const std::size_t step = std::min(kProgressStep, n - taken);
                taken += step;
                done += static_cast<std::int64_t>(step);
                remaining -= static_cast<std::int64_t>(step);
                const int p = RoundedPercent(done, size);
                if (p != percent) {
                    bool abort = false;
                    ReportStoredProgress(archive, p, abort);
                    aborted = abort;
                }
                percent = p;
            }
            AbCrc32Update(crc, buffer.data(), taken);
            output->WriteBuffer(buffer.data(), taken);
        }
    } catch (const EAbUserAbort&) {
        aborted = true;
    }

    if (percent < 100) {
        bool abort = false;
        ReportStoredProgress(archive, 100, abort);
        aborted = aborted || abort;
    }
    if (aborted)
        throw EAbUserAbort();
    return ~crc;
}

std::uint32_t AbInflateEntryData(TAbZipArchive* archive, TAbZipItem* item, rtl::TStream* output,
                                 std::uint32_t checkValue)
{
    TAbDeflateHelper helper;
    std::uint32_t options = helper.Options();
    if (dynamic_cast<TAbBitBucketStream*>(output))
        options |= OptTestOnly;
    if (item->CompressionMethod() == cmEnhancedDeflated)
        options |= OptDeflate64;
    helper.SetOptions(options);
    helper.InputSize = item->PackedSize();
    bool aborted = false;
    helper.ProgressHandler = [archive, &aborted](int percent) {
        try {
            archive->CheckItemProgress(std::clamp(percent, 0, 100));
        } catch (const EAbAbortProgress&) {
            aborted = true;  // Inflate stops quietly; the entry must not pass for complete
            throw;
        }
    };

    std::uint32_t crc = 0;
    if (!item->Encrypted()) {
        crc = Inflate(archive->Stream(), output, &helper);
    } else {
        int tries = 0;
        bool abort = false;
        AbEnsurePassword(archive, tries, abort);
        if (abort)
            throw EAbUserAbort();
        helper.VerifyValue = checkValue;
        bool inflated = false;
        for (;;) {
            helper.DecryptPassword = archive->Password;
            try {
                crc = Inflate(archive->Stream(), output, &helper);
                inflated = true;
                break;
            } catch (const EAbInflatePasswordError&) {
                AbAskForPassword(archive, abort);
                if (abort)
                    throw EAbUserAbort();
                ++tries;
            }
            if (tries >= archive->PasswordRetries)
                break;
        }
        if (!inflated)
            throw EAbZipInvalidPassword();
    }
    if (aborted)
        throw EAbInflateAbort();
    return crc;
}

std::uint32_t AbExpandLegacyData(TAbZipArchive* archive, TAbZipItem* item, rtl::TStream* output,
                                 std::uint32_t checkValue)
{
    std::unique_ptr<TAbZDecoder> decoder;
    if (item->Encrypted()) {
        decoder = std::make_unique<TAbZDecoder>(archive->Password, true, checkValue, archive->Stream());
        decoder->OnNeedPassword = archive->OnNeedPassword;
        decoder->Password = archive->Password;
        decoder->Tries = archive->PasswordRetries;
    }
    TAbUnzipHelper helper(archive->Stream(), decoder.get(), output);
    helper.DictionarySize = item->DictionarySize();
    helper.SFTreeCount = item->ShannonFanoTreeCount();
    helper.CompressedSize = static_cast<std::uint32_t>(item->PackedSize());
    helper.UnpackedSize = static_cast<std::int32_t>(item->UnpackedSize());
    helper.CompressionMethod = item->CompressionMethod();
    helper.OnProgress = archive->OnProgress;
    return helper.Execute();
}

void CheckVersion(const TAbZipItem& item)
{
    if ((item.VersionNeededToExtract() & 0xFF) > 21)
        throw EAbZipVersion();
}

// Puts the archive stream on the volume that holds the entry.
void SelectVolume(TAbZipArchive* archive, TAbZipItem* item)
{
    if (!archive->Spanned() || item->DiskNumberStart() == archive->CurrentDisk())
        return;
    if (!dynamic_cast<TAbSpanStream*>(archive->Stream()))
        throw EAbZipBadSpanStream();
    archive->OpenReadVolume(item->DiskNumberStart());
}

void SeekToLocalHeader(TAbZipArchive* archive, TAbZipItem* item)
{
    if (archive->Stream()->Seek(item->RelativeOffset(), rtl::soBeginning) != item->RelativeOffset())
        throw EAbZipInvalid();
}

// Encryption kinds that no password can open here: they would only end in a password
// failure that says nothing about the real reason.
void RefuseUnreadableEncryption(const TAbZipLocalFileHeader& header, const TAbZipItem& item)
{
    if (header.CompressionMethod() == 99) {
        EAbZipInvalidMethod error;
        error.SetMessage(error.Message() + " (AES encryption, method 99)");
        throw error;
    }
    if (item.GeneralPurposeBitFlag() & Ab_FlagStrongEncryption) {
        EAbZipInvalidMethod error;
        error.SetMessage(error.Message() + " (strong encryption)");
        throw error;
    }
}

}  // namespace

void AbAskForPassword(TAbZipArchive* archive, bool& abort)
{
    abort = false;
    std::string candidate = archive->Password;
    if (!archive->OnNeedPassword)
        return;
    archive->OnNeedPassword(archive, candidate);
    if (candidate.empty())
        abort = true;
    else
        archive->Password = candidate;
}

void AbEnsurePassword(TAbZipArchive* archive, int& tries, bool& abort)
{
    abort = false;
    if (archive->Password.empty()) {
        AbAskForPassword(archive, abort);
        ++tries;
    }
    if (archive->Password.empty())
        throw EAbZipInvalidPassword();
}

void AbExtractEntryToStream(TAbZipArchive* Sender, TAbZipItem* Item, rtl::TStream* stream)
{
    TAbZipArchive* archive = Sender;
    if (!stream)
        throw EAbBadStream();
    CheckVersion(*Item);
    SelectVolume(archive, Item);

    TAbZipLocalFileHeader header;
    SeekToLocalHeader(archive, Item);
    header.ReadFrom(*archive->Stream());
    const std::uint32_t checkValue = CheckValueOf(header, *Item);
    RefuseUnreadableEncryption(header, *Item);

    std::uint32_t crc;
    switch (header.CompressionMethod()) {
    case cmStored: crc = AbCopyStoredData(archive, Item, stream, checkValue); break;
    case cmDeflated:
    case cmEnhancedDeflated: crc = AbInflateEntryData(archive, Item, stream, checkValue); break;
    default: crc = AbExpandLegacyData(archive, Item, stream, checkValue); break;
    }

    if (crc != Item->CRC32()) {
        if (!archive->OnProcessItemFailure)
            throw EAbZipBadCRC();
        archive->FailureMessage = AbMessageText(abcode::ZipBadCRC);
        archive->ReportItemFailure(Item, ptExtract, ecAbException, abcode::ZipBadCRC);
        archive->FailureMessage.clear();
    }
}

void AbExtractEntryToFile(TAbZipArchive* Sender, TAbZipItem* Item, const std::string& fileName)
{
    TAbZipArchive* archive = Sender;
    try {
        if (Item->IsDirectory()) {
            // Nothing to write. The attributes belong to the folder the entry names: never to
            // the base folder, which is the user's and which a name without a path leads to.
            std::string folder = fileName;
            while (folder.size() > 1 && folder.back() == '/')
                folder.pop_back();
            const std::string& base = archive->BaseDirectory();
            if (!folder.empty() && folder != base && folder != "." && rtl::DirectoryExists(folder))
                archive->ApplyFolderAttributes(folder, Item->Attributes());
            return;
        }

        // Decoded beside the target, so that a rename can put it in place: the target is
        // never half-written, and a failure leaves an earlier file of that name whole.
        std::string folder = rtl::ExtractFilePath(fileName);
        if (folder.empty())
            folder = "./";
        TAbTempFileStream temp(false, folder);
        struct RemoveOnFailure {
            std::string name;
            bool armed = true;
            ~RemoveOnFailure()
            {
                if (armed)
                    ::unlink(name.c_str());
            }
        } cleanup{temp.FileName()};

        AbExtractEntryToStream(archive, Item, &temp);
        ::fchmod(temp.Handle(), DefaultFileMode());
        // Replacing a file that already has its data on disk: make sure the new data is
        // there first. A new file risks nothing and needs no trip to the disk.
        temp.FlushWhenClosed = rtl::PathExists(fileName);
        temp.Close();
        AbStampFileTime(cleanup.name, Item->DosStamp());
        AbApplyFileAttributes(cleanup.name, Item->Attributes());
        // rename replaces a symbolic link at the target instead of following it.
        if (::rename(cleanup.name.c_str(), fileName.c_str()) != 0) {
            const int error = errno;
            throw EAbException(AbFormat("Error Moving File %s to %s", {cleanup.name, fileName}) + ": " +
                               rtl::SysErrorMessage(error));
        }
        cleanup.armed = false;
    } catch (const EAbUserAbort& abort) {
        if (!dynamic_cast<const EAbInflateAbort*>(&abort))
            archive->SetStatus(asInvalid);
        throw;
    }
}

void AbTestEntry(TAbZipArchive* Sender, TAbZipItem* Item)
{
    TAbZipArchive* archive = Sender;
    CheckVersion(*Item);
    SelectVolume(archive, Item);

    TAbBitBucketStream sink;
    TAbZipLocalFileHeader header;
    SeekToLocalHeader(archive, Item);
    header.ReadFrom(*archive->Stream());
    SeekToLocalHeader(archive, Item);

    // Writers keep different extra fields in the local and the central record (a time
    // with and without the access time, owner ids only locally): those are not compared.
    const bool descriptor = (Item->GeneralPurposeBitFlag() & Ab_FlagDataDescriptor) != 0;
    if (header.VersionNeededToExtract != Item->VersionNeededToExtract() ||
        header.GeneralPurposeBitFlag != Item->GeneralPurposeBitFlag() || header.LastModFileTime != Item->DosTime() ||
        header.LastModFileDate != Item->DosDate() ||
        (!descriptor && (header.CRC32 != Item->CRC32() || header.CompressedSize != Item->PackedSize() ||
                         header.UncompressedSize != Item->UnpackedSize())) ||
        header.FileName != Item->RawFileName())
        throw EAbZipInvalidLFH();

    AbExtractEntryToStream(archive, Item, &sink);
}
