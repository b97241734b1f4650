// Hooks through which code below the user interface reaches it: letting the window system
// handle pending messages, and showing a message box. The Qt program sets both; without a
// user interface, processing messages does nothing and a message box answers Cancel (No
// for a Yes/No question, OK when OK is the only button).
#pragma once

#include <functional>
#include <string>

namespace rtl {

enum class TMsgKind { Plain, Error, Warning, Information, Confirmation };
enum class TMsgButtons { OK, OKCancel, YesNo };
enum class TMsgResult { OK, Cancel, Yes, No };

struct TMessageRequest {
    std::string Text;
    std::string Caption;  // empty: the application's title
    TMsgKind Kind = TMsgKind::Plain;
    TMsgButtons Buttons = TMsgButtons::OK;
};

using TMessageBoxHandler = std::function<TMsgResult(const TMessageRequest&)>;
using TProcessMessagesHandler = std::function<void()>;

// Installs a handler and returns the one it replaces (so tests can restore it).
TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler);
TProcessMessagesHandler SetProcessMessagesHandler(TProcessMessagesHandler handler);

TMsgResult ShowMessageBox(const TMessageRequest& request);
// A plain message: the text and an OK button, no icon.
void ShowMessage(const std::string& text);
// A message dialog of the given kind with its icon.
TMsgResult MessageDlg(const std::string& text, TMsgKind kind, TMsgButtons buttons);

// Lets the window system handle every pending message.
void ProcessMessages();

}  // namespace rtl
