// What the installer's tests share: a Qt application on the offscreen platform, a private
// home folder, the demo download server (a real nginx on a free port of 127.0.0.1) with a
// folder of archives the test may change, and an answerer that deals with the real
// dialogs as a person would, recording what they said.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QObject>
#include <QTimer>

#include "TestSupport.h"

class TChooseDirForm;
class TForm1;

namespace apptest {

// The installer's four archives in the order it fetches them, and the question and the
// message a whole installation ends with.
inline constexpr const char* ArchiveNames[] = {"UnzDll.zip", "ZipDll.zip", "KorvaneUpdate.zip", "Korvane.zip"};
inline constexpr const char* ShortcutQuestion = "Do you want to create a desktop shortcut to this program?";
inline constexpr const char* UpdateMessage =
    "On the next screen press the \"update\" button to compelte the installation";

// The names in a folder, hidden ones too, sorted; none when there is no such folder.
std::vector<std::string> FilesIn(const std::string& folder);

// The demo archives the build made, and the folder of the demo's sources.
std::string DemoDataDir();
std::string DemoSourceDir();

// Points HOME at a new empty folder (with its own XDG settings naming "Desktop" there)
// and clears the proxy settings, for as long as the object lives.
class TPrivateHome {
public:
    TPrivateHome();
    ~TPrivateHome();
    const std::string& Path() const { return FDir.Path(); }
    std::string Desktop() const { return FDir / "Desktop"; }

private:
    korvtest::TempDir FDir;
    std::string FOldHome;
};

// One GET the server answered.
struct TRequest {
    std::string Path;
    int Status = 0;
    long long Bytes = 0;
};

// nginx serving a copy of the demo archives under /quenmoor/data/.
class TDemoServer {
public:
    // rate: nginx's limit_rate for each download ("" for none), to make downloads last.
    explicit TDemoServer(const std::string& rate = "");
    ~TDemoServer();
    // The folder whose files are served; tests may change them.
    std::string DataDir() const { return FDir / "data"; }
    std::string BaseUrl() const;
    // Requests answered so far, in order.
    std::vector<TRequest> Requests() const;

private:
    korvtest::TempDir FDir;
    int FPort = 0;
};

// What a dialog showed.
struct TSeenDialog {
    std::string Kind;  // "chooser" or the box's icon: "plain", "error", "warning", "information", "question"
    std::string Text;
};

// Deals with each modal dialog in turn, the way the next planned answer says. A dialog
// with no planned answer is recorded as unexpected and dismissed.
class TDialogAnswerer : public QObject {
public:
    TDialogAnswerer();
    ~TDialogAnswerer() override;

    // The next message box must contain text; button is pressed on it.
    void Box(const std::string& text, QMessageBox::StandardButton button);
    // The next dialog must be the folder chooser; action gets it.
    void Chooser(std::function<void(TChooseDirForm&)> action);
    // Chooser answers: OK on what it proposes, or on a folder typed in first.
    static std::function<void(TChooseDirForm&)> ChooserOK(const std::string& folder = "");
    static std::function<void(TChooseDirForm&)> ChooserCancel();

    // Called whenever no dialog is up (for actions in the middle of a run).
    std::function<void()> OnIdle;

    const std::vector<TSeenDialog>& Seen() const { return FSeen; }
    const std::vector<std::string>& Unexpected() const { return FUnexpected; }
    bool AllAnswered() const { return FPlan.empty(); }
    // Every text seen, one per line, for failure messages.
    std::string Transcript() const;

private:
    struct TPlanned {
        bool IsChooser;
        std::string Text;
        QMessageBox::StandardButton Button;
        std::function<void(TChooseDirForm&)> Action;
    };
    void Poll();

    QTimer FTimer;
    bool FBusy = false;
    std::deque<TPlanned> FPlan;
    std::vector<TSeenDialog> FSeen;
    std::vector<std::string> FUnexpected;
};

// The installer's window on its ready page, fetching from a server; the demo programs it
// starts quit at once, recording themselves in `record` when one is given. The installer
// makes the install folder the current one: Close (or the destructor) closes the window
// without a question and puts back the folder that was current before Open.
class TReadyInstaller {
public:
    TReadyInstaller();
    ~TReadyInstaller();
    // Asserts that the ready page shows: call it through ASSERT_NO_FATAL_FAILURE.
    void Open(const std::string& baseUrl, const std::string& record = "");
    void Close();
    TForm1* operator->() const { return FForm.get(); }
    TForm1* get() const { return FForm.get(); }
    // Clicks "Conti&nue"; returns when the run it starts has ended.
    void Continue() const;
    // A stopped run leaves the window as it was before Continue.
    void ExpectBackOnTheReadyPage() const;

private:
    std::string FStartFolder;
    std::unique_ptr<TForm1> FForm;
};

// Processes events until the condition holds or the time runs out; true when it held.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

// One line of a text file that starts with the prefix; empty when none does.
std::string LineStartingWith(const std::string& path, const std::string& prefix);

}  // namespace apptest
