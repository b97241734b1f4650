/*
 * Implements the fetcher. FetchToStream checks the client, opens the URL with a wait hook that
 * processes messages and watches the cancel flag, then reads the body in blocks into a memory
 * stream while updating the optional displays. FetchLines and FetchToFile build the URL from
 * BaseUrl and hand the work to FetchToStream. All three share one depth counter through
 * TBusyScope, so only the outermost call resets the cancel flag and a Cancel stops everything that
 * call started. A finish step sets the last status panel and error text on every way out,
 * including exceptions.
 */
#include "net/HttpUnit2.h"

#include <clocale>
#include <cstdlib>
#include <memory>

#include "fsutil/NoxMisc.h"
#include "net/BodyBuffer.h"
#include "net/InternetClient.h"
#include "rtl/Files.h"
#include "rtl/Hooks.h"
#include "rtl/StringList.h"
#include "rtl/Streams.h"

#ifndef KORV_BASE_URL
#error "KORV_BASE_URL (the download location) must be defined by the build"
#endif

tHttpData* HttpData = nullptr;
// Written only when a size label is attached, so it keeps the length of the last such fetch; 0
// when that fetch announced no length.
std::int64_t ExpectedSize = 0;

namespace {

// How much each Read asks for, and the size of the fallback block.
constexpr std::size_t kBlockSize = 32768;

std::string DefaultBaseUrl()
{
    const char* overridden = std::getenv("KORVANE_BASE_URL");
    // A set but empty variable counts as unset and falls back to the build's location.
    return overridden && *overridden ? std::string(overridden) : std::string(KORV_BASE_URL);
}

// Digits in groups of three, separated by the locale's thousands separator ("," when the
// locale has none, as in the C locale).
std::string GroupedNumber(std::uint64_t value)
{
    const lconv* conv = std::localeconv();
    const std::string separator = conv && conv->thousands_sep && *conv->thousands_sep ? conv->thousands_sep : ",";
    const std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes before each digit that has a multiple of three digits after it: 1234567
        // has seven digits, so separators go before the second and fifth, giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += separator;
        out += digits[i];
    }
    return out;
}

// A name that begins with "http:" (any case) is a whole URL; anything else follows BaseUrl.
std::string UrlFor(const std::string& baseUrl, const std::string& name)
{
    return rtl::UpperCase(name.substr(0, 5)) == "HTTP:" ? name : baseUrl + name;
}

// Marks the fetcher busy while a call runs. A cancel applies to the outermost call under
// way and everything it started, so only that call clears an earlier request.
class TBusyScope {
public:
    TBusyScope(int& depth, std::atomic<bool>& cancelled) : FDepth(depth)
    {
        // Only the step from depth 0 to 1 clears the flag; a nested scope leaves a pending cancel
        // in place.
        if (FDepth++ == 0)
            cancelled = false;
    }
    ~TBusyScope() { --FDepth; }
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

private:
    int& FDepth;
};

}  // namespace

tHttpData::tHttpData() : BaseUrl(DefaultBaseUrl()) {}

void tHttpData::Cancel()
{
    // Between fetches the flag stays as it is, and the next outermost call resets it anyway.
    if (FDepth > 0)
        FCancelled = true;
}

