// Extracting single entries: the CRC-32 check, what a failure leaves behind, aborts from
// item progress, passwords and their retries, times and permissions, and entry testing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "ZipTestSupport.h"
#include "archive/AbUnzPrc.h"
#include "archive/AbZipTyp.h"
#include "rtl/Files.h"

using namespace ziptest;

namespace {

// Builds a string from korvtest::MakeTestData, and the tests rely on the same size and seed giving
// the same bytes: Text(20000) built twice must compare equal, as in the CRC test.
std::string Text(std::size_t size, std::uint32_t seed = 1)
{
    const auto bytes = korvtest::MakeTestData(size, seed);
    return std::string(bytes.begin(), bytes.end());
}

// Names of everything in the folder: a temporary file left behind shows up here.
std::vector<std::string> Listing(const std::string& folder)
{
    // Snapshot yields a map keyed by path, nested paths such as "locked/inside.txt" included, so
    // the names come back sorted; the expected lists in the tests are written in that order.
    std::vector<std::string> names;
    for (const auto& [name, node] : Snapshot(folder))
        names.push_back(name);
    return names;
}

// A fixed modification time in seconds, set on "earlier" files so a test can tell whether
// extraction touched them.
constexpr std::time_t kOldTime = 1000000000;

void WriteOldFile(const std::string& path)
{
    WriteFile(path, "the earlier file");
    // The first timespec is the access time, and UTIME_OMIT leaves it unchanged; the second sets
    // the modification time to kOldTime with zero nanoseconds.
    struct timespec times[2] = {{0, UTIME_OMIT}, {kOldTime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TEntry Deflated(const std::string& name, const std::string& data)
{
    TEntry e = File(name, data);
    // 8 is the ZIP deflate method; File alone leaves the entry at whatever method its builder
    // chooses.
    e.Method = 8;
    return e;
}

// The shrunk entry of a fixture, to build legacy entries from.
TEntry Shrunk(const std::string& name)
{
    // The method, packed bytes, CRC-32 and size come from the fixture's TEST.EXE entry, so Data
    // stays empty; a check on the output has to use the CRC, as the encrypted-entries test does.
    const TRawEntry raw = RawEntry(korvtest::Fixture("sc_Zip.shrink.zip"), "TEST.EXE");
    TEntry e = File(name, "");
    e.Method = raw.Method;
    e.Packed = raw.Packed;
    e.Crc = raw.Crc;
    e.Size = raw.Size;
    return e;
}

}  // namespace

TEST(EntryExtraction, CrcMismatchIsReportedAndTheDataKept)
{
    korvtest::TempDir dir;
    TEntry stored = File("stored.txt", "stored data");
    // A CRC-32 that cannot match the data; the deflated entry gets one too, so both the stored and
    // the inflate paths are checked, and after.txt shows that the run goes on past the failures.
    stored.Crc = 0x12345678;
    TEntry deflated = Deflated("deflated.txt", Text(20000));
    deflated.Crc = 0x9ABCDEF0;
    TArchive spec;
    spec.Entries = {stored, deflated, File("after.txt", "fine")};
    WriteFile(dir / "t.zip", BuildZip(spec));

    const TResult result = ExtractWithComponent(dir / "t.zip", dir.Path());
    ASSERT_EQ(result.Failures.size(), 2u) << result.Error;
    for (const TFailure& f : result.Failures) {
        EXPECT_EQ(f.Class, ecAbException);
        EXPECT_EQ(f.Code, 23);
        EXPECT_EQ(f.Message, "Failed CRC Check");
    }
    EXPECT_EQ(ReadFile(dir / "stored.txt"), "stored data");
    EXPECT_EQ(ReadFile(dir / "deflated.txt"), Text(20000));
    // Even after a CRC failure, the kept file gets the entry's MS-DOS time stamp.
    EXPECT_EQ(Snapshot(dir.Path())["stored.txt"].MTime, DosToTime(stored.DosDate, stored.DosTime));
    EXPECT_EQ(ReadFile(dir / "after.txt"), "fine");
}

TEST(EntryExtraction, StoredDataCutShortYieldsWhatExistsAndFailsItsCrc)
{
    korvtest::TempDir dir;
    TEntry cut = File("cut.bin", Text(50000));
    // Only the first 3000 bytes are packed, so the reader runs out of input; the file holds less
    // than the declared 50000 bytes, and what it holds starts with those 3000.
    cut.Packed = cut.Data.substr(0, 3000);  // the sizes say 3000 packed, 50000 unpacked
    WriteFile(dir / "t.zip", BuildZip({cut}));
    const TResult result = ExtractWithComponent(dir / "t.zip", dir.Path());
    ASSERT_EQ(result.Failures.size(), 1u) << result.Error;
    EXPECT_EQ(result.Failures[0].Code, 23);
    const std::string written = ReadFile(dir / "cut.bin");
    EXPECT_LT(written.size(), 50000u);
    EXPECT_EQ(written.substr(0, 3000), cut.Data.substr(0, 3000));
}

// Every failure other than a CRC mismatch leaves an earlier file of the name as it was, and
// no temporary file behind.
TEST(EntryExtraction, FailuresLeaveTheEarlierFileWhole)
{
    TEntry method = File("target.txt", "new");
    method.Method = 12;  // bzip2
    TEntry version = File("target.txt", "new");
    // 45 is above the version this engine accepts, so the case expects code 1.
    version.VersionNeeded = 45;
    TEntry corrupt = Deflated("target.txt", "");
    // Six bytes take the place of the deflate stream; the expected result is class ecOther with
    // code 0, not an engine error code.
    corrupt.Packed = std::string("\xff\xff\xff\xff\xff\xff", 6);
    TEntry password = Deflated("target.txt", Text(3000));
    // Encrypted with "right" while the run supplies "wrong", so the case expects code 4.
    password.Password = "right";
    TEntry aes = File("target.txt", "new");
    // Method 99 with the encryption flag set fails with code 2, the same code as the bzip2 case.
    aes.Method = 99;
    aes.Flags = 1;

    struct Case {
        const char* what;
        TEntry entry;
        TAbErrorClass errorClass;
        std::int32_t code;
    } cases[] = {
        {"an unsupported method", method, ecAbException, 2},
        {"a newer version needed", version, ecAbException, 1},
        {"corrupt deflated data", corrupt, ecOther, 0},
        {"a wrong password", password, ecAbException, 4},
        {"AES encryption", aes, ecAbException, 2},
    };
    // Each case gets a fresh folder, so a file or temporary left by one case cannot affect the
    // next.
    for (const Case& c : cases) {
        korvtest::TempDir dir;
        WriteFile(dir / "t.zip", BuildZip({c.entry}));
        rtl::CreateDir(dir / "out");
        WriteOldFile(dir / "out/target.txt");
        TRunOptions run;
        // Every case runs with this password; only the encrypted entries read it.
        run.Password = "wrong";
        const TResult result = ExtractWithComponent(dir / "t.zip", dir / "out", run);
        // An ASSERT here ends the whole test at the first failing case, so the later cases are
        // then not checked.
        ASSERT_EQ(result.Failures.size(), 1u) << c.what << ": " << result.Error;
        EXPECT_EQ(result.Failures[0].Class, c.errorClass) << c.what;
        EXPECT_EQ(result.Failures[0].Code, c.code) << c.what;
        EXPECT_FALSE(result.Failures[0].Message.empty()) << c.what;
        EXPECT_EQ(ReadFile(dir / "out/target.txt"), "the earlier file") << c.what;
        EXPECT_EQ(Snapshot(dir / "out")["target.txt"].MTime, kOldTime) << c.what;
        // The out folder may hold only the earlier file; a leftover temporary would add a name
        // here.
        EXPECT_EQ(Listing(dir / "out"), std::vector<std::string>{"target.txt"}) << c.what;
    }
}

TEST(EntryExtraction, WithoutAFailureHandlerABadCrcWritesNothing)
{
    korvtest::TempDir dir;
    TEntry bad = File("target.txt", "new data");
    bad.Crc = 1;
    rtl::TMemoryStream stream;
    const std::string bytes = BuildZip({bad});
    stream.Write(bytes.data(), bytes.size());
    // The archive reads from a memory stream, and no failure handler is set on it.
    TAbZipArchive archive(&stream, "memory.zip");
    // Without this helper, ExtractMatching would have no way to write an entry to disk.
    archive.ExtractHelper = AbExtractEntryToFile;
    archive.LoadEntries();
    archive.SetBaseFolder(dir.Path());
    WriteOldFile(dir / "target.txt");

    rtl::TMemoryStream out;
    // Extracting to a stream has no failure handler to catch the bad CRC, so EAbZipBadCRC reaches
    // the caller.
    EXPECT_THROW(AbExtractEntryToStream(&archive, archive.ZipItemAt(0), &out), EAbZipBadCRC);
    archive.ExtractMatching("*.*");  // the failure is silent without a handler
    EXPECT_EQ(ReadFile(dir / "target.txt"), "the earlier file");
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"target.txt"});
}

// An abort asked for through item progress ends the entry as a user abort whatever its
// method, and never puts a partly decoded file in place.
TEST(EntryExtraction, AbortFromItemProgressLeavesTheTargetAsItWas)
{
    // archiveStaysUsable says whether the unzipper can go on to next.txt after the abort: only the
    // deflated case does, while the stored and shrunk cases end in EAbNoArchive.
    struct Case {
        const char* what;
        TEntry entry;
        bool archiveStaysUsable;
    } cases[] = {
        {"stored", File("target.txt", Text(200000)), false},
        {"deflated", Deflated("target.txt", Text(2000000)), true},
        {"shrunk", Shrunk("target.txt"), false},
    };
    for (const Case& c : cases) {
        korvtest::TempDir dir;
        TArchive spec;
        spec.Entries = {c.entry, File("next.txt", "next")};
        WriteFile(dir / "t.zip", BuildZip(spec));
        WriteOldFile(dir / "target.txt");

        TAbUnZipper unzipper(nullptr);
        std::vector<std::int32_t> codes;
        // Collects the code of each reported failure; the test expects exactly one, 9.
        unzipper.OnProcessItemFailure = [&](rtl::TObject*, TAbArchiveItem*, TAbProcessType, TAbErrorClass,
                                            std::int32_t code) { codes.push_back(code); };
        unzipper.OnArchiveItemProgress = [](rtl::TObject*, TAbArchiveItem* item, std::uint8_t, bool& abort) {
            // Aborts only for target.txt, so next.txt is never stopped by its own progress event.
            abort = item->StoredName() == "target.txt";
        };
        unzipper.SetBaseDirectory(dir.Path());
        unzipper.SetFileName(dir / "t.zip");
        if (c.archiveStaysUsable) {
            unzipper.ExtractMatching("*.*");
            EXPECT_EQ(ReadFile(dir / "next.txt"), "next") << c.what;
        } else {
            // Here the abort reaches the caller as EAbNoArchive, and next.txt is never written.
            EXPECT_THROW(unzipper.ExtractMatching("*.*"), EAbNoArchive) << c.what;
            EXPECT_FALSE(rtl::FileExists(dir / "next.txt")) << c.what;
        }
        EXPECT_EQ(codes, std::vector<std::int32_t>{9}) << c.what;
        // In every case the earlier file keeps its contents after the abort.
        EXPECT_EQ(ReadFile(dir / "target.txt"), "the earlier file") << c.what;
    }
}

// How many times the need-password event is asked, and which answers are tried.
TEST(EntryExtraction, PasswordRetries)
{
    struct Case {
        const char* what;
        bool deflated;
        std::string preset;
        // For example, with the preset "bad" and stored data, answers bad1, bad2 and bad3 are
        // asked for and tried, so calls is 3 and the code is 4; "x" is never requested.
        std::vector<std::string> answers;  // what the handler answers, in turn
        int expectedCalls;
        // Otherwise the single failure code expected: 4 for a wrong or missing password, 9 for an
        // abort.
        std::int32_t expectedCode;  // 0: extracted
    } cases[] = {
        {"stored, wrong preset, wrong answers", false, "bad", {"bad1", "bad2", "bad3", "x"}, 3, 4},
        {"stored, the third answer is right", false, "bad", {"bad1", "bad2", "secret"}, 3, 0},
        {"stored, no preset: the first request counts", false, "", {"bad1", "bad2", "bad3", "x"}, 3, 4},
        {"stored, the first answer is right", false, "", {"secret"}, 1, 0},
        {"deflated, wrong preset, wrong answers", true, "bad", {"bad1", "bad2", "bad3"}, 3, 4},
        {"deflated, the answer after the last try is not tried", true, "bad", {"bad1", "bad2", "secret"}, 3, 4},
        {"deflated, the second answer is right", true, "bad", {"bad1", "secret"}, 2, 0},
        {"an empty answer to a later request is an abort", false, "bad", {""}, 1, 9},
        {"an empty first answer is a missing password", true, "", {""}, 1, 4},
    };
    for (const Case& c : cases) {
        korvtest::TempDir dir;
        TEntry e = c.deflated ? Deflated("secret.txt", Text(5000)) : File("secret.txt", Text(5000));
        e.Password = "secret";
        WriteFile(dir / "t.zip", BuildZip({e}));

        TAbUnZipper unzipper(nullptr);
        std::vector<std::int32_t> codes;
        int calls = 0;
        unzipper.OnProcessItemFailure = [&](rtl::TObject*, TAbArchiveItem*, TAbProcessType, TAbErrorClass,
                                            std::int32_t code) { codes.push_back(code); };
        unzipper.OnNeedPassword = [&](rtl::TObject*, std::string& password) {
            // Once the list is used up the handler answers "", which a later request reads as an
            // abort.
            password = calls < static_cast<int>(c.answers.size()) ? c.answers[static_cast<std::size_t>(calls)] : "";
            ++calls;
        };
        // An empty preset means there is no password to try first, so the first request stands in
        // for it.
        unzipper.SetPassword(c.preset);
        unzipper.SetBaseDirectory(dir.Path());
        unzipper.SetFileName(dir / "t.zip");
        unzipper.ExtractMatching("*.*");

        // In the deflated case with "secret" as the third answer, the third request is made but
        // its answer is not tried, so calls is 3 and the code is still 4.
        EXPECT_EQ(calls, c.expectedCalls) << c.what;
        if (c.expectedCode == 0) {
            EXPECT_TRUE(codes.empty()) << c.what;
            EXPECT_EQ(ReadFile(dir / "secret.txt"), Text(5000)) << c.what;
        } else {
            EXPECT_EQ(codes, std::vector<std::int32_t>{c.expectedCode}) << c.what;
            // A failed entry leaves no file at all, not even a partly written one.
            EXPECT_FALSE(rtl::FileExists(dir / "secret.txt")) << c.what;
        }
    }
}

TEST(EntryExtraction, WithoutAPasswordHandlerTheSamePasswordIsTriedAgain)
{
    korvtest::TempDir dir;
    TEntry e = File("secret.txt", "x");
    e.Password = "secret";
    WriteFile(dir / "t.zip", BuildZip({e}));
    TRunOptions run;
    run.Password = "wrong";
    // No OnNeedPassword handler is set, so only the preset "wrong" is available.
    const TResult result = ExtractWithComponent(dir / "t.zip", dir.Path(), run);
    ASSERT_EQ(result.Failures.size(), 1u);
    // The entry fails once, with the wrong-password code 4.
    EXPECT_EQ(result.Failures[0].Code, 4);
}

// Encrypted entries of every path, with the check value taken from the CRC or, with a data
// descriptor, from the time.
TEST(EntryExtraction, EncryptedEntriesOfEveryMethod)
{
    TEntry stored = File("stored.txt", Text(3000, 2));
    TEntry deflated = Deflated("deflated.txt", Text(30000, 3));
    TEntry shrunk = Shrunk("shrunk.txt");
    TEntry described = Deflated("described.txt", Text(4000, 4));
    // Flag bit 3 marks a data descriptor, so the check byte comes from the time rather than the
    // CRC.
    described.Flags = 8;
    described.DosTime = 0x7ABC;  // a check byte unlike the CRC's
    TArchive spec;
    spec.Entries = {stored, deflated, shrunk, described};
    for (TEntry& e : spec.Entries)
        e.Password = "pass word";

    korvtest::TempDir dir;
    WriteFile(dir / "t.zip", BuildZip(spec));
    TRunOptions run;
    run.Password = "pass word";
    const TResult result = ExtractWithComponent(dir / "t.zip", dir.Path(), run);
    EXPECT_TRUE(result.Error.empty() && result.Failures.empty()) << result.Error;
    EXPECT_EQ(ReadFile(dir / "stored.txt"), stored.Data);
    EXPECT_EQ(ReadFile(dir / "deflated.txt"), deflated.Data);
    // The shrunk entry's Data is empty, so its output is checked against the fixture's CRC-32.
    EXPECT_EQ(Crc32(ReadFile(dir / "shrunk.txt")), *shrunk.Crc);
    EXPECT_EQ(ReadFile(dir / "described.txt"), described.Data);
}

TEST(EntryExtraction, TimesAndPermissions)
{
    TEntry unixMode = File("mode0640.txt", "a");
    // Unix permissions sit in the upper 16 bits of the external attributes; 0100640 is a regular
    // file with mode 0640.
    unixMode.External = 0100640u << 16;
    TEntry setuid = File("setuid.txt", "b");
    // The setuid bit is not restored: the test expects 0755.
    setuid.External = 0104755u << 16;
    TEntry readOnly = File("readonly.txt", "c");
    // The upper byte 0 marks an MS-DOS host, so External is read as MS-DOS attributes, with no
    // Unix mode.
    readOnly.VersionMadeBy = 0x0014;
    // The read-only attribute: the expected mode is the default with every write bit cleared.
    readOnly.External = 0x01;
    TEntry plain = File("plain.txt", "d");
    plain.VersionMadeBy = 0x0014;
    // The archive attribute alone, which leaves the default mode.
    plain.External = 0x20;
    plain.DosDate = 0x4A8F;  // 2017-04-15
    plain.DosTime = 0x8C2D;  // 17:33:26
    // A read-only folder with a file in it: the file still gets written.
    TEntry lockedFolder = Folder("locked/");
    // The folder carries both Unix mode 0555 and the MS-DOS directory attribute; the Unix mode is
    // the one expected on disk.
    lockedFolder.External = (040555u << 16) | 0x10;
    TEntry noDate = File("no-date.txt", "f");
    // A zero date has no month or day, and the test expects it to become midnight on 1 January
    // 1980.
    noDate.DosDate = 0;
    noDate.DosTime = 0;
    TArchive spec;
    spec.Entries = {unixMode, setuid, readOnly, plain, noDate, lockedFolder, File("locked/inside.txt", "e")};

    korvtest::TempDir dir;
    WriteFile(dir / "t.zip", BuildZip(spec));
    const TResult result = ExtractWithComponent(dir / "t.zip", dir.Path());
    EXPECT_TRUE(result.Error.empty() && result.Failures.empty()) << result.Error;
    auto tree = Snapshot(dir.Path());
    EXPECT_EQ(tree["mode0640.txt"].Mode, 0640u);
    EXPECT_EQ(tree["setuid.txt"].Mode, 0755u);
    EXPECT_EQ(tree["readonly.txt"].Mode, DefaultFileMode() & ~0222u);
    EXPECT_EQ(tree["plain.txt"].Mode, DefaultFileMode());
    EXPECT_EQ(tree["plain.txt"].MTime, DosToTime(0x4A8F, 0x8C2D));
    EXPECT_EQ(tree["no-date.txt"].MTime, DosToTime(0x0021, 0));  // 1980-01-01 00:00
    EXPECT_EQ(tree["locked"].Mode, 0555u);
    EXPECT_EQ(tree["locked/inside.txt"].Data, "e");
}

TEST(EntryExtraction, AFolderEntryNeverChangesTheBaseFolder)
{
    TEntry folder = Folder("private/");
    // Mode 0500 would leave the folder without write or search permission for anyone but its
    // owner.
    folder.External = (040500u << 16) | 0x10;
    korvtest::TempDir dir;
    WriteFile(dir / "t.zip", BuildZip({folder, File("private/a.txt", "a")}));
    rtl::CreateDir(dir / "out");
    ::chmod((dir / "out").c_str(), 0755);
    TRunOptions run;
    run.Options = TAbExtractOptions{eoCreateDirs};  // the folder entry leads to the base folder
    const TResult result = ExtractWithComponent(dir / "t.zip", dir / "out", run);
    EXPECT_TRUE(result.Error.empty() && result.Failures.empty()) << result.Error;
    // With only eoCreateDirs, paths are not kept, so "private/" maps to out itself, and out must
    // keep its 0755 rather than take 0500.
    EXPECT_EQ(Snapshot(dir.Path())["out"].Mode, 0755u);
    EXPECT_EQ(ReadFile(dir / "out/a.txt"), "a");
}

TEST(EntryExtraction, EmptyEntriesAndProgress)
{
    korvtest::TempDir dir;
    WriteFile(dir / "t.zip", BuildZip({File("empty.txt", ""), File("some.txt", Text(10 * 1024))}));
    TAbUnZipper unzipper(nullptr);
    std::map<std::string, std::vector<int>> progress;
    // Records each percentage reported, per entry name.
    unzipper.OnArchiveItemProgress = [&](rtl::TObject*, TAbArchiveItem* item, std::uint8_t p, bool&) {
        progress[item->StoredName()].push_back(p);
    };
    unzipper.SetBaseDirectory(dir.Path());
    unzipper.SetFileName(dir / "t.zip");
    unzipper.ExtractMatching("*.*");
    EXPECT_EQ(ReadFile(dir / "empty.txt"), "");
    // An empty entry reports a single 100, not a run of steps.
    EXPECT_EQ(progress["empty.txt"], std::vector<int>{100});
    // A 10 KiB entry reports every tenth percent, ending at 100.
    EXPECT_EQ(progress["some.txt"], (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
}

// Testing compares the local header with the central record; with a data descriptor the
// local header holds no CRC or sizes, and that is no fault.
TEST(EntryExtraction, TestingChecksLocalHeadersAndData)
{
    TEntry described = Deflated("described.txt", Text(4000));
    // With a data descriptor, the local header's zero CRC and sizes must not count as a mismatch.
    described.Flags = 8;
    TEntry badCrc = File("bad-crc.txt", "data");
    badCrc.Crc = 7;
    TArchive spec;
    spec.Entries = {described, File("plain.txt", "plain"), badCrc};
    std::string bytes = BuildZip(spec);
    // Rename the second entry in its local header only.
    const std::size_t local = bytes.find("plain.txt");
    // Only the local name changes, so the failure is reported under the central name "plain.txt",
    // with code 26.
    bytes[local] = 'P';

    korvtest::TempDir dir;
    WriteFile(dir / "t.zip", bytes);
    TAbUnZipper unzipper(nullptr);
    std::vector<std::pair<std::string, std::int32_t>> failures;
    unzipper.OnProcessItemFailure = [&](rtl::TObject*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass,
                                        std::int32_t code) { failures.emplace_back(item->StoredName(), code); };
    unzipper.SetFileName(dir / "t.zip");
    // Each entry is tested, not extracted.
    for (int i = 0; i < unzipper.Count(); ++i)
        unzipper.TestItemAt(i);
    EXPECT_EQ(failures, (std::vector<std::pair<std::string, std::int32_t>>{{"plain.txt", 26}, {"bad-crc.txt", 23}}));
    // Testing writes nothing next to the archive.
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"t.zip"});
}

// Entries are put in place from an unnamed file, or (where the file system has none) from a
// named temporary file: both give the same results.
TEST(EntryExtraction, BothWaysOfPuttingFilesInPlace)
{
    for (const bool unnamed : {true, false}) {
        // A process-wide setting, so each pass of the loop covers one way of putting files in
        // place.
        AbSetUnnamedTempFiles(unnamed);
        korvtest::TempDir dir;
        rtl::CreateDir(dir / "out");
        WriteOldFile(dir / "out/kept.txt");
        WriteOldFile(dir / "out/replaced.txt");
        WriteOldFile(dir / "victim.txt");
        // The link points outside out; extraction must replace the link itself and leave
        // victim.txt alone.
        ASSERT_EQ(::symlink((dir / "victim.txt").c_str(), (dir / "out/link.txt").c_str()), 0);
        TEntry failing = File("kept.txt", "new");
        // This fails with code 2, so kept.txt must keep its earlier data and time.
        failing.Method = 12;
        TEntry badCrc = File("crc.txt", "data");
        // A bad CRC keeps the new data, unlike the other failures.
        badCrc.Crc = 3;
        TEntry mode = File("new.txt", Text(70000));
        // 70000 bytes with mode 0600, to check the mode and the MS-DOS time on a larger file.
        mode.External = 0100600u << 16;
        WriteFile(dir / "t.zip", BuildZip({failing, File("replaced.txt", "replacement"), File("link.txt", "instead"),
                                           badCrc, mode}));

        const TResult result = ExtractWithComponent(dir / "t.zip", dir / "out");
        // Failures come in entry order: kept.txt first, then crc.txt.
        ASSERT_EQ(result.Failures.size(), 2u) << result.Error;
        EXPECT_EQ(result.Failures[0].Code, 2);
        EXPECT_EQ(result.Failures[1].Code, 23);
        auto tree = Snapshot(dir / "out");
        EXPECT_EQ(Listing(dir / "out"),
                  (std::vector<std::string>{"crc.txt", "kept.txt", "link.txt", "new.txt", "replaced.txt"}));
        EXPECT_EQ(tree["kept.txt"].Data, "the earlier file");
        EXPECT_EQ(tree["kept.txt"].MTime, kOldTime);
        EXPECT_EQ(tree["replaced.txt"].Data, "replacement");
        // The link has become a regular file holding the entry's data.
        EXPECT_EQ(tree["link.txt"].Kind, 'f');
        EXPECT_EQ(tree["link.txt"].Data, "instead");
        EXPECT_EQ(ReadFile(dir / "victim.txt"), "the earlier file");
        EXPECT_EQ(tree["crc.txt"].Data, "data");
        EXPECT_EQ(tree["new.txt"].Data, Text(70000));
        EXPECT_EQ(tree["new.txt"].Mode, 0600u);
        EXPECT_EQ(tree["new.txt"].MTime, DosToTime(mode.DosDate, mode.DosTime));
    }
    // After the loop the setting is left as it was on the first pass, so tests that follow run
    // with unnamed temporary files.
    AbSetUnnamedTempFiles(true);
}
