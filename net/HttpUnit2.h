// The HTTP fetcher: downloads one resource at a time into memory and hands it over as a
// memory stream, as text lines or as a file, reporting status and progress to optional
// display elements and letting the window system process messages while it works.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "net/Displays.h"
#include "rtl/Object.h"

namespace rtl {
class TMemoryStream;
class TStringList;
}  // namespace rtl

class tHttpData : public rtl::TObject {
public:
    tHttpData();

    // Prefix that turns a resource name into a URL: the build's download location, or
    // KORVANE_BASE_URL from the environment when that is set.
    std::string BaseUrl;
    TTextControl* SizeLabel = nullptr;       // "(1,000,000 bytes)"
    TTextControl* StatusLabel = nullptr;     // "Downloading File"
    TStatusBarControl* StatusBar = nullptr;  // panel 0: resource name, panel 1: status
    TProgressBarControl* ProgressBar = nullptr;
    // HTTP status of the last fetch; 9999 from the start of a fetch until a status arrives.
    std::int32_t StatusCode = 0;
    // Panel 1 shows "received of total" instead of "received".
    bool ShowOfTotal = false;
    // Content-Type of the last response; empty when it had none.
    std::string ContentType;

    // Limits that keep a dead or stalled server from holding the installer forever: the
    // time allowed to connect, and how long a transfer may go without receiving a byte.
    int ConnectTimeoutSeconds = 30;
    int StallTimeoutSeconds = 60;

    // Downloads the URL into the stream (cleared once the response arrived). True when the
    // status was 200 and the whole body arrived: exactly the announced length, or, with no
    // length announced, a transfer that ended cleanly.
    bool FetchToStream(const std::string& url, rtl::TMemoryStream& stream);
    // Downloads the resource (a name after BaseUrl, or a whole "http:" URL) into the list;
    // the list is left as it was when the fetch fails.
    bool FetchLines(const std::string& name, rtl::TStringList& lines);
    // Downloads the resource and writes it to the file. On a failed fetch no file is
    // touched. The file is written beside the target and renamed into place, so an earlier
    // file stays whole when writing fails; writing errors raise rtl::EFCreateError or
    // rtl::EWriteError.
    bool FetchToFile(const std::string& name, const std::string& path);
    // "Using a Proxy Server" when the environment names a proxy for http, otherwise
    // "Direct Connection to Internet".
    std::string AccessTypeText();

    // Stops the fetch under way (call it from a message handler): the fetch returns false
    // promptly, keeps no partial body and writes no file. No effect between fetches.
    void Cancel();
    bool Busy() const { return FDepth > 0; }
    // Why the last fetch failed, in words (empty after a success).
    const std::string& ErrorText() const { return FErrorText; }

private:
    int FDepth = 0;
    std::atomic<bool> FCancelled{false};
    std::string FErrorText;
};

// The program's one fetcher (set by the window that creates it).
extern tHttpData* HttpData;
// The length the server announced for the last fetch made with a size label attached.
extern std::int64_t ExpectedSize;
