// The archive model, independent of the container format: one entry (TAbArchiveItem), the
// entries in archive order with an index by name (TAbArchiveList), and an open archive
// (TAbArchive) with its status, options, events and the operations that load it and
// extract the entries that a file mask selects.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "archive/AbSpanSt.h"
#include "archive/AbUtils.h"
#include "rtl/Object.h"
#include "rtl/Streams.h"

class TAbArchive;
class TAbArchiveItem;

// What is to happen to an item on the next save.
enum TAbArchiveAction : std::uint8_t {
    aaNone = 1,
    aaAdd = 2,
    aaDelete = 3,
    aaFreshen = 4,
    aaMove = 5,
    aaReplace = 6,
};

enum TAbArchiveStatus : std::uint8_t { asInvalid = 0, asIdle = 1, asBusy = 2 };

enum TAbProcessType : std::uint8_t {
    ptAdd = 0,
    ptDelete = 1,
    ptExtract = 2,
    ptFreshen = 3,
    ptMove = 4,
    ptReplace = 5,
    ptFoundUnhandled = 6,
};

enum TAbExtractOption : std::uint8_t { eoCreateDirs = 0, eoRestorePath = 1 };

// A set of extract options, one bit per member.
class TAbExtractOptions {
public:
    constexpr TAbExtractOptions() = default;
    constexpr TAbExtractOptions(std::initializer_list<TAbExtractOption> options)
    {
        for (TAbExtractOption o : options)
            FBits = static_cast<std::uint8_t>(FBits | (1u << o));
    }
    constexpr bool Contains(TAbExtractOption o) const { return (FBits >> o) & 1u; }
    constexpr void Include(TAbExtractOption o) { FBits = static_cast<std::uint8_t>(FBits | (1u << o)); }
    constexpr void Exclude(TAbExtractOption o) { FBits = static_cast<std::uint8_t>(FBits & ~(1u << o)); }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr std::uint8_t Bits() const { return FBits; }
    friend constexpr bool operator==(TAbExtractOptions a, TAbExtractOptions b) { return a.FBits == b.FBits; }

private:
    std::uint8_t FBits = 0;
};

// Store options (used only when names are added).
inline constexpr std::uint8_t soStripDrive = 1;
inline constexpr std::uint8_t soStripPath = 2;
inline constexpr std::uint8_t soRemoveDots = 4;
inline constexpr std::uint8_t soRecurse = 8;
inline constexpr std::uint8_t soFreshen = 16;
inline constexpr std::uint8_t soReplace = 32;

using TAbArchiveEvent = std::function<void(rtl::TObject* Sender)>;
using TAbArchiveConfirmEvent = std::function<void(rtl::TObject* Sender, bool& Confirm)>;
using TAbArchiveProgressEvent = std::function<void(rtl::TObject* Sender, std::uint8_t Progress, bool& Abort)>;
using TAbArchiveItemProgressEvent =
    std::function<void(rtl::TObject* Sender, TAbArchiveItem* Item, std::uint8_t Progress, bool& Abort)>;
using TAbArchiveItemConfirmEvent =
    std::function<void(rtl::TObject* Sender, TAbArchiveItem* Item, TAbProcessType ProcessType, bool& Confirm)>;
using TAbArchiveItemFailureEvent =
    std::function<void(rtl::TObject* Sender, TAbArchiveItem* Item, TAbProcessType ProcessType,
                       TAbErrorClass ErrorClass, std::int32_t ErrorCode)>;
using TAbConfirmOverwriteEvent = std::function<void(std::string& Name, bool& Confirm)>;
// TAbRequestImageEvent comes with the span stream (AbSpanSt.h).

// ---- One entry ----------------------------------------------------------------------------

class TAbArchiveItem : public rtl::TObject {
public:
    TAbArchiveItem() = default;

