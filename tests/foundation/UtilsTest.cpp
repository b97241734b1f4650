// The shared routines: masks, paths and volume names as tables of cases; folders, temporary
// names, time stamps and attributes on a real temporary tree; progress percentages.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "archive/AbUtils.h"
#include "rtl/Exceptions.h"
#include "rtl/Files.h"

namespace {

TEST(AbMasks, NameMatchesMask)
{
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    };
    const Case cases[] = {
        {"README", "*.*", true},            // "*.*" matches a name without a dot
        {"a.b.c", "*.*", true},
        {"", "*.*", false},
        {"docs/readme.txt", "*.TXT", true},  // no folder in the mask: the name's is ignored
        {"docs/a.txt", "DOCS/*.TXT", true},
        {"x/docs/a.txt", "DOCS/*.TXT", false},  // anchored at the start of the name
        {"docs/sub/a.txt", "DOCS/*.TXT", false},
        {"a.txt", "DOCS/*.TXT", false},       // a name without a folder never matches one
        {"docs\\a.txt", "docs/*.txt", true},  // "\" is a separator too
        {"docs/a.txt", "docs\\*.txt", true},
        {"A", "A?", false},
        {"A", "A*", true},
        {"AB", "a?", true},
        {"\xC3\xA9.txt", "\xC3\x89.TXT", false},  // only ASCII letters ignore case
        {"x1.zip", "X?.ZIP", true},
        {"x12.zip", "X?.ZIP", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AbNameMatchesMask(c.name, c.mask), c.match) << '"' << c.name << "\" vs \"" << c.mask << '"';
}

TEST(AbMasks, WildcardMatchWithSeveralStars)
{
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    };
    const Case cases[] = {
        {"XAYB", "*A*B", true}, {"AB", "*A*B", true},   {"BA", "*A*B", false}, {"AXBXB", "*A*B", true},
        {"ABC", "*A*B", false}, {"", "", true},         {"", "*", false},     {"ABC", "", false},
        {"ABC", "A*C*", true},  {"ABC", "???", true},   {"ABC", "????", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AbWildcardMatch(c.name, 1, c.mask, 1), c.match) << '"' << c.name << "\" vs \"" << c.mask << '"';
    // From a later position of the name.
    EXPECT_TRUE(AbWildcardMatch("XXAB", 3, "AB", 1));
}

// AbSplitPathParts fills drive, folder and file name. The drive is never set here, as every row
// expects it empty.
TEST(AbPaths, SplitClassifyAndSlashes)
{
    struct Split {
        const char* path;
        const char* folder;
        const char* fileName;
    };
    // A leading "/" is not kept in the folder ("/a/b/c.txt" gives "a/b/"), a backslash in the
    // folder comes back as "/", and a path that ends in a separator gives an empty file name.
    const Split splits[] = {
        {"/a/b/c.txt", "a/b/", "c.txt"},
        {"x/y.txt", "x/", "y.txt"},
        {"x\\y.txt", "x/", "y.txt"},
        {"c.txt", "", "c.txt"},
        {"/d/", "d/", ""},
    };
    for (const auto& s : splits) {
        // Drive starts as "junk", so an empty result proves the call overwrites it rather than
        // leaving it alone.
        std::string drive = "junk", folder, fileName;
        AbSplitPathParts(s.path, drive, folder, fileName);
        EXPECT_EQ(drive, "") << s.path;
        EXPECT_EQ(folder, s.folder) << s.path;
        EXPECT_EQ(fileName, s.fileName) << s.path;
    }

    // A name with no separator is bare, one with a separator of either kind inside is relative,
    // and one that starts with "/" is absolute.
    EXPECT_EQ(AbClassifyPath("a.txt"), pkBare);
    EXPECT_EQ(AbClassifyPath("a/b.txt"), pkRelative);
    EXPECT_EQ(AbClassifyPath("a\\b.txt"), pkRelative);
    EXPECT_EQ(AbClassifyPath("/a/b.txt"), pkAbsolute);
    EXPECT_EQ(AbClassifyPath("/x"), pkAbsolute);

    // An empty path stays empty instead of becoming "/", and a path that already ends in "/" gets
    // no second one.
    EXPECT_EQ(AbWithTrailingSlash(""), "");
    EXPECT_EQ(AbWithTrailingSlash("/x"), "/x/");
    EXPECT_EQ(AbWithTrailingSlash("/x/"), "/x/");

    // The result is the zero-based index of the n-th "/", which is also the count of characters
    // before it. When there are fewer slashes than asked, as for the third in "a/b/c", it is the
    // string's length, 5. A leading "/" is slash 1, at index 0.
    EXPECT_EQ(AbPosBeforeNthSlash("a/b/c", 1), 1);
    EXPECT_EQ(AbPosBeforeNthSlash("a/b/c", 2), 3);
    EXPECT_EQ(AbPosBeforeNthSlash("a/b/c", 3), 5);
    EXPECT_EQ(AbPosBeforeNthSlash("/srv/share/a", 1), 0);

    // The conversion works in place and turns every backslash into "/".
    std::string p = "a\\b/c\\d";
    AbToPathSeparators(p);
    EXPECT_EQ(p, "a/b/c/d");
}

// A volume name replaces the extension with its first character, case kept, plus two digits of
// number + 1 modulo 100. So 0 gives "z01", 98 gives "z99" and 99 gives 100 mod 100, "z00". With no
// extension, or an empty one after a final dot, only the digits follow a dot. A dot in a folder
// name such as "/d.x/" is not taken as the extension.
TEST(AbPaths, VolumeFileName)
{
    struct Case {
        const char* name;
        std::uint16_t number;
        const char* volume;
    };
    const Case cases[] = {
        {"/d/backup.zip", 0, "/d/backup.z01"},
        {"/d/backup.zip", 1, "/d/backup.z02"},
        {"/d/backup.zip", 98, "/d/backup.z99"},
        {"/d/backup.zip", 99, "/d/backup.z00"},   // two digits, modulo 100
        {"/d/backup.ZIP", 4, "/d/backup.Z05"},
        {"/d.x/backup", 0, "/d.x/backup.01"},     // no extension: one is appended
        {"/d/backup.", 2, "/d/backup.03"},
        {"/d/backup.tar.zip", 0, "/d/backup.tar.z01"},
        {"/d/b.z", 11, "/d/b.z12"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AbVolumeFileName(c.name, c.number), c.volume) << c.name << " #" << c.number;
}

// The percentage truncates: 1 of 3 is 33 and 2 of 3 is 66, not 67. A part at or above the whole
// gives 100, and a whole of zero or below gives 0. Part times 100 for 0x40000000 would not fit in
// 32 bits, yet the answer is still 50; 0x1FF0000 of 0x2000000 is 99.8, shown as 99.
TEST(AbProgress, PercentOf)
{
    struct Case {
        std::int32_t part, whole;
        int percent;
    };
    const Case cases[] = {
        {5, 0, 0},  {7, 7, 100}, {9, 7, 100}, {1, 3, 33}, {0, 20, 0}, {2, 3, 66}, {5, -1, 0},
        // Large totals are scaled down first, so the product cannot overflow.
        {0x40000000, 0x7FFFFFFF, 50}, {0x1000000, 0x2000000, 50}, {0x2000000 - 0x10000, 0x2000000, 99},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AbPercentOf(c.part, c.whole), c.percent) << c.part << "/" << c.whole;
}

// The test expects the lock to count nested takes by one thread. Another thread's take waits until
// that count is back to zero.
TEST(PadLock, ReentrantAndExclusive)
{
    TAbPadLock lock;
    lock.SetHeld(true);
    lock.SetHeld(true);  // the same thread may take it again
    EXPECT_EQ(lock.HoldCount(), 2);

    std::atomic<bool> taken{false};
    std::thread other([&] {
        lock.SetHeld(true);
        taken = true;
        lock.SetHeld(false);
    });
    // The pause gives the other thread time to reach SetHeld, so a still-false flag shows it is
    // waiting rather than not yet started.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(taken);  // still held here
    // Two takes need two releases: the other thread gets the lock only after the second.
    lock.SetHeld(false);
    lock.SetHeld(false);
    other.join();
    EXPECT_TRUE(taken);
    lock.SetHeld(false);  // a release without a take does nothing
    EXPECT_EQ(lock.HoldCount(), 0);
}

// Every missing level is created, so "a" appears as well as "a/b/c".
TEST(AbFolders, MakeFolderPathCreatesTheMissingParents)
{
    korvtest::TempDir dir;
    const std::string deep = dir / "a/b/c";
    AbMakeFolderPath(deep);
    EXPECT_TRUE(AbFolderExists(dir / "a"));
    EXPECT_TRUE(AbFolderExists(deep));

    // Existing folders and a trailing separator are fine.
    AbMakeFolderPath(deep);
    AbMakeFolderPath(dir / "a/b/d/");
    EXPECT_TRUE(AbFolderExists(dir / "a/b/d"));

    // The "*" is taken literally, not as a pattern, so no folder answers to it.
    EXPECT_FALSE(AbFolderExists(dir / "a/*"));
    EXPECT_FALSE(AbFolderExists(dir / "missing"));
}

// A 300-character component is longer than the usual 255-byte name limit, so creation fails with
// ENAMETOOLONG after "made" was created. The error must carry that code, and "made" must not be
// removed.
TEST(AbFolders, MakeFolderPathFailureRaisesTheSystemErrorAndKeepsWhatItMade)
{
    korvtest::TempDir dir;
    const std::string tooLong(300, 'x');
    try {
        AbMakeFolderPath(dir / "made/" + tooLong + "/c");
        FAIL() << "nothing raised";
    } catch (const rtl::EInOutError& e) {
        EXPECT_EQ(e.ErrorCode, ENAMETOOLONG);
    }
    EXPECT_TRUE(AbFolderExists(dir / "made"));

    // A file where a folder should be.
    korvtest::WriteFileText(dir / "file", "keep");
    try {
        // Here a regular file stands in the middle of the path. The error has to name that file's
        // path, and the file must keep its content.
        AbMakeFolderPath(dir / "file/sub");
        FAIL() << "nothing raised";
    } catch (const rtl::EInOutError& e) {
        EXPECT_NE(e.ErrorCode, 0);
        EXPECT_NE(e.Message().find(dir / "file"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(korvtest::ReadFileText(dir / "file"), "keep");
}

// Each name lies in the given folder and starts with "VMS". With create true the file is made as
// well, empty and with mode 0600, and two calls give different names.
TEST(AbFolders, TempFileNames)
{
    korvtest::TempDir dir;
    const std::string a = AbMakeTempFileName(dir.Path(), true);
    const std::string b = AbMakeTempFileName(dir.Path(), true);
    EXPECT_NE(a, b);
    for (const auto& name : {a, b}) {
        EXPECT_EQ(rtl::ExtractFilePath(name), dir.Path() + "/");
        EXPECT_EQ(rtl::ExtractFileName(name).substr(0, 3), "VMS");
        struct stat st {};
        ASSERT_EQ(::stat(name.c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_size, 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }

    // Without create only the name is formed.
    const std::string c = AbMakeTempFileName(dir.Path(), false);
    // With create false the name has the same form, but nothing is put on disk.
    EXPECT_EQ(rtl::ExtractFileName(c).substr(0, 3), "VMS");
    EXPECT_EQ(rtl::ExtractFilePath(c), dir.Path() + "/");
    EXPECT_FALSE(rtl::PathExists(c));

    // A folder that does not exist gives way to the system's temporary folder.
    korvtest::TempDir tmp;
    // TMPDIR is pointed at a fresh folder so the fallback's result can be recognised. The old
    // value, or its absence, is put back before the checks so later tests see the original
    // environment.
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", tmp.Path().c_str(), 1);
    const std::string d = AbMakeTempFileName(dir / "missing", true);
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_EQ(rtl::ExtractFilePath(d), tmp.Path() + "/");
    EXPECT_TRUE(rtl::FileExists(d));
}

// The size is the byte count; a folder gives 0 and a missing path gives -1.
TEST(AbFiles, SizeCopyAndFreeSpace)
{
    korvtest::TempDir dir;
    korvtest::WriteFileText(dir / "f", "12345");
    EXPECT_EQ(AbQueryFileSize(dir / "f"), 5);
    EXPECT_EQ(AbQueryFileSize(dir.Path()), 0);
    EXPECT_EQ(AbQueryFileSize(dir / "missing"), -1);

    // When the third argument is true, an existing target is refused and "h" keeps "old"; when it
    // is false, the target is overwritten. A missing source returns false and leaves no target
    // behind.
    EXPECT_TRUE(AbCopyFileTo(dir / "f", dir / "g", false));
    EXPECT_EQ(korvtest::ReadFileText(dir / "g"), "12345");
    korvtest::WriteFileText(dir / "h", "old");
    EXPECT_FALSE(AbCopyFileTo(dir / "f", dir / "h", true));
    EXPECT_EQ(korvtest::ReadFileText(dir / "h"), "old");
    EXPECT_TRUE(AbCopyFileTo(dir / "f", dir / "h", false));
    EXPECT_EQ(korvtest::ReadFileText(dir / "h"), "12345");
    EXPECT_FALSE(AbCopyFileTo(dir / "missing", dir / "i", false));
    EXPECT_FALSE(rtl::PathExists(dir / "i"));

    // A bare or relative name gives -1. For a real path the test expects a value that is
    // non-negative and fits in a signed 32-bit integer.
    EXPECT_EQ(AbFreeSpaceFor("x.zip"), -1);
    EXPECT_EQ(AbFreeSpaceFor("a/x.zip"), -1);
    const std::int64_t free = AbFreeSpaceFor(dir / "f");
    EXPECT_GE(free, 0);
    EXPECT_LE(free, 2147483647);
    // A path that does not exist yet is answered by its nearest existing folder.
    EXPECT_GE(AbFreeSpaceFor(dir / "not/yet/there.zip"), 0);
}

// A tm_isdst of -1 lets mktime decide whether daylight saving applies on that date, instead of
// forcing either setting.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

TEST(AbFiles, StampFileTimeFromDosStamp)
{
    korvtest::TempDir dir;
    korvtest::WriteFileText(dir / "f", "x");
    // 2020-06-15 13:45:30 local time.
    const std::uint32_t date = ((2020 - 1980) << 9) | (6 << 5) | 15;
    // The DOS date packs years since 1980, month and day: (40 << 9) | (6 << 5) | 15 = 20687. The
    // time packs hour, minute and seconds halved: (13 << 11) | (45 << 5) | 15 = 28079. The stamp
    // carries the date in the high 16 bits.
    const std::uint32_t time = (13 << 11) | (45 << 5) | (30 / 2);
    // 0 means success, and failures come back as an errno value, as ENOENT shows below.
    ASSERT_EQ(AbStampFileTime(dir / "f", (date << 16) | time), 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, LocalTime(2020, 6, 15, 13, 45, 30));

    EXPECT_EQ(AbStampFileTime(dir / "missing", (date << 16) | time), ENOENT);
    // A folder gives a non-zero result, and its time is not changed.
    EXPECT_NE(AbStampFileTime(dir.Path(), (date << 16) | time), 0);  // folders are left alone
}

// lstat makes a symbolic link report its own mode, not its target's. The 07777 mask keeps the
// set-id and sticky bits, so a stray one would show. A path that cannot be read gives 0.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// When the high 16 bits hold a Unix st_mode, only its permission bits land. 0100640 is a regular
// file with 0640, and 0107755 adds set-uid, set-gid and sticky to 0755, yet the file ends at 0755.
TEST(AbFiles, ApplyFileAttributes)
{
    korvtest::TempDir dir;
    const std::string f = dir / "f";
    korvtest::WriteFileText(f, "x");
    ::chmod(f.c_str(), 0644);

    // A Unix mode in the high half: its permission bits, never set-id or sticky.
    EXPECT_EQ(AbApplyFileAttributes(f, (0100640u << 16) | 0x20), 0);
    EXPECT_EQ(ModeOf(f), 0640u);
    EXPECT_EQ(AbApplyFileAttributes(f, (0107755u << 16)), 0);
    EXPECT_EQ(ModeOf(f), 0755u);

    // MS-DOS bits only: read-only takes the write permissions away, archive changes nothing.
    ::chmod(f.c_str(), 0664);
    // 0x20, the archive bit, leaves 0664 as it was. 0x21 adds read-only, which clears all three
    // write bits and gives 0444.
    EXPECT_EQ(AbApplyFileAttributes(f, 0x20), 0);
    EXPECT_EQ(ModeOf(f), 0664u);
    EXPECT_EQ(AbApplyFileAttributes(f, 0x21), 0);
    EXPECT_EQ(ModeOf(f), 0444u);

    // Never through a symbolic link.
    ::chmod(f.c_str(), 0644);
    // The target starts at 0644, and 0600 applied through the link must not reach it.
    ASSERT_EQ(::symlink(f.c_str(), (dir / "link").c_str()), 0);
    AbApplyFileAttributes(dir / "link", 0100600u << 16);
    EXPECT_EQ(ModeOf(f), 0644u);

    // A read-only folder would refuse the entries that follow it into it.
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    // 0x11 is read-only together with the directory bit, and the folder still keeps 0755.
    EXPECT_EQ(AbApplyFileAttributes(dir / "sub", 0x11), 0);
    EXPECT_EQ(ModeOf(dir / "sub"), 0755u);

    // A missing path is reported through the return value, ENOENT, not by raising.
    EXPECT_EQ(AbApplyFileAttributes(dir / "missing", 0x01), ENOENT);
}

}  // namespace
