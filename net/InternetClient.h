// A thin internet client: the few operations the fetcher needs, with blocking semantics a
// caller on the user-interface thread can drive block by block. Opening a URL returns once
// the final response's headers arrived (redirects followed); reads then fill the caller's
// buffer up to the size asked for, and deliver 0 at the end of the body or on failure.
// http and https only, certificates verified, proxies from the environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace net {

// Error number the header queries leave behind when the response lacks the header (the
// number Windows clients report for a missing header, so support notes stay valid).
inline constexpr int kErrHeaderNotFound = 12150;

// Access types of the proxy query.
inline constexpr int kAccessPreconfig = 0;
inline constexpr int kAccessDirect = 1;
inline constexpr int kAccessProxy = 3;

struct TInternetLimits {
    int ConnectTimeoutSeconds = 30;
    // A transfer that receives nothing for this long, while its caller waits, ends as failed.
    int StallTimeoutSeconds = 60;
};

// Called while an operation waits on the network (about ten times a second); answering
// false abandons the operation, which then fails.
using TWaitHook = std::function<bool()>;

class TInternetRequest;

// True when the client can make connections (its library is usable).
bool InternetAttemptConnect();

// The last failure of this thread's client calls: a number, and a text that says what failed.
int InternetLastError();
std::string InternetLastErrorText();

// The proxy setting as the environment gives it for http: kAccessProxy or kAccessDirect.
// False when it can't be told.
bool InternetQueryProxyAccessType(int& accessType);

// The proxy the environment names for a scheme ("http" or "https"), or an empty text.
std::string EnvironmentProxyFor(const std::string& scheme);

class TInternetSession {
public:
    TInternetSession(std::string agent, TInternetLimits limits);
    // Null when the URL can't be opened (no connection, refused, bad URL, an unusable
    // certificate, too many redirects, abandoned by the wait hook); see InternetLastError.
    std::unique_ptr<TInternetRequest> OpenUrl(const std::string& url, const TWaitHook& onWait);

private:
    std::string FAgent;
    TInternetLimits FLimits;
};

class TInternetRequest {
public:
    ~TInternetRequest();
    TInternetRequest(const TInternetRequest&) = delete;
    TInternetRequest& operator=(const TInternetRequest&) = delete;

    // False when the response has no such field (InternetLastError is kErrHeaderNotFound).
    bool QueryStatusCode(std::uint32_t& code);
    bool QueryContentLength(std::uint64_t& length);
    bool QueryContentType(std::string& type);

    // Fills buffer with up to count bytes of the body; fewer only at the end of the body, on
    // failure, or when the wait hook abandoned the transfer. 0 means nothing more comes.
    std::size_t Read(void* buffer, std::size_t count);
    // True once the whole body arrived and the transfer ended without error.
    bool Completed() const;

private:
    friend class TInternetSession;
    struct Impl;
    explicit TInternetRequest(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> FImpl;
};

}  // namespace net
