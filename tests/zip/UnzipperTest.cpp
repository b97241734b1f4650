// The unzipper component as callers drive it: its defaults, opening archives by file name
// and the errors that leave the earlier archive open, the base folder, overwriting, events
// and meters.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ZipTestSupport.h"
#include "rtl/Files.h"

using namespace ziptest;

namespace {

// Two stored entries, one of them below a subfolder, so a run shows whether the folder part of a
// name is kept on disk.
std::string TwoFileZip()
{
    return BuildZip({File("a.txt", "first"), File("sub/b.txt", "second")});
}

// Reports only whether a.txt appeared in folder; when the component has no archive open,
// ExtractMatching throws EAbNoArchive out of this helper instead of a false result.
bool CanExtract(TAbUnZipper& unzipper, const std::string& folder)
{
    unzipper.SetBaseDirectory(folder);
    unzipper.ExtractMatching("*.*");
    return rtl::FileExists(folder + "/a.txt");
}

// Keeps every value passed to ShowProgress in call order and counts Reset calls, so a test can
// compare the exact sequence a component reports.
class TRecordingMeter : public TAbBaseMeterLink {
public:
    using TAbBaseMeterLink::TAbBaseMeterLink;
    void ShowProgress(std::uint8_t progress) override { Shown.push_back(progress); }
    void Reset() override { ++Resets; }
    std::vector<int> Shown;
    int Resets = 0;
};

}  // namespace

// With no archive open the component starts with only eoCreateDirs set, three password retries and
// empty names; SetVersion leaves the reported version unchanged, and extraction is refused with
// EAbNoArchive.
TEST(Unzipper, Defaults)
{
    TAbUnZipper unzipper(nullptr);
    EXPECT_EQ(unzipper.ExtractOptions(), TAbExtractOptions{eoCreateDirs});
    EXPECT_EQ(unzipper.PasswordRetries(), 3);
    EXPECT_EQ(unzipper.Version(), "3.05");
    unzipper.SetVersion("9.99");
    EXPECT_EQ(unzipper.Version(), "3.05");
    EXPECT_EQ(unzipper.BaseDirectory(), "");
    EXPECT_EQ(unzipper.FileName(), "");
    EXPECT_FALSE(unzipper.Logging());
    EXPECT_EQ(unzipper.Count(), 0);
    EXPECT_THROW(unzipper.ExtractMatching("*.*"), EAbNoArchive);
}

// Errors found before the old archive is closed leave it open; later ones leave none.
TEST(Unzipper, FileNameErrors)
{
    korvtest::TempDir dir;
    WriteFile(dir / "good.zip", TwoFileZip());
    WriteFile(dir / "empty.zip", "");
    WriteFile(dir / "notes.txt", TwoFileZip());
    WriteFile(dir / "text.zip", "plain text, not an archive\n");

    struct Case {
        const char* what;
        std::string name;
        std::string error;  // the exception's message
        bool oldArchiveStays;
    } cases[] = {
        {"a missing file", dir / "missing.zip", "File not found", true},
        {"an empty file", dir / "empty.zip", "Invalid Stream", true},
        {"a folder", dir.Path(), "File not found", true},
        {"an extension that is not a ZIP archive's", dir / "notes.txt", "Unhandled Archive Type", false},
        {"a .zip file that holds no archive", dir / "text.zip", "Unhandled Archive Type", false},
    };
    // Each case starts from a fresh component that already has good.zip open, so the outcome shows
    // whether the failed SetFileName closed it.
    for (const Case& c : cases) {
        TAbUnZipper unzipper(nullptr);
        unzipper.SetFileName(dir / "good.zip");
        try {
            unzipper.SetFileName(c.name);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EAbException& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.what;
        }
        korvtest::TempDir out;
        // A missing file, an empty file and a folder are refused before the old archive is closed,
        // so good.zip stays usable; an unrecognised archive type is found after the new name was
        // taken, leaving that name with no archive open.
        if (c.oldArchiveStays) {
            EXPECT_EQ(unzipper.FileName(), dir / "good.zip") << c.what;
            EXPECT_TRUE(CanExtract(unzipper, out.Path())) << c.what;
        } else {
            EXPECT_EQ(unzipper.FileName(), c.name) << c.what;
            EXPECT_EQ(unzipper.Count(), 0) << c.what;
            EXPECT_THROW(unzipper.ExtractMatching("*.*"), EAbNoArchive) << c.what;
        }
    }

    TAbUnZipper relative(nullptr);
    const std::string saved = rtl::GetCurrentDir();
    // good.zip exists in the current folder, so the refusal depends on the name's form, not on
    // whether the name resolves to a file.
    ASSERT_TRUE(rtl::SetCurrentDir(dir.Path()));
    try {
        relative.SetFileName("good.zip");
        ADD_FAILURE() << "a relative name opened";
    } catch (const EAbException& e) {
        EXPECT_EQ(std::string(e.what()), "Full Path Required");
    }
    // Restores the saved current folder so later tests do not run inside the temporary folder.
    rtl::SetCurrentDir(saved);
}

