/*
 * Implements the archive model: mask matching for one entry, the entry list with a by-name hash
 * index that it keeps only when it owns its items, and the open archive's event relays, loading,
 * saving and extraction. Extraction runs ExtractMatchingExcept → ExtractEntry → CheckStoredName
 * and CheckFolderChain → MakeOutputName → the format's ExtractIntoFile. During a mask extraction,
 * FVerifiedFolder and FKnownFolder cache the last folder checked and the last folder found, and
 * folder attributes wait in FPendingFolderAttributes. ForgetFolders clears both caches at the
 * start and end of that loop and whenever the base folder changes. EnterBusy and LeaveBusy bracket
 * each load, each save and each entry extraction.
 */
#include "archive/AbArcTyp.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

#include "archive/AbConst.h"
#include "rtl/Files.h"

// ---- TAbArchiveItem ---------------------------------------------------------------------------

void TAbArchiveItem::SetUnpackedSize(std::int64_t value)
{
    // Sizes up to 4294967295 are accepted. A refused size throws before the field is touched, so
    // the old size stays.
    if (value > 0xFFFFFFFFll)
        throw EAbFileTooLarge();
    FUnpackedSize = value;
}

bool TAbArchiveItem::MatchesMask(const std::string& mask) const
{
    std::string drive, folder, fileName;
    // Only the drive is dropped. Folder and file name are joined again below to form the pattern.
    AbSplitPathParts(mask, drive, folder, fileName);
    std::string name = StoredName();
    AbToPathSeparators(name);
    // A folder entry stored as "sub/" is compared as "sub", so the mask "sub" selects it. A file
    // entry keeps any trailing slash.
    if (IsDirectory() && !name.empty() && name.back() == '/')
        name.pop_back();
    return AbNameMatchesMask(name, folder + fileName);
}

bool TAbArchiveItem::MatchesMaskList(const std::string& masks) const
{
    std::size_t start = 0;
    // An empty list runs no pass and so matches nothing. Because start may equal the size, a
    // trailing ";" yields one last empty part. Example: "*.txt; *.doc" gives "*.txt", then start 6
    // and the part " *.doc", which is trimmed to "*.doc".
    while (start <= masks.size() && !masks.empty()) {
        std::size_t end = masks.find(';', start);
        if (end == std::string::npos)
            end = masks.size();
        if (MatchesMask(rtl::Trim(masks.substr(start, end - start))))
            return true;
        start = end + 1;
    }
    return false;
}

// ---- TAbArchiveList ---------------------------------------------------------------------------

TAbArchiveList::TAbArchiveList(bool ownsItems) : FOwnsItems(ownsItems) {}

TAbArchiveList::~TAbArchiveList()
{
    RemoveAll();
}

// ASCII letters are upper-cased first, so names that differ only in case share a bucket, as the
// case-blind SameText lookups need. Example: "a" hashes to 65 and lands in bucket 65.
int TAbArchiveList::BucketOf(const std::string& name)
{
    std::uint32_t h = 0;
    for (const char ch : name) {
        auto b = static_cast<std::uint8_t>(ch);
        if (b >= 'a' && b <= 'z')
            b = static_cast<std::uint8_t>(b - 'a' + 'A');
        h = (h << 4) + b;
        // The top four bits are folded into the low byte and then cleared, which keeps h below
        // 2^28 for any length of name.
        const std::uint32_t g = h & 0xF0000000u;
        if (g != 0)
            h ^= g >> 24;
        h &= ~g;
    }
    return static_cast<int>(h % BucketCount);
}

// The bucket comes from the stored name at the time of the append. The new item becomes the head
// of its bucket's chain.
int TAbArchiveList::Append(TAbArchiveItem* item)
{
    if (FOwnsItems) {
        auto& head = FHashTable[static_cast<std::size_t>(BucketOf(item->StoredName()))];
        item->FNextItem = head;
        head = item;
    }
    FItems.push_back(item);
    return static_cast<int>(FItems.size()) - 1;
}

