/*
 * Fixtures for the installer's tests, each owning one piece of outside state for its lifetime:
 * TPrivateHome swaps HOME and the proxy variables, TDemoServer runs nginx through the demo script
 * on a temporary copy of the archives and reads its access log, and TReadyInstaller opens the
 * installer's form and restores the current folder. TDialogAnswerer polls on a timer for the modal
 * dialog that is up and answers it from a queue of planned answers, recording each one; a dialog
 * that doesn't match the next plan entry is dismissed and listed as unexpected. WaitFor and the
 * file helpers let tests wait on and read what separate processes write.
 */
#include "AppTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "app/AutoLoadUnit.h"
#include "app/DirectoryEdit.h"
#include "app/KVChooseDirUnit.h"
#include "net/HttpUnit2.h"
#include "rtl/Files.h"

namespace apptest {

std::string DemoDataDir()
{
    // KORV_DEMO_DATA and KORV_DEMO_SOURCE are macros, so the paths are fixed when this file is
    // compiled.
    return KORV_DEMO_DATA;
}

std::string DemoSourceDir()
{
    return KORV_DEMO_SOURCE;
}

namespace {

// Both spellings are cleared, since programs differ in which case they read.
const char* const ProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                      "ALL_PROXY"};

// The zeroed address has port 0, so bind lets the kernel pick a free port, and getsockname reads
// back which one; the socket is closed before returning, so the port is only known to have been
// free.
int FreePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (s >= 0)
            ::close(s);
        throw std::runtime_error("no free port on 127.0.0.1");
    }
    ::close(s);
    return ntohs(address.sin_port);
}

}  // namespace

TPrivateHome::TPrivateHome()
{
    // HOME is saved only when set; the destructor restores it only when something was saved.
    if (const char* home = std::getenv("HOME"))
        FOldHome = home;
    ::setenv("HOME", FDir.Path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DESKTOP_DIR");
    ::unsetenv("KORVANE_BASE_URL");
    for (const char* name : ProxyVariables)
        ::unsetenv(name);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    korvtest::Run("mkdir -p " + korvtest::ShellQuote(FDir / ".config"));
    // The desktop is where the XDG settings say, not a fixed name.
    korvtest::WriteFileText(FDir / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
}

TPrivateHome::~TPrivateHome()
{
    if (!FOldHome.empty())
        ::setenv("HOME", FOldHome.c_str(), 1);
}

TDemoServer::TDemoServer(const std::string& rate)
{
    // The server serves a copy, so a test may delete or replace archives without touching the
    // build's files.
    korvtest::Run("cp -r " + korvtest::ShellQuote(DemoDataDir()) + " " + korvtest::ShellQuote(DataDir()));
    const std::string script = DemoSourceDir() + "/demo-server.sh";
    // Another program may take the port between the look-up and nginx's bind: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        FPort = FreePort();
        // The same run folder is passed to stop in the destructor and holds the access log that
        // Requests reads.
        const std::string command = "sh " + korvtest::ShellQuote(script) + " start " + korvtest::ShellQuote(DataDir())
                                  + " " + std::to_string(FPort) + " " + korvtest::ShellQuote(FDir / "run") + " "
                                  + rate + " >/dev/null";
        if (korvtest::Run(command) == 0)
            return;
    }
    throw std::runtime_error("the demo server did not start");
}

TDemoServer::~TDemoServer()
{
    korvtest::Run("sh " + korvtest::ShellQuote(DemoSourceDir() + "/demo-server.sh") + " stop "
                  + korvtest::ShellQuote(FDir / "run"));
}

std::string TDemoServer::BaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(FPort) + "/quenmoor/data/";
}

std::vector<TRequest> TDemoServer::Requests() const
{
    std::vector<TRequest> requests;
    std::ifstream log(FDir / "run/access.log");
    // Matches the request part of a log line such as "GET /quenmoor/data/UnzDll.zip HTTP/1.1" 200
    // 5120, capturing the path, the status and the bytes sent.
    static const std::regex line(R"re("GET ([^ ]+) HTTP/[0-9.]+" ([0-9]+) ([0-9]+))re");
    std::string text;
    while (std::getline(log, text)) {
        std::smatch m;
        // Only the archives' location: the start-up check asks for "/".
        if (std::regex_search(text, m, line) && m[1].str().rfind("/quenmoor/", 0) == 0)
            requests.push_back({m[1].str(), std::stoi(m[2].str()), std::stoll(m[3].str())});
    }
    return requests;
}

TDialogAnswerer::TDialogAnswerer()
{
    connect(&FTimer, &QTimer::timeout, this, &TDialogAnswerer::Poll);
    // The 15 ms poll is how each modal dialog gets noticed, since a dialog's own event loop blocks
    // the code that opened it.
    FTimer.start(15);
}

TDialogAnswerer::~TDialogAnswerer() = default;

void TDialogAnswerer::Box(const std::string& text, QMessageBox::StandardButton button)
{
    // Plan entries are answered strictly in the order they were added, boxes and choosers alike.
    FPlan.push_back({false, text, button, {}});
}

void TDialogAnswerer::Chooser(std::function<void(TChooseDirForm&)> action)
{
    FPlan.push_back({true, "", QMessageBox::NoButton, std::move(action)});
}

std::function<void(TChooseDirForm&)> TDialogAnswerer::ChooserOK(const std::string& folder)
{
    // The folder is captured by value, so the answer stays valid after the caller's string is
    // gone.
    return [folder](TChooseDirForm& form) {
        if (!folder.empty())
            form.JvDirectoryEdit1->setText(QString::fromStdString(folder));
        // Enter, as a person accepts the proposal.
        QTest::keyClick(&form, Qt::Key_Return);
    };
}

