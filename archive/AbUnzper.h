// The unzipper component: set BaseDirectory, set FileName (which opens the archive and
// reads its directory), then ExtractMatching(mask). Failures of single entries go to
// OnProcessItemFailure and extraction goes on with the next entry.
#pragma once

#include <cstdint>
#include <string>

#include "archive/AbZBrows.h"
#include "archive/AbZipCry.h"

class TAbCustomUnZipper : public TAbCustomZipBrowser {
public:
    explicit TAbCustomUnZipper(rtl::TComponent* owner);

    // Extracts every entry that matches the mask ("*.*" for all; several masks separated
    // by ";"). EAbNoArchive without an open archive.
    void ExtractMatching(const std::string& mask);
    // The same, leaving out the entries that match exclusion.
    void ExtractMatchingExcept(const std::string& mask, const std::string& exclusion);
    // Extracts the entry at the index, to newName when it is not empty.
    void ExtractAt(int index, const std::string& newName);
    // Decodes the entry at the index and checks it without writing anything; a failure is
    // reported through OnProcessItemFailure like one of extraction.
    void TestItemAt(int index);

    TAbExtractOptions ExtractOptions() const { return FExtractOptions; }
    void SetExtractOptions(TAbExtractOptions options);
    std::uint8_t PasswordRetries() const { return FPasswordRetries; }
    void SetPasswordRetries(std::uint8_t value);

    TAbConfirmOverwriteEvent OnConfirmOverwrite;
    TAbNeedPasswordEvent OnNeedPassword;

protected:
    void PrepareArchive() override;
    virtual void OverwriteHandler(std::string& name, bool& confirm);
    virtual void PasswordHandler(rtl::TObject* sender, std::string& newPassword);

private:
    TAbExtractOptions FExtractOptions{eoCreateDirs};
    std::uint8_t FPasswordRetries = 3;
};

// The component as the installer's window holds it.
class TAbUnZipper : public TAbCustomUnZipper {
public:
    explicit TAbUnZipper(rtl::TComponent* owner) : TAbCustomUnZipper(owner) {}
};