void TAbArchiveList::RemoveAll()
{
    // A non-owning list frees nothing, but its hash table is cleared all the same.
    if (FOwnsItems)
        for (TAbArchiveItem* item : FItems)
            delete item;
    FItems.clear();
    FHashTable.fill(nullptr);
}

void TAbArchiveList::Remove(int index)
{
    // At uses vector::at, so a bad index throws std::out_of_range before anything changes.
    TAbArchiveItem* item = At(index);
    if (FOwnsItems) {
        // Walking a pointer to the link unlinks a bucket head and a middle item in the same way.
        TAbArchiveItem** link = &FHashTable[static_cast<std::size_t>(BucketOf(item->StoredName()))];
        while (*link && *link != item)
            link = &(*link)->FNextItem;
        if (*link)
            *link = item->FNextItem;
        delete item;
    }
    FItems.erase(FItems.begin() + index);
}

int TAbArchiveList::IndexOfName(const std::string& name) const
{
    if (FOwnsItems) {
        // The bucket chain narrows the name comparison. std::find then turns the matching pointer
        // into its position in archive order.
        for (TAbArchiveItem* item = FHashTable[static_cast<std::size_t>(BucketOf(name))]; item;
             item = item->FNextItem) {
            if (rtl::SameText(item->StoredName(), name)) {
                const auto it = std::find(FItems.begin(), FItems.end(), item);
                return static_cast<int>(it - FItems.begin());
            }
        }
        return -1;
    }
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (rtl::SameText(FItems[i]->StoredName(), name))
            return static_cast<int>(i);
    return -1;
}

bool TAbArchiveList::HasActiveName(const std::string& name) const
{
    // The scan is linear whether or not the list owns its items, and it skips items marked
    // aaDelete.
    for (TAbArchiveItem* item : FItems)
        if (item->Action() != aaDelete && rtl::SameText(item->StoredName(), name))
            return true;
    return false;
}

// ---- TAbArchive -------------------------------------------------------------------------------

