/*
 * Holds one message-box handler and one message-processing handler. Installing a handler swaps it
 * in. Showing a box and processing messages run whichever handler is set, and fall back to a fixed
 * answer or to nothing when none is set.
 */
#include "rtl/Hooks.h"

namespace rtl {

namespace {

TMessageBoxHandler& MessageBoxHandler()
{
    // A function-local static is built on first use, so a handler can be set even from another
    // file's static initialiser.
    static TMessageBoxHandler handler;
    return handler;
}

TProcessMessagesHandler& ProcessMessagesHandler()
{
    static TProcessMessagesHandler handler;
    return handler;
}

}  // namespace

TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler)
{
    // After the swap the parameter holds the previous handler, which is returned.
    std::swap(MessageBoxHandler(), handler);
    return handler;
}

TProcessMessagesHandler SetProcessMessagesHandler(TProcessMessagesHandler handler)
{
    std::swap(ProcessMessagesHandler(), handler);
    return handler;
}

TMsgResult ShowMessageBox(const TMessageRequest& request)
{
    // An empty std::function tests false, so the fixed answers below apply.
    if (const auto& handler = MessageBoxHandler())
        return handler(request);
    switch (request.Buttons) {
    case TMsgButtons::OK: return TMsgResult::OK;
    case TMsgButtons::YesNo: return TMsgResult::No;
    default: return TMsgResult::Cancel;
    }
}

void ShowMessage(const std::string& text)
{
    ShowMessageBox({text, "", TMsgKind::Plain, TMsgButtons::OK});
}

TMsgResult MessageDlg(const std::string& text, TMsgKind kind, TMsgButtons buttons)
{
    return ShowMessageBox({text, "", kind, buttons});
}

void ProcessMessages()
{
    // A copy: a handler may replace itself while it runs.
    if (auto handler = ProcessMessagesHandler())
        handler();
}

}  // namespace rtl
