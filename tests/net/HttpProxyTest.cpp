// The access type and the transfer follow the proxy the environment names, through a real
// tinyproxy on 127.0.0.1.
#include <cstdlib>
#include <gtest/gtest.h>

#include "FetchRecorder.h"
#include "NetServers.h"
#include "net/HttpUnit2.h"
#include "rtl/Streams.h"

namespace korvtest {
namespace {

// Restarts the search one past each hit, so overlapping occurrences are counted too.
std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

// The parameter is the name of the environment variable set to the proxy URL. Each test starts its
// own nginx and tinyproxy.
class ProxyFetch : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        ClearProxyEnvironment();
        std::string why;
        if (!Web.Start(why) || !Proxy.Start(why))
            GTEST_SKIP() << why;
        WriteFileText(Web.DataDir() + "/small.txt", "through");
    }
    // Clears the variables again so a proxy set here cannot reach later tests.
    void TearDown() override { ClearProxyEnvironment(); }

    NginxServer Web;
    TinyProxy Proxy;
    tHttpData Fetcher;
    FetchRecorder Rec{Fetcher};
};

TEST_P(ProxyFetch, FetchGoesThroughTheNamedProxy)
{
    const std::string url = Web.BaseUrl() + "small.txt";
    // A request sent through a proxy carries the absolute URL, so this text in the proxy log marks
    // one proxied fetch.
    const std::string request = "GET " + url;
    rtl::TMemoryStream stream;

    EXPECT_EQ(Fetcher.AccessTypeText(), "Direct Connection to Internet");
    ASSERT_TRUE(Fetcher.FetchToStream(url, stream));
    // With no variable set, the fetch goes direct and the proxy logs nothing.
    EXPECT_EQ(Count(Proxy.Log(), request), 0u);

    ::setenv(GetParam(), Proxy.Url().c_str(), 1);
    EXPECT_EQ(Fetcher.AccessTypeText(), "Using a Proxy Server");
    ASSERT_TRUE(Fetcher.FetchToStream(url, stream)) << Fetcher.ErrorText();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 7), "through");
    EXPECT_EQ(Count(Proxy.Log(), request), 1u) << Proxy.Log();

    // A proxy the environment exempts every host from is no proxy.
    ::setenv("no_proxy", "*", 1);
    EXPECT_EQ(Fetcher.AccessTypeText(), "Direct Connection to Internet");
}

INSTANTIATE_TEST_SUITE_P(Variable, ProxyFetch, ::testing::Values("http_proxy", "HTTP_PROXY", "all_proxy"));

}  // namespace
}  // namespace korvtest
