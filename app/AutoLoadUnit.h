// The installer's one window: a fixed-size wizard of two pages (welcome, ready) whose last
// button, "Conti&nue", runs the install procedure. The window creates the program's
// fetcher, lends it its progress bar, shows the internet access type, holds the unzipper
// that the install procedure drives, and asks before it closes while no install has
// completed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/InstallSettings.h"
#include "app/QtDisplays.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class TAbUnZipper;

class TForm1 : public QWidget {
public:
    // Creating the window runs FormCreate.
    TForm1();
    ~TForm1() override;

    // The controls, named as in the window's layout.
    QWidget* Panel1;
    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QStackedWidget* PageControl;
    QLabel* WelcomeText;
    QLabel* ReadyText;
    QProgressBar* ProgressBar1;
    QLabel* Label6;
    QLabel* Label7;
    QPushButton* Button3;  // &Back
    QPushButton* Button2;  // &Next / Conti&nue
    QPushButton* Button1;  // &Cancel
    std::unique_ptr<TAbUnZipper> UnZip1;

    // True only once an install has completed; closing then needs no confirmation.
    bool Finished = false;
    // The archives to install, in order, with the digests they must have.
    std::vector<TArchiveSpec> Archives = ProductArchives();

    // The install procedure that "Conti&nue" runs. One run at a time: while one runs,
    // Next, Back and Continue start nothing.
    void RunInstall();
    // Downloads one archive into the folder, checks its digest, unpacks it there and
    // deletes it. False when the download failed, the digest did not match (the file is
    // deleted then) or the user cancelled the installation; errors of unpacking are raised.
    bool DownloadAndExtract(const std::string& folder, const std::string& name);
    bool Running() const { return FRunning; }

    // Event handlers.
    void FormCreate();
    void FormShow();
    void PageControlPageChanged();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void FormCloseQuery(bool& CanClose);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    enum class TRunEnd { Stay, Close };
    TRunEnd DoRunInstall();
    void Unpack(const std::string& path, const std::string& name);
    void ArchiveProgress(std::uint8_t progress, bool& abort);
    void ItemProgress(bool& abort);

    struct TItemFailure {
        std::string Entry;
        std::string Reason;
    };

    std::unique_ptr<TQtProgressBar> FProgressDisplay;
    bool FShown = false;
    bool FRunning = false;
    // The user confirmed Cancel while a run was under way: the run stops at once.
    bool FCancelled = false;
    std::optional<TItemFailure> FItemFailure;
};

// The program's window (set while it exists).
extern TForm1* Form1;
