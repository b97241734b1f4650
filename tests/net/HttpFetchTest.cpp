// The fetcher against a real nginx on 127.0.0.1: what it returns, writes and shows.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "FetchRecorder.h"
#include "NetServers.h"
#include "TestSupport.h"
#include "fsutil/NoxMisc.h"
#include "net/HttpUnit2.h"
#include "rtl/Exceptions.h"
#include "rtl/StringList.h"
#include "rtl/Streams.h"

namespace korvtest {
namespace {

// Mixes CRLF, LF and CR line ends in 26 bytes (7+7+6+6), the length the size and progress checks
// expect; FetchLines splits it into four lines.
const std::string kSmall = "first\r\nsecond\nthird\rfourth";
constexpr std::size_t kMillion = 1000000;

// Copies exactly Size() bytes from the stream's memory, so any bytes past the written end never
// show up.
std::string StreamText(rtl::TMemoryStream& s)
{
    return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<std::size_t>(s.Size()));
}

// Names in the folder, so a test can see that no temporary file was left behind.
std::vector<std::string> FolderNames(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Sorted so a comparison with an expected list does not depend on the order the directory
    // iterator yields.
    std::sort(names.begin(), names.end());
    return names;
}

// A tmpfs of the given size at dir, in a mount namespace of this process's own, so it goes
// away with the process whatever happens. False where mounting is not allowed.
bool MountSmallTmpfs(const std::string& dir, std::size_t bytes)
{
    // Static, so the namespace is unshared once per process and later calls reuse the answer;
    // making "/" recursively private keeps the tmpfs mounts from propagating outside this
    // process's namespace.
    static const bool isolated =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    // The size option caps the tmpfs at bytes, so a write larger than that fails part-way.
    return isolated && ::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
}

class NginxFetch : public ::testing::Test {
protected:
    // Runs once for the suite: proxy variables are cleared so fetches go direct; if nginx cannot
    // start, Why keeps the reason and SetUp skips every test. The data files are written only
    // after a successful start.
    static void SetUpTestSuite()
    {
        ClearProxyEnvironment();
        Server = new NginxServer;
        if (!Server->Start(Why))
            return;
        const std::string data = Server->DataDir();
        WriteFileText(data + "/small.txt", kSmall);
        WriteFileText(data + "/empty.bin", "");
        // A file whose name starts with "https:", so the test can show that such a name is
        // resolved against the base location.
        WriteFileText(data + "/https:odd.txt", "odd");
        const auto million = MakeTestData(kMillion, 7);
        WriteFileBytes(data + "/million.bin", million.data(), million.size());
    }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }
    void SetUp() override
    {
        if (!Why.empty())
            GTEST_SKIP() << Why;
        // ExpectedSize is shared by every fetch in the process, so it is reset before each test,
        // or an earlier fetch's value would trigger the size warning.
        ExpectedSize = 0;
        // Bare names such as "small.txt" passed to the fetch calls resolve against this base.
        Fetcher.BaseUrl = Server->BaseUrl();
    }
    std::string Url(const std::string& name) const { return Server->BaseUrl() + name; }
    std::string File(const std::string& name) const { return Server->DataDir() + "/" + name; }

    static NginxServer* Server;
    static std::string Why;
    tHttpData Fetcher;
    FetchRecorder Rec{Fetcher};
    TempDir Out;
};

NginxServer* NginxFetch::Server = nullptr;
std::string NginxFetch::Why;

TEST_F(NginxFetch, SmallFileShowsEveryStepInOrder)
{
    Rec.AttachAll();
    Fetcher.ShowOfTotal = true;
    rtl::TMemoryStream stream;
    // Stale bytes go in first; the equality check shows the fetch replaces the stream's content
    // instead of appending to it.
    stream.Write("stale", 5);

    ASSERT_TRUE(Fetcher.FetchToStream(Url("small.txt"), stream));
    EXPECT_EQ(StreamText(stream), kSmall);
    EXPECT_EQ(Fetcher.StatusCode, 200);
    EXPECT_EQ(Fetcher.ContentType, "text/plain");
    // The fetch itself sets ExpectedSize from the announced length, here 26.
    EXPECT_EQ(ExpectedSize, 26);
    EXPECT_TRUE(Rec.Messages.empty());
    // Each "pm" is a message pump. "max" and "size" come from the announced length. The single
    // 26-byte block and the zero-byte read that ends the body each report progress. The position
    // is then reset to 0 before "Disconnecting".
    const std::vector<std::string> expected = {
        "panel1 Connecting", "pm", "panel0 small.txt", "pm", "panel1 Connected", "pm",
        "label Downloading File", "pm", "max 26", "size (26 bytes)",
        "panel1 26 of 26", "pos 26", "pm",  // the block
        "panel1 26 of 26", "pos 26", "pm",  // the read that ends the body
        "pos 0", "panel1 Disconnecting", "pm", "panel1 Done", "pm"};
    EXPECT_EQ(Rec.Folded(), expected);
}

