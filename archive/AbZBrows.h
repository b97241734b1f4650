// The ZIP level of the archive components: the password, the disk requests of spanned
// sets, and the opening of a ZIP archive by file name.
#pragma once

#include <string>

#include "archive/AbBrowse.h"
#include "archive/AbZipTyp.h"

class TAbCustomZipBrowser : public TAbBaseBrowser {
public:
    explicit TAbCustomZipBrowser(rtl::TComponent* owner);

    // Errors leave FileName and the open archive as they were: EAbFileNotFound for a
    // missing file, EAbBadStream for an empty one. Then the old archive is closed; a name
    // whose extension or content is not a ZIP archive raises EAbUnhandledType; errors of
    // opening and loading reach the caller with the new name set.
    void SetFileName(const std::string& name) override;

    const std::string& Password() const { return FPassword; }
    // Also sets the open archive's password.
    void SetPassword(const std::string& password);

    const TAbRequestDiskEvent& OnRequestLastDisk() const { return FOnRequestLastDisk; }
    void SetOnRequestLastDisk(TAbRequestDiskEvent handler);
    const TAbRequestNthDiskEvent& OnRequestNthDisk() const { return FOnRequestNthDisk; }
    void SetOnRequestNthDisk(TAbRequestNthDiskEvent handler);

protected:
    void PrepareArchive() override;
    // The open archive when it is a ZIP archive, else null.
    TAbZipArchive* ZipArchive() const;

private:
    std::string FPassword;
    TAbRequestDiskEvent FOnRequestLastDisk;
    TAbRequestNthDiskEvent FOnRequestNthDisk;
};