namespace {

// The log verb of a process kind.
std::string VerbOf(TAbProcessType processType)
{
    if (processType == ptFoundUnhandled)
        return AbMessageText(abcode::UnhandledEntity);
    // The message codes are taken as consecutive from LogVerbAdded in process-type order:
    // ptExtract (2) gives LogVerbAdded + 2.
    return AbMessageText(abcode::LogVerbAdded + processType);
}

// Shows a stored name in a message: NUL bytes would cut the text short.
std::string Printable(const std::string& name)
{
    std::string out;
    for (char c : name) {
        if (c == '\0')
            out += "\\0";
        else
            out += c;
    }
    return out;
}

bool IsWithin(const std::string& path, const std::string& folder)
{
    if (folder == "/")
        return true;
    // The prefix must end at a "/": "/base" contains "/base/x" but not "/basement".
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

std::string RealPath(const std::string& path)
{
    // With a null buffer, realpath allocates the result, and it is freed below. Any failure, such
    // as a missing path, gives an empty text, which callers read as "cannot tell".
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::string();
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// Something that is not a folder stands at the name (a file, a link of any kind).
bool NonFolderExists(const std::string& name)
{
    struct stat st {};
    // lstat does not follow links, so a dangling link also counts as something standing at the
    // name.
    return !name.empty() && ::lstat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int Depth(const std::string& path)
{
    // The depth is the count of slashes: "/a/b" gives 2.
    return static_cast<int>(std::count(path.begin(), path.end(), '/'));
}

}  // namespace

TAbArchive::TAbArchive(rtl::TStream* stream, const std::string& archiveName)
{
    CommonSetup();
    FArchiveName = archiveName;
    FStream = stream;
}

TAbArchive::TAbArchive(const std::string& fileName, std::uint16_t mode)
{
    // The stream is opened before any other setup. If the open throws, no archive is constructed.
    FStream = new rtl::TFileStream(fileName, mode);
    FOwnsStream = true;
    CommonSetup();
    FArchiveName = fileName;
    FMode = mode;
}

TAbArchive::TAbArchive(OwnedStream, rtl::TStream* stream, const std::string& archiveName, std::uint16_t mode)
{
    FStream = stream;
    FOwnsStream = true;
    CommonSetup();
    FArchiveName = archiveName;
    FMode = mode;
}

void TAbArchive::CommonSetup()
{
    FIsDirty = false;
    AutoSave = false;
    StoreOptions = 0;
    ExtractOptions = TAbExtractOptions();
    FStatus = asIdle;
    OnProgress = [this](std::uint8_t progress, bool& abort) { ReportProgress(progress, abort); };
    // The running program's folder; it always exists.
    const std::string programDir = rtl::ExtractFileDir(rtl::ProgramFileName());
    // The check runs first because SetBaseFolder throws for a folder that does not exist.
    if (AbFolderExists(programDir))
        SetBaseFolder(programDir);
}

TAbArchive::~TAbArchive()
{
    // Items are freed before the stream. The list's own destructor then finds nothing left to
    // free.
    FItemList.RemoveAll();
    if (FOwnsStream)
        delete FStream;
    FStream = nullptr;
    FLogStream.reset();
}

void TAbArchive::ReportItemFailure(TAbArchiveItem* item, TAbProcessType processType, TAbErrorClass errorClass,
                                   std::int32_t errorCode)
{
    if (OnProcessItemFailure)
        OnProcessItemFailure(this, item, processType, errorClass, errorCode);
}

void TAbArchive::ReportSaveProgress(std::uint8_t progress, bool& abort)
{
    // Each relay first sets the out flag to its default (abort false, confirm true), so a missing
    // handler, or one that leaves the flag alone, lets the work go on.
    abort = false;
    if (OnArchiveSaveProgress)
        OnArchiveSaveProgress(this, progress, abort);
}

void TAbArchive::ReportArchiveProgress(std::uint8_t progress, bool& abort)
{
    abort = false;
    if (OnArchiveProgress)
        OnArchiveProgress(this, progress, abort);
}

void TAbArchive::ReportItemProgress(TAbArchiveItem* item, std::uint8_t progress, bool& abort)
{
    abort = false;
    if (OnArchiveItemProgress)
        OnArchiveItemProgress(this, item, progress, abort);
}

void TAbArchive::AskOverwrite(std::string& name, bool& confirm)
{
    confirm = true;
    if (OnConfirmOverwrite)
        OnConfirmOverwrite(name, confirm);
}

void TAbArchive::AskProcessItem(TAbArchiveItem* item, TAbProcessType processType, bool& confirm)
{
    confirm = true;
    if (OnConfirmProcessItem)
        OnConfirmProcessItem(this, item, processType, confirm);
    // Only confirmed items are logged.
    if (confirm && FLogging && FLogStream)
        WriteLogLine(item->StoredName(), VerbOf(processType));
}

void TAbArchive::AskSave(bool& confirm)
{
    confirm = true;
    if (OnConfirmSave)
        OnConfirmSave(this, confirm);
}

void TAbArchive::NotifyLoaded()
{
    if (OnLoad)
        OnLoad(this);
}

void TAbArchive::ReportProgress(std::uint8_t progress, bool& abort)
{
    abort = false;
    ReportItemProgress(FCurrentItem, progress, abort);
}

void TAbArchive::NotifySaved()
{
    if (OnSave)
        OnSave(this);
}

void TAbArchive::LoadEntries()
{
    EnterBusy();
    try {
        ReadDirectory();
        // The status returns to idle only on success. LeaveBusy turns only asBusy into idle, so a
        // status that ReadDirectory changes, for example to asInvalid, survives.
        FStatus = asIdle;
    } catch (...) {
        NotifyLoaded();
        LeaveBusy();
        throw;
    }
    NotifyLoaded();
    LeaveBusy();
}

void TAbArchive::SaveChanges()
{
    // An archive with no entries is written even when it is not dirty. If the user declines the
    // save, FIsDirty stays set.
    if (FStatus == asInvalid || (!FIsDirty && Count() > 0))
        return;
    EnterBusy();
    try {
        bool confirm = true;
        AskSave(confirm);
        if (confirm) {
            WriteArchive();
            FIsDirty = false;
            NotifySaved();
        }
    } catch (...) {
        LeaveBusy();
        throw;
    }
    LeaveBusy();
}

void TAbArchive::CheckItemProgress(int progress)
{
    bool abort = false;
    // The cast keeps the low byte only: 300 is reported as 44.
    ReportProgress(static_cast<std::uint8_t>(progress), abort);
    if (abort)
        throw EAbAbortProgress();
}

void TAbArchive::SupplyVolume(rtl::TObject*, int, bool&, std::string&)
{
    throw EAbSpanningNotSupported();
}

void TAbArchive::RequireOpen() const
{
    if (FStatus == asInvalid)
        throw EAbNoArchive();
}

void TAbArchive::EnterBusy()
{
    FPadLock.SetHeld(true);
    FStatus = asBusy;
}

void TAbArchive::LeaveBusy()
{
    // A status changed from asBusy while the lock was held, for example to asInvalid, is left as
    // it is.
    if (FStatus == asBusy)
        FStatus = asIdle;
    FPadLock.SetHeld(false);
}

void TAbArchive::ExtractMatchingExcept(const std::string& mask, const std::string& exclusion)
{
    RequireOpen();
    const int n = Count();
    if (n <= 0)
        return;
    // Folder attributes wait for the end of the loop, whichever way it ends.
    struct FolderAttributeGuard {
        TAbArchive& archive;
        bool wasDeferring;
        // A nested call keeps the outer deferral on, and only the outermost guard applies the
        // pending attributes. It still clears the caches, at its start only.
        explicit FolderAttributeGuard(TAbArchive& a) : archive(a), wasDeferring(a.FDeferFolderAttributes)
        {
            archive.FDeferFolderAttributes = true;
            archive.ForgetFolders();
        }
        ~FolderAttributeGuard()
        {
            archive.FDeferFolderAttributes = wasDeferring;
            if (!wasDeferring) {
                archive.ApplyPendingFolderAttributes();
                archive.ForgetFolders();
            }
        }
    } guard(*this);

    for (int i = 0; i < n; ++i) {
        TAbArchiveItem* item = ItemAt(i);
        // An empty exclusion matches nothing, so it excludes nothing.
        if (item->MatchesMaskList(mask) && !item->MatchesMaskList(exclusion) &&
            (ExtractOptions.Contains(eoCreateDirs) || !item->IsDirectory()))
            ExtractEntry(i, std::string());
        bool abort = false;
        // Count() is read again on each pass. An abort throws, and the guard still applies the
        // held folder attributes.
        ReportArchiveProgress(static_cast<std::uint8_t>(AbPercentOf(i + 1, Count())), abort);
        if (abort)
            throw EAbUserAbort();
    }
    bool abort = false;
    // The final report ignores any abort the handler asks for.
    ReportArchiveProgress(100, abort);
}

void TAbArchive::ExtractEntry(int index, const std::string& newName)
{
    RequireOpen();
    TAbArchiveItem* item = ItemAt(index);
    // An entry with a pending action first has the changes saved.
    if (item->Action() != aaNone)
        SaveChanges();

    EnterBusy();
    struct BusyGuard {
        TAbArchive& archive;
        ~BusyGuard() { archive.LeaveBusy(); }
    } busy{*this};

    // Call this only inside a catch block, since current_exception needs an exception being
    // handled. FailureMessage holds the text only while the handler runs.
    auto reportFailure = [&] {
        const std::exception_ptr error = std::current_exception();
        const TAbErrorInfo info = AbClassifyError(error);
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            FailureMessage = e.what();
        } catch (...) {
            FailureMessage = "Unknown error";
        }
        ReportItemFailure(item, ptExtract, info.ErrorClass, info.ErrorCode);
        FailureMessage.clear();
    };

    bool confirm = true;
    AskProcessItem(item, ptExtract, confirm);
    if (!confirm)
        return;

    // A name the caller supplies is used as given, without the stored-name and link checks.
    if (newName.empty()) {
        // A stored name never takes a write outside the base folder, whatever the options.
        try {
            const std::string reason = CheckStoredName(item);
            if (!reason.empty())
                throw EAbException("Entry \"" + Printable(item->StoredName()) + "\" refused: " + reason);
            // The folder chain is checked against the folder of the name that FormOutputName would
            // produce.
            CheckFolderChain(item, rtl::ExtractFileDir(FormOutputName(item)));
        } catch (...) {
            reportFailure();
            return;
        }
    }

    std::string outputName;
    // Exceptions from MakeOutputName, such as EAbNoSuchDirectory, are not caught here and leave
    // ExtractEntry.
    if (!MakeOutputName(item, newName, outputName))
        return;

    // This lets ReportProgress and CheckItemProgress name this item while the format decodes it.
    FCurrentItem = item;
    try {
        ExtractIntoFile(index, outputName);
    } catch (...) {
        reportFailure();
    }
}

std::string TAbArchive::FormOutputName(TAbArchiveItem* item) const
{
    std::string name = item->StoredName();
    AbToPathSeparators(name);
    // A folder entry marked only by its attributes names its folder like one stored as "sub/".
    if (item->IsDirectory() && !name.empty() && name.back() != '/')
        name += '/';
    // With base "/out" and stored name "docs/a.txt", the result is "/out/docs/a.txt" with
    // eoRestorePath and "/out/a.txt" without it.
    if (!ExtractOptions.Contains(eoRestorePath))
        name = AbFileNamePart(name);
    if (AbClassifyPath(name) != pkAbsolute)
        name = AbWithTrailingSlash(FBaseDirectory) + name;
    return name;
}

std::string TAbArchive::CheckStoredName(TAbArchiveItem* item) const
{
    std::string name = item->StoredName();
    // The NUL test comes before the separator conversion and the part split, which work on the
    // name as text.
    if (name.find('\0') != std::string::npos)
        return "its name holds a NUL byte";
    AbToPathSeparators(name);
    if (!name.empty() && name[0] == '/')
        return "its name is an absolute path";
    bool named = false;  // some part other than "." is left
    std::size_t start = 0;
    // The parts are split at "/": "a/../b" is refused at its "..", and "./" leaves only "." and ""
    // parts, so it reduces to ".".
    for (;;) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, end - start);
        if (part == "..")
            return "its name has a \"..\" part";
        if (!part.empty() && part != ".")
            named = true;
        if (end >= name.size())
            break;
        start = end + 1;
    }
    if (!named)
        return name.empty() ? "its name is empty" : "its name reduces to \".\"";
    // A folder entry may end in "/", but "docs/" stored as a file has an empty last part and is
    // refused.
    if (!item->IsDirectory()) {
        const std::string last = AbFileNamePart(name);
        if (last.empty() || last == ".")
            return "its name has no file name part";
    }
    return std::string();
}