TEST(Unzipper, OpensJarFilesAndClosesOnAnEmptyName)
{
    korvtest::TempDir dir;
    WriteFile(dir / "library.JaR", TwoFileZip());
    TAbUnZipper unzipper(nullptr);
    int changes = 0;
    int loads = 0;
    unzipper.OnChange = [&](rtl::TObject* sender) {
        EXPECT_EQ(sender, &unzipper);
        ++changes;
    };
    unzipper.OnLoad = [&](rtl::TObject*) { ++loads; };
    // The extension is matched without regard to case: ".JaR" opens as a ZIP archive with both
    // entries.
    unzipper.SetFileName(dir / "library.JaR");
    EXPECT_EQ(unzipper.Count(), 2);
    EXPECT_EQ(unzipper.ArchiveType(), atZip);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(loads, 1);

    // An empty name closes the open archive and raises OnChange a second time.
    unzipper.SetFileName("");
    EXPECT_EQ(unzipper.Count(), 0);
    EXPECT_EQ(changes, 2);
    EXPECT_THROW(unzipper.ExtractMatching("*.*"), EAbNoArchive);
}

TEST(Unzipper, BaseDirectoryIsCheckedWhenAnArchiveIsOpen)
{
    korvtest::TempDir dir;
    WriteFile(dir / "good.zip", TwoFileZip());
    TAbUnZipper unzipper(nullptr);
    unzipper.SetBaseDirectory(dir / "missing");  // taken as it is while nothing is open
    EXPECT_EQ(unzipper.BaseDirectory(), dir / "missing");
    // The missing folder given earlier is checked once a name opens an archive, so the open fails
    // with EAbNoSuchDirectory.
    EXPECT_THROW(unzipper.SetFileName(dir / "good.zip"), EAbNoSuchDirectory);

    unzipper.SetBaseDirectory(dir.Path() + "/");
    // The trailing slash is dropped when the folder is stored.
    EXPECT_EQ(unzipper.BaseDirectory(), dir.Path());
    unzipper.SetFileName(dir / "good.zip");
    // With an archive open a missing folder is refused at once and the earlier base folder is
    // kept.
    EXPECT_THROW(unzipper.SetBaseDirectory(dir / "missing"), EAbNoSuchDirectory);
    EXPECT_EQ(unzipper.BaseDirectory(), dir.Path());
}

// The default options lack eoRestorePath, so a/b/c.txt is written as c.txt and the folder entry a/
// creates nothing; with no base folder set, files land in the current folder.
TEST(Unzipper, DefaultsDropFoldersAndWriteRelativeToTheCurrentFolder)
{
    korvtest::TempDir dir;
    WriteFile(dir / "t.zip", BuildZip({Folder("a/"), File("a/b/c.txt", "c")}));
    rtl::CreateDir(dir / "cwd");
    const std::string saved = rtl::GetCurrentDir();
    ASSERT_TRUE(rtl::SetCurrentDir(dir / "cwd"));
    TAbUnZipper unzipper(nullptr);
    unzipper.SetFileName(dir / "t.zip");
    unzipper.ExtractMatching("*.*");
    // Restored before the snapshot, which uses an absolute path and does not depend on the current
    // folder.
    rtl::SetCurrentDir(saved);

    std::vector<std::string> names;
    for (const auto& [name, node] : Snapshot(dir / "cwd"))
        names.push_back(name);
    EXPECT_EQ(names, std::vector<std::string>{"c.txt"});
}