    // Each reads or writes the item's own field here; a format's item may keep them in its
    // own record instead.
    virtual std::int64_t PackedSize() const { return FPackedSize; }
    virtual std::uint32_t CRC32() const { return FCRC32; }
    virtual std::uint32_t Attributes() const { return FAttributes; }
    virtual std::string StoredName() const { return FStoredName; }
    virtual bool Encrypted() const { return FEncrypted; }
    virtual std::uint16_t DosDate() const { return FDosDate; }
    virtual std::uint16_t DosTime() const { return FDosTime; }
    virtual std::int64_t UnpackedSize() const { return FUnpackedSize; }
    virtual void SetPackedSize(std::int64_t value) { FPackedSize = value; }
    virtual void SetCRC32(std::uint32_t value) { FCRC32 = value; }
    virtual void SetAttributes(std::uint32_t value) { FAttributes = value; }
    virtual void SetStoredName(const std::string& value) { FStoredName = value; }
    virtual void SetEncrypted(bool value) { FEncrypted = value; }
    virtual void SetDosDate(std::uint16_t value) { FDosDate = value; }
    virtual void SetDosTime(std::uint16_t value) { FDosTime = value; }
    // EAbFileTooLarge for a size that does not fit in 32 bits.
    virtual void SetUnpackedSize(std::int64_t value);

    // The packed MS-DOS stamp: date in the high 16 bits, time in the low 16 bits.
    std::uint32_t DosStamp() const { return (static_cast<std::uint32_t>(DosDate()) << 16) | DosTime(); }

    bool IsDirectory() const { return FIsDirectory; }
    void SetIsDirectory(bool value) { FIsDirectory = value; }
    // The name as a file on disk: the stored name with "/" as the only separator.
    const std::string& DiskFileName() const { return FDiskFileName; }
    void SetDiskFileName(std::string value) { FDiskFileName = std::move(value); }
    TAbArchiveAction Action() const { return FAction; }
    void SetAction(TAbArchiveAction value) { FAction = value; }
    bool Tagged() const { return FTagged; }
    void SetTagged(bool value) { FTagged = value; }

    // Case-blind for ASCII letters; a folder in the mask must match the item's folder. The
    // mask's drive, if any, is ignored; "/" and "\" are the same.
    bool MatchesMask(const std::string& mask) const;
    // Masks separated by ";", blanks around each ignored; an empty text matches nothing.
    bool MatchesMaskList(const std::string& masks) const;

private:
    friend class TAbArchiveList;
    TAbArchiveItem* FNextItem = nullptr;  // the next item in the same bucket of the name index

    TAbArchiveAction FAction = aaNone;
    std::int64_t FPackedSize = 0;
    std::uint32_t FCRC32 = 0;
    std::string FDiskFileName;
    std::uint32_t FAttributes = 0;
    std::string FStoredName;
    bool FIsDirectory = false;
    bool FEncrypted = false;
    std::uint16_t FDosTime = 0;
    std::uint16_t FDosDate = 0;
    bool FTagged = false;
    std::int64_t FUnpackedSize = 0;
};

// ---- The entries in archive order ----------------------------------------------------------

class TAbArchiveList {
public:
    static constexpr int BucketCount = 1021;

    explicit TAbArchiveList(bool ownsItems);
    ~TAbArchiveList();
    TAbArchiveList(const TAbArchiveList&) = delete;
    TAbArchiveList& operator=(const TAbArchiveList&) = delete;

    // Takes the item (when owning, it is indexed and freed with the list); returns its index.
    int Append(TAbArchiveItem* item);
    void RemoveAll();
    void Remove(int index);
    // The index of the first item with that stored name (ASCII letters without case), or -1.
    int IndexOfName(const std::string& name) const;
    // Some item of that name whose pending action is not delete.
    bool HasActiveName(const std::string& name) const;
    TAbArchiveItem* At(int index) const { return FItems.at(static_cast<std::size_t>(index)); }
    int Count() const { return static_cast<int>(FItems.size()); }
    bool OwnsItems() const { return FOwnsItems; }

    // The bucket of a name: the PJW hash of its upper-case form, modulo 1021.
    static int BucketOf(const std::string& name);

private:
    std::vector<TAbArchiveItem*> FItems;
    bool FOwnsItems;
    std::array<TAbArchiveItem*, BucketCount> FHashTable{};
};

// ---- An open archive ----------------------------------------------------------------------

