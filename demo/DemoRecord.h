// What the demo product's programs report about their start, so that a driver or a test
// can see that the installer started them, and where: with KORVANE_DEMO_RECORD naming a
// file, each start appends one line "<program> <pid> <working folder>" to it; with
// KORVANE_DEMO_QUIT=1 as well, the program ends right after.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

// True when the program is to end at once.
inline bool DemoRecordStart(const char* program)
{
    const QByteArray record = qgetenv("KORVANE_DEMO_RECORD");
    if (!record.isEmpty()) {
        QFile file(QString::fromLocal8Bit(record));
        if (file.open(QIODevice::Append | QIODevice::Text)) {
            const QByteArray line = QByteArray(program) + ' '
                + QByteArray::number(QCoreApplication::applicationPid()) + ' '
                + QDir::currentPath().toLocal8Bit() + '\n';
            file.write(line);
        }
    }
    return qgetenv("KORVANE_DEMO_QUIT") == "1";
}
