// The internet client on libcurl's multi interface, driven from the caller's thread.
//
// How a body reaches the caller: libcurl hands received data to OnBody during
// curl_multi_perform. While a Read is under way, OnBody copies straight into the caller's
// buffer; whatever does not fit (or arrives while nobody reads, such as the first bytes
// that come with the headers) waits in a staging buffer, which the next Read empties
// first. When the staging buffer holds kStagingLimit bytes the transfer is paused, so a
// caller that stops reading never makes it grow without bound.
#include "net/InternetClient.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include <curl/curl.h>

namespace net {

namespace {

constexpr std::size_t kStagingLimit = 1 << 20;
constexpr long kReceiveBufferSize = 128 * 1024;
constexpr long kMaxRedirects = 10;
constexpr auto kWaitHookInterval = std::chrono::milliseconds(100);

thread_local int tLastError = 0;
thread_local std::string tLastErrorText;

void SetLastError(int error, std::string text)
{
    tLastError = error;
    tLastErrorText = std::move(text);
}

bool GlobalInit()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

}  // namespace

struct TInternetRequest::Impl {
    CURLM* Multi = nullptr;
    CURL* Easy = nullptr;
    char ErrorBuffer[CURL_ERROR_SIZE] = {};

    // Headers: a block ends with an empty line; the final block is the first that is
    // neither informational (1xx) nor a redirect that the client goes on to follow.
    long BlockStatus = 0;
    bool BlockHasLocation = false;
    bool FinalHeaders = false;

    // Body delivery (see the comment at the top).
    std::uint8_t* Target = nullptr;
    std::size_t TargetFilled = 0;
    std::size_t TargetRoom = 0;
    std::vector<std::uint8_t> Staging;
    std::size_t StagingPos = 0;
    bool Paused = false;

    TWaitHook OnWait;
    std::chrono::steady_clock::duration StallLimit{};
    // When data (headers or body) last arrived while the caller was waiting for it.
    std::chrono::steady_clock::time_point LastActivity;
    bool Done = false;
    bool Abandoned = false;
    CURLcode Result = CURLE_OK;

    ~Impl()
    {
        if (Multi && Easy)
            curl_multi_remove_handle(Multi, Easy);
        if (Easy)
            curl_easy_cleanup(Easy);
        if (Multi)
            curl_multi_cleanup(Multi);
    }

