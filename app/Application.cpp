/*
 * Connects the rtl library's message-box and process-messages hooks to Qt, and catches exceptions
 * where event handling begins, so that an error becomes an error box and the event loop goes on.
 * QtMessageBox turns a request into a QMessageBox. It maps the kind to an icon and a caption and
 * the button set to standard buttons, then maps the pressed button back to an rtl result. The
 * application object installs the hooks when it is constructed and clears them when it is
 * destroyed. ShowException is the shared end of RunGuarded and notify: both hand it whatever they
 * caught.
 */
#include "app/Application.h"

#include <QCursor>
#include <QMessageBox>

#include "rtl/Exceptions.h"
#include "rtl/Hooks.h"

namespace {

// The request's own caption wins. An empty one falls back to a caption per kind, and Plain falls
// through to the product title; e.g. a Warning with an empty caption gets "Warning".
QString WindowCaption(const rtl::TMessageRequest& request)
{
    if (!request.Caption.empty())
        return QString::fromStdString(request.Caption);
    switch (request.Kind) {
    case rtl::TMsgKind::Error: return QStringLiteral("Error");
    case rtl::TMsgKind::Warning: return QStringLiteral("Warning");
    case rtl::TMsgKind::Information: return QStringLiteral("Information");
    case rtl::TMsgKind::Confirmation: return QStringLiteral("Confirm");
    case rtl::TMsgKind::Plain: break;
    }
    return QString::fromLatin1(KorvApplicationTitle);
}

QMessageBox::Icon BoxIcon(rtl::TMsgKind kind)
{
    switch (kind) {
    case rtl::TMsgKind::Error: return QMessageBox::Critical;
    case rtl::TMsgKind::Warning: return QMessageBox::Warning;
    case rtl::TMsgKind::Information: return QMessageBox::Information;
    case rtl::TMsgKind::Confirmation: return QMessageBox::Question;
    case rtl::TMsgKind::Plain: break;
    }
    return QMessageBox::NoIcon;
}

rtl::TMsgResult QtMessageBox(const rtl::TMessageRequest& request)
{
    // Texts break lines with CR, LF or CR LF.
    QString text = QString::fromStdString(request.Text);
    // CR LF must be replaced before lone CR, or "a\r\nb" would become "a\n\nb", with a blank line
    // between.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));

    // The active modal widget comes first, so the box stacks over an open dialog. With neither a
    // modal widget nor an active window, parent is null and the box is top-level.
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent)
        parent = QApplication::activeWindow();
    QMessageBox box(BoxIcon(request.Kind), WindowCaption(request), text, QMessageBox::NoButton, parent);
    // Plain text, so characters in a message that look like markup are shown as they are.
    box.setTextFormat(Qt::PlainText);
    switch (request.Buttons) {
    case rtl::TMsgButtons::OK:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case rtl::TMsgButtons::OKCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case rtl::TMsgButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        break;
    }

    // A question waits for the user, so it shows the normal cursor even while long work
    // has the wait cursor on.
    const bool busy = QApplication::overrideCursor() != nullptr;
    // The arrow is pushed only when some override cursor is already there, and popped exactly once
    // after exec, so the caller's wait cursor comes back.
    if (busy)
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    const int answer = box.exec();
    if (busy)
        QApplication::restoreOverrideCursor();

    switch (answer) {
    case QMessageBox::Yes: return rtl::TMsgResult::Yes;
    case QMessageBox::No: return rtl::TMsgResult::No;
    case QMessageBox::Cancel: return rtl::TMsgResult::Cancel;
    case QMessageBox::Ok: return rtl::TMsgResult::OK;
    default: break;
    }
    // Closed through its close box: the answer of its escape button.
    switch (request.Buttons) {
    // E.g. a YesNo box dismissed without a button returns No, and an OKCancel box returns Cancel.
    case rtl::TMsgButtons::OK: return rtl::TMsgResult::OK;
    case rtl::TMsgButtons::YesNo: return rtl::TMsgResult::No;
    case rtl::TMsgButtons::OKCancel: break;
    }
    return rtl::TMsgResult::Cancel;
}

}  // namespace

void InstallQtHooks()
{
    // Afterwards rtl message boxes appear as Qt message boxes, and each rtl process-messages call
    // runs QCoreApplication::processEvents.
    rtl::SetMessageBoxHandler(QtMessageBox);
    rtl::SetProcessMessagesHandler([] { QCoreApplication::processEvents(); });
}

// The error is rethrown to read its message. A std::exception gives what(); anything else, or an
// empty what(), gives the generic text. Showing it is guarded too, since the box itself may throw.
void ShowException(std::exception_ptr error)
{
    std::string message;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "An unexpected error occurred.";
    }
    if (message.empty())
        message = "An unexpected error occurred.";
    try {
        rtl::MessageDlg(message, rtl::TMsgKind::Error, rtl::TMsgButtons::OK);
    } catch (...) {
        // Nothing sensible is left to show it with; the event loop goes on.
    }
}

void RunGuarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (...) {
        ShowException(std::current_exception());
    }
}

TKorvApplication::TKorvApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // The hooks are installed only here, after the QApplication base exists, which both the box
    // and processEvents need.
    setApplicationName(QStringLiteral("AutoLoad"));
    InstallQtHooks();
}

TKorvApplication::~TKorvApplication()
{
    // Both hooks are cleared, so no rtl hook still refers to Qt once the application object is
    // gone.
    rtl::SetMessageBoxHandler(nullptr);
    rtl::SetProcessMessagesHandler(nullptr);
}

bool TKorvApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        // Every event delivery passes through here. An exception is shown, and the event is
        // reported as not handled.
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowException(std::current_exception());
        return false;
    }
}
