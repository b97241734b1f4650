// The application object of the installer: the user-interface framework with the hooks
// that code below the user interface calls (message boxes, processing messages), and the
// top-level error handler that shows an error which escaped an event handler and lets
// the event loop go on.
#pragma once

#include <exception>
#include <functional>

#include <QApplication>

// The caption of plain messages.
inline constexpr const char* KorvApplicationTitle = "Korvane Web Install";

class TKorvApplication : public QApplication {
public:
    TKorvApplication(int& argc, char** argv);
    ~TKorvApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;
};

// Connects the rtl message-box and process-messages hooks to Qt. The application object
// does this; it is public for programs that make their own QApplication.
void InstallQtHooks();

// The top-level error handler: shows the error's message in an error box.
void ShowException(std::exception_ptr error);

// Runs an event handler, handing anything it throws to the top-level handler, so that no
// exception unwinds through the framework's own code.
void RunGuarded(const std::function<void()>& handler);
