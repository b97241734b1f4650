/*
 * Adds a folder-icon action at the edit's trailing end. Triggering it opens Qt's folder picker at
 * BrowseStart's folder and copies a picked folder into the text; cancelling the picker leaves the
 * text as it was.
 */
#include "app/DirectoryEdit.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStyle>

TDirectoryEdit::TDirectoryEdit(QWidget* parent) : QLineEdit(parent)
{
    FBrowse = addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
    FBrowse->setToolTip(QStringLiteral("Browse"));
    connect(FBrowse, &QAction::triggered, this, &TDirectoryEdit::Browse);
}

QString TDirectoryEdit::BrowseStart() const
{
    if (text().isEmpty())
        return InitialDir;
    // A text naming a file or a missing folder starts the picker at the root.
    if (QFileInfo(text()).isDir())
        return text();
    return QDir::rootPath();
}

void TDirectoryEdit::Browse()
{
    const QString picked = QFileDialog::getExistingDirectory(this, QStringLiteral("Browse for Folder"), BrowseStart());
    if (!picked.isEmpty())
        setText(picked);
}