TEST(Unzipper, OverwritingExistingFiles)
{
    korvtest::TempDir dir;
    WriteFile(dir / "t.zip", TwoFileZip());
    struct Case {
        const char* what;
        bool setHandler;
        bool confirm;
        std::string rename;
        std::string expectedOld;  // what a.txt holds afterwards
    } cases[] = {
        {"no handler: replaced without a question", false, true, "", "first"},
        {"the handler refuses", true, false, "", "old"},
        {"the handler names another file", true, true, "renamed.txt", "old"},
    };
    for (const Case& c : cases) {
        korvtest::TempDir out;
        WriteFile(out / "a.txt", "old");
        TAbUnZipper unzipper(nullptr);
        std::vector<std::string> asked;
        int failures = 0;
        // Without a handler the component asks nothing and replaces a.txt.
        if (c.setHandler)
            unzipper.OnConfirmOverwrite = [&](std::string& name, bool& confirm) {
                asked.push_back(name);
                // Changing name redirects the write, so a.txt keeps "old" while the extracted
                // "first" goes to renamed.txt.
                if (!c.rename.empty())
                    name = out / c.rename;
                confirm = c.confirm;
            };
        unzipper.OnProcessItemFailure = [&](rtl::TObject*, TAbArchiveItem*, TAbProcessType, TAbErrorClass,
                                            std::int32_t) { ++failures; };
        unzipper.SetBaseDirectory(out.Path());
        unzipper.SetFileName(dir / "t.zip");
        unzipper.ExtractMatching("*.*");
        EXPECT_EQ(ReadFile(out / "a.txt"), c.expectedOld) << c.what;
        // A refused or redirected overwrite is not reported as an item failure.
        EXPECT_EQ(failures, 0) << c.what;
        if (c.setHandler) {
            // Only a.txt existed beforehand, so the handler is asked once, with its full path
            // below the base folder.
            EXPECT_EQ(asked, std::vector<std::string>{out / "a.txt"}) << c.what;
        }
        if (!c.rename.empty()) {
            EXPECT_EQ(ReadFile(out / c.rename), "first") << c.what;
        }
    }
}

TEST(Unzipper, MetersShowProgressUntilTheyAreGone)
{
    korvtest::TempDir dir;
    WriteFile(dir / "t.zip", TwoFileZip());
    TAbUnZipper unzipper(nullptr);
    // On the heap so it can be deleted below while the component is still linked to it.
    auto* archiveMeter = new TRecordingMeter(nullptr);
    TRecordingMeter itemMeter(nullptr);
    unzipper.SetArchiveProgressMeter(archiveMeter);
    unzipper.SetItemProgressMeter(&itemMeter);
    unzipper.SetBaseDirectory(dir.Path());
    unzipper.SetFileName(dir / "t.zip");
    // Opening the archive already reports on the archive meter; clearing leaves only what
    // extraction shows.
    archiveMeter->Shown.clear();
    unzipper.ExtractMatching("*.*");
    // With two entries the archive meter shows 50 after the first (1 of 2), 100 after the second
    // and 100 again when extraction ends; the item meter shows 100 once per entry.
    EXPECT_EQ(archiveMeter->Shown, (std::vector<int>{50, 100, 100}));
    EXPECT_EQ(itemMeter.Shown, (std::vector<int>{100, 100}));
    EXPECT_GE(itemMeter.Resets, 2);  // cleared when the archive opened and before each item

    delete archiveMeter;
    // Deleting a linked meter clears the component's link to it, so the second extraction has no
    // meter to report to.
    EXPECT_EQ(unzipper.ArchiveProgressMeter(), nullptr);
    unzipper.ExtractMatching("*.*");  // nothing shown on a meter that is gone
    // Unlinks the stack meter by hand so the component holds no pointer to it.
    unzipper.SetItemProgressMeter(nullptr);
}