    std::size_t Pending() const { return Staging.size() - StagingPos; }

    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto& s = *static_cast<Impl*>(user);
        const std::size_t n = size * count;
        s.LastActivity = std::chrono::steady_clock::now();
        // Only data that goes nowhere but the staging buffer counts against its limit.
        if (s.Pending() >= kStagingLimit && s.TargetRoom == 0) {
            s.Paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);  // a plain byte copy, not a converting one
        std::size_t direct = 0;
        if (s.Pending() == 0 && s.TargetRoom > 0) {
            direct = std::min(n, s.TargetRoom);
            std::memcpy(s.Target + s.TargetFilled, bytes, direct);
            s.TargetFilled += direct;
            s.TargetRoom -= direct;
        }
        s.Staging.insert(s.Staging.end(), bytes + direct, bytes + n);
        return n;
    }

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto& s = *static_cast<Impl*>(user);
        const std::size_t n = size * count;
        s.LastActivity = std::chrono::steady_clock::now();
        const std::string_view line(data, n);
        if (line == "\r\n" || line == "\n") {
            const bool followed = s.BlockStatus / 100 == 3 && s.BlockHasLocation;
            if (s.BlockStatus >= 200 && !followed)
                s.FinalHeaders = true;
            s.BlockStatus = 0;
            s.BlockHasLocation = false;
        } else if (StartsWithNoCase(line, "http/")) {
            const auto blank = line.find(' ');
            if (blank != std::string_view::npos)
                s.BlockStatus = std::strtol(std::string(line.substr(blank + 1, 3)).c_str(), nullptr, 10);
        } else if (StartsWithNoCase(line, "location:")) {
            s.BlockHasLocation = line.find_first_not_of(" \t\r\n", 9) != std::string_view::npos;
        }
        return n;
    }

    // Runs the transfer until ready() holds or the transfer ended. The wait hook runs when
    // an operation has waited kWaitHookInterval since it started or since the hook last ran.
    // The stall limit counts only while the caller waits: time the caller spends elsewhere
    // (a message box in the middle of a fetch) is not the server's fault.
    template <class Ready>
    void Pump(Ready ready)
    {
        auto lastHook = std::chrono::steady_clock::now();
        LastActivity = lastHook;
        while (!Done && !ready()) {
            int running = 0;
            if (curl_multi_perform(Multi, &running) != CURLM_OK) {
                Finish(CURLE_OUT_OF_MEMORY, "Out of memory");
                return;
            }
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(Multi, &queued))
                if (msg->msg == CURLMSG_DONE)
                    Finish(msg->data.result);
            if (Done || ready())
                return;
            curl_multi_poll(Multi, nullptr, 0, static_cast<int>(kWaitHookInterval.count()), nullptr);
            const auto now = std::chrono::steady_clock::now();
            if (now - LastActivity >= StallLimit) {
                Finish(CURLE_OPERATION_TIMEDOUT,
                       "The server sent nothing for " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(StallLimit).count()) +
                           " seconds");
                return;
            }
            if (OnWait && now - lastHook >= kWaitHookInterval) {
                if (!OnWait()) {
                    Abandoned = true;
                    Finish(CURLE_ABORTED_BY_CALLBACK, "Cancelled");
                    return;
                }
                lastHook = std::chrono::steady_clock::now();
            }
        }
    }

    void Finish(CURLcode result, const std::string& text = std::string())
    {
        if (Done)
            return;
        Done = true;
        Result = result;
        if (result != CURLE_OK)
            SetLastError(static_cast<int>(result), text.empty() ? ErrorText() : text);
    }

    std::string ErrorText() const
    {
        return ErrorBuffer[0] ? std::string(ErrorBuffer) : std::string(curl_easy_strerror(Result));
    }
};

bool InternetAttemptConnect()
{
    if (GlobalInit())
        return true;
    SetLastError(static_cast<int>(CURLE_FAILED_INIT), "The internet client could not start");
    return false;
}

int InternetLastError()
{
    return tLastError;
}

std::string InternetLastErrorText()
{
    return tLastErrorText;
}

std::string EnvironmentProxyFor(const std::string& scheme)
{
    std::string proxy;
    if (scheme == "http") {
        proxy = Env("http_proxy");
        // HTTP_PROXY is also what a CGI program receives from a request's "Proxy:" header;
        // like other clients, trust it only outside a CGI request.
        if (proxy.empty() && Env("REQUEST_METHOD").empty())
            proxy = Env("HTTP_PROXY");
    } else if (scheme == "https") {
        proxy = Env("https_proxy");
        if (proxy.empty())
            proxy = Env("HTTPS_PROXY");
    }
    if (proxy.empty())
        proxy = Env("all_proxy");
    if (proxy.empty())
        proxy = Env("ALL_PROXY");
    return proxy;
}

bool InternetQueryProxyAccessType(int& accessType)
{
    std::string noProxy = Env("no_proxy");
    if (noProxy.empty())
        noProxy = Env("NO_PROXY");
    const bool proxied = !EnvironmentProxyFor("http").empty() && noProxy != "*";
    accessType = proxied ? kAccessProxy : kAccessDirect;
    return true;
}

TInternetSession::TInternetSession(std::string agent, TInternetLimits limits)
    : FAgent(std::move(agent)), FLimits(limits)
{
}

