// Free space, folder paths, file listing and desktop shortcuts on a real temporary tree.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "TestSupport.h"
#include "fsutil/NoxMisc.h"
#include "rtl/Exceptions.h"
#include "rtl/StringList.h"

namespace korvtest {
namespace {

namespace fs = std::filesystem;

// Runs the body with the current folder set to dir, and restores it.
template <class Body>
void InFolder(const std::string& dir, Body body)
{
    // The old folder is restored on the normal path and when body throws, so later tests never run
    // inside a removed temporary folder.
    const auto old = fs::current_path();
    fs::current_path(dir);
    try {
        body();
    } catch (...) {
        fs::current_path(old);
        throw;
    }
    fs::current_path(old);
}

// Directory listings come in no fixed order, so they are sorted before being compared.
std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// --- DiskFreeBytes -----------------------------------------------------------------------

TEST(DiskFreeBytes, AgreesWithDfForFoldersFilesAndPathsNotYetWritten)
{
    TempDir t;
    // df's figure is the reference for every check, so without df nothing can be compared.
    if (!HaveTool("df"))
        GTEST_SKIP() << "df is not installed";
    // -B1 reports in bytes, and --output=avail prints a header line and one value; tail -1 keeps
    // the value.
    const std::int64_t df = std::stoll(RunOutput("df -B1 --output=avail " + ShellQuote(t.Path()) + " | tail -1"));
    ASSERT_GT(df, 0);
    WriteFileText(t / "file.txt", "x");
    // The volume is shared with other work: allow for what it writes meanwhile.
    const std::int64_t slack = 256LL << 20;
    // A folder, a file and a path whose folders don't exist yet must each land within 256 MiB
    // (268435456 bytes) of df's figure.
    for (const std::string& path : {t.Path(), t / "file.txt", t / "not/yet/written.zip"})
        EXPECT_NEAR(static_cast<double>(DiskFreeBytes(path)), static_cast<double>(df), static_cast<double>(slack)) << path;
    // A name without a folder part is answered for the current folder and must find space, while
    // an empty path gives -1.
    InFolder(t.Path(), [&] { EXPECT_GT(DiskFreeBytes("no-folder-part.zip"), 0); });
    EXPECT_EQ(DiskFreeBytes(""), -1);
}

// --- ForceDirPath ------------------------------------------------------------------------

TEST(ForceDirPath, CreatesMissingLevelsAndReportsWhetherTheFolderExists)
{
    TempDir t;
    const std::string r = t.Path();
    fs::create_directories(r + "/a");
    fs::create_directories(r + "/exists");
    WriteFileText(r + "/file.txt", "x");
    const std::string tooLong(300, 'n');

    // Made lists folders, relative to the temporary root, that must exist afterwards. The check
    // only looks for those folders and never for the absence of others.
    struct Case {
        std::string Path;
        bool Result;
        std::vector<std::string> Made;  // folders that exist afterwards
    };
    // Empty parts from doubled or leading slashes are skipped. A file in the way gives false, and
    // with an over-long component the levels made before it stay. An empty path gives false.
    const Case cases[] = {
        {r + "/exists", true, {"exists"}},
        {r + "/a/b", true, {"a/b"}},
        {r + "/n1/n2", true, {"n1", "n1/n2"}},
        {r + "/t1/t2/", true, {"t1/t2"}},           // a trailing separator
        {r + "//dbl///x", true, {"dbl/x"}},        // doubled separators inside
        {"/" + r + "/lead2/x", true, {"lead2/x"}},  // "//" in front is passed over
        {r + "/file.txt/sub", false, {}},            // a file where a folder must be
        {r + "/m1/m2/" + tooLong + "/z", false, {"m1/m2"}},  // what was made stays
        {"", false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ForceDirPath(c.Path), c.Result) << c.Path;
        for (const auto& made : c.Made)
            EXPECT_TRUE(fs::is_directory(r + "/" + made)) << c.Path << ": " << made;
    }
    // The failing case must not have removed the file or replaced it with a folder.
    EXPECT_TRUE(fs::is_regular_file(r + "/file.txt"));
    // The root already exists, so the call reports true.
    EXPECT_TRUE(ForceDirPath("/"));
    // A relative path is created below the current folder.
    InFolder(r, [] { EXPECT_TRUE(ForceDirPath("rel/sub")); });
    EXPECT_TRUE(fs::is_directory(r + "/rel/sub"));
}

// --- ListFiles ---------------------------------------------------------------------------

TEST(ListFiles, MatchesTheLastPartAndFiltersByAttribute)
{
    TempDir t;
    const std::string r = t.Path();
    // ".hidden.zip" counts as hidden because of its leading dot. "b.ZIP" and "c.zip.txt" show that
    // "*.zip" is case-sensitive and must match up to the end of the name.
    for (const char* name : {"a.zip", "b.ZIP", "c.zip.txt", ".hidden.zip", "x1.txt", "x22.txt", "ab"})
        WriteFileText(r + "/" + name, "x");
    // A folder, a FIFO and a symbolic link, each named like an archive, show which kinds of entry
    // each filter lets through.
    fs::create_directories(r + "/sub.zip");
    ASSERT_EQ(::mkfifo((r + "/pipe.zip").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("a.zip", (r + "/link.zip").c_str()), 0);

    struct Case {
        std::string Pattern;
        std::int32_t Filter;
        std::vector<std::string> Names;
    };
    // Filter 0 lists regular files and the link to a.zip. faDirectory adds the folder, faHidden
    // the dot name and faSysFile the FIFO; faAnyFile lets all through. A missing folder, a pattern
    // ending in "/" or one that matches nothing gives an empty list, and "*" yields neither "."
    // nor "..".
    const Case cases[] = {
        {r + "/*.zip", faAnyFile, {".hidden.zip", "a.zip", "link.zip", "pipe.zip", "sub.zip"}},
        {r + "/*.zip", 0, {"a.zip", "link.zip"}},  // read-only and archive never exclude
        {r + "/*.zip", faDirectory, {"a.zip", "link.zip", "sub.zip"}},
        {r + "/*.zip", faHidden, {".hidden.zip", "a.zip", "link.zip"}},
        {r + "/*.zip", faSysFile, {"a.zip", "link.zip", "pipe.zip"}},
        {r + "/x?.txt", 0, {"x1.txt"}},
        {r + "/x*.txt", 0, {"x1.txt", "x22.txt"}},
        {r + "/*b*", 0, {"ab", "b.ZIP"}},
        {r + "/a.zip", 0, {"a.zip"}},
        {r + "/*", faAnyFile,
         {".hidden.zip", "a.zip", "ab", "b.ZIP", "c.zip.txt", "link.zip", "pipe.zip", "sub.zip", "x1.txt", "x22.txt"}},
        {r + "/nothing*", faAnyFile, {}},
        {r + "/missing/*", faAnyFile, {}},
        {r + "/", faAnyFile, {}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh list, because ListFiles only appends.
        rtl::TStringList list;
        ListFiles(c.Pattern, c.Filter, list);
        EXPECT_EQ(Sorted(list.Lines()), c.Names) << c.Pattern << " filter " << c.Filter;
    }

    // Relative to the current folder, and appended: the list is never cleared.
    rtl::TStringList list;
    // "earlier" must survive both calls, and the second call adds each name again rather than
    // skipping duplicates.
    list.Add("earlier");
    InFolder(r, [&] {
        ListFiles("x*.txt", 0, list);
        ListFiles("x*.txt", 0, list);
    });
    EXPECT_EQ(Sorted(list.Lines()), (std::vector<std::string>{"earlier", "x1.txt", "x1.txt", "x22.txt", "x22.txt"}));
}

// --- CreateShortcut ----------------------------------------------------------------------

std::string ValueOf(const std::string& entry, const std::string& key)
{
    // Searching for "\nKey=" matches a key only at the start of a line, and a missing key gives an
    // empty string.
    const auto pos = entry.find("\n" + key + "=");
    if (pos == std::string::npos)
        return std::string();
    // start skips the newline and the "=". If the value is the last line with no newline, find
    // returns npos and substr takes the rest.
    const auto start = pos + key.size() + 2;
    return entry.substr(start, entry.find('\n', start) - start);
}

// A program that records the folder it was started in, inside that folder.
void WriteRecorder(const std::string& path)
{
    // pwd output goes to ran-here.txt in the script's working folder, so the file appears next to
    // the target only if it was started there.
    WriteFileText(path, "#!/bin/sh\npwd > ran-here.txt\n");
    ::chmod(path.c_str(), 0755);
}

// The shell creates the file before it writes the line, so wait for the whole line.
bool WaitForLine(const std::string& path)
{
    const auto complete = [&] {
        const std::string text = fs::exists(path) ? ReadFileText(path) : std::string();
        return !text.empty() && text.back() == '\n';
    };
    // Polls up to 250 times at 20 ms, about 5 seconds, because the launched program may still be
    // running when gio returns.
    for (int i = 0; i < 250 && !complete(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return complete();
}

TEST(CreateShortcut, ValidEntryThatStartsTheTargetInItsFolder)
{
    TempDir t;
    // Both tools are optional. Without them the entry's contents are still checked, and the test
    // is marked skipped only at the end, after every folder has been written.
    const bool canValidate = HaveTool("desktop-file-validate");
    const bool canLaunch = HaveTool("gio");
    // Folder names a shell or a desktop entry could misread. ("%" is escaped as the format
    // asks, but GLib looks for the program before it undoes that escape, so a "%" in the
    // path can't be launched through GLib at all: see ExecEscapesFieldCodes.)
    for (const std::string folder : {"plain", "with blank", "odd \"q\" $HOME `x` back\\slash"}) {
        const std::string dir = t / folder;
        fs::create_directories(dir);
        const std::string target = dir + "/Korvane";
        WriteRecorder(target);
        const std::string shortcut = t / "Korvane.desktop";
        // The shared shortcut path already holds unrelated text, so each round shows that
        // CreateShortcut replaces an existing file.
        WriteFileText(shortcut, "an earlier shortcut");

        CreateShortcut(target, shortcut);

        const std::string entry = ReadFileText(shortcut);
        EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
        EXPECT_EQ(ValueOf(entry, "Type"), "Application");
        EXPECT_EQ(ValueOf(entry, "Name"), "Korvane");
        EXPECT_EQ(ValueOf(entry, "Exec").front(), '"') << "the target is quoted";
        struct stat st {};
        ASSERT_EQ(::stat(shortcut.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u) << "desktops start only executable entries";
        if (canValidate) {
            EXPECT_EQ(korvtest::Run("desktop-file-validate " + ShellQuote(shortcut)), 0) << entry;
        }
        if (canLaunch) {
            // Launched from elsewhere, it runs the target in the target's folder.
            InFolder("/", [&] { EXPECT_EQ(korvtest::Run("gio launch " + ShellQuote(shortcut) + " 2>&1"), 0) << entry; });
            ASSERT_TRUE(WaitForLine(dir + "/ran-here.txt")) << entry;
            // pwd prints the absolute folder, which must be exactly dir.
            EXPECT_EQ(ReadFileText(dir + "/ran-here.txt"), dir + "\n");
        }
    }
    if (!canValidate || !canLaunch)
        GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) or gio (libglib2.0-bin) is missing: "
                        "the entries were written but not validated or launched";
}

TEST(CreateShortcut, ExecEscapesFieldCodes)
{
    TempDir t;
    // The "%f" in the path must come out with its "%" doubled so it is not taken as a field code.
    CreateShortcut("/opt/100%f/Korvane", t / "K.desktop");
    const std::string entry = ReadFileText(t / "K.desktop");
    EXPECT_EQ(ValueOf(entry, "Exec"), "\"/opt/100%%f/Korvane\"") << "a field code would take a file argument";
    if (HaveTool("desktop-file-validate")) {
        EXPECT_EQ(korvtest::Run("desktop-file-validate " + ShellQuote(t / "K.desktop")), 0);
    }
}

TEST(CreateShortcut, RelativeTargetIsAnchoredAndFailuresRaise)
{
    TempDir t;
    // Inside InFolder both the relative target and the relative shortcut path resolve against the
    // temporary folder.
    InFolder(t.Path(), [&] { CreateShortcut("bin/Korvane", "K.desktop"); });
    const std::string entry = ReadFileText(t / "K.desktop");
    EXPECT_EQ(ValueOf(entry, "Exec"), "\"" + t.Path() + "/bin/Korvane\"");
    // Path is the target's folder, without a trailing "/".
    EXPECT_EQ(ValueOf(entry, "Path"), t.Path() + "/bin");

    // A shortcut in a missing folder raises EFCreateError. The listing still holds only the
    // earlier "K.desktop", so nothing partial is left behind.
    EXPECT_THROW(CreateShortcut("/bin/true", t / "missing/K.desktop"), rtl::EFCreateError);
    EXPECT_EQ(Sorted([&] {
                  std::vector<std::string> names;
                  for (const auto& e : fs::directory_iterator(t.Path()))
                      names.push_back(e.path().filename().string());
                  return names;
              }()),
              std::vector<std::string>{"K.desktop"});
}

// HOME and XDG_CONFIG_HOME point at the temporary folder, so neither the real Desktop nor the real
// user-dirs settings are read.
TEST(DesktopFolder, FollowsTheUserDirsSettingElseHomeDesktop)
{
    TempDir t;
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = oldConfig ? oldConfig : "";
    ::setenv("HOME", t.Path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (t / "config").c_str(), 1);

    // With no user-dirs.dirs file the answer is $HOME/Desktop.
    EXPECT_EQ(DesktopFolder(), t / "Desktop");
    if (HaveTool("xdg-user-dir")) {
        fs::create_directories(t / "config");
        // The setting's "$HOME" must expand to the temporary home. This check runs only where
        // xdg-user-dir is installed.
        WriteFileText(t / "config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
        EXPECT_EQ(DesktopFolder(), t / "Schreibtisch");
    }

    ::setenv("HOME", savedHome.c_str(), 1);
    // XDG_CONFIG_HOME is removed again if it was unset before, rather than left set to an empty
    // string.
    if (oldConfig)
        ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace korvtest
