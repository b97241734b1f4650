/*
 * Adds extraction to the zip browser. Each public call checks that an archive exists and passes
 * the work to it. PrepareArchive runs for each new archive: it copies the stored extract options
 * and password retries onto the archive and sends its overwrite and password questions back to
 * this component's handlers. The setters update both the stored field and any live archive, so a
 * setting made before or after opening takes effect.
 */
#include "archive/AbUnzper.h"

#include "archive/AbUnzPrc.h"

TAbCustomUnZipper::TAbCustomUnZipper(rtl::TComponent* owner) : TAbCustomZipBrowser(owner)
{
    SetExtractOptions(TAbExtractOptions{eoCreateDirs});
    SetPasswordRetries(3);
}

void TAbCustomUnZipper::ExtractMatching(const std::string& mask)
{
    if (!FArchive)
        throw EAbNoArchive();
    FArchive->ExtractMatching(mask);
}

void TAbCustomUnZipper::ExtractMatchingExcept(const std::string& mask, const std::string& exclusion)
{
    if (!FArchive)
        throw EAbNoArchive();
    FArchive->ExtractMatchingExcept(mask, exclusion);
}

void TAbCustomUnZipper::ExtractAt(int index, const std::string& newName)
{
    if (!FArchive)
        throw EAbNoArchive();
    FArchive->ExtractEntry(index, newName);
}

void TAbCustomUnZipper::TestItemAt(int index)
{
    if (!FArchive)
        throw EAbNoArchive();
    TAbArchive& archive = *FArchive;
    archive.RequireOpen();
    TAbArchiveItem* item = archive.ItemAt(index);
    // ItemAt runs before busy is entered, so a bad index throws first. The guard's destructor
    // leaves busy on every exit, including when ReportItemFailure throws.
    archive.EnterBusy();
    struct BusyGuard {
        TAbArchive& archive;
        ~BusyGuard() { archive.LeaveBusy(); }
    } busy{archive};
    try {
        archive.VerifyEntry(index);
    } catch (...) {
        // The failure is reported and not rethrown, so TestItemAt returns normally. The exception
        // is rethrown here only to read its message; one not derived from std::exception gets a
        // fixed text.
        const std::exception_ptr error = std::current_exception();
        const TAbErrorInfo info = AbClassifyError(error);
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            archive.FailureMessage = e.what();
        } catch (...) {
            archive.FailureMessage = "Unknown error";
        }
        archive.ReportItemFailure(item, ptExtract, info.ErrorClass, info.ErrorCode);
        // Cleared so the message does not carry over into a later report.
        archive.FailureMessage.clear();
    }
}

void TAbCustomUnZipper::SetExtractOptions(TAbExtractOptions options)
{
    FExtractOptions = options;
    if (FArchive)
        FArchive->ExtractOptions = options;
}

void TAbCustomUnZipper::SetPasswordRetries(std::uint8_t value)
{
    FPasswordRetries = value;
    if (TAbZipArchive* zip = ZipArchive())
        zip->PasswordRetries = value;
}

void TAbCustomUnZipper::PrepareArchive()
{
    TAbCustomZipBrowser::PrepareArchive();
    if (!FArchive)
        return;
    FArchive->ExtractOptions = FExtractOptions;
    FArchive->OnConfirmOverwrite = [this](std::string& name, bool& confirm) { OverwriteHandler(name, confirm); };
    if (TAbZipArchive* zip = ZipArchive()) {
        zip->PasswordRetries = FPasswordRetries;
        zip->OnNeedPassword = [this](rtl::TObject* sender, std::string& newPassword) {
            PasswordHandler(sender, newPassword);
        };
        zip->ExtractHelper = AbExtractEntryToFile;
        zip->ExtractToStreamHelper = AbExtractEntryToStream;
        zip->TestHelper = AbTestEntry;
    }
}

void TAbCustomUnZipper::OverwriteHandler(std::string& name, bool& confirm)
{
    // With no handler set, existing files are overwritten.
    confirm = true;
    if (OnConfirmOverwrite)
        OnConfirmOverwrite(name, confirm);
}

void TAbCustomUnZipper::PasswordHandler(rtl::TObject*, std::string& newPassword)
{
    if (!OnNeedPassword)
        return;
    OnNeedPassword(this, newPassword);
    // Whatever the handler left in newPassword, changed or not, becomes the component's password.
    SetPassword(newPassword);
}
