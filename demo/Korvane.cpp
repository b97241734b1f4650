// Stand-in for the product's program: a small window that shows that Korvane is installed
// and where. The demo archives carry it as "Korvane.exe".
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "DemoRecord.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString folder = QCoreApplication::applicationDirPath();
    if (DemoRecordStart("Korvane.exe"))
        return 0;

    QWidget window;
    window.setWindowTitle("Korvane");
    auto* layout = new QVBoxLayout(&window);
    auto* title = new QLabel("Korvane is installed.");
    QFont font = title->font();
    font.setPointSize(font.pointSize() * 2);
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    layout->addWidget(new QLabel("Program folder: " + QDir::toNativeSeparators(folder)));
    auto* close = new QPushButton("Close");
    QObject::connect(close, &QPushButton::clicked, &window, &QWidget::close);
    layout->addWidget(close, 0, Qt::AlignRight);
    window.show();
    return app.exec();
}
