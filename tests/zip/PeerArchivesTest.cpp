// Archives made by Info-ZIP zip and 7-Zip, extracted by the component and by abunzip and
// compared with the files they were made from: bytes, times and permissions.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <unistd.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "TestSupport.h"
#include "ZipTestSupport.h"
#include "archive/AbZipTyp.h"
#include "rtl/Files.h"

using namespace ziptest;
using korvtest::ShellQuote;

namespace {

const char kPassword[] = "secret";

void Shell(const std::string& commandLine)
{
    std::string output;
    if (RunCaptured(commandLine, &output) != 0)
        throw std::runtime_error("failed: " + commandLine + "\n" + output);
}

void SetMode(const std::string& path, unsigned mode)
{
    ::chmod(path.c_str(), mode);
}

// Files made now would pass for unstamped ones: every file of a corpus gets a time in the
// past, odd and even seconds mixed.
void SetPastTimes(const std::string& folder)
{
    std::time_t t = 1300000001;  // March 2011
    for (const auto& [name, node] : Snapshot(folder)) {
        if (node.Kind != 'f')
            continue;
        struct timespec times[2] = {{t, 0}, {t, 0}};
        ::utimensat(AT_FDCWD, (folder + "/" + name).c_str(), times, 0);
        t += 86400 + 7;
    }
}

// The files every archive is made from: text, binary, incompressible and very repetitive
// data (long Deflate64 matches), an empty file and folder, nested folders, a UTF-8 name and
// a few permissions.
void MakeCorpus(const std::string& src)
{
    AbMakeFolderPath(src + "/sub/nested");
    AbMakeFolderPath(src + "/emptydir");
    const auto text = korvtest::MakeTestData(150000, 11);
    korvtest::WriteFileBytes(src + "/text.txt", text.data(), text.size());
    const auto bin = korvtest::MakeTestData(300000, 12);
    korvtest::WriteFileBytes(src + "/sub/bin.dat", bin.data(), bin.size());
    std::mt19937 rng(13);
    std::string noise(200000, '\0');
    for (char& c : noise)
        c = static_cast<char>(rng());
    WriteFile(src + "/sub/noise.bin", noise);
    std::string repeated;
    while (repeated.size() < 2000000)
        repeated += "a line that repeats, far apart: " + std::to_string(repeated.size() % 7919) + "\n";
    WriteFile(src + "/sub/nested/repeated.txt", repeated);
    WriteFile(src + "/empty.txt", "");
    WriteFile(src + "/\xc3\xbc" "ber.txt", "umlaut");
    WriteFile(src + "/script.sh", "#!/bin/sh\necho hi\n");
    SetMode(src + "/script.sh", 0755);
    WriteFile(src + "/private.txt", "mine");
    SetMode(src + "/private.txt", 0600);
    SetPastTimes(src);
}

// Everything below expected is below actual with the same bytes, with the file's time to
// the second that an MS-DOS stamp can miss, and with its permissions; and nothing else is.
void ExpectSameTree(const std::string& expected, const std::string& actual, const std::string& what)
{
    auto want = Snapshot(expected);
    auto got = Snapshot(actual);
    for (const auto& [name, node] : want) {
        auto it = got.find(name);
        if (it == got.end()) {
            ADD_FAILURE() << what << ": missing " << name;
            continue;
        }
        EXPECT_EQ(it->second.Kind, node.Kind) << what << ": " << name;
        if (node.Kind != 'f')
            continue;
        EXPECT_TRUE(it->second.Data == node.Data) << what << ": the bytes of " << name << " differ";
        EXPECT_EQ(it->second.Mode, node.Mode) << what << ": " << name;
        // MS-DOS stamps count two seconds, and writers round.
        EXPECT_LE(std::abs(it->second.MTime - node.MTime), 2) << what << ": " << name;
    }
    for (const auto& [name, node] : got)
        EXPECT_TRUE(want.count(name)) << what << ": unexpected " << name;
}

class PeerArchives : public ::testing::Test {
protected:
    // The archives are made once and kept in the build tree: ctest runs every test in a
    // process of its own, and making them takes longer than all the tests together. They
    // are made in a private folder and renamed into place, so that test processes running
    // side by side never see a half-made set.
    static void SetUpTestSuite()
    {
        if (!korvtest::HaveTool("zip") || !korvtest::HaveTool("7zz"))
            return;
        // Raise the version when the corpus or the archives change.
        const std::string version = "1";
        const std::string kept = std::string(KORV_BINARY_DIR) + "/tests/zip/peer-archives-v" + version;
        if (!rtl::FileExists(kept + "/complete")) {
            const std::string fresh = kept + ".new" + std::to_string(::getpid());
            try {
                MakeArchives(fresh);
            } catch (...) {
                RunCaptured("chmod -R u+rwX " + ShellQuote(fresh) + "; rm -rf " + ShellQuote(fresh));
                throw;
            }
            WriteFile(fresh + "/complete", version);
            // A set that another test process put in place first stays; this one goes.
            if (std::rename(fresh.c_str(), kept.c_str()) != 0)
                RunCaptured("chmod -R u+rwX " + ShellQuote(fresh) + "; rm -rf " + ShellQuote(fresh));
        }
        Work = kept;
        StubSize = std::stoll(ReadFile(Work + "/stub-size"));
    }