TEST_F(NginxFetch, EmptyBodyIsSuccessAndWritesAnEmptyFile)
{
    Rec.AttachAll();
    rtl::TMemoryStream stream;
    // Stale bytes again: a size of 0 afterwards shows an empty body still clears the stream.
    stream.Write("stale", 5);
    EXPECT_TRUE(Fetcher.FetchToStream(Url("empty.bin"), stream));
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(Rec.SizeLabel.Text, "(0 bytes)");

    const std::string path = Out / "empty.bin";
    // A bare name, resolved with BaseUrl; the file must exist with size 0 rather than be skipped.
    EXPECT_TRUE(Fetcher.FetchToFile("empty.bin", path));
    ASSERT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_TRUE(Rec.Messages.empty());
}

// The bool parameter is ShowOfTotal, so both panel formats are checked on the same body.
class NginxBlocks : public NginxFetch, public ::testing::WithParamInterface<bool> {};

TEST_P(NginxBlocks, ProgressAfterEveryBlockOfABodyOfManyBlocks)
{
    const bool ofTotal = GetParam();
    Rec.AttachAll();
    Fetcher.ShowOfTotal = ofTotal;
    rtl::TMemoryStream stream;
    ASSERT_TRUE(Fetcher.FetchToStream(Url("million.bin"), stream));
    EXPECT_EQ(stream.Size(), static_cast<std::int64_t>(kMillion));
    EXPECT_EQ(ReadFileBytes(File("million.bin")),
              std::vector<std::uint8_t>(stream.Memory(), stream.Memory() + stream.Size()));
    // Capacity equal to the length shows the buffer was sized once from the announced length
    // rather than grown block by block.
    EXPECT_EQ(stream.Capacity(), static_cast<std::int64_t>(kMillion)) << "reserved once from the announced length";

    EXPECT_EQ(Rec.SizeLabel.Text, "(1,000,000 bytes)");
    const auto panel = Rec.Panel1();
    ASSERT_GE(panel.size(), 4u);
    // Panel 1 starts with "Connecting" and "Connected", so index 2 is the first 32768-byte block
    // and index 3 the second.
    EXPECT_EQ(panel[2], ofTotal ? "32768 of 1000000" : "32768");
    EXPECT_EQ(panel[3], ofTotal ? "65536 of 1000000" : "65536");
    EXPECT_EQ(panel.back(), "Done");

    // 30 full blocks, the rest, the read that ends the body, then the reset.
    std::vector<std::int64_t> positions;
    // 30 × 32768 = 983040 is below a million, and 31 × 32768 = 1015808 is above it. So the loop
    // yields 30 positions, and the last block carries the remaining 16960 bytes.
    for (std::int64_t p = 32768; p < static_cast<std::int64_t>(kMillion); p += 32768)
        positions.push_back(p);
    positions.insert(positions.end(), {1000000, 1000000, 0});
    EXPECT_EQ(Rec.Positions, positions);
}

INSTANTIATE_TEST_SUITE_P(ShowOfTotal, NginxBlocks, ::testing::Bool());

// A 404 still fills the stream with the server's error page, but the download label never appears.
TEST_F(NginxFetch, NotFoundReadsTheBodyButFailsAndWritesNoFile)
{
    Rec.AttachAll();
    rtl::TMemoryStream stream;
    EXPECT_FALSE(Fetcher.FetchToStream(Url("missing.bin"), stream));
    EXPECT_EQ(Fetcher.StatusCode, 404);
    EXPECT_NE(StreamText(stream).find("404 Not Found"), std::string::npos) << "the error body is read";
    EXPECT_EQ(Rec.Panel[1], "Error #404");
    EXPECT_EQ(std::count(Rec.Log.begin(), Rec.Log.end(), "label Downloading File"), 0);

    const std::string kept = Out / "kept.bin";
    WriteFileText(kept, "earlier content");
    EXPECT_FALSE(Fetcher.FetchToFile("missing.bin", kept));
    EXPECT_FALSE(Fetcher.FetchToFile("missing.bin", Out / "new.bin"));
    EXPECT_EQ(ReadFileText(kept), "earlier content");
    // Only kept.bin remains: neither the failed replace nor the failed new file left a file or
    // temporary file behind.
    EXPECT_EQ(FolderNames(Out.Path()), std::vector<std::string>{"kept.bin"});
}

