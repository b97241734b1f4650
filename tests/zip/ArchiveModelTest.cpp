// The archive model: the item list's name index, mask selection, output names, the base
// folder, the extract-by-mask loop and its events, and the log.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ZipTestSupport.h"
#include "archive/AbUnzPrc.h"
#include "archive/AbZipTyp.h"
#include "rtl/Files.h"

using namespace ziptest;

namespace {

// Returns an item on the heap; callers either pass it to a list or hold it in a unique_ptr.
TAbArchiveItem* NewItem(const std::string& name, bool folder = false)
{
    auto* item = new TAbArchiveItem;
    item->SetStoredName(name);
    item->SetIsDirectory(folder);
    return item;
}

}  // namespace

TEST(ArchiveList, FindsNamesWithoutRegardToAsciiCase)
{
    TAbArchiveList list(true);
    for (int i = 0; i < 3000; ++i)  // enough to put several names in each bucket
        list.Append(NewItem("dir/file" + std::to_string(i) + ".txt"));
    list.Append(NewItem("Readme.TXT"));

    // Readme.TXT was appended after the 3000 numbered names, so it sits at index 3000 and is found
    // in lower case.
    EXPECT_EQ(list.IndexOfName("readme.txt"), 3000);
    EXPECT_EQ(list.IndexOfName("DIR/FILE2999.TXT"), 2999);
    // The numbered names run from 0 to 2999, so this one was never added.
    EXPECT_EQ(list.IndexOfName("dir/file3000.txt"), -1);
    EXPECT_EQ(list.IndexOfName("r\xc3\xa9" "adme.txt"), -1);  // only ASCII letters fold

    // An item marked for deletion stays in the list but no longer counts as an active name.
    list.At(3000)->SetAction(aaDelete);
    EXPECT_FALSE(list.HasActiveName("README.txt"));
    EXPECT_TRUE(list.HasActiveName("dir/FILE7.txt"));

    // Removing index 7 shifts later items down: file8 moves to 7 and the count falls from 3001 to
    // 3000.
    list.Remove(7);
    EXPECT_EQ(list.IndexOfName("dir/file7.txt"), -1);
    EXPECT_EQ(list.IndexOfName("dir/file8.txt"), 7);
    EXPECT_EQ(list.Count(), 3000);
}

TEST(ArchiveItem, SizesBeyond32BitsAreRefused)
{
    TAbArchiveItem item;
    // 0xFFFFFFFF is the largest size accepted; one more throws.
    EXPECT_NO_THROW(item.SetUnpackedSize(0xFFFFFFFFll));
    EXPECT_THROW(item.SetUnpackedSize(0x100000000ll), EAbFileTooLarge);
}

