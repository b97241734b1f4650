/*
 * Builds the installer window and runs the installation. The constructor places the controls at
 * fixed pixel positions and routes every signal through RunGuarded. It ends with FormCreate, which
 * creates the fetcher and lends it the progress display. Next moves from the welcome page to the
 * ready page, and Continue there calls RunInstall, which blocks reentry with FRunning and calls
 * DoRunInstall: choose a folder, download and verify each archive, unpack it, delete leftover
 * zips, offer a shortcut, start the updater. Confirming Cancel during a run sets FCancelled and
 * cancels the fetcher; the progress callbacks pump events and read FCancelled to abort the
 * unzipper.
 */
#include "app/AutoLoadUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>

#include "app/Application.h"
#include "app/Fonts.h"
#include "app/KVChooseDirUnit.h"
#include "archive/AbConst.h"
#include "archive/AbExcept.h"
#include "archive/AbUnzper.h"
#include "fsutil/NoxMisc.h"
#include "net/HttpUnit2.h"
#include "rtl/Exceptions.h"
#include "rtl/Files.h"
#include "rtl/Hooks.h"
#include "rtl/StringList.h"

// Set by the constructor and cleared by the destructor, but only while it still points at that
// window.
TForm1* Form1 = nullptr;

namespace {

QLabel* MakeLabel(QWidget* parent, const QRect& geometry, const QString& text, const QFont& font)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(geometry);
    label->setFont(font);
    // Top-left alignment makes wrapped text start at the geometry's corner.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const QRect& geometry, const QString& caption)
{
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(geometry);
    // Enter presses the button that has the focus, and only that one: the window has no
    // default button.
    button->setAutoDefault(true);
    return button;
}

// The wait cursor for as long as the object lives.
class TWaitCursor {
public:
    // Each instance pushes one override cursor. Restore pops it at most once, so an early Restore
    // followed by destruction still pops only once.
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { Restore(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
    void Restore()
    {
        if (FOn)
            QApplication::restoreOverrideCursor();
        FOn = false;
    }

private:
    bool FOn = true;
};

// Runs a function when the scope ends, however it ends.
template <typename F>
class TFinally {
public:
    explicit TFinally(F f) : FAction(std::move(f)) {}
    ~TFinally() { FAction(); }
    TFinally(const TFinally&) = delete;
    TFinally& operator=(const TFinally&) = delete;

private:
    F FAction;
};

// Why an entry could not be extracted, in words, from what the failure report carries.
std::string FailureReason(TAbErrorClass errorClass, std::int32_t errorCode)
{
    // For ecAbException a nonzero code is looked up, and a zero code or an empty text gives the
    // default phrase. I/O errors use the system's text for the code. ecCabError and ecOther fall
    // through to the generic phrase.
    switch (errorClass) {
    case ecAbException: {
        const std::string text = errorCode != 0 ? AbMessageText(errorCode) : std::string();
        return text.empty() ? "the archive entry is not usable" : text;
    }
    case ecInOutError: return rtl::SysErrorMessage(errorCode);
    case ecFilerError: return "the file could not be read or written";
    case ecFileCreateError: return "the file could not be created";
    case ecFileOpenError: return "the file could not be opened";
    case ecCabError:
    case ecOther: break;
    }
    return "an unexpected error occurred";
}

}  // namespace

// The logo and the other resources live in the library; a static library must name them.
static void InitResources()
{
    // Q_INIT_RESOURCE can't be used inside a namespace, which is why this function stands outside
    // the anonymous one.
    Q_INIT_RESOURCE(app);
}

TForm1::TForm1()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                           | Qt::WindowCloseButtonHint)
{
    // Must come before the logo is loaded from the resource path below.
    InitResources();
    Form1 = this;
    setWindowTitle(QStringLiteral("Korvane Web Install"));
    setFixedSize(551, 292);
    setFont(KorvSansFont(11));
    const QPixmap logo(QStringLiteral(":/korvane/logo.bmp"));
    setWindowIcon(logo);

    // The white panel inside a 2-pixel border in the window's colour.
    Panel1 = new QWidget(this);
    // E.g. 551 - 4 = 547 wide and 292 - 4 = 288 high, placed at (2, 2), leaves 2 pixels of window
    // on each side.
    Panel1->setGeometry(2, 2, width() - 4, height() - 4);
    Panel1->setAutoFillBackground(true);
    QPalette white = Panel1->palette();
    white.setColor(QPalette::Window, Qt::white);
    Panel1->setPalette(white);

    Image1 = new QLabel(Panel1);
    Image1->setGeometry(440, 6, 65, 41);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(logo);

    Label1 = MakeLabel(Panel1, {16, 8, 161, 42}, QStringLiteral("Korvane"), KorvSerifFont(37, true));
    Label2 = MakeLabel(Panel1, {176, 8, 19, 15}, QStringLiteral("TM"), KorvSerifFont(13, true));

    // The order of addWidget fixes the indexes: welcome is 0 and ready is 1, as Button2Click,
    // Button3Click and PageControlPageChanged expect.
    PageControl = new QStackedWidget(Panel1);
    PageControl->setGeometry(16, 64, 497, 137);
    auto* welcome = new QWidget;
    WelcomeText = MakeLabel(welcome, {8, 12, 481, 117},
                            QStringLiteral("This program will download and install Korvane.\n\n"
                                           "Your computer must be connected to the Internet for this program to "
                                           "function.\n\n"
                                           "The setup process will guide you through the installation. \n\n"
                                           "The first time the program is run all remaining files will be "
                                           "downloaded and updated from the Web.\n\n"
                                           "To continue press \"next\""),
                            font());
    WelcomeText->setWordWrap(true);
    auto* ready = new QWidget;
    ReadyText = MakeLabel(ready, {32, 12, 449, 121},
                          QStringLiteral("Korvane Web Install will now download the required files for this "
                                         "installation.\n\n"
                                         "The installation process will complete when you first start the program "
                                         "by notifying you that there are updates available.\n\n"
                                         "Please press the \"Update\" button which will download the remaining "
                                         "files needed by the program.\n\n"
                                         "To begin the installation press \"Continue\""),
                          font());
    ReadyText->setWordWrap(true);
    PageControl->addWidget(welcome);
    PageControl->addWidget(ready);

    ProgressBar1 = new QProgressBar(Panel1);
    ProgressBar1->setGeometry(240, 216, 273, 16);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);
    // Shown only while DownloadAndExtract runs.
    ProgressBar1->hide();

