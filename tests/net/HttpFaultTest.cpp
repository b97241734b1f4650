// The fetcher against servers and networks that let a download down: each fault gives the
// right result and panel text, never a file from a body that did not fully arrive, and
// never a hang.
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

#include "FetchRecorder.h"
#include "NetServers.h"
#include "TestSupport.h"
#include "net/HttpUnit2.h"

namespace korvtest {
namespace {

// What fault_server.py sends as a whole body.
std::vector<std::uint8_t> FullBody()
{
    std::vector<std::uint8_t> body;
    for (int i = 0; i < 400; ++i)
        for (int b = 0; b < 256; ++b)
            body.push_back(static_cast<std::uint8_t>(b));
    return body;
}

const std::string kNoLength = "plain:Error with Query #3\rError #12150";
const std::string kNoType = "plain:Error with Query #2\rError #12150";

struct FaultCase {
    const char* Name;
    const char* Path;  // on the fault server; "refused" is a port nobody listens on
    bool Result;
    const char* Panel;
    int Status;
    std::vector<std::string> Messages;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.Name;
}

class Faults : public ::testing::TestWithParam<FaultCase> {
protected:
    static void SetUpTestSuite()
    {
        ClearProxyEnvironment();
        Server = new FaultServer;
        Server->Start(Why);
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
        ExpectedSize = 0;  // module-wide: an earlier fetch in this process may have set it
        Fetcher.StatusBar = &Rec;
        Fetcher.ConnectTimeoutSeconds = 5;
        Fetcher.StallTimeoutSeconds = 1;
    }

    static FaultServer* Server;
    static std::string Why;
    tHttpData Fetcher;
    FetchRecorder Rec{Fetcher};
    TempDir Out;
};

FaultServer* Faults::Server = nullptr;
std::string Faults::Why;

TEST_P(Faults, ResultPanelAndNoFileFromAnIncompleteBody)
{
    const FaultCase& c = GetParam();
    const std::string url = std::string(c.Path) == "refused" ? "http://127.0.0.1:1/x" : Server->Url(c.Path);
    const std::string path = Out / "download.bin";

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Fetcher.FetchToFile(url, path), c.Result) << Fetcher.ErrorText();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_LT(seconds, 4.0) << "the stall limit (1 s) bounds every fault";
    EXPECT_EQ(Rec.Panel[1], c.Panel);
    EXPECT_EQ(Fetcher.StatusCode, c.Status);
    EXPECT_EQ(Rec.Messages, c.Messages);
    EXPECT_EQ(c.Result, Fetcher.ErrorText().empty()) << Fetcher.ErrorText();
    if (c.Result)
        EXPECT_EQ(ReadFileBytes(path), FullBody());
    else
        EXPECT_FALSE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Server, Faults,
    ::testing::Values(
        FaultCase{"Status500", "/status500", false, "Error #500", 500, {}},
        // No announced length: the body is good when the transfer ends cleanly.
        FaultCase{"ChunkedComplete", "/chunked", true, "Done", 200, {kNoLength}},
        FaultCase{"ChunkedCutShort", "/chunked-cut", false, "Done", 200, {kNoLength}},
        FaultCase{"ShorterThanAnnounced", "/short", false, "Done", 200, {}},
        FaultCase{"ResetMidBody", "/reset", false, "Done", 200, {}},
        FaultCase{"StallMidBody", "/stall", false, "Done", 200, {}},
        FaultCase{"StallBeforeHeaders", "/stall-headers", false, "Error #9999", 9999, {}},
        FaultCase{"RedirectFollowed", "/redirect", true, "Done", 200, {}},
        FaultCase{"RedirectLoop", "/redirect-loop", false, "Error #9999", 9999, {}},
        FaultCase{"RedirectToLocalFile", "/redirect-file", false, "Error #9999", 9999, {}},
        FaultCase{"NoContentType", "/no-type", true, "Done", 200, {kNoType}},
        FaultCase{"ConnectionRefused", "refused", false, "Error #9999", 9999, {}}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.Name); });

TEST_F(Faults, CancelWhileTheServerStallsReturnsPromptly)
{
    // Messages are processed while the fetch waits for the server, so the user's Cancel
    // is seen long before the stall limit.
    Fetcher.StallTimeoutSeconds = 60;
    int calls = 0;
    int cancelAt = 3;  // after "Connecting" and the name: the first wait for headers
    Rec.OnProcessMessages = [&] {
        if (++calls == cancelAt)
            Fetcher.Cancel();
    };
    const std::string path = Out / "download.bin";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Fetcher.FetchToFile(Server->Url("/stall-headers"), path));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    EXPECT_EQ(Rec.Panel[1], "Cancelled");
    EXPECT_FALSE(std::filesystem::exists(path));

    // Half a body, then nothing: "Connected" (3), the first block (4), then the wait (5).
    calls = 0;
    cancelAt = 5;
    EXPECT_FALSE(Fetcher.FetchToFile(Server->Url("/stall"), path));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
    EXPECT_EQ(Rec.Panel[1], "Cancelled");
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace korvtest
