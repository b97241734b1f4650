// Whole installations against the demo download server, and the ways one can fail or be
// stopped, with every dialog answered through the real message boxes.
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include <QApplication>
#include <QCryptographicHash>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/AutoLoadUnit.h"
#include "net/HttpUnit2.h"
#include "rtl/Files.h"

using apptest::ArchiveNames;
using apptest::FilesIn;
using apptest::ShortcutQuestion;
using apptest::TDialogAnswerer;
using apptest::UpdateMessage;
using korvtest::ReadFileBytes;
using korvtest::ShellQuote;

namespace {

// The digest is the lower-case hex that toHex gives, the same form ServeAccepted writes into the
// installer's archive list.
std::string Sha256(const std::string& path)
{
    const auto bytes = ReadFileBytes(path);
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Only the owner's execute bit is checked; a missing file counts as not executable.
bool IsExecutable(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

// Members are built in order, so HOME is private before any folder or server exists, and destroyed
// in reverse, so the form closes before the server stops and HOME returns last.
class InstallTest : public ::testing::Test {
protected:
    // rate: how fast the server sends ("" for full speed).
    void Start(const std::string& rate = "")
    {
        server = std::make_unique<apptest::TDemoServer>(rate);
        // The record file lives in work, so it goes away with the test.
        ASSERT_NO_FATAL_FAILURE(form.Open(server->BaseUrl(), work / "started.txt"));
    }

    std::string Folder() const { return home.Path() + "/Quenmoor/Korvane"; }
    std::string Served(const std::string& name) const { return server->DataDir() + "/" + name; }
    // Replaces an archive on the server and lets the installer accept it.
    void ServeAccepted(const std::string& name, const std::string& file)
    {
        korvtest::Run("cp " + ShellQuote(file) + " " + ShellQuote(Served(name)));
        // Writing the new digest into the form's archive list makes the installer accept the
        // replaced file, so the test reaches what comes after the digest check.
        for (TArchiveSpec& archive : form->Archives)
            if (archive.Name == name)
                archive.Sha256 = Sha256(Served(name));
    }
    void Continue() { form.Continue(); }
    std::vector<std::string> Fetched() const
    {
        std::vector<std::string> paths;
        for (const apptest::TRequest& r : server->Requests())
            paths.push_back(r.Path);
        return paths;
    }
    static std::string Url(const std::string& name) { return "/quenmoor/data/" + name; }
    void ExpectBackOnTheReadyPage() { form.ExpectBackOnTheReadyPage(); }

    apptest::TPrivateHome home;
    korvtest::TempDir work;
    std::unique_ptr<apptest::TDemoServer> server;
    apptest::TReadyInstaller form;
};

// The whole road, with either answer to the shortcut question.
class WholeInstallTest : public InstallTest, public ::testing::WithParamInterface<bool> {};

// Each case builds its plan before Continue, since dialogs appear while Continue is still running.
TEST_P(WholeInstallTest, InstallsTheProductAndStartsTheUpdater)
{
    const bool shortcut = GetParam();
    Start();
    TDialogAnswerer answers;
    answers.Chooser(TDialogAnswerer::ChooserOK());
    answers.Box(ShortcutQuestion, shortcut ? QMessageBox::Yes : QMessageBox::No);
    answers.Box(UpdateMessage, QMessageBox::Ok);
    Continue();

    EXPECT_TRUE(answers.AllAnswered()) << answers.Transcript();
    EXPECT_TRUE(answers.Unexpected().empty()) << answers.Transcript();
    // Three dialogs: the chooser, the shortcut question and the update message.
    ASSERT_EQ(answers.Seen().size(), 3u) << answers.Transcript();
    EXPECT_EQ(answers.Seen()[1].Kind, "question");
    EXPECT_EQ(answers.Seen()[2].Kind, "information");
    EXPECT_FALSE(form->isVisible()) << "closed without a question";
    EXPECT_TRUE(form->Finished);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    std::vector<std::string> expected;
    for (const char* name : ArchiveNames)
        expected.push_back(Url(name));
    EXPECT_EQ(Fetched(), expected) << "the four archives, in order";

    // Every entry of every archive, flat in the folder, as unzip makes them; no archive left.
    korvtest::TempDir reference;
    // -j drops the entries' folders, so the reference folder holds the flat layout the installer
    // is expected to produce.
    for (const char* name : ArchiveNames)
        korvtest::Run("unzip -q -o -j " + ShellQuote(apptest::DemoDataDir() + "/" + name) + " -d "
                      + ShellQuote(reference.Path()));
    const auto installed = FilesIn(Folder());
    EXPECT_EQ(installed, FilesIn(reference.Path()));
    for (const std::string& name : installed) {
        // No archive may remain after unpacking, so no installed name may contain ".zip".
        EXPECT_EQ(name.find(".zip"), std::string::npos) << name;
        EXPECT_EQ(ReadFileBytes(Folder() + "/" + name), ReadFileBytes(reference / name)) << name;
    }
    EXPECT_TRUE(IsExecutable(Folder() + "/Korvane.exe"));
    EXPECT_TRUE(IsExecutable(Folder() + "/KorvaneUpdate.exe"));

    const std::string desktopEntry = home.Desktop() + "/Korvane.desktop";
    if (shortcut) {
        ASSERT_TRUE(rtl::FileExists(desktopEntry));
        EXPECT_NE(apptest::LineStartingWith(desktopEntry, "Exec=").find(Folder() + "/Korvane.exe"), std::string::npos);
        // The trailing '/' is dropped, so the Path line matches with or without one.
        EXPECT_EQ(rtl::ExcludeTrailingPathDelimiter(apptest::LineStartingWith(desktopEntry, "Path=")),
                  "Path=" + Folder());
        if (korvtest::HaveTool("desktop-file-validate")) {
            EXPECT_EQ(korvtest::Run("desktop-file-validate " + ShellQuote(desktopEntry)), 0);
        }
    } else {
        EXPECT_FALSE(rtl::PathExists(desktopEntry));
    }

    // The updater started by itself, in the install folder.
    const std::string record = work / "started.txt";
    // The updater is a separate process that writes its record later, so the test waits for the
    // line instead of reading it once.
    ASSERT_TRUE(apptest::WaitFor([&] { return !apptest::LineStartingWith(record, "KorvaneUpdate.exe ").empty(); }));
    const std::string line = apptest::LineStartingWith(record, "KorvaneUpdate.exe ");
    // The text after the second space is compared with the install folder.
    EXPECT_EQ(line.substr(line.find(' ', line.find(' ') + 1) + 1), Folder());
}

// The parameter is named Yes or No, so each case's name says how the shortcut question was
// answered.
INSTANTIATE_TEST_SUITE_P(Shortcut, WholeInstallTest, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "Yes" : "No"; });

TEST_F(InstallTest, AMissingArchiveStopsTheRunAndKeepsWhatWasUnpacked)
{
    Start();
    // Only the second archive is missing, so the first has already been fetched and unpacked when
    // the error comes.
    rtl::DeleteFile(Served("ZipDll.zip"));
    TDialogAnswerer answers;
    answers.Chooser(TDialogAnswerer::ChooserOK());
    answers.Box("Error getting ZipDll.zip", QMessageBox::Ok);
    Continue();

    EXPECT_TRUE(answers.Unexpected().empty()) << answers.Transcript();
    ASSERT_EQ(answers.Seen().size(), 2u) << answers.Transcript();
    EXPECT_EQ(answers.Seen()[1].Kind, "error");
    EXPECT_EQ(answers.Seen()[1].Text, "Error getting ZipDll.zip");
    EXPECT_EQ(Fetched(), (std::vector<std::string>{Url("UnzDll.zip"), Url("ZipDll.zip")}));
    // These are the first archive's entries, left unpacked after the run stopped.
    EXPECT_EQ(FilesIn(Folder()), (std::vector<std::string>{"UnzDll.bin", "UnzDll.dat", "UnzDll.txt"}));
    ExpectBackOnTheReadyPage();
}

// An archive that is not the one the build names is never unpacked, and is not kept.
TEST_F(InstallTest, AnArchiveWithAnotherDigestIsAFailedDownload)
{
    Start();
    // An extra entry is added to a copy of the real archive, and the copy is served under the real
    // name without ServeAccepted, so its digest no longer matches the one the installer expects.
    korvtest::WriteFileText(work / "Intruder.exe", "#!/bin/sh\necho not Korvane\n");
    korvtest::Run("cp " + ShellQuote(Served("KorvaneUpdate.zip")) + " " + ShellQuote(work / "tampered.zip")
                  + " && cd " + ShellQuote(work.Path()) + " && zip -q tampered.zip Intruder.exe");
    korvtest::Run("cp " + ShellQuote(work / "tampered.zip") + " " + ShellQuote(Served("KorvaneUpdate.zip")));
    TDialogAnswerer answers;
    answers.Chooser(TDialogAnswerer::ChooserOK());
    answers.Box("Error getting KorvaneUpdate.zip", QMessageBox::Ok);
    Continue();

    EXPECT_TRUE(answers.Unexpected().empty()) << answers.Transcript();
    EXPECT_TRUE(answers.AllAnswered()) << answers.Transcript();
    EXPECT_FALSE(rtl::PathExists(Folder() + "/Intruder.exe"));
    EXPECT_FALSE(rtl::PathExists(Folder() + "/KorvaneUpdate.exe"));
    EXPECT_FALSE(rtl::PathExists(Folder() + "/KorvaneUpdate.zip"));
    EXPECT_TRUE(rtl::PathExists(Folder() + "/ZipDll.dat")) << "the archives before it stay unpacked";
    // Three requests: the first two archives and the tampered one.
    EXPECT_EQ(Fetched().size(), 3u) << "Korvane.zip is not fetched";
    ExpectBackOnTheReadyPage();
}

TEST_F(InstallTest, AnEmptyArchiveIsReportedByTheTopLevelHandler)
{
    Start();
    korvtest::WriteFileText(work / "empty", "");
    // The digest is updated for the empty file, so it passes that check and fails only when
    // unpacked.
    ServeAccepted("UnzDll.zip", work / "empty");
    TDialogAnswerer answers;
    answers.Chooser(TDialogAnswerer::ChooserOK());
    answers.Box("Invalid Stream", QMessageBox::Ok);
    Continue();

    EXPECT_TRUE(answers.Unexpected().empty()) << answers.Transcript();
    ASSERT_EQ(answers.Seen().size(), 2u) << answers.Transcript();
    EXPECT_EQ(answers.Seen()[1].Kind, "error");
    EXPECT_NE(answers.Seen()[1].Text.find("UnzDll.zip"), std::string::npos) << "names the archive";
    // The empty download is left in the folder, unlike a failed digest.
    EXPECT_EQ(FilesIn(Folder()), (std::vector<std::string>{"UnzDll.zip"})) << "the empty file stays";
    EXPECT_EQ(Fetched().size(), 1u);
    ExpectBackOnTheReadyPage();
}

TEST_F(InstallTest, AMissingProgramIsAnErrorAndTheCloseQuestionFollows)
{
    Start();
    // zip -d deletes the program's entry, so the archive stays valid and only the program is
    // missing.
    korvtest::Run("cp " + ShellQuote(Served("Korvane.zip")) + " " + ShellQuote(work / "NoProgram.zip")
                  + " && zip -q -d " + ShellQuote(work / "NoProgram.zip") + " Korvane.exe");
    ServeAccepted("Korvane.zip", work / "NoProgram.zip");
    TDialogAnswerer answers;
    answers.Chooser(TDialogAnswerer::ChooserOK());
    answers.Box("Error installing files", QMessageBox::Ok);
    // Answering No to the cancel question keeps the installer open, back on the ready page.
    answers.Box("Cancel this installation of Korvane?", QMessageBox::No);
    Continue();

    EXPECT_TRUE(answers.AllAnswered()) << answers.Transcript();
    EXPECT_TRUE(answers.Unexpected().empty()) << answers.Transcript();
    EXPECT_EQ(answers.Seen()[1].Kind, "error");
    EXPECT_EQ(Fetched().size(), 4u);
    EXPECT_TRUE(rtl::FileExists(Folder() + "/Korvane.dat"));
    ExpectBackOnTheReadyPage();
}

// A folder that can't be made is said plainly; the run goes on to the first download, whose
// file can't be written, and that error ends the run.
TEST_F(InstallTest, AFolderThatCannotBeMadeIsReported)
{
    Start();
    korvtest::WriteFileText(work / "plainfile", "not a folder");
    TDialogAnswerer answers;
    // A folder inside a plain file can't be created, whatever the permissions.
    answers.Chooser(TDialogAnswerer::ChooserOK(work / "plainfile/Korvane"));
    answers.Box("Error creating directory", QMessageBox::Ok);
    // An empty text matches any box, so this answers whichever error follows.
    answers.Box("", QMessageBox::Ok);
    Continue();

    EXPECT_TRUE(answers.AllAnswered()) << answers.Transcript();
    EXPECT_TRUE(answers.Unexpected().empty()) << answers.Transcript();
    ASSERT_EQ(answers.Seen().size(), 3u) << answers.Transcript();
    EXPECT_EQ(answers.Seen()[1].Kind, "plain");
    EXPECT_EQ(answers.Seen()[2].Kind, "error");
    // Only the first download is tried; writing its file fails and ends the run.
    EXPECT_EQ(Fetched(), (std::vector<std::string>{Url("UnzDll.zip")}));
    ExpectBackOnTheReadyPage();
}

// A damaged entry is a failed installation: the message names the archive, the entry and
// why, and nothing after it happens.
TEST_F(InstallTest, ACorruptEntryStopsTheRun)
{
    Start();
    // A stored entry whose data is changed after the archive was made: its CRC-32 fails.
    korvtest::WriteFileText(work / "Corrupt.dat", std::string(4096, 'K'));
    // -0 stores the entry uncompressed, so its 4096 K's appear in the archive as they are.
    korvtest::Run("cd " + ShellQuote(work.Path()) + " && zip -q -0 Broken.zip Corrupt.dat");
    auto bytes = ReadFileBytes(work / "Broken.zip");
    const std::string k(64, 'K');
    // The first run of 64 K's is the start of the stored data, and 100 bytes further still lies
    // inside its 4096 bytes, so the data no longer matches its CRC-32.
    auto at = std::search(bytes.begin(), bytes.end(), k.begin(), k.end());
    ASSERT_NE(at, bytes.end());
    *(at + 100) = 'X';
    korvtest::WriteFileBytes(work / "Broken.zip", bytes.data(), bytes.size());
    ServeAccepted("ZipDll.zip", work / "Broken.zip");
    TDialogAnswerer answers;
    answers.Chooser(TDialogAnswerer::ChooserOK());
    answers.Box("Corrupt.dat", QMessageBox::Ok);
    Continue();

    EXPECT_TRUE(answers.AllAnswered()) << answers.Transcript();
    EXPECT_TRUE(answers.Unexpected().empty()) << answers.Transcript();
    ASSERT_EQ(answers.Seen().size(), 2u) << answers.Transcript();
    EXPECT_EQ(answers.Seen()[1].Kind, "error");
    EXPECT_NE(answers.Seen()[1].Text.find("ZipDll.zip"), std::string::npos) << answers.Seen()[1].Text;
    // Two requests: the first archive and the damaged one.
    EXPECT_EQ(Fetched().size(), 2u) << "nothing after the damaged archive is fetched";
    ExpectBackOnTheReadyPage();
}

// While a run is under way, Continue (by mouse and accelerator) and Back start nothing.
TEST_F(InstallTest, ASecondContinueDuringARunStartsNothing)
{
    // nginx sends a second's worth at once, then keeps to the rate: the last two
    // archives take a while.
    Start("200k");
    TDialogAnswerer answers;
    answers.Chooser(TDialogAnswerer::ChooserOK());
    answers.Box(ShortcutQuestion, QMessageBox::No);
    answers.Box(UpdateMessage, QMessageBox::Ok);
    int pressed = 0;
    answers.OnIdle = [&] {
        // The guard makes the presses happen once, during the first poll with a download under
        // way.
        if (pressed == 0 && HttpData->Busy()) {
            ++pressed;
            QTest::mouseClick(form->Button2, Qt::LeftButton);
            // Alt+U is the accelerator of "Conti&nue", tried alongside the mouse click.
            QTest::keyClick(form.get(), Qt::Key_U, Qt::AltModifier);
            QTest::mouseClick(form->Button3, Qt::LeftButton);
        }
    };
    Continue();

    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(answers.AllAnswered()) << answers.Transcript();
    EXPECT_TRUE(answers.Unexpected().empty()) << answers.Transcript();
    // Three dialogs: a second chooser would make four.
    EXPECT_EQ(answers.Seen().size(), 3u) << "one chooser only: " << answers.Transcript();
    EXPECT_EQ(Fetched().size(), 4u);
    EXPECT_FALSE(form->isVisible());
}

// A confirmed Cancel stops the download under way at once, keeps no part of it, and ends
// the program.
TEST_F(InstallTest, ACancelDuringADownloadEndsTheProgram)
{
    // At 20k per second the first download lasts long enough to be cancelled midway.
    Start("20k");
    TDialogAnswerer answers;
    answers.Chooser(TDialogAnswerer::ChooserOK());
    answers.Box("Cancel this installation of Korvane?", QMessageBox::Yes);
    bool cancelled = false;
    answers.OnIdle = [&] {
        // A value above 0 means some bytes have arrived, so the cancel comes during the download
        // and not before it.
        if (!cancelled && HttpData->Busy() && form->ProgressBar1->value() > 0) {
            cancelled = true;
            QTest::mouseClick(form->Button1, Qt::LeftButton);
        }
    };
    Continue();

    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(answers.AllAnswered()) << answers.Transcript();
    EXPECT_TRUE(answers.Unexpected().empty()) << answers.Transcript();
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->Running());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(FilesIn(Folder()).empty()) << "no partial archive";
    // The server saw the first download broken off, and nothing after it.
    ASSERT_TRUE(apptest::WaitFor([&] { return !server->Requests().empty(); }));
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Path, Url("UnzDll.zip"));
    // Fewer bytes than the file holds shows the download was cut off and not finished.
    EXPECT_LT(requests[0].Bytes, static_cast<long long>(ReadFileBytes(Served("UnzDll.zip")).size()));
}