    Label6 = MakeLabel(Panel1, {16, 240, 133, 16}, QStringLiteral("Web Install System"), KorvSansFont(13, true));
    // Width 0 at first; FormCreate sets the text and then sizes the label to fit it.
    Label7 = MakeLabel(Panel1, {16, 264, 0, 13}, QString(), font());

    Button3 = MakeButton(Panel1, {264, 252, 75, 25}, QStringLiteral("&Back"));
    // Hidden by hand: the first page becomes current before the page-change handler is connected,
    // so that handler has not run for it.
    Button3->hide();
    Button2 = MakeButton(Panel1, {352, 252, 75, 25}, QStringLiteral("&Next"));
    Button1 = MakeButton(Panel1, {440, 252, 75, 25}, QStringLiteral("&Cancel"));

    // Focus order: the page container, Cancel, Next, Back, the progress bar. The pages
    // hold no control that takes the focus, so Cancel has it at start.
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, ProgressBar1);

    // Each handler goes through RunGuarded, so an exception thrown by one ends in an error box
    // rather than unwinding through Qt.
    connect(PageControl, &QStackedWidget::currentChanged, this, [this] { RunGuarded([this] { PageControlPageChanged(); }); });
    connect(Button1, &QPushButton::clicked, this, [this] { RunGuarded([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { RunGuarded([this] { Button2Click(); }); });
    connect(Button3, &QPushButton::clicked, this, [this] { RunGuarded([this] { Button3Click(); }); });

    // Created with no owner; the window owns it through UnZip1.
    UnZip1 = std::make_unique<TAbUnZipper>(nullptr);
    UnZip1->SetName("UnZip1");

    // Opens centred on the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));

    // Runs last, because it uses Label7 and ProgressBar1, which must exist by then.
    FormCreate();
}

TForm1::~TForm1()
{
    // The fetcher is static and outlives the window. Its pointer to FProgressDisplay, which is
    // destroyed with the window, is cleared first.
    if (HttpData && HttpData->ProgressBar == FProgressDisplay.get())
        HttpData->ProgressBar = nullptr;
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::FormCreate()
{
    // The program's one fetcher lives until the program ends.
    static std::unique_ptr<tHttpData> fetcher;
    // Each call replaces the static fetcher, destroying any earlier one.
    fetcher = std::make_unique<tHttpData>();
    HttpData = fetcher.get();
    FProgressDisplay = std::make_unique<TQtProgressBar>(ProgressBar1);
    HttpData->ProgressBar = FProgressDisplay.get();
    HttpData->ShowOfTotal = true;
    Label7->setText(QString::fromStdString(HttpData->AccessTypeText()));
    Label7->adjustSize();
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // FShown makes FormShow run only on the first show, not when the window is shown again.
    if (!FShown) {
        FShown = true;
        RunGuarded([this] { FormShow(); });
    }
}

void TForm1::FormShow()
{
    PageControl->setCurrentIndex(0);
}

void TForm1::PageControlPageChanged()
{
    const int page = PageControl->currentIndex();
    // Back is visible from page 1 on. Page 1 labels the middle button for starting the install,
    // and any page change clears Finished.
    Button3->setVisible(page > 0);
    Button2->setText(page == 1 ? QStringLiteral("Conti&nue") : QStringLiteral("&Next"));
    Finished = false;
}

void TForm1::Button1Click()
{
    // With Finished cleared, close() always goes through the confirmation in FormCloseQuery.
    Finished = false;
    close();
}

void TForm1::Button2Click()
{
    // Clicks that arrive while a run is pumping events through ProcessMessages start nothing.
    if (FRunning)
        return;
    if (PageControl->currentIndex() == 0)
        PageControl->setCurrentIndex(1);
    else if (PageControl->currentIndex() == 1)
        RunInstall();
}

void TForm1::Button3Click()
{
    if (FRunning)
        return;
    if (PageControl->currentIndex() > 0)
        PageControl->setCurrentIndex(PageControl->currentIndex() - 1);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    bool canClose = true;
    // If FormCloseQuery throws before assigning, canClose keeps its true and the window closes.
    RunGuarded([&] { FormCloseQuery(canClose); });
    if (canClose)
        event->accept();
    else
        event->ignore();
}

void TForm1::FormCloseQuery(bool& CanClose)
{
    if (Finished) {
        CanClose = true;
        return;
    }
    // Only Yes allows the close; No and a dismissed box (which gives No) keep the window open.
    CanClose = rtl::MessageDlg("Cancel this installation of Korvane?", rtl::TMsgKind::Confirmation,
                               rtl::TMsgButtons::YesNo)
               == rtl::TMsgResult::Yes;
    if (CanClose && FRunning) {
        // The run under way notices this at its next step and stops; a download stops at once.
        FCancelled = true;
        if (HttpData)
            HttpData->Cancel();
    }
}

void TForm1::RunInstall()
{
    if (FRunning)
        return;
    FRunning = true;
    FCancelled = false;
    TRunEnd end = TRunEnd::Stay;
    {
        // The inner scope clears FRunning before close() runs, even when DoRunInstall throws.
        // close() asks for confirmation unless DoRunInstall set Finished. E.g. the "Error
        // installing files" path returns Close with Finished false, so the user is still asked.
        TFinally running([this] { FRunning = false; });
        end = DoRunInstall();
    }
    if (end == TRunEnd::Close)
        close();
}

TForm1::TRunEnd TForm1::DoRunInstall()
{
    const std::string folder = ChooseInstallDir(this);
    // An empty result means the dialog was cancelled or OK was pressed with an empty edit; the
    // window stays.
    if (folder.empty())
        return TRunEnd::Stay;
    // A failed creation is reported, and the run goes on.
    if (!rtl::DirectoryExists(folder) && !ForceDirPath(folder))
        rtl::ShowMessage("Error creating directory");

    // The wait cursor is held until return; QtMessageBox swaps in the arrow while a box is open.
    TWaitCursor wait;
    rtl::TStringList list;
    // Archives are fetched in order, and the first failure ends the run. After a cancellation
    // there is no error message.
    for (const TArchiveSpec& archive : Archives) {
        if (!DownloadAndExtract(folder, archive.Name)) {
            if (FCancelled)
                return TRunEnd::Stay;
            rtl::MessageDlg("Error getting " + archive.Name, rtl::TMsgKind::Error, rtl::TMsgButtons::OK);
            return TRunEnd::Stay;
        }
        if (FCancelled)
            return TRunEnd::Stay;
    }

    const std::string folderSep = rtl::IncludeTrailingPathDelimiter(folder);
    // The folder becomes the current directory, which the updater later gets as its working
    // directory.
    rtl::SetCurrentDir(folder);
    list.Clear();
    // Deletes every .zip still in the folder. Each listed entry is appended to the folder path.
    ListFiles(folderSep + "*.zip", faAnyFile, list);
    for (int i = 0; i < list.Count(); ++i)
        rtl::DeleteFile(folderSep + list[i]);

    const std::string program = folderSep + ProductProgramName;
    // After all archives are in, Korvane.exe must be in the folder. Without it the run reports an
    // error and the window is asked to close.
    if (!rtl::FileExists(program)) {
        rtl::MessageDlg("Error installing files", rtl::TMsgKind::Error, rtl::TMsgButtons::OK);
        return TRunEnd::Close;
    }

    if (rtl::MessageDlg("Do you want to create a desktop shortcut to this program?", rtl::TMsgKind::Confirmation,
                        rtl::TMsgButtons::YesNo)
        == rtl::TMsgResult::Yes) {
        // A desktop folder that does not exist yet is made: the user asked for the shortcut.
        const std::string desktop = DesktopFolder();
        ForceDirPath(desktop);
        CreateShortcut(program, rtl::IncludeTrailingPathDelimiter(desktop) + ProductShortcutName);
    }

    const std::string updater = folderSep + ProductUpdaterName;
    rtl::MessageDlg("On the next screen press the \"update\" button to compelte the installation",
                    rtl::TMsgKind::Information, rtl::TMsgButtons::OK);
    // Started on its own, in the install folder; whether it starts is not examined.
    QProcess::startDetached(QString::fromStdString(updater), {}, QString::fromStdString(rtl::GetCurrentDir()));

    // Set before returning Close, so that the close() in RunInstall passes FormCloseQuery without
    // a question.
    Finished = true;
    return TRunEnd::Close;
}

bool TForm1::DownloadAndExtract(const std::string& folder, const std::string& name)
{
    ProgressBar1->show();
    // The bar is hidden on every way out, including when Unpack throws.
    TFinally hide([this] { ProgressBar1->hide(); });
    const std::string path = rtl::IncludeTrailingPathDelimiter(folder) + name;
    if (!HttpData->FetchToFile(name, path))
        return false;

    // Nothing downloaded is unpacked unless it is exactly the archive the build names.
    std::string expected;
    // The last entry with the name wins. A name not in Archives leaves expected empty, so the file
    // is deleted and false returned.
    for (const TArchiveSpec& archive : Archives)
        if (archive.Name == name)
            expected = archive.Sha256;
    // The digests are compared as exact strings. An unreadable file gives an empty digest, which
    // never equals a non-empty expected one.
    if (FCancelled || expected.empty() || FileSha256(path) != expected) {
        rtl::DeleteFile(path);
        return false;
    }

    // The extension check ignores case, e.g. "Korvane.zip" gives ".ZIP". A verified file that is
    // not a zip stays in the folder.
    if (rtl::FileExists(path) && rtl::UpperCase(rtl::ExtractFileExt(path)) == ".ZIP")
        Unpack(path, name);
    // Unpack pumps events, so FCancelled may have changed during it; it is read again here.
    return !FCancelled;
}

void TForm1::Unpack(const std::string& path, const std::string& name)
{
    // Reset so that a failure recorded for an earlier archive does not carry into this one.
    FItemFailure.reset();
    try {
        // The handlers are set again on each call and capture this.
        UnZip1->OnArchiveProgress = [this](rtl::TObject*, std::uint8_t progress, bool& abort) {
            ArchiveProgress(progress, abort);
        };
        UnZip1->OnArchiveItemProgress = [this](rtl::TObject*, TAbArchiveItem*, std::uint8_t, bool& abort) {
            ItemProgress(abort);
        };
        UnZip1->OnProcessItemFailure = [this](rtl::TObject*, TAbArchiveItem* item, TAbProcessType,
                                              TAbErrorClass errorClass, std::int32_t errorCode) {
            // Only the first failure is kept, and none is recorded after a cancellation.
            if (FCancelled || FItemFailure)
                return;
            // The unzipper's own message is preferred; FailureReason only fills in when it gives
            // none.
            std::string reason = UnZip1->ItemFailureMessage();
            if (reason.empty())
                reason = FailureReason(errorClass, errorCode);
            FItemFailure = TItemFailure{item ? item->StoredName() : std::string(), reason};
        };
        UnZip1->SetBaseDirectory(rtl::ExtractFileDir(path));
        UnZip1->SetFileName(path);
        ProgressBar1->setRange(0, 100);
        ProgressBar1->setValue(0);
        UnZip1->ExtractMatching("*.*");
    } catch (const std::exception& e) {
        // After a cancellation the archive is released and deleted and the call returns normally;
        // DownloadAndExtract then returns false through FCancelled.
        if (FCancelled) {
            // The user stopped the installation: the archive goes, as after any unpacking.
            UnZip1->SetFileName("");
            rtl::DeleteFile(path);
            return;
        }
        // When an item failure was recorded, ArchiveProgress aborts on it, and the exception is
        // reported through that failure below instead.
        if (!FItemFailure)
            throw rtl::Exception("Error installing " + name + ":\n" + e.what());
    }
    if (FItemFailure)
        throw rtl::Exception("Error installing " + name + ":\nThe file \"" + FItemFailure->Entry
                             + "\" could not be extracted: " + FItemFailure->Reason);
    // Released first, so that nothing holds the file while it is deleted.
    UnZip1->SetFileName("");
    rtl::DeleteFile(path);
}

void TForm1::ArchiveProgress(std::uint8_t progress, bool& abort)
{
    // The range is set again on every call. ProcessMessages keeps the window painted and lets a
    // Cancel click run; the extraction is aborted on a cancellation or once an item failure is
    // recorded.
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(progress);
    rtl::ProcessMessages();
    abort = FCancelled || FItemFailure.has_value();
}

void TForm1::ItemProgress(bool& abort)
{
    // Per item, only a cancellation aborts; item failures are checked at the next archive-level
    // progress.
    rtl::ProcessMessages();
    abort = FCancelled;
}
