// Downloads that break during a real installation: for each of the four archives in turn, the
// server drops the connection halfway, answers 500, stalls, or ends a body of unknown length
// early. The user sees the error, nothing of the broken archive is left or unpacked, what
// the archives before it unpacked stays, and a second run completes the installation.
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "NetServers.h"
#include "app/AutoLoadUnit.h"
#include "net/HttpUnit2.h"
#include "rtl/Files.h"

using apptest::ArchiveNames;
using apptest::FilesIn;
using apptest::ShortcutQuestion;
using apptest::TDialogAnswerer;
using apptest::UpdateMessage;
using korvtest::ShellQuote;

namespace {

// What the first `count` archives unpack to, flat as the installer unpacks them.
std::vector<std::string> UnpackedBy(std::size_t count)
{
    korvtest::TempDir reference;
    for (std::size_t i = 0; i < count; ++i)
        korvtest::Run("unzip -q -o -j " + ShellQuote(apptest::DemoDataDir() + "/" + ArchiveNames[i]) + " -d " +
                      ShellQuote(reference.Path()));
    return FilesIn(reference.Path());
}

struct TFault {
    const char* Mode;  // as download_fault_server.py names it
    std::size_t Archive;
};

std::string FaultName(const TFault& f)
{
    std::string name = std::string(f.Mode) + "_" + ArchiveNames[f.Archive];
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

void PrintTo(const TFault& f, std::ostream* os)
{
    *os << FaultName(f);
}

class DownloadFaults : public ::testing::TestWithParam<TFault> {
protected:
    void SetUp() override
    {
        korvtest::ClearProxyEnvironment();
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
        const TFault& fault = GetParam();
        FServer = std::make_unique<korvtest::ChildProcess>(
            std::vector<std::string>{"python3", KORV_RELIABILITY_DIR "/download_fault_server.py", apptest::DemoDataDir(),
                                     FWork / "requests.log", ArchiveNames[fault.Archive], fault.Mode},
            FWork / "server.log", true);
        const std::string port = FServer->ReadLine(10000);
        ASSERT_FALSE(port.empty()) << "the fault server did not start: " << korvtest::ReadFileText(FWork / "server.log");
        ASSERT_NO_FATAL_FAILURE(FForm.Open("http://127.0.0.1:" + port + "/quenmoor/data/", FWork / "started.txt"));
        // A stalled server is given up on after two seconds, not the minute a user gets.
        HttpData->StallTimeoutSeconds = 2;
    }

    std::string Folder() const { return FHome.Path() + "/Quenmoor/Korvane"; }
    // The archive requests the server answered: "path status bytes" each.
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> lines;
        std::ifstream log(FWork / "requests.log");
        for (std::string line; std::getline(log, line);)
            if (line.rfind("/quenmoor/", 0) == 0)
                lines.push_back(line);
        return lines;
    }
    void Continue() { FForm.Continue(); }

    apptest::TPrivateHome FHome;
    korvtest::TempDir FWork;
    std::unique_ptr<korvtest::ChildProcess> FServer;
    apptest::TReadyInstaller FForm;
};

TEST_P(DownloadFaults, TheUserSeesTheErrorNothingBrokenIsKeptAndASecondRunCompletes)
{
    const TFault& fault = GetParam();
    const std::string name = ArchiveNames[fault.Archive];
    {
        TDialogAnswerer answers;
        answers.Chooser(TDialogAnswerer::ChooserOK());
        if (std::string(fault.Mode) == "unsized")
            answers.Box("Error with Query #3", QMessageBox::Ok);  // the fetcher says it got no length
        answers.Box("Error getting " + name, QMessageBox::Ok);
        Continue();

        EXPECT_TRUE(answers.AllAnswered()) << answers.Transcript();
        EXPECT_TRUE(answers.Unexpected().empty()) << answers.Transcript();
        ASSERT_FALSE(answers.Seen().empty());
        EXPECT_EQ(answers.Seen().back().Kind, "error");
        EXPECT_EQ(answers.Seen().back().Text, "Error getting " + name);
    }
    // Back on the ready page, with what the archives before this one unpacked and nothing of
    // this one: no archive file, no entry, no temporary file.
    FForm.ExpectBackOnTheReadyPage();
    EXPECT_EQ(FilesIn(Folder()), UnpackedBy(fault.Archive));
    EXPECT_EQ(Requests().size(), fault.Archive + 1) << "nothing after the broken archive is fetched";

    // The server has recovered: the same installer, run again, completes.
    {
        TDialogAnswerer answers;
        answers.Chooser(TDialogAnswerer::ChooserOK());
        answers.Box(ShortcutQuestion, QMessageBox::No);
        answers.Box(UpdateMessage, QMessageBox::Ok);
        Continue();

        EXPECT_TRUE(answers.AllAnswered()) << answers.Transcript();
        EXPECT_TRUE(answers.Unexpected().empty()) << answers.Transcript();
    }
    EXPECT_FALSE(FForm->isVisible()) << "closed when done";
    EXPECT_TRUE(FForm->Finished);
    EXPECT_EQ(FilesIn(Folder()), UnpackedBy(4));
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), fault.Archive + 1 + 4) << "the second run fetches all four again";
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(requests[fault.Archive + 1 + i].rfind("/quenmoor/data/" + std::string(ArchiveNames[i]) + " 200 ", 0), 0u)
            << requests[fault.Archive + 1 + i];
    EXPECT_TRUE(apptest::WaitFor([&] { return !apptest::LineStartingWith(FWork / "started.txt", "KorvaneUpdate.exe ").empty(); }))
        << "the updater started";
}

std::vector<TFault> AllFaults()
{
    std::vector<TFault> faults;
    for (const char* mode : {"drop", "status500", "stall", "unsized"})
        for (std::size_t archive = 0; archive < 4; ++archive)
            faults.push_back({mode, archive});
    return faults;
}

INSTANTIATE_TEST_SUITE_P(EachArchiveInTurn, DownloadFaults, ::testing::ValuesIn(AllFaults()),
                         [](const auto& param) { return FaultName(param.param); });

}  // namespace