    static void MakeArchives(const std::string& work)
    {
        const std::string src = work + "/src";
        MakeCorpus(src);
        const std::string in = "cd " + ShellQuote(src) + " && ";
        auto out = [&](const std::string& name) { return ShellQuote(work + "/" + name); };

        for (const char* level : {"1", "6", "9"})
            Shell(in + "zip -q -r -" + level + " " + out(std::string("deflate-") + level + ".zip") + " .");
        Shell(in + "zip -q -r -0 " + out("stored.zip") + " .");
        Shell(in + "7zz a -tzip -mcu=on -mm=Deflate64 -mx=9 -bso0 -bsp0 " + out("deflate64.zip") + " .");
        // Writing to a pipe makes zip put the sizes and CRC in data descriptors.
        Shell(in + "zip -q -r - . | cat > " + out("descriptors.zip"));

        Shell(in + "zip -q -r -0 -P " + kPassword + " " + out("zc-stored-infozip.zip") + " .");
        Shell(in + "zip -q -r -9 -P " + kPassword + " " + out("zc-deflated-infozip.zip") + " .");
        Shell(in + "zip -q -r -P " + kPassword + " - . | cat > " + out("zc-descriptors-infozip.zip"));
        Shell(in + "7zz a -tzip -mcu=on -mx=0 -mem=ZipCrypto -p" + kPassword + " -bso0 -bsp0 " +
              out("zc-stored-7z.zip") + " .");
        Shell(in + "7zz a -tzip -mcu=on -mm=Deflate -mem=ZipCrypto -p" + kPassword + " -bso0 -bsp0 " +
              out("zc-deflated-7z.zip") + " .");
        Shell(in + "7zz a -tzip -mcu=on -mm=Deflate64 -mem=ZipCrypto -p" + kPassword + " -bso0 -bsp0 " +
              out("zc-deflate64-7z.zip") + " .");

        // Self-extracting: a program in front, offsets as they were and adjusted by zip -A.
        const std::string stub = rtl::FileExists("/usr/bin/unzipsfx") ? "/usr/bin/unzipsfx" : "/bin/ls";
        Shell("cat " + ShellQuote(stub) + " " + out("deflate-6.zip") + " > " + out("sfx-unadjusted.zip"));
        Shell("cp " + out("sfx-unadjusted.zip") + " " + out("sfx-adjusted.zip") + " && zip -q -A " +
              out("sfx-adjusted.zip"));
        WriteFile(work + "/stub-size", std::to_string(AbQueryFileSize(stub)));

        Shell("mkdir -p " + out("split") + " && " + in + "zip -q -r -s 64k " + out("split/split.zip") + " .");

        // A 1000-byte comment (zip -z turns each line end into CR LF but the last).
        std::string comment;
        for (int i = 0; i < 9; ++i)
            comment += std::string(98, 'C') + "\n";
        comment += std::string(100, 'C') + "\n";
        WriteFile(work + "/comment.txt", comment);
        Shell("cp " + out("deflate-6.zip") + " " + out("comment1000.zip") + " && zip -q -z " + out("comment1000.zip") +
              " < " + out("comment.txt"));
        // The end record more than 64 KiB before the end of the file.
        Shell("cp " + out("deflate-6.zip") + " " + out("far-end.zip") + " && head -c 70000 /dev/zero >> " +
              out("far-end.zip"));

        // 10,000 small files.
        const std::string many = work + "/many";
        for (int d = 0; d < 10; ++d) {
            const std::string folder = many + "/d" + std::to_string(d);
            AbMakeFolderPath(folder);
            for (int f = 0; f < 1000; ++f)
                WriteFile(folder + "/f" + std::to_string(f) + ".txt", "file " + std::to_string(d * 1000 + f) + "\n");
        }
        SetPastTimes(many);
        Shell("cd " + ShellQuote(many) + " && zip -q -r " + out("many.zip") + " .");
    }

