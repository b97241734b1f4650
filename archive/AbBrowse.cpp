/*
 * Links a browser to its one open archive. Each setter stores its value and, when an archive is
 * open, pushes it into it. PrepareArchive pushes every stored value into a newly opened archive
 * and points the archive's events at the handler methods here; these update the meters and then
 * call the browser's own event of the same kind, with the browser as sender. The meters are held
 * as raw pointers that Notification clears when the meter component is removed.
 */
#include "archive/AbBrowse.h"

TAbBaseBrowser::TAbBaseBrowser(rtl::TComponent* owner) : TAbBaseComponent(owner) {}

TAbBaseBrowser::~TAbBaseBrowser()
{
    // Frees the archive, whose handlers capture this browser, while all the browser's other
    // members still exist.
    FArchive.reset();
}

void TAbBaseBrowser::SetArchiveProgressMeter(TAbBaseMeterLink* meter)
{
    FArchiveProgressMeter = meter;
    // Registers for the meter's removal, so Notification can clear this pointer before it dangles.
    if (meter)
        FreeNotification(meter);
}

void TAbBaseBrowser::SetItemProgressMeter(TAbBaseMeterLink* meter)
{
    FItemProgressMeter = meter;
    if (meter)
        FreeNotification(meter);
}

void TAbBaseBrowser::SetBaseDirectory(const std::string& path)
{
    if (FArchive) {
        FArchive->SetBaseFolder(path);
        // Keeps the archive's stored form of the folder, which may differ from the text passed in.
        FBaseDirectory = FArchive->BaseDirectory();
    } else {
        FBaseDirectory = path;
    }
}

void TAbBaseBrowser::SetLogFile(const std::string& name)
{
    FLogFile = name;
    if (FArchive)
        FArchive->SetLogFileName(name);
    // Runs after the name is stored and passed on, so the archive has the new name before logging
    // is switched.
    SetLogging(!name.empty());
}

void TAbBaseBrowser::SetLogging(bool on)
{
    FLogging = on;
    if (FArchive)
        FArchive->SetLogEnabled(on);
}

void TAbBaseBrowser::SetTempDirectory(const std::string& path)
{
    FTempDirectory = path;
    if (FArchive)
        FArchive->TempDirectory = path;
}

void TAbBaseBrowser::SetSpanningThreshold(std::int64_t value)
{
    FSpanningThreshold = value;
    if (FArchive)
        FArchive->SetVolumeLimit(value);
}

void TAbBaseBrowser::SetOnRequestImage(TAbRequestImageEvent handler)
{
    FOnRequestImage = std::move(handler);
    if (FArchive)
        FArchive->OnRequestImage = FOnRequestImage;
}

TAbArchiveItem* TAbBaseBrowser::ItemAt(int index) const
{
    if (!FArchive)
        throw EAbNoArchive();
    return FArchive->ItemAt(index);
}

int TAbBaseBrowser::Count() const
{
    return FArchive ? FArchive->Count() : 0;
}

std::string TAbBaseBrowser::ItemFailureMessage() const
{
    return FArchive ? FArchive->FailureMessage : std::string();
}

void TAbBaseBrowser::Loaded()
{
    TAbBaseComponent::Loaded();
    // Observers hear of a change only once the component has finished loading.
    NotifyChanged();
}

void TAbBaseBrowser::ClearMeters()
{
    if (FArchiveProgressMeter)
        FArchiveProgressMeter->Reset();
    if (FItemProgressMeter)
        FItemProgressMeter->Reset();
}

void TAbBaseBrowser::ItemProgressHandler(rtl::TObject*, TAbArchiveItem* item, std::uint8_t progress, bool& abort)
{
    // The default is to go on; the meter is updated first, then the user handler may set abort.
    abort = false;
    if (FItemProgressMeter)
        FItemProgressMeter->ShowProgress(progress);
    if (OnArchiveItemProgress)
        OnArchiveItemProgress(this, item, progress, abort);
}

void TAbBaseBrowser::ArchiveProgressHandler(rtl::TObject*, std::uint8_t progress, bool& abort)
{
    abort = false;
    if (FArchiveProgressMeter)
        FArchiveProgressMeter->ShowProgress(progress);
    if (OnArchiveProgress)
        OnArchiveProgress(this, progress, abort);
}

void TAbBaseBrowser::NotifyChanged()
{
    if (OnChange)
        OnChange(this);
}

void TAbBaseBrowser::ConfirmItemHandler(rtl::TObject*, TAbArchiveItem* item, TAbProcessType processType,
                                        bool& confirm)
{
    // Items are processed unless the handler refuses; the item meter restarts from zero for each
    // item offered.
    confirm = true;
    if (FItemProgressMeter)
        FItemProgressMeter->Reset();
    if (OnConfirmProcessItem)
        OnConfirmProcessItem(this, item, processType, confirm);
}

void TAbBaseBrowser::LoadHandler(rtl::TObject*)
{
    if (OnLoad)
        OnLoad(this);
}

void TAbBaseBrowser::ItemFailureHandler(rtl::TObject*, TAbArchiveItem* item, TAbProcessType processType,
                                        TAbErrorClass errorClass, std::int32_t errorCode)
{
    if (OnProcessItemFailure)
        OnProcessItemFailure(this, item, processType, errorClass, errorCode);
}

void TAbBaseBrowser::PrepareArchive()
{
    // The meters are reset even when no archive is open.
    ClearMeters();
    if (!FArchive)
        return;
    TAbArchive& archive = *FArchive;
    archive.SetVolumeLimit(FSpanningThreshold);
    archive.SetLogFileName(FLogFile);
    archive.SetLogEnabled(FLogging);
    archive.TempDirectory = FTempDirectory;
    // Passes the stored folder through the setter, so the archive validates it and the browser
    // keeps the archive's form of it.
    SetBaseDirectory(FBaseDirectory);

    // These lambdas capture this, so the archive must not outlive the browser; the destructor
    // frees it first.
    archive.OnArchiveProgress = [this](rtl::TObject* sender, std::uint8_t progress, bool& abort) {
        ArchiveProgressHandler(sender, progress, abort);
    };
    archive.OnArchiveItemProgress = [this](rtl::TObject* sender, TAbArchiveItem* item, std::uint8_t progress,
                                           bool& abort) { ItemProgressHandler(sender, item, progress, abort); };
    archive.OnConfirmProcessItem = [this](rtl::TObject* sender, TAbArchiveItem* item, TAbProcessType processType,
                                          bool& confirm) { ConfirmItemHandler(sender, item, processType, confirm); };
    archive.OnLoad = [this](rtl::TObject* sender) { LoadHandler(sender); };
    archive.OnProcessItemFailure = [this](rtl::TObject* sender, TAbArchiveItem* item, TAbProcessType processType,
                                          TAbErrorClass errorClass, std::int32_t errorCode) {
        ItemFailureHandler(sender, item, processType, errorClass, errorCode);
    };
    archive.OnRequestImage = FOnRequestImage;
}

void TAbBaseBrowser::Notification(rtl::TComponent* component, rtl::TOperation operation)
{
    // Only removals matter. Both checks run, because one meter may fill both roles.
    if (operation == rtl::TOperation::opRemove) {
        if (component == FArchiveProgressMeter)
            FArchiveProgressMeter = nullptr;
        if (component == FItemProgressMeter)
            FItemProgressMeter = nullptr;
    }
    TAbBaseComponent::Notification(component, operation);
}