class TAbArchive : public rtl::TObject {
public:
    // CreateForStream: the stream stays the caller's.
    TAbArchive(rtl::TStream* stream, const std::string& archiveName);
    // CreateForFile: opens a file stream on the name with the mode and owns it.
    TAbArchive(const std::string& fileName, std::uint16_t mode);
    ~TAbArchive() override;

    // A format answers true when it can be read by this engine; nothing depends on it.
    virtual bool Capability() const { return false; }

    // Extraction of one entry, supplied by the format.
    virtual void ExtractIntoFile(int index, const std::string& outputName) = 0;
    virtual void ExtractIntoStream(int index, rtl::TStream* stream) = 0;
    // Reads the directory into the item list.
    virtual void ReadDirectory() = 0;
    // Writes the archive; this engine only ever writes archives without entries, which
    // writes nothing.
    virtual void WriteArchive() = 0;
    // Decodes one entry and checks it without keeping the data.
    virtual void VerifyEntry(int index) = 0;

    virtual void ReportItemFailure(TAbArchiveItem* item, TAbProcessType processType, TAbErrorClass errorClass,
                                   std::int32_t errorCode);
    virtual void ReportSaveProgress(std::uint8_t progress, bool& abort);
    virtual void ReportArchiveProgress(std::uint8_t progress, bool& abort);
    virtual void ReportItemProgress(TAbArchiveItem* item, std::uint8_t progress, bool& abort);
    virtual void AskOverwrite(std::string& name, bool& confirm);
    virtual void AskProcessItem(TAbArchiveItem* item, TAbProcessType processType, bool& confirm);
    virtual void AskSave(bool& confirm);
    virtual void NotifyLoaded();
    // Reports the progress of the current item.
    virtual void ReportProgress(std::uint8_t progress, bool& abort);
    virtual void NotifySaved();
    virtual std::int64_t GetVolumeLimit() const { return FSpanningThreshold; }
    virtual void SetVolumeLimit(std::int64_t value) { FSpanningThreshold = value; }

    // Reads the directory under the busy lock; the load event follows also after a failure.
    virtual void LoadEntries();
    // Saves a changed archive (or one without entries) after asking.
    virtual void SaveChanges();
    // ReportProgress; raises EAbAbortProgress when the handler asks to stop. The decoders
    // use it as their progress callback.
    virtual void CheckItemProgress(int progress);
    // Called by a span stream that needs another volume; a format without spanning raises
    // EAbSpanningNotSupported.
    virtual void SupplyVolume(rtl::TObject* sender, int imageNumber, bool& abort, std::string& imageName);

    void ExtractMatching(const std::string& mask) { ExtractMatchingExcept(mask, std::string()); }
    // Extracts every entry that matches mask and not exclusion, in archive order; folders
    // only with eoCreateDirs. A failure of one entry is reported through
    // OnProcessItemFailure and the loop goes on; an abort from the archive progress raises
    // EAbUserAbort.
    void ExtractMatchingExcept(const std::string& mask, const std::string& exclusion);
    // Extracts one entry to newName, or to the name formed from the base directory and the
    // stored name when newName is empty. Stored names that would leave the base folder are
    // refused as a failure of the entry.
    void ExtractEntry(int index, const std::string& newName);
    // Forms the output name, creating its folder with eoCreateDirs (EAbNoSuchDirectory
    // without), and asks before an existing file is replaced. False when refused.
    bool MakeOutputName(TAbArchiveItem* item, const std::string& newName, std::string& outputName);
    // The output name that MakeOutputName forms for the item, without touching the disk.
    std::string FormOutputName(TAbArchiveItem* item) const;
    // Why an entry's stored name may not be extracted below the base folder (an absolute
    // name, a ".." part, a name that reduces to "." or nothing, a NUL byte), or an empty
    // text when it may.
    std::string CheckStoredName(TAbArchiveItem* item) const;

    // One trailing "/" is dropped (not from "/" itself); a path that is not empty and not an
    // existing folder raises EAbNoSuchDirectory and changes nothing.
    void SetBaseFolder(const std::string& path);
    const std::string& BaseDirectory() const { return FBaseDirectory; }