void TAbArchive::CheckFolderChain(TAbArchiveItem* item, const std::string& folder)
{
    // An empty folder is never taken as a cache hit.
    if (folder == FVerifiedFolder && !folder.empty())
        return;
    const std::string base = AbWithTrailingSlash(FBaseDirectory);
    // Only folders strictly below the base folder are walked; the base folder itself is not
    // checked.
    if (folder.size() <= base.size() || folder.compare(0, base.size(), base) != 0)
        return;  // the target stands in the base folder itself
    std::string realBase;
    std::string path = FBaseDirectory;
    std::size_t start = base.size();
    while (start < folder.size()) {
        std::size_t end = folder.find('/', start);
        if (end == std::string::npos)
            end = folder.size();
        const std::string part = folder.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        path = AbWithTrailingSlash(path) + part;
        struct stat st {};
        // lstat shows a link as a link, not as its target.
        if (::lstat(path.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)))
            break;  // what follows is made afresh, or cannot be made at all
        if (S_ISDIR(st.st_mode))
            continue;
        // The base folder is resolved once, and only when a link is met. An empty base folder
        // stands for ".".
        if (realBase.empty())
            realBase = RealPath(FBaseDirectory.empty() ? "." : FBaseDirectory);
        const std::string target = RealPath(path);
        // A link that cannot be resolved counts as leading outside. Example: base "/out" with
        // "/out/sub" linked to "/etc" is refused.
        if (realBase.empty() || target.empty() || !IsWithin(target, realBase))
            throw EAbException("Entry \"" + Printable(item->StoredName()) + "\" refused: the folder \"" + path +
                               "\" is a symbolic link that leads outside the extraction folder");
    }
    // The result is cached only during a deferred, mask-driven extraction, where ForgetFolders
    // clears it afterwards.
    if (FDeferFolderAttributes)
        FVerifiedFolder = folder;
}