TEST(ArchiveItem, MatchesMaskLists)
{
    struct Case {
        const char* name;
        bool folder;
        const char* masks;
        bool expected;
    } cases[] = {
        {"notes.txt", false, "*.txt; *.ini", true},
        {"setup.INI", false, "*.txt;  *.ini ", true},
        {"setup.cfg", false, "*.txt; *.ini", false},
        {"docs/a.txt", false, "/docs/*.txt", true},   // a leading root is no part of the folder
        {"DOCS\\A.TXT", false, "docs/*.txt", true},   // "\" separates as "/" does
        {"x/docs/a.txt", false, "docs/*.txt", false}, // a folder in the mask is anchored
        {"x/docs/a.txt", false, "*.txt", true},       // no folder in the mask: any folder
        {"sub/", true, "sub", true},                  // a folder's trailing separator is dropped
        {"README", false, "*.*", true},
        {"a.b.c", false, "*.*", true},
        {"a.txt", false, "", false},
        {"A", false, "A?", false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<TAbArchiveItem> item(NewItem(c.name, c.folder));
        EXPECT_EQ(item->MatchesMaskList(c.masks), c.expected) << c.name << " against " << c.masks;
    }
}

// Where entries land for each combination of the two extract options.
TEST(ArchiveModel, OutputNamesFollowTheExtractOptions)
{
    TArchive spec;
    spec.Entries = {File("a/b/c.txt", "c"), Folder("sub/"), File("top.txt", "t")};

    struct Case {
        TAbExtractOptions options;
        std::vector<std::string> expected;
        bool missingFolderError;
    } cases[] = {
        {{}, {"c.txt", "top.txt"}, false},
        {{eoCreateDirs}, {"c.txt", "top.txt"}, false},  // the folder entry leads to the base folder itself
        {{eoCreateDirs, eoRestorePath}, {"a", "a/b", "a/b/c.txt", "sub", "top.txt"}, false},
        {{eoRestorePath}, {}, true},  // "a/b" is missing and may not be made
    };
    // A fresh folder per case, so output from one combination cannot show up in another.
    for (const Case& c : cases) {
        korvtest::TempDir dir;
        WriteFile(dir / "t.zip", BuildZip(spec));
        rtl::CreateDir(dir / "out");
        TRunOptions run;
        run.Options = c.options;
        const TResult result = ExtractWithComponent(dir / "t.zip", dir / "out", run);
        std::vector<std::string> names;
        for (const auto& [name, node] : Snapshot(dir / "out"))
            names.push_back(name);
        EXPECT_EQ(names, c.expected) << "options " << int(c.options.Bits());
        // Only the missing-folder case sets an error, and it is an overall error, not a per-entry
        // failure: Failures stays empty in every case.
        EXPECT_EQ(result.Error.empty(), !c.missingFolderError) << result.Error;
        EXPECT_TRUE(result.Failures.empty());
    }
}

TEST(ArchiveModel, BaseFolderLosesOneTrailingSlashAndMustExist)
{
    korvtest::TempDir dir;
    rtl::TMemoryStream stream;
    TAbZipArchive archive(&stream, "memory.zip");

    // One trailing slash is removed.
    archive.SetBaseFolder(dir.Path() + "/");
    EXPECT_EQ(archive.BaseDirectory(), dir.Path());
    // A bare "/" is kept as it is.
    archive.SetBaseFolder("/");
    EXPECT_EQ(archive.BaseDirectory(), "/");
    // A missing folder throws and leaves the previous base folder in place.
    EXPECT_THROW(archive.SetBaseFolder(dir / "missing"), EAbNoSuchDirectory);
    EXPECT_EQ(archive.BaseDirectory(), "/");
    archive.SetBaseFolder("");
    EXPECT_EQ(archive.BaseDirectory(), "");
}

namespace {

struct TEventLog {
    std::vector<int> ArchiveProgress;
    std::vector<std::string> Confirmed;
};

// A component on the archive, with its events written down.
struct TLoggedUnzipper {
    TAbUnZipper Unzipper{nullptr};
    TEventLog Log;
    int AbortAtProgressEvent = -1;

    explicit TLoggedUnzipper(const std::string& folder)
    {
        Unzipper.SetBaseDirectory(folder);
        // Aborts only at the event whose index equals AbortAtProgressEvent; the default -1 matches
        // none.
        Unzipper.OnArchiveProgress = [this](rtl::TObject* sender, std::uint8_t progress, bool& abort) {
            EXPECT_EQ(sender, &Unzipper);
            Log.ArchiveProgress.push_back(progress);
            abort = static_cast<int>(Log.ArchiveProgress.size()) - 1 == AbortAtProgressEvent;
        };
        // Records each confirmation and leaves its answer untouched.
        Unzipper.OnConfirmProcessItem = [this](rtl::TObject*, TAbArchiveItem* item, TAbProcessType, bool&) {
            Log.Confirmed.push_back(item->StoredName());
        };
    }
};

TArchive ThreeFiles()
{
    TArchive spec;
    for (const char* name : {"one.txt", "two.txt", "three.txt"})
        spec.Entries.push_back(File(name, std::string(name) + " data"));
    return spec;
}

}  // namespace

TEST(ArchiveModel, ExtractMatchingReportsProgressPerEntry)
{
    korvtest::TempDir dir;
    WriteFile(dir / "three.zip", BuildZip(ThreeFiles()));
    WriteFile(dir / "empty.zip", BuildZip(TArchive()));

    TLoggedUnzipper empty(dir.Path());
    empty.Unzipper.SetFileName(dir / "empty.zip");
    // Loading the archive also reports progress, so the log is cleared to keep only what
    // extraction reports.
    empty.Log.ArchiveProgress.clear();  // loading reports too
    empty.Unzipper.ExtractMatching("*.*");
    EXPECT_TRUE(empty.Log.ArchiveProgress.empty());

    // A mask that selects nothing still walks every entry.
    TLoggedUnzipper none(dir.Path());
    none.Unzipper.SetFileName(dir / "three.zip");
    none.Log.ArchiveProgress.clear();
    none.Unzipper.ExtractMatching("");
    // One event per entry at 1/3, 2/3 and 3/3 of the count in whole percent, then a closing 100.
    EXPECT_EQ(none.Log.ArchiveProgress, (std::vector<int>{33, 66, 100, 100}));
    EXPECT_TRUE(none.Log.Confirmed.empty());
    EXPECT_FALSE(rtl::FileExists(dir / "one.txt"));
}

TEST(ArchiveModel, AbortFromArchiveProgressStopsAfterTheCurrentEntry)
{
    korvtest::TempDir dir;
    WriteFile(dir / "three.zip", BuildZip(ThreeFiles()));
    TLoggedUnzipper logged(dir.Path());
    logged.Unzipper.SetFileName(dir / "three.zip");
    logged.Log.ArchiveProgress.clear();
    logged.AbortAtProgressEvent = 0;

    // Aborting at the first event, the one after one.txt, throws EAbUserAbort with one.txt written
    // and nothing after it.
    EXPECT_THROW(logged.Unzipper.ExtractMatching("*.*"), EAbUserAbort);
    EXPECT_EQ(ReadFile(dir / "one.txt"), "one.txt data");
    EXPECT_FALSE(rtl::FileExists(dir / "two.txt"));
    EXPECT_EQ(logged.Log.Confirmed, (std::vector<std::string>{"one.txt"}));
}

TEST(ArchiveModel, LogNamesTheArchiveAndEveryExtractedEntry)
{
    korvtest::TempDir dir;
    WriteFile(dir / "three.zip", BuildZip(ThreeFiles()));
    TAbUnZipper unzipper(nullptr);
    unzipper.SetBaseDirectory(dir.Path());
    unzipper.SetLogFile(dir / "extract.log");
    EXPECT_TRUE(unzipper.Logging());
    unzipper.SetFileName(dir / "three.zip");
    unzipper.ExtractMatching("t*.txt");
    // The log is read only after this, once the archive and its log are closed.
    unzipper.SetFileName("");  // closes the archive and its log

    const std::string log = ReadFile(dir / "extract.log");
    // The log begins with the archive's path followed by " logging ".
    EXPECT_EQ(log.rfind((dir / "three.zip") + " logging ", 0), 0u) << log;
    // Entries appear on lines of their own after CRLF; t*.txt selects two.txt and three.txt but
    // not one.txt.
    EXPECT_NE(log.find("\r\ntwo.txt extracted "), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nthree.txt extracted "), std::string::npos) << log;
    EXPECT_EQ(log.find("one.txt"), std::string::npos) << log;

    // Setting a log file in a missing folder is accepted; the failure comes when the archive is
    // opened.
    unzipper.SetLogFile(dir / "no-such-folder/extract.log");
    EXPECT_THROW(unzipper.SetFileName(dir / "three.zip"), EAbException);
}