    void SetUp() override
    {
        if (Work.empty())
            GTEST_SKIP() << "zip and 7zz are needed";
    }

    static std::string Path(const std::string& name) { return Work + "/" + name; }

    // Extracts with the component into a new folder and compares it with the source.
    static void ExpectExtractsToSource(const std::string& archive, const std::string& password = "",
                                       const std::string& source = "src")
    {
        korvtest::TempDir out;
        TRunOptions run;
        run.Password = password;
        const TResult result = ExtractWithComponent(Path(archive), out.Path(), run);
        EXPECT_TRUE(result.Error.empty()) << archive << ": " << result.Error;
        for (const TFailure& f : result.Failures)
            ADD_FAILURE() << archive << ": " << f.Name << ": " << f.Message;
        ExpectSameTree(Path(source), out.Path(), archive);
    }

    static void ExpectAbunzipExtractsToSource(const std::string& archive, const std::string& options = "")
    {
        korvtest::TempDir out;
        std::string output;
        const int status = RunCaptured(AbunzipPath() + " -q " + options + " -d " + ShellQuote(out.Path()) + " " +
                                           ShellQuote(Path(archive)),
                                       &output);
        EXPECT_EQ(status, 0) << archive << ": " << output;
        ExpectSameTree(Path("src"), out.Path(), "abunzip " + archive);
    }

    static std::string Work;
    static std::int64_t StubSize;
};

std::string PeerArchives::Work;
std::int64_t PeerArchives::StubSize = 0;

}  // namespace

TEST_F(PeerArchives, DeflateStoredAndDeflate64)
{
    for (const char* archive :
         {"deflate-1.zip", "deflate-6.zip", "deflate-9.zip", "stored.zip", "deflate64.zip", "descriptors.zip"})
        ExpectExtractsToSource(archive);
}

TEST_F(PeerArchives, TraditionalEncryption)
{
    for (const char* archive : {"zc-stored-infozip.zip", "zc-deflated-infozip.zip", "zc-descriptors-infozip.zip",
                                "zc-stored-7z.zip", "zc-deflated-7z.zip", "zc-deflate64-7z.zip"})
        ExpectExtractsToSource(archive, kPassword);
}

TEST_F(PeerArchives, SelfExtractingArchives)
{
    ExpectExtractsToSource("sfx-unadjusted.zip");
    ExpectExtractsToSource("sfx-adjusted.zip");

    rtl::TFileStream unadjusted(Path("sfx-unadjusted.zip"), rtl::fmOpenRead);
    TAbZipArchive archive(&unadjusted, "sfx-unadjusted.zip");
    archive.LoadEntries();
    EXPECT_EQ(archive.PrefixSize(), StubSize);
}

