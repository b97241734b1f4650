// Drives one whole installation with the installer's default answers, as a person at the
// screen would: Next, Continue, OK in the folder chooser, then the default button of every
// message. Used where no one can sit at the screen (a machine without a display, under
// Xvfb) and to time a whole installation.
//   korvane-demo-drive [--shots DIR] [--accept-archives-in DIR]
// --shots saves a screenshot of the screen after every step into DIR.
// --accept-archives-in makes the installer accept the archives in DIR (a demo set made
// after the build, such as the benchmark's large one) instead of the build's.
// The download location comes from KORVANE_BASE_URL when it is set. Prints where the
// product was installed and how long the installation took; exit status 0 when it
// completed, 1 when it did not.
#include <cstdio>
#include <cstring>
#include <string>

#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "app/Application.h"
#include "app/AutoLoadUnit.h"
#include "app/DirectoryEdit.h"
#include "app/InstallSettings.h"
#include "app/KVChooseDirUnit.h"
#include "net/HttpUnit2.h"

namespace {

class TDriver {
public:
    QString ShotDir;
    int Step = 0;
    std::string Folder;
    std::string Failure;
    int Downloads = 0;
    bool DownloadShown = false;

    // settle: wait a moment for the screen to show the last change first (not while a
    // download runs, which would be over by then).
    void Shot(const char* what, bool settle = true)
    {
        if (ShotDir.isEmpty())
            return;
        if (settle)
            QTest::qWait(150);
        const QString path = QString("%1/%2-%3.png").arg(ShotDir).arg(++Step, 2, 10, QChar('0')).arg(what);
        if (QGuiApplication::primaryScreen()->grabWindow(0).save(path))
            std::printf("  screenshot %s\n", path.toLocal8Bit().constData());
    }

    // Called often while the installer works: answers dialogs, notes each download.
    void Poll(TForm1& form)
    {
        // A screenshot waits in a nested event loop, where this timer fires again.
        if (FPolling)
            return;
        FPolling = true;
        PollOnce(form);
        FPolling = false;
    }

private:
    bool FPolling = false;

    void PollOnce(TForm1& form)
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* chooser = dynamic_cast<TChooseDirForm*>(modal)) {
            if (!chooser->isVisible())
                return;
            Folder = chooser->JvDirectoryEdit1->text().toStdString();
            Shot("chooser");
            QTest::keyClick(chooser, Qt::Key_Return);
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (!box->isVisible())
                return;
            const std::string text = box->text().toStdString();
            std::printf("  message: %s\n", text.c_str());
            if (box->icon() == QMessageBox::Critical || box->icon() == QMessageBox::Warning)
                Failure = text;
            Shot(box->icon() == QMessageBox::Question ? "question" : "message");
            box->defaultButton() ? box->defaultButton()->click() : box->button(QMessageBox::Ok)->click();
        } else if (!modal) {
            // One picture of each download under way.
            if (!HttpData || !HttpData->Busy()) {
                DownloadShown = false;
            } else if (!DownloadShown && form.ProgressBar1->value() > 0) {
                DownloadShown = true;
                Shot(("download-" + std::to_string(++Downloads)).c_str(), false);
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    TKorvApplication app(argc, argv);
    TDriver driver;
    QString acceptDir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--shots") == 0 && i + 1 < argc) {
            driver.ShotDir = QDir(argv[++i]).absolutePath();
            QDir().mkpath(driver.ShotDir);
        } else if (std::strcmp(argv[i], "--accept-archives-in") == 0 && i + 1 < argc) {
            acceptDir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--shots DIR] [--accept-archives-in DIR]\n", argv[0]);
            return 2;
        }
    }
    QApplication::setQuitOnLastWindowClosed(false);

    TForm1 form;
    if (!acceptDir.isEmpty())
        for (TArchiveSpec& archive : form.Archives)
            archive.Sha256 = FileSha256(QDir(acceptDir).filePath(QString::fromStdString(archive.Name)).toStdString());
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::fprintf(stderr, "The installer's window did not appear.\n");
        return 1;
    }
    driver.Shot("welcome");
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    driver.Shot("ready");

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { driver.Poll(form); });
    poll.start(5);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(form.Button2, Qt::LeftButton);  // Conti&nue: the whole installation
    const qint64 elapsed = clock.elapsed();
    poll.stop();

    const bool completed = form.Finished && !form.isVisible() && driver.Failure.empty();
    if (!driver.ShotDir.isEmpty()) {
        // The updater's window, started by the installer as its last step.
        QTest::qWait(2000);
        driver.Shot("updater");
    }
    if (!completed) {
        std::fprintf(stderr, "The installation did not complete%s%s\n", driver.Failure.empty() ? "." : ": ",
                     driver.Failure.c_str());
        return 1;
    }
    std::printf("Korvane was installed in %s (%lld ms from Continue to the window closing)\n", driver.Folder.c_str(),
                static_cast<long long>(elapsed));
    if (!driver.ShotDir.isEmpty())
        std::printf("Screenshots of every step are in %s\n", driver.ShotDir.toLocal8Bit().constData());
    return 0;
}