std::unique_ptr<TInternetRequest> TInternetSession::OpenUrl(const std::string& url, const TWaitHook& onWait)
{
    if (!InternetAttemptConnect())
        return nullptr;
    auto s = std::make_unique<TInternetRequest::Impl>();
    s->Multi = curl_multi_init();
    s->Easy = curl_easy_init();
    if (!s->Multi || !s->Easy) {
        SetLastError(static_cast<int>(CURLE_OUT_OF_MEMORY), "Out of memory");
        return nullptr;
    }
    CURL* e = s->Easy;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_USERAGENT, FAgent.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FLimits.ConnectTimeoutSeconds) * 1000L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s->ErrorBuffer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &TInternetRequest::Impl::OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, s.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &TInternetRequest::Impl::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, s.get());
    // libcurl reads the other proxy variables itself but skips HTTP_PROXY; the access
    // type reports it, so the transfer must use it too.
    if (StartsWithNoCase(url, "http:") && Env("http_proxy").empty()) {
        const std::string proxy = EnvironmentProxyFor("http");
        if (!proxy.empty())
            curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    }
    if (curl_multi_add_handle(s->Multi, e) != CURLM_OK) {
        SetLastError(static_cast<int>(CURLE_FAILED_INIT), "The internet client could not start");
        return nullptr;
    }
    s->OnWait = onWait;
    s->StallLimit = std::chrono::seconds(std::max(1, FLimits.StallTimeoutSeconds));
    s->Pump([&] { return s->FinalHeaders; });
    if (s->Done && !s->FinalHeaders) {
        if (s->Result != CURLE_OK)
            return nullptr;  // the error is recorded
        // The transfer ended without a header block the client recognised as final;
        // the response is complete all the same.
        s->FinalHeaders = true;
    }
    return std::unique_ptr<TInternetRequest>(new TInternetRequest(std::move(s)));
}

TInternetRequest::TInternetRequest(std::unique_ptr<Impl> impl) : FImpl(std::move(impl)) {}

TInternetRequest::~TInternetRequest() = default;

bool TInternetRequest::QueryStatusCode(std::uint32_t& code)
{
    long value = 0;
    if (curl_easy_getinfo(FImpl->Easy, CURLINFO_RESPONSE_CODE, &value) != CURLE_OK || value <= 0) {
        SetLastError(kErrHeaderNotFound, "The response has no status");
        return false;
    }
    code = static_cast<std::uint32_t>(value);
    return true;
}

bool TInternetRequest::QueryContentLength(std::uint64_t& length)
{
    curl_off_t value = -1;
    if (curl_easy_getinfo(FImpl->Easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &value) != CURLE_OK || value < 0) {
        SetLastError(kErrHeaderNotFound, "The response announces no length");
        return false;
    }
    length = static_cast<std::uint64_t>(value);
    return true;
}

bool TInternetRequest::QueryContentType(std::string& type)
{
    const char* value = nullptr;
    if (curl_easy_getinfo(FImpl->Easy, CURLINFO_CONTENT_TYPE, &value) != CURLE_OK || !value) {
        SetLastError(kErrHeaderNotFound, "The response has no content type");
        return false;
    }
    type = value;
    return true;
}

std::size_t TInternetRequest::Read(void* buffer, std::size_t count)
{
    Impl& s = *FImpl;
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::size_t staged = std::min(count, s.Pending());
    if (staged > 0) {
        std::memcpy(out, s.Staging.data() + s.StagingPos, staged);
        s.StagingPos += staged;
        if (s.Pending() == 0) {
            s.Staging.clear();
            s.StagingPos = 0;
        }
    }
    if (staged == count || s.Done)
        return staged;
    s.Target = out;
    s.TargetFilled = staged;
    s.TargetRoom = count - staged;
    if (s.Paused) {
        // Resuming may deliver the held-back data at once, straight into the target.
        s.Paused = false;
        curl_easy_pause(s.Easy, CURLPAUSE_CONT);
    }
    s.Pump([&] { return s.TargetRoom == 0; });
    const std::size_t filled = s.TargetFilled;
    s.Target = nullptr;
    s.TargetFilled = s.TargetRoom = 0;
    return filled;
}

bool TInternetRequest::Completed() const
{
    return FImpl->Done && FImpl->Result == CURLE_OK;
}

}  // namespace net