std::function<void(TChooseDirForm&)> TDialogAnswerer::ChooserCancel()
{
    return [](TChooseDirForm& form) { QTest::mouseClick(form.BitBtn2, Qt::LeftButton); };
}

std::string TDialogAnswerer::Transcript() const
{
    std::string text;
    for (const TSeenDialog& seen : FSeen)
        text += "[" + seen.Kind + "] " + seen.Text + "\n";
    return text;
}

namespace {

std::string IconName(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::Critical: return "error";
    case QMessageBox::Warning: return "warning";
    case QMessageBox::Information: return "information";
    case QMessageBox::Question: return "question";
    case QMessageBox::NoIcon: break;
    }
    return "plain";
}

}  // namespace

void TDialogAnswerer::Poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    // A dialog that is created but not yet shown is treated as no dialog, so its answer waits for
    // the next poll.
    if (!modal || !modal->isVisible()) {
        if (OnIdle && !FBusy) {
            // An idle action may open a dialog of its own, which this timer must answer;
            // Qt does not fire a timer again while its handler runs, so the action runs
            // from a timer of its own.
            FBusy = true;
            // FBusy stays true until OnIdle returns, so polls during a long action don't queue it
            // a second time.
            QTimer::singleShot(0, this, [this] {
                OnIdle();
                FBusy = false;
            });
        }
        return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        const std::string text = box->text().toStdString();
        FSeen.push_back({IconName(box->icon()), text});
        // The planned text only has to occur in the box's text, so an empty planned text matches
        // any box.
        if (FPlan.empty() || FPlan.front().IsChooser || text.find(FPlan.front().Text) == std::string::npos) {
            FUnexpected.push_back(text);
            // Rejecting closes the box without a choice, so an unplanned box can't stop the test.
            box->reject();
            return;
        }
        const TPlanned planned = FPlan.front();
        FPlan.pop_front();
        // A planned button missing from the box is recorded as unexpected, and the box then stays
        // open for the next poll.
        if (QAbstractButton* button = box->button(planned.Button))
            button->click();
        else
            FUnexpected.push_back("no such button on: " + text);
        return;
    }
    // A chooser is checked only after the message box test, and its proposed folder is recorded
    // before any action changes it.
    if (auto* chooser = dynamic_cast<TChooseDirForm*>(modal)) {
        FSeen.push_back({"chooser", chooser->JvDirectoryEdit1->text().toStdString()});
        if (FPlan.empty() || !FPlan.front().IsChooser) {
            FUnexpected.push_back("folder chooser");
            chooser->reject();
            return;
        }
        const TPlanned planned = FPlan.front();
        FPlan.pop_front();
        planned.Action(*chooser);
    }
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // Errors go to ec, so a missing or unreadable folder gives an empty list instead of throwing.
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        names.push_back(it->path().filename().string());
    // Sorting makes the list independent of the order the directory iterator returns names in.
    std::sort(names.begin(), names.end());
    return names;
}

// The folder is taken at construction, before Open runs the installer, which changes the current
// folder.
TReadyInstaller::TReadyInstaller() : FStartFolder(rtl::GetCurrentDir())
{
}

TReadyInstaller::~TReadyInstaller()
{
    Close();
}

void TReadyInstaller::Open(const std::string& baseUrl, const std::string& record)
{
    // The demo programs the installer starts read these variables, which Close removes again.
    if (!record.empty())
        ::setenv("KORVANE_DEMO_RECORD", record.c_str(), 1);
    ::setenv("KORVANE_DEMO_QUIT", "1", 1);
    FForm = std::make_unique<TForm1>();
    HttpData->BaseUrl = baseUrl;
    FForm->show();
    // From the first page, Continue moves to the ready page; ASSERT_EQ in a void function only
    // returns from Open, hence the header's call through ASSERT_NO_FATAL_FAILURE.
    QTest::mouseClick(FForm->Button2, Qt::LeftButton);
    ASSERT_EQ(FForm->PageControl->currentIndex(), 1);
}

void TReadyInstaller::Close()
{
    // The folder is restored first, so it is put back even when Open never made a form.
    rtl::SetCurrentDir(FStartFolder);
    if (FForm) {
        // Finished is set before close, so closing asks no cancel question that nothing would
        // answer.
        FForm->Finished = true;
        FForm->close();
        FForm.reset();
    }
    ::unsetenv("KORVANE_DEMO_RECORD");
    ::unsetenv("KORVANE_DEMO_QUIT");
}

void TReadyInstaller::Continue() const
{
    QTest::mouseClick(FForm->Button2, Qt::LeftButton);
}

void TReadyInstaller::ExpectBackOnTheReadyPage() const
{
    EXPECT_TRUE(FForm->isVisible());
    EXPECT_EQ(FForm->PageControl->currentIndex(), 1);
    EXPECT_FALSE(FForm->ProgressBar1->isVisible());
    // A run that ended must have removed its busy cursor; a cursor left on the override stack
    // would show up here.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(FForm->Running());
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // The condition is checked once more after each wait, so a condition that is true on entry
        // returns at once, even with a timeout of zero.
        if (timer.elapsed() > timeoutMs)
            return false;
        // qWait processes events while waiting, so timers, dialogs and downloads go on.
        QTest::qWait(10);
    }
    return true;
}

std::string LineStartingWith(const std::string& path, const std::string& prefix)
{
    std::ifstream file(path);
    std::string line;
    // rfind at position 0 tests for the prefix at the start only; the first matching line wins.
    while (std::getline(file, line))
        if (line.rfind(prefix, 0) == 0)
            return line;
    return {};
}

}  // namespace apptest
