// The procedures that turn one entry of an open ZIP archive into output: to a file, to a
// stream, or into nothing (a test). Spanning, decryption, decompression and the CRC-32 check
// are layers on the archive stream, in that order.
#include "archive/AbUnzPrc.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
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

// The permissions a new file gets, as if it had been created by open(2): the temporary file
// starts out readable by its owner only.
mode_t DefaultFileMode()
{
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// The time and the permissions go on through the open file, before it appears under its
// name: it appears complete, and no path lookup can lead anywhere else.
void FinishFile(int handle, const TAbZipItem& item)
{
    ::fchmod(handle, static_cast<mode_t>(AbPermissionsFor(item.Attributes(), DefaultFileMode(), false)));
    std::time_t modified;
    if (AbDosStampToTime(item.DosStamp(), modified)) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {modified, 0}};
        ::futimens(handle, times);
    }
}

// Remembers why a write to the output file fell short (a full disk, a quota), so that the
// failure can say so rather than only that writing failed.
template <class TFile>
class TWriteReporting : public TFile {
public:
    using TFile::TFile;
    std::size_t Write(const void* buffer, std::size_t count) override
    {
        errno = 0;
        const std::size_t n = TFile::Write(buffer, count);
        if (n < count && WriteError)
            *WriteError = errno != 0 ? errno : ENOSPC;
        return n;
    }
    int* WriteError = nullptr;
};

[[noreturn]] void ThrowMoveError(const std::string& from, const std::string& to, int error)
{
    throw EAbException(AbFormat("Error Moving File %s to %s", {from, to}) + ": " + rtl::SysErrorMessage(error));
}

// Puts the complete temporary file in place of the target. A file that replaces an existing
// one goes to the disk first, so that a crash cannot leave an empty file where the earlier
// one stood; a new file risks nothing and needs no trip to the disk. Asking the rename not
// to replace tells the two apart without a separate look at the target.
void MoveIntoPlace(TAbTempFileStream& temp, const std::string& fileName)
{
    const std::string& tempName = temp.FileName();
    int result = ::renameat2(AT_FDCWD, tempName.c_str(), AT_FDCWD, fileName.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EEXIST || errno == EINVAL || errno == ENOSYS)) {
        // Something is there (or the file system cannot say so that way).
        if (errno == EEXIST || rtl::PathExists(fileName))
            AbFlushFileHandle(temp.Handle());
        // rename replaces a symbolic link at the target instead of following it.
        result = ::rename(tempName.c_str(), fileName.c_str());
    }
    if (result != 0)
        ThrowMoveError(tempName, fileName, errno);
}

// ---- Unnamed files ----
//
// An entry is decoded into a file of the target's folder that has no name (O_TMPFILE) and
// gets the target's name only once it is complete: no half-written target ever exists, and
// the file vanishes by itself on every way out, a crash included. Giving it its name is one
// directory operation, where a named temporary file and a rename are two; that is what
// makes thousands of small entries as cheap as writing them in place. File systems without
// unnamed files, or a system without /proc to name them through, take the named temporary
// file of TAbTempFileStream instead.

// Cleared once naming an unnamed file has failed for want of the means, not of the target.
bool gUnnamedFilesWork = true;
bool gUnnamedFilesWanted = true;

class TUnnamedFileStream : public TWriteReporting<rtl::TFileStream> {
public:
    TUnnamedFileStream(int handle, const std::string& folder) : TWriteReporting<rtl::TFileStream>(handle, folder) {}
};

int OpenUnnamedFile(const std::string& folder)
{
    if (!gUnnamedFilesWork || !gUnnamedFilesWanted)
        return -1;
    int handle;
    do
        handle = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    while (handle < 0 && errno == EINTR);
    return handle;
}

bool LinkUnnamed(int handle, const std::string& name, int& error)
{
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", handle);
    if (::linkat(AT_FDCWD, path, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    error = errno;
    return false;
}

// Gives the unnamed file the target's name. An existing target (a file, a link, anything)
// is replaced: the data goes to the disk first, the file gets a temporary name, and a rename
// puts it in place, which replaces a symbolic link instead of following it. False when the
// file cannot be named here at all.
bool PlaceUnnamed(int handle, const std::string& fileName, const std::string& folder)
{
    int error = 0;
    if (LinkUnnamed(handle, fileName, error))
        return true;
    if (error != EEXIST) {
        if (error == ENOENT || error == EPERM || error == EXDEV || error == EOPNOTSUPP || error == EACCES)
            return false;  // no /proc, or links refused: the named way
        ThrowMoveError(folder, fileName, error);
    }
    AbFlushFileHandle(handle);
    std::string tempName;
    for (int tries = 0;; ++tries) {
        tempName = AbMakeTempFileName(folder, false);
        if (LinkUnnamed(handle, tempName, error))
            break;
        if (error != EEXIST || tries >= 100)
            ThrowMoveError(folder, fileName, error);
    }
    if (::rename(tempName.c_str(), fileName.c_str()) != 0) {
        error = errno;
        ::unlink(tempName.c_str());
        ThrowMoveError(tempName, fileName, error);
    }
    return true;
}

// The named way: decodes the entry into a TAbTempFileStream beside the target (or copies
// what an unnamed file already holds) and renames it into place.
void ExtractThroughNamedFile(TAbZipArchive* archive, TAbZipItem* item, const std::string& fileName,
                             const std::string& folder, rtl::TStream* decoded, int& writeError)
{
    TWriteReporting<TAbTempFileStream> temp(false, folder);
    temp.WriteError = &writeError;
    struct RemoveOnFailure {
        std::string name;
        bool armed = true;
        ~RemoveOnFailure()
        {
            if (armed)
                ::unlink(name.c_str());
        }
    } cleanup{temp.FileName()};

    if (decoded) {
        decoded->SetPosition(0);
        temp.CopyFrom(*decoded, decoded->Size());
    } else {
        AbExtractEntryToStream(archive, item, &temp);
    }
    FinishFile(temp.Handle(), *item);
    MoveIntoPlace(temp, fileName);
    cleanup.armed = false;
    temp.FlushWhenClosed = false;  // flushed above where it protects something
    temp.Close();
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

void AbSetUnnamedTempFiles(bool on)
{
    gUnnamedFilesWanted = on;
}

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
    int writeError = 0;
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

        // Decoded beside the target and put in place once complete and checked: the target
        // is never half-written, and a failure leaves an earlier file of that name whole.
        std::string folder = rtl::ExtractFilePath(fileName);
        if (folder.empty())
            folder = "./";
        const int unnamed = OpenUnnamedFile(folder);
        if (unnamed < 0) {
            ExtractThroughNamedFile(archive, Item, fileName, folder, nullptr, writeError);
            return;
        }
        TUnnamedFileStream file(unnamed, folder);
        file.WriteError = &writeError;
        AbExtractEntryToStream(archive, Item, &file);
        FinishFile(file.Handle(), *Item);
        if (!PlaceUnnamed(file.Handle(), fileName, folder)) {
            gUnnamedFilesWork = false;
            ExtractThroughNamedFile(archive, Item, fileName, folder, &file, writeError);
        }
    } catch (const rtl::EWriteError&) {
        if (writeError == 0)
            throw;
        // Named after the target: the file written was only its temporary stand-in.
        throw rtl::EWriteError("Cannot write file \"" + fileName + "\". " + rtl::SysErrorMessage(writeError));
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
