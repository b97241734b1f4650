// No entry writes outside the folder it is extracted into: names that climb out or are
// absolute are refused, and so is a folder that is a symbolic link leading elsewhere; a
// link at the target itself is replaced, never followed.
#include <gtest/gtest.h>

#include <unistd.h>

#include "TestSupport.h"
#include "ZipTestSupport.h"
#include "rtl/Files.h"

using namespace ziptest;

namespace {

// A base folder and, beside it, a folder that must stay as it is.
struct TScene {
    korvtest::TempDir Root;
    std::string Base = Root / "base";
    std::string Outside = Root / "outside";

    TScene()
    {
        rtl::CreateDir(Base);
        rtl::CreateDir(Outside);
        WriteFile(Outside + "/victim.txt", "precious");
    }

    std::map<std::string, TNode> OutsideNow() { return Snapshot(Outside); }

    TResult Extract(const std::vector<TEntry>& entries, TAbExtractOptions options = {eoCreateDirs, eoRestorePath})
    {
        WriteFile(Root / "t.zip", BuildZip(entries));
        TRunOptions run;
        run.Options = options;
        return ExtractWithComponent(Root / "t.zip", Base, run);
    }

    // Only the base folder, the folder beside it and the archive are in the root.
    std::vector<std::string> RootNames()
    {
        std::vector<std::string> names;
        for (const auto& [name, node] : Snapshot(Root.Path()))
            if (name.find('/') == std::string::npos)
                names.push_back(name);
        return names;
    }
};

}  // namespace

TEST(Safety, NamesThatLeaveTheFolderAreRefusedWhateverTheOptions)
{
    TScene probe;
    const std::vector<std::string> names = {
        "../x.txt",
        "a/../../x.txt",
        "..\\..\\x.txt",
        "..",
        "a/..",
        "./",
        ".",
        probe.Outside + "/abs.txt",  // absolute, pointing where a fault would show
        std::string("..\0/x.txt", 9),
    };
    for (const TAbExtractOptions options : {TAbExtractOptions{eoCreateDirs, eoRestorePath}, TAbExtractOptions{eoCreateDirs},
                                            TAbExtractOptions{}}) {
        for (const std::string& name : names) {
            TScene scene;
            TEntry entry = File(name, "escaped");
            if (name.back() == '/')
                entry = Folder(name);
            const std::string absoluteName = scene.Outside + "/abs.txt";
            if (name == probe.Outside + "/abs.txt")
                entry.Name = absoluteName;
            const auto before = scene.OutsideNow();
            const TResult result = scene.Extract({entry, File("fine.txt", "fine")}, options);

            // Without eoCreateDirs folder entries are not extracted at all.
            const bool skipped = name.back() == '/' && !options.Contains(eoCreateDirs);
            ASSERT_EQ(result.Failures.size(), skipped ? 0u : 1u)
                << entry.Name << " " << int(options.Bits()) << ": " << result.Error;
            if (!skipped) {
                EXPECT_EQ(result.Failures[0].Class, ecAbException);
                EXPECT_EQ(result.Failures[0].Code, 0);
                EXPECT_NE(result.Failures[0].Message.find("refused"), std::string::npos) << result.Failures[0].Message;
            }
            EXPECT_EQ(scene.OutsideNow().size(), before.size()) << entry.Name;
            EXPECT_EQ(ReadFile(scene.Outside + "/victim.txt"), "precious");
            EXPECT_EQ(scene.RootNames(), (std::vector<std::string>{"base", "outside", "t.zip"})) << entry.Name;
            EXPECT_EQ(ReadFile(scene.Base + "/fine.txt"), "fine") << entry.Name;
        }
    }
}

TEST(Safety, ALinkAtTheTargetIsReplacedNotFollowed)
{
    TScene scene;
    ASSERT_EQ(::symlink((scene.Outside + "/victim.txt").c_str(), (scene.Base + "/target.txt").c_str()), 0);
    ASSERT_EQ(::symlink((scene.Outside + "/never-made.txt").c_str(), (scene.Base + "/dangling.txt").c_str()), 0);
    const TResult result = scene.Extract({File("target.txt", "new"), File("dangling.txt", "also new")});
    EXPECT_TRUE(result.Failures.empty() && result.Error.empty()) << result.Error;
    auto tree = Snapshot(scene.Base);
    EXPECT_EQ(tree["target.txt"].Kind, 'f');
    EXPECT_EQ(tree["target.txt"].Data, "new");
    EXPECT_EQ(tree["dangling.txt"].Data, "also new");
    EXPECT_EQ(ReadFile(scene.Outside + "/victim.txt"), "precious");
    EXPECT_EQ(scene.OutsideNow().size(), 1u);
}

TEST(Safety, FoldersThatAreLinksLeadingOutsideAreRefused)
{
    TScene scene;
    rtl::CreateDir(scene.Base + "/real");
    ASSERT_EQ(::symlink(scene.Outside.c_str(), (scene.Base + "/out").c_str()), 0);
    ASSERT_EQ(::symlink("/nonexistent-folder", (scene.Base + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("real", (scene.Base + "/inside").c_str()), 0);
    const auto before = scene.OutsideNow();

    const TResult result = scene.Extract({File("out/x.txt", "x"), File("out/deeper/y.txt", "y"), Folder("out/made/"),
                                          File("dangling/z.txt", "z"), File("inside/ok.txt", "ok")});
    std::vector<std::string> refused;
    for (const TFailure& f : result.Failures) {
        refused.push_back(f.Name);
        EXPECT_NE(f.Message.find("symbolic link"), std::string::npos) << f.Message;
    }
    EXPECT_EQ(refused, (std::vector<std::string>{"out/x.txt", "out/deeper/y.txt", "out/made/", "dangling/z.txt"}));
    EXPECT_EQ(scene.OutsideNow().size(), before.size());
    EXPECT_EQ(ReadFile(scene.Base + "/real/ok.txt"), "ok");  // a link that stays inside is fine
}

TEST(Safety, ALinkEntryNeverBecomesAWayOut)
{
    // An entry that stands for a link is written as a file holding the link's text, so a
    // later entry below it cannot pass through it.
    TScene scene;
    TEntry link = File("a", scene.Outside);
    link.External = 0120777u << 16;
    const TResult result = scene.Extract({link, File("a/x.txt", "x")});
    EXPECT_EQ(Snapshot(scene.Base)["a"].Kind, 'f');
    EXPECT_FALSE(result.Error.empty());  // "a" is a file: its folder cannot be made
    EXPECT_EQ(scene.OutsideNow().size(), 1u);
}

TEST(Safety, ANameGivenByTheCallerIsUsedAsGiven)
{
    TScene scene;
    WriteFile(scene.Root / "t.zip", BuildZip({File("../x.txt", "chosen")}));
    TAbUnZipper unzipper(nullptr);
    unzipper.SetBaseDirectory(scene.Base);
    unzipper.SetFileName(scene.Root / "t.zip");
    unzipper.ExtractAt(0, scene.Outside + "/chosen.txt");
    EXPECT_EQ(ReadFile(scene.Outside + "/chosen.txt"), "chosen");
}
