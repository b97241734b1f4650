// A one-line edit holding a folder path, with a browse button at its right end that opens
// the folder browser (in which the user can also create folders). A folder picked there
// replaces the text; nothing else is read from the control but its text.
#pragma once

#include <QLineEdit>
#include <QString>

class QAction;

class TDirectoryEdit : public QLineEdit {
public:
    explicit TDirectoryEdit(QWidget* parent = nullptr);

    // Where the browser starts when the edit is empty.
    QString InitialDir;

    // The folder the browser starts at: the folder in the edit when it exists, the initial
    // folder when the edit is empty, otherwise the root.
    QString BrowseStart() const;
    void Browse();
    QAction* BrowseAction() const { return FBrowse; }

private:
    QAction* FBrowse;
};
