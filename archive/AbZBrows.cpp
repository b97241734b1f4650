/*
 * Opens ZIP archives for browsing by file name and keeps the password and the disk-request
 * handlers on the browser. Each setter stores its value in the browser's own field and copies it
 * onto the open archive when that archive is a ZIP archive. PrepareArchive copies all three again
 * after each open, so a value set before any archive existed still reaches it. SetFileName checks
 * the file, saves and closes the old archive, checks the kind by extension and then by content,
 * opens the file read-only, prepares it, and only then loads the entries.
 */
#include "archive/AbZBrows.h"

#include "rtl/Files.h"

namespace {

// The archive kind a file's extension announces.
TAbArchiveType KindOfExtension(const std::string& name)
{
    // The extension is upper-cased before comparing, so ".zip" and ".Jar" match as well.
    const std::string ext = rtl::UpperCase(rtl::ExtractFileExt(name));
    if (ext == ".ZIP" || ext == ".JAR")
        return atZip;
    if (ext == ".TAR")
        return atTar;
    if (ext == ".GZ")
        return atGzip;
    if (ext == ".TGZ")
        return atGzippedTar;
    if (ext == ".CAB")
        return atCab;
    return atUnknown;
}

}  // namespace

TAbCustomZipBrowser::TAbCustomZipBrowser(rtl::TComponent* owner) : TAbBaseBrowser(owner) {}

TAbZipArchive* TAbCustomZipBrowser::ZipArchive() const
{
    // The result is null both when no archive is open and when the open archive is of another
    // kind, so the setters then only store their value.
    return dynamic_cast<TAbZipArchive*>(FArchive.get());
}

void TAbCustomZipBrowser::SetPassword(const std::string& password)
{
    FPassword = password;
    if (TAbZipArchive* zip = ZipArchive())
        zip->Password = password;
}

void TAbCustomZipBrowser::SetOnRequestLastDisk(TAbRequestDiskEvent handler)
{
    FOnRequestLastDisk = std::move(handler);
    if (TAbZipArchive* zip = ZipArchive())
        zip->OnRequestLastDisk = FOnRequestLastDisk;
}

void TAbCustomZipBrowser::SetOnRequestNthDisk(TAbRequestNthDiskEvent handler)
{
    FOnRequestNthDisk = std::move(handler);
    if (TAbZipArchive* zip = ZipArchive())
        zip->OnRequestNthDisk = FOnRequestNthDisk;
}

void TAbCustomZipBrowser::PrepareArchive()
{
    // This runs after the base preparation, so the ZIP-specific values are set last and are not
    // overwritten by it.
    TAbBaseBrowser::PrepareArchive();
    if (TAbZipArchive* zip = ZipArchive()) {
        zip->Password = FPassword;
        zip->OnRequestLastDisk = FOnRequestLastDisk;
        zip->OnRequestNthDisk = FOnRequestNthDisk;
    }
}

void TAbCustomZipBrowser::SetFileName(const std::string& name)
{
    if (!name.empty()) {
        if (!rtl::FileExists(name))
            throw EAbFileNotFound();
        if (AbQueryFileSize(name) <= 0)
            throw EAbBadStream();
    }

    FFileName = name;
    if (FArchive) {
        // A failing save is ignored, so switching to a new name always closes the old archive.
        try {
            FArchive->SaveChanges();
        } catch (...) {
            // Closing never fails for want of a save.
        }
        FArchive.reset();
    }

    if (!name.empty() && rtl::FileExists(name)) {
        int kind = KindOfExtension(name);
        // Only a .ZIP or .JAR extension leads to a look at the content; other known extensions
        // such as .TAR keep their kind and are refused just below.
        if (kind != atUnknown && AbQueryFileSize(name) > 0 && kind == atZip) {
            rtl::TFileStream probe(name, rtl::fmOpenRead | rtl::fmShareDenyNone);
            kind = ZipKindOf(probe);
        }
        if (kind != atZip && kind != atSpannedZip)
            throw EAbUnhandledType();
        FArchive = std::make_unique<TAbZipArchive>(name, rtl::fmOpenRead | rtl::fmShareDenyNone);
        // The password and disk handlers must be in place before LoadEntries, because reading a
        // spanned directory can ask for volumes and read encrypted data.
        PrepareArchive();
        FArchive->LoadEntries();
        // The type is recorded only after the entries have loaded, so a failed load leaves it
        // unchanged.
        FArchiveType = static_cast<TAbArchiveType>(kind);
    }
    NotifyChanged();
}
