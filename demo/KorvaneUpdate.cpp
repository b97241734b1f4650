// Stand-in for the product's updater, "KorvaneUpdate.exe": a small window with the "Update"
// button that the installer's last message asks the user to press. Pressing it reports the
// product up to date and starts the product.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "DemoRecord.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (DemoRecordStart("KorvaneUpdate.exe"))
        return 0;

    QWidget window;
    window.setWindowTitle("Korvane Update");
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel("Updates are available for Korvane."));
    layout->addWidget(new QLabel("Folder: " + QDir::toNativeSeparators(QDir::currentPath())));
    auto* update = new QPushButton("Update");
    update->setDefault(true);
    layout->addWidget(update, 0, Qt::AlignRight);
    QObject::connect(update, &QPushButton::clicked, &window, [&window] {
        QMessageBox::information(&window, "Korvane Update", "Korvane is up to date.");
        QProcess::startDetached(QDir::current().filePath("Korvane.exe"), {}, QDir::currentPath());
        window.close();
    });
    window.show();
    return app.exec();
}
