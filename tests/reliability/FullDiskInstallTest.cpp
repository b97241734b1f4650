// A whole installation into a folder on a small disk that fills up on the third archive:
// either its download does not fit, or one of its entries does not. The user is told why,
// the files that were in the folder before are unchanged, and no temporary file remains.
#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "SmallDisk.h"
#include "app/AutoLoadUnit.h"
#include "archive/AbUnzper.h"
#include "net/HttpUnit2.h"
#include "rtl/Files.h"

using apptest::TDialogAnswerer;

namespace {

namespace fs = std::filesystem;

// The sizes of an archive's entries, flat as the installer unpacks them.
std::map<std::string, std::uint64_t> EntrySizes(const std::string& archive)
{
    std::map<std::string, std::uint64_t> sizes;
    TAbUnZipper unzipper(nullptr);
    unzipper.SetFileName(archive);
    for (int i = 0; i < unzipper.Count(); ++i)
        if (!unzipper.ItemAt(i)->IsDirectory())
            sizes[fs::path(unzipper.ItemAt(i)->StoredName()).filename().string()] =
                static_cast<std::uint64_t>(unzipper.ItemAt(i)->UnpackedSize());
    return sizes;
}

std::uint64_t Pages(const std::map<std::string, std::uint64_t>& files)
{
    std::uint64_t total = 0;
    for (const auto& [name, size] : files)
        total += reliability::PagesFor(size);
    return total;
}

std::map<std::string, std::uint64_t> FolderFiles(const std::string& folder)
{
    std::map<std::string, std::uint64_t> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = entry.is_regular_file() ? entry.file_size() : 0;
    return files;
}

std::uint64_t UsedBytes(const std::string& folder)
{
    struct statvfs s {};
    ::statvfs(folder.c_str(), &s);
    return static_cast<std::uint64_t>(s.f_blocks - s.f_bfree) * s.f_frsize;
}

enum class TShortage { Archive, Entry };

const char* ShortageName(TShortage shortage)
{
    return shortage == TShortage::Archive ? "NoRoomForTheArchive" : "NoRoomForAnEntry";
}

void PrintTo(TShortage shortage, std::ostream* os)
{
    *os << ShortageName(shortage);
}

class FullDiskInstall : public ::testing::TestWithParam<TShortage> {
protected:
    void SetUp() override
    {
        FServer = std::make_unique<apptest::TDemoServer>();
        ASSERT_NO_FATAL_FAILURE(FForm.Open(FServer->BaseUrl()));
    }
    void TearDown() override
    {
        // The installer stands in the install folder: it leaves before the disk goes.
        FForm.Close();
        if (FMounted)
            reliability::UnmountSmallDisk(Folder());
    }
    std::string Folder() const { return FHome.Path() + "/Quenmoor/Korvane"; }
    std::string Served(const std::string& name) const { return FServer->DataDir() + "/" + name; }

    apptest::TPrivateHome FHome;
    std::unique_ptr<apptest::TDemoServer> FServer;
    apptest::TReadyInstaller FForm;
    bool FMounted = false;
};

TEST_P(FullDiskInstall, TheUserIsToldWhyAndNothingIsLost)
{
    // The folder holds a file of the user's and an earlier copy of a file of the third
    // archive (after the big one in archive order, so it is never reached).
    const std::map<std::string, std::string> before = {{"notes.txt", "the user's notes\n"},
                                                       {"KorvaneUpdate.ini", "[Update]\nServer=earlier\n"}};
    const auto first = EntrySizes(Served("UnzDll.zip"));
    const auto second = EntrySizes(Served("ZipDll.zip"));
    const auto third = EntrySizes(Served("KorvaneUpdate.zip"));
    const std::uint64_t archive = fs::file_size(Served("KorvaneUpdate.zip"));
    std::uint64_t size = Pages(first) + Pages(second) + 2 * reliability::PagesFor(64);
    if (GetParam() == TShortage::Archive)
        size += reliability::PagesFor(archive / 2);
    else
        size += reliability::PagesFor(archive) + reliability::PagesFor(third.at("KorvaneUpdate.exe") / 2);
    // The archives before fit, each beside what it unpacks.
    ASSERT_GT(size, Pages(first) + reliability::PagesFor(fs::file_size(Served("UnzDll.zip"))));
    ASSERT_GT(size, Pages(first) + Pages(second) + reliability::PagesFor(fs::file_size(Served("ZipDll.zip"))));

    fs::create_directories(Folder());
    std::string why;
    if (!reliability::MountSmallDisk(Folder(), size, why))
        GTEST_SKIP() << why;
    FMounted = true;
    for (const auto& [name, data] : before)
        korvtest::WriteFileText(Folder() + "/" + name, data);

    TDialogAnswerer answers;
    answers.Chooser(TDialogAnswerer::ChooserOK());
    if (GetParam() == TShortage::Archive)
        answers.Box("Not enough room on drive to write the file.", QMessageBox::Ok);
    answers.Box(GetParam() == TShortage::Archive ? "KorvaneUpdate.zip" : "KorvaneUpdate.exe", QMessageBox::Ok);
    FForm.Continue();

    EXPECT_TRUE(answers.AllAnswered()) << answers.Transcript();
    EXPECT_TRUE(answers.Unexpected().empty()) << answers.Transcript();
    ASSERT_FALSE(answers.Seen().empty());
    EXPECT_EQ(answers.Seen().back().Kind, "error");
    EXPECT_NE(answers.Seen().back().Text.find(std::strerror(ENOSPC)), std::string::npos)
        << "says the disk is full: " << answers.Seen().back().Text;
    EXPECT_TRUE(FForm->isVisible());
    EXPECT_EQ(FForm->PageControl->currentIndex(), 1);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // The first two archives unpacked, the files from before as they were, the third
    // archive whole where it was saved (an archive that failed to unpack stays) or not at
    // all, and nothing else: no temporary file, no part of the big entry.
    std::map<std::string, std::uint64_t> expected;
    for (const auto* archiveFiles : {&first, &second})
        expected.insert(archiveFiles->begin(), archiveFiles->end());
    for (const auto& [name, data] : before)
        expected[name] = data.size();
    if (GetParam() == TShortage::Entry)
        expected["KorvaneUpdate.zip"] = archive;
    EXPECT_EQ(FolderFiles(Folder()), expected);
    for (const auto& [name, data] : before)
        EXPECT_EQ(korvtest::ReadFileText(Folder() + "/" + name), data) << name;
    if (GetParam() == TShortage::Entry) {
        EXPECT_EQ(korvtest::ReadFileBytes(Folder() + "/KorvaneUpdate.zip"),
                  korvtest::ReadFileBytes(Served("KorvaneUpdate.zip")));
    }
    // No space is held by a file that has no name any more.
    EXPECT_EQ(UsedBytes(Folder()), Pages(expected));
}

INSTANTIATE_TEST_SUITE_P(Shortage, FullDiskInstall, ::testing::Values(TShortage::Archive, TShortage::Entry),
                         [](const auto& param) { return std::string(ShortageName(param.param)); });

}  // namespace