TEST_F(NginxFetch, NameBecomesUrlOnlyWhenItBeginsWithHttpColon)
{
    rtl::TStringList lines;
    // "http:" in any case is a whole URL: the base location is not used.
    Fetcher.BaseUrl = "http://127.0.0.1:1/nowhere/";
    ASSERT_TRUE(Fetcher.FetchLines("HtTp://127.0.0.1:" + std::to_string(Server->Port()) + "/quenmoor/data/small.txt",
                                   lines));
    EXPECT_EQ(lines.Lines(), (std::vector<std::string>{"first", "second", "third", "fourth"}));

    // "https:" is not recognised: it is a name after the base location.
    Fetcher.BaseUrl = Server->BaseUrl();
    ASSERT_TRUE(Fetcher.FetchLines("https:odd.txt", lines));
    EXPECT_EQ(lines.Lines(), std::vector<std::string>{"odd"});

    // A failed fetch leaves the list as it was.
    EXPECT_FALSE(Fetcher.FetchLines("missing.txt", lines));
    EXPECT_EQ(lines.Lines(), std::vector<std::string>{"odd"});
}

TEST_F(NginxFetch, FileReplacesAnEarlierOneKeepingItsPermissions)
{
    const std::string path = Out / "small.txt";
    // The mode is set before the fetch; afterwards the replaced file must still carry 0640.
    WriteFileText(path, "an older and longer earlier version of the file");
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(Fetcher.FetchToFile("small.txt", path));
    EXPECT_EQ(ReadFileText(path), kSmall);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(FolderNames(Out.Path()), std::vector<std::string>{"small.txt"});
}

TEST_F(NginxFetch, SizeWarningOnlyWhenAnEarlierSizeIsKnownAndDiffers)
{
    // No size label: the value of an earlier fetch stays and is compared.
    ExpectedSize = 5;
    EXPECT_TRUE(Fetcher.FetchToFile("small.txt", Out / "a.txt"));
    EXPECT_EQ(Rec.Messages, std::vector<std::string>{"warning:Downloaded file is not equal to the expected size"});
    EXPECT_EQ(ReadFileText(Out / "a.txt"), kSmall) << "the file is written all the same";

    Rec.Messages.clear();
    ExpectedSize = 0;
    EXPECT_TRUE(Fetcher.FetchToFile("small.txt", Out / "b.txt"));
    EXPECT_TRUE(Rec.Messages.empty());
}

TEST_F(NginxFetch, WriteFailuresRaiseAndKeepTheEarlierFile)
{
    EXPECT_THROW(
        {
            try {
                // The folder does not exist, so creating the file throws; the message must name
                // the file.
                Fetcher.FetchToFile("small.txt", Out / "no/such/folder/x.txt");
            } catch (const rtl::EFCreateError& e) {
                EXPECT_NE(std::string(e.what()).find("x.txt"), std::string::npos) << e.what();
                throw;
            }
        },
        rtl::EFCreateError);

    // A file-size limit makes the disk refuse the write part-way, like a full disk.
    const std::string path = Out / "million.bin";
    WriteFileText(path, "earlier content");
    rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // A 100000-byte file-size limit is far below the million-byte body, so the write fails
    // part-way.
    small.rlim_cur = 100000;
    // Ignoring SIGXFSZ makes an over-limit write fail with an error instead of ending the test
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(Fetcher.FetchToFile("million.bin", path), rtl::EWriteError);
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The limit and handler are restored before the checks, so a failed expectation cannot leave
    // them in force.
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(ReadFileText(path), "earlier content");
    EXPECT_EQ(FolderNames(Out.Path()), std::vector<std::string>{"million.bin"});
}

