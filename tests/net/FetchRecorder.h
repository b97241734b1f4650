// Records everything a fetcher shows, in order, in one log: panel texts, labels, progress,
// message boxes and process-messages calls. Installs itself as the message-box and
// process-messages hooks for its lifetime.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "net/HttpUnit2.h"
#include "rtl/Hooks.h"

namespace korvtest {

class FetchRecorder : public TTextControl, public TStatusBarControl, public TProgressBarControl {
public:
    explicit FetchRecorder(tHttpData& fetcher) : FFetcher(fetcher)
    {
        FOldBox = rtl::SetMessageBoxHandler([this](const rtl::TMessageRequest& r) {
            Messages.push_back(KindName(r.Kind) + ":" + r.Text);
            Log.push_back("box " + Messages.back());
            return rtl::TMsgResult::OK;
        });
        FOldProcess = rtl::SetProcessMessagesHandler([this] {
            Log.push_back("pm");
            if (OnProcessMessages)
                OnProcessMessages();
        });
    }
    ~FetchRecorder() override
    {
        rtl::SetMessageBoxHandler(FOldBox);
        rtl::SetProcessMessagesHandler(FOldProcess);
    }
    FetchRecorder(const FetchRecorder&) = delete;
    FetchRecorder& operator=(const FetchRecorder&) = delete;

    // Attaches this recorder as every display element of the fetcher.
    void AttachAll()
    {
        FFetcher.StatusBar = this;
        FFetcher.ProgressBar = this;
        FFetcher.SizeLabel = &SizeLabel;
        FFetcher.StatusLabel = &StatusLabel;
    }

    void SetPanelText(int index, const std::string& text) override
    {
        Log.push_back("panel" + std::to_string(index) + " " + text);
        Panel[index == 0 ? 0 : 1] = text;
    }
    void SetMax(std::int64_t max) override { Log.push_back("max " + std::to_string(max)); }
    void SetPosition(std::int64_t position) override
    {
        Log.push_back("pos " + std::to_string(position));
        Positions.push_back(position);
    }
    void SetText(const std::string&) override {}

    // The log with runs of "pm" folded into one: waits on the network may let messages be
    // processed more than once between two steps.
    std::vector<std::string> Folded() const
    {
        std::vector<std::string> out;
        for (const auto& e : Log)
            if (e != "pm" || out.empty() || out.back() != "pm")
                out.push_back(e);
        return out;
    }
    // The panel-1 texts in order.
    std::vector<std::string> Panel1() const
    {
        std::vector<std::string> out;
        for (const auto& e : Log)
            if (e.rfind("panel1 ", 0) == 0)
                out.push_back(e.substr(7));
        return out;
    }

    struct Label : TTextControl {
        Label(std::vector<std::string>& log, const char* name) : FLog(log), FName(name) {}
        void SetText(const std::string& text) override
        {
            Text = text;
            FLog.push_back(FName + " " + text);
        }
        std::string Text;
        std::vector<std::string>& FLog;
        std::string FName;
    };

    std::vector<std::string> Log;
    std::vector<std::string> Messages;
    std::vector<std::int64_t> Positions;
    std::string Panel[2];
    Label SizeLabel{Log, "size"};
    Label StatusLabel{Log, "label"};
    std::function<void()> OnProcessMessages;

private:
    static std::string KindName(rtl::TMsgKind kind)
    {
        switch (kind) {
        case rtl::TMsgKind::Plain: return "plain";
        case rtl::TMsgKind::Error: return "error";
        case rtl::TMsgKind::Warning: return "warning";
        case rtl::TMsgKind::Information: return "information";
        case rtl::TMsgKind::Confirmation: return "confirmation";
        }
        return "?";
    }

    tHttpData& FFetcher;
    rtl::TMessageBoxHandler FOldBox;
    rtl::TProcessMessagesHandler FOldProcess;
};

}  // namespace korvtest