void TAbArchive::ForgetFolders()
{
    FVerifiedFolder.clear();
    FKnownFolder.clear();
}

bool TAbArchive::MakeOutputName(TAbArchiveItem* item, const std::string& newName, std::string& outputName)
{
    outputName = newName.empty() ? FormOutputName(item) : newName;

    // Entries come folder by folder: the one the previous entry found needs no new look.
    const std::string folder = rtl::ExtractFileDir(outputName);
    // The folder is looked up again only when it differs from the one the previous entry found or
    // made.
    if (!folder.empty() && folder != FKnownFolder && !AbFolderExists(folder)) {
        if (!ExtractOptions.Contains(eoCreateDirs))
            throw EAbNoSuchDirectory();
        AbMakeFolderPath(folder);
    }
    if (FDeferFolderAttributes)
        FKnownFolder = folder;

    bool confirm = true;
    // The handler may change outputName through the reference. A folder standing at the name is
    // never asked about.
    if (NonFolderExists(outputName))
        AskOverwrite(outputName, confirm);
    return confirm;
}

void TAbArchive::SetBaseFolder(const std::string& path)
{
    std::string folder = path;
    // "/out/" becomes "/out", while "/" stays "/".
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (!folder.empty() && !AbFolderExists(folder))
        throw EAbNoSuchDirectory();
    FBaseDirectory = folder;
    // The cached folders were checked against the old base folder, so they no longer apply.
    ForgetFolders();
}