TEST_F(NginxFetch, RoomDialogOnlyForAKnownShortfallAndTheWriteIsStillTried)
{
    const std::string kRoom =
        "error:Not enough room on drive to write the file.\rPlease free up some space on the drive and try again";
    struct Case {
        const char* Name;
        // The tmpfs is 256 KiB and the body a million bytes. With some room left, the known
        // shortfall raises the dialog. With the disk filled to 0 free bytes, no dialog appears. In
        // both cases the write is still tried and throws.
        bool FillUp;  // no free bytes at all: no figure to compare, so no dialog
        std::vector<std::string> Messages;
    };
    for (const Case& c : {Case{"some room", false, {kRoom}}, Case{"no room", true, {}}}) {
        const std::string dir = Out / c.Name;
        std::filesystem::create_directories(dir);
        // Skips rather than fails where the process lacks the rights to unshare or mount.
        if (!MountSmallTmpfs(dir, 256 * 1024))
            GTEST_SKIP() << "can't mount a small file system here (needs root and mount namespaces)";
        const std::string path = dir + "/million.bin";
        WriteFileText(path, "earlier content");
        if (c.FillUp) {
            const std::vector<std::uint8_t> filler(256 * 1024, 'f');
            std::ofstream(dir + "/filler", std::ios::binary).write(reinterpret_cast<const char*>(filler.data()),
                                                                   static_cast<std::streamsize>(filler.size()));
            ASSERT_EQ(DiskFreeBytes(path), 0);
        }
        Rec.Messages.clear();
        EXPECT_THROW(Fetcher.FetchToFile("million.bin", path), rtl::EWriteError) << c.Name;
        EXPECT_EQ(Rec.Messages, c.Messages) << c.Name;
        EXPECT_EQ(ReadFileText(path), "earlier content") << c.Name;
        ::umount2(dir.c_str(), MNT_DETACH);
    }
}

TEST_F(NginxFetch, CancelFromAMessageHandlerStopsTheFetchAndWritesNothing)
{
    Rec.AttachAll();
    // Cancels at the first pump that follows a nonzero position, so the log holds the first block
    // (32768) and then the reset to 0.
    Rec.OnProcessMessages = [this] {
        if (!Rec.Positions.empty() && Rec.Positions.back() > 0)
            Fetcher.Cancel();
    };
    const std::string path = Out / "million.bin";
    EXPECT_FALSE(Fetcher.FetchToFile("million.bin", path));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(Rec.Positions, (std::vector<std::int64_t>{32768, 0}));
    EXPECT_EQ(Rec.Panel[1], "Cancelled");

    rtl::TMemoryStream stream;
    // The handler is still attached, so this fetch cancels too, and the stream is left empty.
    EXPECT_FALSE(Fetcher.FetchToStream(Url("million.bin"), stream));
    EXPECT_EQ(stream.Size(), 0) << "no partial body is handed over";

    // The cancel ended with its fetch: the next one runs.
    Rec.OnProcessMessages = nullptr;
    // With no fetch running, Cancel has no effect, so the next fetch completes.
    Fetcher.Cancel();  // between fetches: no effect
    EXPECT_TRUE(Fetcher.FetchToStream(Url("small.txt"), stream));
    EXPECT_EQ(StreamText(stream), kSmall);
}

TEST_F(NginxFetch, HttpsChecksTheServerCertificate)
{
    if (Server->TlsPort() == 0)
        GTEST_SKIP() << "openssl could not make a certificate for the HTTPS listener";
    Rec.AttachAll();
    rtl::TMemoryStream stream;
    // The listener's certificate is self-signed, so verification fails: status 9999 and an error
    // text naming the certificate.
    EXPECT_FALSE(Fetcher.FetchToStream(
        "https://127.0.0.1:" + std::to_string(Server->TlsPort()) + "/quenmoor/data/small.txt", stream));
    EXPECT_EQ(Fetcher.StatusCode, 9999);
    EXPECT_EQ(Rec.Panel[1], "Error #9999");
    EXPECT_NE(Fetcher.ErrorText().find("certificate"), std::string::npos) << Fetcher.ErrorText();
}

TEST(HttpDataDefaults, BaseUrlFromTheBuildOrTheEnvironment)
{
    ::unsetenv("KORVANE_BASE_URL");
    tHttpData plain;
    // KORV_BASE_URL is the build-time default, used when the environment variable is unset.
    EXPECT_EQ(plain.BaseUrl, KORV_BASE_URL);
    EXPECT_EQ(plain.StatusCode, 0);
    EXPECT_FALSE(plain.ShowOfTotal);
    EXPECT_TRUE(plain.ContentType.empty());
    EXPECT_EQ(plain.StatusBar, nullptr);

    ::setenv("KORVANE_BASE_URL", "http://127.0.0.1:9/elsewhere/", 1);
    // The variable is read at construction: unsetting it afterwards does not change BaseUrl.
    tHttpData overridden;
    ::unsetenv("KORVANE_BASE_URL");
    EXPECT_EQ(overridden.BaseUrl, "http://127.0.0.1:9/elsewhere/");
}

}  // namespace
}  // namespace korvtest