    void SetLogFileName(const std::string& name) { FLogFile = name; }
    const std::string& LogFileName() const { return FLogFile; }
    // Closes an open log; when switched on with a name set, creates the log anew and writes
    // its first line ("Error creating Log File" when that fails).
    void SetLogEnabled(bool on);
    bool LogEnabled() const { return FLogging; }

    void RequireOpen() const;
    void EnterBusy();
    void LeaveBusy();

    // A folder's attributes may remove the write permission the rest of the extraction needs:
    // while entries are extracted by mask they are kept here and applied at the end.
    void ApplyFolderAttributes(const std::string& folder, std::uint32_t attributes);

    TAbArchiveStatus Status() const { return FStatus; }
    void SetStatus(TAbArchiveStatus value) { FStatus = value; }
    rtl::TStream* Stream() const { return FStream; }
    const std::string& ArchiveName() const { return FArchiveName; }
    TAbArchiveList& ItemList() { return FItemList; }
    const TAbArchiveList& ItemList() const { return FItemList; }
    int Count() const { return FItemList.Count(); }
    TAbArchiveItem* ItemAt(int index) const { return FItemList.At(index); }
    TAbArchiveItem* CurrentItem() const { return FCurrentItem; }
    bool IsDirty() const { return FIsDirty; }
    bool Spanned() const { return FSpanned; }
    std::uint16_t Mode() const { return FMode; }

    bool AutoSave = false;
    bool DOSMode = false;
    TAbExtractOptions ExtractOptions;
    std::uint8_t StoreOptions = 0;
    std::string TempDirectory;
    rtl::TStream* InStream = nullptr;

    // The message of the failure being reported through OnProcessItemFailure: the event
    // carries only a class and a code, and a user needs to read why.
    std::string FailureMessage;

    TAbArchiveItemFailureEvent OnProcessItemFailure;
    TAbArchiveProgressEvent OnArchiveProgress;
    TAbArchiveProgressEvent OnArchiveSaveProgress;
    TAbArchiveItemProgressEvent OnArchiveItemProgress;
    TAbArchiveItemConfirmEvent OnConfirmProcessItem;
    TAbConfirmOverwriteEvent OnConfirmOverwrite;
    TAbArchiveConfirmEvent OnConfirmSave;
    TAbArchiveEvent OnLoad;
    // Bound at construction to the archive's own ReportProgress.
    TAbProgressEvent OnProgress;
    TAbRequestImageEvent OnRequestImage;
    TAbArchiveEvent OnSave;

protected:
    struct OwnedStream {};
    // For formats that open their own kind of stream for a file; the archive owns it.
    TAbArchive(OwnedStream, rtl::TStream* stream, const std::string& archiveName, std::uint16_t mode);

    void WriteLogLine(const std::string& subject, const std::string& verb);
    // Refuses a write below the base folder that an existing symbolic link would carry
    // elsewhere: every existing folder between the base folder and folder must be a real
    // folder, or a link that resolves inside the base folder.
    void CheckFolderChain(TAbArchiveItem* item, const std::string& folder);

    rtl::TStream* FStream = nullptr;
    TAbArchiveStatus FStatus = asIdle;
    std::string FArchiveName;
    std::string FBaseDirectory;
    TAbArchiveItem* FCurrentItem = nullptr;
    bool FIsDirty = false;
    std::int64_t FSpanningThreshold = 0;
    TAbArchiveList FItemList{true};
    std::string FLogFile;
    bool FLogging = false;
    std::unique_ptr<rtl::TStream> FLogStream;
    std::uint16_t FMode = 0;
    bool FOwnsStream = false;
    TAbPadLock FPadLock;
    bool FSpanned = false;

private:
    void CommonSetup();
    void ApplyPendingFolderAttributes();
    void ForgetFolders();

    // While entries are extracted by mask, consecutive entries mostly share a folder: what
    // was found for the previous one needs no second look. Forgotten between extractions.
    std::string FVerifiedFolder;  // the last folder CheckFolderChain passed
    std::string FKnownFolder;     // the last output folder found or made
    bool FDeferFolderAttributes = false;
    std::vector<std::pair<std::string, std::uint32_t>> FPendingFolderAttributes;
};