TEST_F(PeerArchives, SplitSets)
{
    ExpectExtractsToSource("split/split.zip");

    // A volume that is missing fails the entries on it, naming the file it looked for.
    korvtest::TempDir copy;
    Shell("cp " + ShellQuote(Path("split")) + "/* " + ShellQuote(copy.Path()));
    ASSERT_TRUE(rtl::DeleteFile(copy / "split.z02"));
    korvtest::TempDir out;
    const TResult result = ExtractWithComponent(copy / "split.zip", out.Path());
    EXPECT_TRUE(result.Error.empty()) << result.Error;
    ASSERT_FALSE(result.Failures.empty());
    for (const TFailure& f : result.Failures)
        EXPECT_NE(f.Message.find("split.z02"), std::string::npos) << f.Name << ": " << f.Message;
    EXPECT_TRUE(rtl::FileExists(out / "text.txt"));  // on the first volume

    // Volumes under names of their own, found through the caller's handler.
    korvtest::TempDir renamed;
    // zip names volume n (from 1) "split.zNN"; the last one is "split.zip".
    const auto volume = [&](int n) {
        return Path("split/split.z" + std::string(n < 10 ? "0" : "") + std::to_string(n));
    };
    int volumes = 0;
    for (; rtl::FileExists(volume(volumes + 1)); ++volumes)
        Shell("cp " + ShellQuote(volume(volumes + 1)) + " " +
              ShellQuote(renamed / ("part" + std::to_string(volumes) + ".bin")));
    ASSERT_GT(volumes, 2);
    Shell("cp " + ShellQuote(Path("split/split.zip")) + " " + ShellQuote(renamed / "last.zip"));
    TAbUnZipper unzipper(nullptr);
    std::set<int> asked;
    unzipper.SetOnRequestImage([&](rtl::TObject*, int number, std::string& name, bool&) {
        asked.insert(number);
        name = number == volumes ? renamed / "last.zip" : renamed / ("part" + std::to_string(number) + ".bin");
    });
    korvtest::TempDir handled;
    unzipper.SetBaseDirectory(handled.Path());
    unzipper.SetExtractOptions(TAbExtractOptions{eoCreateDirs, eoRestorePath});
    unzipper.SetFileName(renamed / "last.zip");
    unzipper.ExtractMatching("*.*");
    ExpectSameTree(Path("src"), handled.Path(), "volumes named by the handler");
    for (int number = 0; number < volumes; ++number)
        EXPECT_TRUE(asked.count(number)) << "volume " << number << " was not asked for";
}

TEST_F(PeerArchives, CommentsAndTheEndRecordFarFromTheEnd)
{
    ExpectExtractsToSource("comment1000.zip");
    ExpectExtractsToSource("far-end.zip");
    rtl::TFileStream stream(Path("comment1000.zip"), rtl::fmOpenRead);
    TAbZipArchive archive(&stream, "comment1000.zip");
    archive.LoadEntries();
    EXPECT_EQ(archive.EndRecord().ZipfileComment.size(), 1000u);
}

TEST_F(PeerArchives, NamesInUtf8AndInCodePage437)
{
    // A name with a code page 437 byte, made as an MS-DOS host would: zip stores the bytes,
    // then the host byte of the central record is set to 0.
    korvtest::TempDir made;
    const std::string dos = made / "dos";
    AbMakeFolderPath(dos);
    WriteFile(dos + "/\x81" "ber.txt", "x");
    Shell("cd " + ShellQuote(dos) + " && LC_ALL=C zip -q -X ../cp437-dos.zip " + ShellQuote("\x81" "ber.txt"));
    std::string bytes = ReadFile(made / "cp437-dos.zip");
    const std::size_t central = bytes.find("PK\x01\x02");
    bytes[central + 5] = '\0';
    WriteFile(made / "cp437-dos.zip", bytes);
    Shell("cd " + ShellQuote(Path("src")) + " && 7zz a -tzip -mcu=on -bso0 -bsp0 " + ShellQuote(made / "utf8.zip") +
          " " + ShellQuote("\xc3\xbc" "ber.txt"));

    for (const char* archive : {"cp437-dos.zip", "utf8.zip"}) {
        korvtest::TempDir out;
        const TResult result = ExtractWithComponent(made / archive, out.Path());
        EXPECT_TRUE(result.Error.empty() && result.Failures.empty()) << archive << ": " << result.Error;
        EXPECT_TRUE(rtl::FileExists(out / "\xc3\xbc" "ber.txt")) << archive;
    }
}

TEST_F(PeerArchives, TenThousandEntries)
{
    ExpectExtractsToSource("many.zip", "", "many");
}

TEST_F(PeerArchives, AbunzipExtractsTheSameFiles)
{
    ExpectAbunzipExtractsToSource("deflate-9.zip");
    ExpectAbunzipExtractsToSource("deflate64.zip");
    ExpectAbunzipExtractsToSource("zc-descriptors-infozip.zip", std::string("-P ") + kPassword);
    ExpectAbunzipExtractsToSource("split/split.zip");
    ExpectAbunzipExtractsToSource("sfx-unadjusted.zip");
}
