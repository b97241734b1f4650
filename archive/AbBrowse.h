// The browser level of the archive components: it owns at most one open archive, pushes
// its settings into it, and re-raises the archive's events as its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/AbArcTyp.h"
#include "archive/AbBase.h"

using TNotifyEvent = std::function<void(rtl::TObject* Sender)>;

// What the two meter properties refer to: something that shows a percentage.
class TAbBaseMeterLink : public TAbBaseComponent {
public:
    explicit TAbBaseMeterLink(rtl::TComponent* owner) : TAbBaseComponent(owner) {}
    virtual void ShowProgress(std::uint8_t progress) = 0;
    virtual void Reset() = 0;
};

// The archive kinds a file name can open.
enum TAbArchiveType : std::uint8_t {
    atUnknown = 0,
    atZip = 1,
    atSpannedZip = 2,
    atSelfExtZip = 3,
    atTar = 4,
    atGzip = 5,
    atGzippedTar = 6,
    atCab = 7,
};

class TAbBaseBrowser : public TAbBaseComponent {
public:
    explicit TAbBaseBrowser(rtl::TComponent* owner);
    // Frees the open archive without saving it.
    ~TAbBaseBrowser() override;

    TAbBaseMeterLink* ArchiveProgressMeter() const { return FArchiveProgressMeter; }
    void SetArchiveProgressMeter(TAbBaseMeterLink* meter);
    TAbBaseMeterLink* ItemProgressMeter() const { return FItemProgressMeter; }
    void SetItemProgressMeter(TAbBaseMeterLink* meter);

    const std::string& BaseDirectory() const { return FBaseDirectory; }
    // With an archive open the archive validates the folder first (EAbNoSuchDirectory,
    // nothing changed); without one it is stored as given and validated on the next open.
    void SetBaseDirectory(const std::string& path);
    const std::string& LogFile() const { return FLogFile; }
    // Also switches Logging on for a name and off for an empty text.
    void SetLogFile(const std::string& name);
    bool Logging() const { return FLogging; }
    void SetLogging(bool on);
    const std::string& TempDirectory() const { return FTempDirectory; }
    void SetTempDirectory(const std::string& path);
    std::int64_t SpanningThreshold() const { return FSpanningThreshold; }
    void SetSpanningThreshold(std::int64_t value);

    const std::string& FileName() const { return FFileName; }
    // Opens the archive and reads its directory; see the unzipper for the errors.
    virtual void SetFileName(const std::string& name) = 0;

    const TAbRequestImageEvent& OnRequestImage() const { return FOnRequestImage; }
    // Also hands the handler to the open archive.
    virtual void SetOnRequestImage(TAbRequestImageEvent handler);

    // The open archive's entry at the index; an archive must be open (EAbNoArchive).
    virtual TAbArchiveItem* ItemAt(int index) const;
    // The number of entries of the open archive, 0 when none is open.
    int Count() const;
    TAbArchiveType ArchiveType() const { return FArchiveType; }
    // Why the entry being reported through OnProcessItemFailure failed, in words.
    std::string ItemFailureMessage() const;

    TAbArchiveProgressEvent OnArchiveProgress;
    TAbArchiveItemProgressEvent OnArchiveItemProgress;
    TNotifyEvent OnChange;
    TAbArchiveItemConfirmEvent OnConfirmProcessItem;
    TAbArchiveEvent OnLoad;
    TAbArchiveItemFailureEvent OnProcessItemFailure;

    void Loaded() override;

protected:
    virtual void ClearMeters();
    virtual void ItemProgressHandler(rtl::TObject* sender, TAbArchiveItem* item, std::uint8_t progress, bool& abort);
    virtual void ArchiveProgressHandler(rtl::TObject* sender, std::uint8_t progress, bool& abort);
    virtual void NotifyChanged();
    virtual void ConfirmItemHandler(rtl::TObject* sender, TAbArchiveItem* item, TAbProcessType processType,
                                    bool& confirm);
    virtual void LoadHandler(rtl::TObject* sender);
    virtual void ItemFailureHandler(rtl::TObject* sender, TAbArchiveItem* item, TAbProcessType processType,
                                    TAbErrorClass errorClass, std::int32_t errorCode);
    // Runs for every newly opened archive, base level first.
    virtual void PrepareArchive();

    void Notification(rtl::TComponent* component, rtl::TOperation operation) override;

    std::unique_ptr<TAbArchive> FArchive;
    std::string FFileName;
    TAbArchiveType FArchiveType = atUnknown;

private:
    TAbBaseMeterLink* FArchiveProgressMeter = nullptr;
    TAbBaseMeterLink* FItemProgressMeter = nullptr;
    std::string FBaseDirectory;
    std::string FLogFile;
    bool FLogging = false;
    std::int64_t FSpanningThreshold = 0;
    std::string FTempDirectory;
    TAbRequestImageEvent FOnRequestImage;
};
