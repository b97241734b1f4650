// The install-folder chooser: a small modal dialog that proposes the folder to install
// into and lets the user type another or browse for one.
#pragma once

#include <string>

#include <QDialog>

class QLabel;
class QPushButton;
class TDirectoryEdit;

class TChooseDirForm : public QDialog {
public:
    explicit TChooseDirForm(QWidget* owner);

    QLabel* Label1;
    TDirectoryEdit* JvDirectoryEdit1;
    QPushButton* BitBtn1;  // OK
    QPushButton* BitBtn2;  // Cancel

    // The folder proposed at start: the home folder's Quenmoor/Korvane, spelt out.
    static QString ProposedFolder();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
};

// The dialog while ChooseInstallDir shows it; none otherwise.
extern TChooseDirForm* ChooseDirForm;

// Shows the chooser modally over owner. The folder text exactly as the user left it when
// the dialog closed with OK; an empty text when it was cancelled.
std::string ChooseInstallDir(QWidget* owner);