bool tHttpData::FetchToStream(const std::string& url, rtl::TMemoryStream& stream)
{
    // Inside FetchLines or FetchToFile this scope is nested and leaves their cancel state alone.
    const TBusyScope busy(FDepth, FCancelled);
    FErrorText.clear();

    const auto setPanel = [this](int index, const std::string& text) {
        if (StatusBar)
            StatusBar->SetPanelText(index, text);
    };

    setPanel(1, "Connecting");
    rtl::ProcessMessages();
    bool result = false;
    // Stays 9999 when no request opens, so finish reports "Error #9999" unless a cancel came
    // first.
    StatusCode = 9999;

    // This path returns before finish runs, so the panel keeps "No Connection".
    if (!net::InternetAttemptConnect()) {
        FErrorText = net::InternetLastErrorText();
        setPanel(1, "No Connection");
        rtl::ProcessMessages();
        return false;
    }

    const auto slash = url.rfind('/');
    setPanel(0, slash == std::string::npos ? url : url.substr(slash + 1));
    rtl::ProcessMessages();

    // Status text and result once the handles are closed; runs on every way out.
    const auto finish = [&] {
        // A cancel outranks the status, so even a 200 with a whole body yields false.
        if (FCancelled) {
            FErrorText = "Cancelled";
            setPanel(1, "Cancelled");
            result = false;
        } else if (StatusCode == 200) {
            setPanel(1, "Done");
        } else {
            // Keeps a more specific text set earlier, such as the client's error when OpenUrl
            // failed or the byte count of a short body.
            if (FErrorText.empty())
                FErrorText = "The server answered with status " + std::to_string(StatusCode);
            setPanel(1, "Error #" + std::to_string(StatusCode));
            result = false;
        }
        rtl::ProcessMessages();
    };

    try {
        net::TInternetSession session(rtl::ExtractFileName(rtl::ProgramFileName()),
                                      {ConnectTimeoutSeconds, StallTimeoutSeconds});
        std::unique_ptr<net::TInternetRequest> request;
        // A cancel that arrives before the open skips the request, and finish reports it.
        if (!FCancelled) {
            // Waiting for a slow server must not freeze the window, and the user may
            // cancel meanwhile.
            request = session.OpenUrl(url, [this] {
                rtl::ProcessMessages();
                // Answering false abandons the open, which then returns null.
                return !FCancelled;
            });
            if (!request && !FCancelled)
                FErrorText = net::InternetLastErrorText();
        }
        if (request) {
            setPanel(1, "Connected");
            rtl::ProcessMessages();

            std::uint32_t status = 0;
            // A failed query leaves status at 0, which finish reports as "Error #0".
            if (!request->QueryStatusCode(status))
                rtl::ShowMessage("Error with Query #1");
            StatusCode = static_cast<std::int32_t>(status);
            if (StatusCode == 200 && StatusLabel) {
                StatusLabel->SetText("Downloading File");
                rtl::ProcessMessages();
            }

            // Without an announced length the total is unknown: the displays show no total,
            // and success means a transfer that ended cleanly.
            std::uint64_t expected = 0;
            const bool lengthKnown = request->QueryContentLength(expected);
            if (!lengthKnown) {
                expected = 0;
                rtl::ShowMessage("Error with Query #3\rError #" + std::to_string(net::InternetLastError()));
            }
            if (ProgressBar)
                ProgressBar->SetMax(static_cast<std::int64_t>(expected));
            if (SizeLabel) {
                ExpectedSize = static_cast<std::int64_t>(expected);
                SizeLabel->SetText(lengthKnown ? "(" + GroupedNumber(expected) + " bytes)" : std::string());
            }

            std::string type;
            if (request->QueryContentType(type)) {
                ContentType = type;
            } else {
                ContentType.clear();
                rtl::ShowMessage("Error with Query #2\rError #" + std::to_string(net::InternetLastError()));
            }

            // Cleared only once a response exists; when the connection or open fails, the stream
            // keeps what it held.
            stream.Clear();
            // One allocation for the whole body.
            if (lengthKnown)
                net::ReserveBody(stream, expected);
            const std::string total = " of " + std::to_string(expected);
            std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kBlockSize]);
            std::uint64_t received = 0;
            for (;;) {
                // Within the reserved memory a block lands in place: no second copy.
                std::size_t n;
                const std::int64_t size = stream.Size();
                // Room for a whole block means Read can write into the stream's own memory. For
                // example, with 100000 bytes reserved, three blocks fill 98304 bytes, which leaves
                // 1696 bytes of room, so the remaining reads go through block and WriteBuffer.
                if (stream.Capacity() - size >= static_cast<std::int64_t>(kBlockSize)) {
                    n = request->Read(stream.Memory() + size, kBlockSize);
                    // SetSize counts the bytes Read wrote in place, and the Seek moves the
                    // position to the end so a later WriteBuffer appends after them.
                    stream.SetSize(size + static_cast<std::int64_t>(n));
                    stream.Seek(0, rtl::soEnd);
                } else {
                    n = request->Read(block.get(), kBlockSize);
                    stream.WriteBuffer(block.get(), n);
                }
                received += n;
                if (StatusBar)
                    StatusBar->SetPanelText(1, std::to_string(received) + (ShowOfTotal && lengthKnown ? total : ""));
                if (ProgressBar)
                    ProgressBar->SetPosition(static_cast<std::int64_t>(received));
                rtl::ProcessMessages();
                // The pass that reads 0 still updates the displays, with the count unchanged,
                // before the loop ends.
                if (n == 0 || FCancelled)
                    break;
            }

            // With a known length, each byte must arrive: 999 received of 1000 announced is
            // incomplete even when the transfer ended cleanly.
            const bool complete = request->Completed() && (!lengthKnown || received == expected);
            if (FCancelled) {
                stream.Clear();  // a cancelled body is no body
            } else if (!complete) {
                // A transfer that ended cleanly but short reports the counts; any other failure
                // reports the client's own text.
                FErrorText = lengthKnown && request->Completed()
                    ? "Received " + std::to_string(received) + " of " + std::to_string(expected) + " bytes"
                    : net::InternetLastErrorText();
            }
            result = complete;

            if (ProgressBar)
                ProgressBar->SetPosition(0);
            setPanel(1, "Disconnecting");
            rtl::ProcessMessages();
        }
    } catch (...) {
        // Runs finish before rethrowing, so the displays show a final state even when the client
        // throws.
        finish();
        throw;
    }
    finish();
    return result;
}