// While an archive unpacks, the bar shows how far it got and the window answers; a
// confirmed Cancel then stops the unpacking through its progress event and ends the
// program, and the archive goes.
TEST_F(InstallTest, ACancelDuringUnpackingEndsTheProgram)
{
    Start();
    korvtest::Run("mkdir " + ShellQuote(work / "many"));
    // A hundred entries of 128 KiB each make unpacking long enough for a poll to see the bar
    // between 0 and 100.
    const int files = 100;
    for (int i = 0; i < files; ++i) {
        const auto data = korvtest::MakeTestData(128 * 1024, static_cast<std::uint32_t>(i));
        korvtest::WriteFileBytes(work / ("many/part" + std::to_string(i) + ".dat"), data.data(), data.size());
    }
    korvtest::Run("cd " + ShellQuote(work / "many") + " && zip -q -1 ../Many.zip *.dat");
    // Served as the first archive, it is the first one unpacked, with no download under way while
    // it unpacks.
    ServeAccepted("UnzDll.zip", work / "Many.zip");
    TDialogAnswerer answers;
    answers.Chooser(TDialogAnswerer::ChooserOK());
    answers.Box("Cancel this installation of Korvane?", QMessageBox::Yes);
    int shownProgress = -1;
    answers.OnIdle = [&] {
        // Unpacking: no download under way, the bar counting percent.
        if (shownProgress < 0 && !HttpData->Busy() && form->ProgressBar1->isVisible()
            && form->ProgressBar1->maximum() == 100 && form->ProgressBar1->value() > 0) {
            shownProgress = form->ProgressBar1->value();
            QTest::mouseClick(form->Button1, Qt::LeftButton);
        }
    };
    Continue();

    // A value strictly between 0 and 100 shows the bar moved during unpacking and the cancel came
    // before the end.
    EXPECT_GT(shownProgress, 0);
    EXPECT_LT(shownProgress, 100);
    EXPECT_TRUE(answers.AllAnswered()) << answers.Transcript();
    EXPECT_TRUE(answers.Unexpected().empty()) << answers.Transcript();
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->Running());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    const auto installed = FilesIn(Folder());
    EXPECT_LT(installed.size(), static_cast<std::size_t>(files)) << "stopped before the end";
    // The archive being unpacked is removed after the cancel.
    EXPECT_EQ(std::count(installed.begin(), installed.end(), "UnzDll.zip"), 0);
    EXPECT_EQ(Fetched().size(), 1u);
}

}  // namespace