void TAbArchive::SetLogEnabled(bool on)
{
    FLogging = on;
    // Any open log is closed first, so switching logging off, or on again, never keeps the old
    // stream.
    FLogStream.reset();
    if (!on || FLogFile.empty())
        return;
    try {
        FLogStream = std::make_unique<rtl::TFileStream>(FLogFile, rtl::fmCreate);
        WriteLogLine(FArchiveName, AbMessageText(abcode::LogVerbLogging));
    } catch (...) {
        FLogStream.reset();
        // Any failure while creating or first writing the log becomes this message. FLogging stays
        // on, with no stream open.
        throw EAbException(AbMessageText(abcode::LogCreateError));
    }
}

void TAbArchive::WriteLogLine(const std::string& subject, const std::string& verb)
{
    if (!FLogStream)
        return;
    char stamp[64] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%x %X", &local);
    // Subject, verb and the locale's date and time ("%x %X") are joined with no separator, and the
    // line ends in CRLF.
    const std::string line = subject + verb + stamp + "\r\n";
    FLogStream->WriteBuffer(line.data(), line.size());
}

void TAbArchive::ApplyFolderAttributes(const std::string& folder, std::uint32_t attributes)
{
    // While deferring, the attributes are held, in arrival order, for
    // ApplyPendingFolderAttributes.
    if (FDeferFolderAttributes)
        FPendingFolderAttributes.emplace_back(folder, attributes);
    else
        AbApplyFileAttributes(folder, attributes);
}

void TAbArchive::ApplyPendingFolderAttributes()
{
    // Inner folders first: an outer folder made unsearchable would hide them.
    std::stable_sort(FPendingFolderAttributes.begin(), FPendingFolderAttributes.end(),
                     [](const auto& a, const auto& b) { return Depth(a.first) > Depth(b.first); });
    // After the sort the deepest folders come first, and folders of equal depth keep their arrival
    // order: "/out/a/b" (depth 3) is handled before "/out/a" (depth 2).
    for (const auto& [folder, attributes] : FPendingFolderAttributes)
        AbApplyFileAttributes(folder, attributes);
    FPendingFolderAttributes.clear();
}