bool tHttpData::FetchLines(const std::string& name, rtl::TStringList& lines)
{
    const TBusyScope busy(FDepth, FCancelled);

    rtl::TMemoryStream stream;
    // This nested call does the connecting, status and cancel handling; this function only decodes
    // the body.
    const bool result = FetchToStream(UrlFor(BaseUrl, name), stream);
    if (result) {
        stream.SetPosition(0);
        lines.Clear();
        // The list is replaced only on success; after a failure it is left untouched.
        lines.LoadFromStream(stream);
    }
    return result;
}

bool tHttpData::FetchToFile(const std::string& name, const std::string& path)
{
    // Busy for the whole call, so a Cancel while a dialog below is up still stops the write.
    const TBusyScope busy(FDepth, FCancelled);

    rtl::TMemoryStream stream;
    if (!FetchToStream(UrlFor(BaseUrl, name), stream))
        return false;

    // A result of 0 or less skips the check. Both dialogs only warn, and the write goes ahead
    // after them.
    const std::int64_t free = DiskFreeBytes(path);
    if (free > 0 && free < stream.Size())
        rtl::MessageDlg("Not enough room on drive to write the file.\rPlease free up some space on the drive and try again",
                        rtl::TMsgKind::Error, rtl::TMsgButtons::OK);
    if (ExpectedSize > 0 && ExpectedSize != stream.Size())
        rtl::MessageDlg("Downloaded file is not equal to the expected size", rtl::TMsgKind::Warning,
                        rtl::TMsgButtons::OK);
    // Checked after the dialogs because their message loop lets the user cancel while they are
    // shown.
    if (FCancelled) {
        FErrorText = "Cancelled";
        return false;
    }
    ReplaceFileContents(path, stream.Memory(), static_cast<std::size_t>(stream.Size()));
    return true;
}

std::string tHttpData::AccessTypeText()
{
    int accessType = 0;
    // An access type that can't be queried gives an empty text.
    if (!net::InternetQueryProxyAccessType(accessType))
        return std::string();
    switch (accessType) {
    case net::kAccessPreconfig: return "Pre-Config";
    case net::kAccessDirect: return "Direct Connection to Internet";
    case net::kAccessProxy: return "Using a Proxy Server";
    default: return "Unknown Access Type = " + std::to_string(accessType);
    }
}
