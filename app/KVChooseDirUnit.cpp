/*
 * Builds the install-folder dialog and shows it modally. The edit starts with the proposed folder
 * under the home folder. Each time the dialog is shown it centres itself, sets the browse start to
 * the home folder and gives OK the focus. ChooseInstallDir owns the dialog for the length of exec,
 * publishes it through ChooseDirForm meanwhile, and returns the edit's text only when the dialog
 * is accepted.
 */
#include "app/KVChooseDirUnit.h"

#include <memory>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "app/DirectoryEdit.h"
#include "app/Fonts.h"

TChooseDirForm* ChooseDirForm = nullptr;

TChooseDirForm::TChooseDirForm(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                         | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("Select Directory"));
    setFixedSize(455, 189);
    setFont(KorvSansFont(11));

    Label1 = new QLabel(this);
    Label1->setGeometry(40, 16, 363, 65);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setText(QStringLiteral(
        "This will install Korvane in the directory below. If this directory does not exist it will be created.\n"
        "It is highly recommended that Korvane be installed in a directory off your \"root\" drive."));

    JvDirectoryEdit1 = new TDirectoryEdit(this);
    JvDirectoryEdit1->setGeometry(48, 72, 337, 21);
    JvDirectoryEdit1->setText(ProposedFolder());

    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"), this);
    BitBtn1->setGeometry(48, 136, 75, 25);
    // As the default button, OK is what Enter presses even when the focus is in the edit.
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);

    BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Cancel"), this);
    BitBtn2->setGeometry(312, 136, 75, 25);
    // Escape rejects a QDialog by itself; the button does the same.
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, JvDirectoryEdit1);
}

QString TChooseDirForm::ProposedFolder()
{
    return QDir::homePath() + QStringLiteral("/Quenmoor/Korvane");
}

void TChooseDirForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centred over the owner, or over the screen without one.
    const QRect area = parentWidget() ? parentWidget()->frameGeometry()
                                      : (screen() ? screen()->availableGeometry() : QRect());
    if (area.isValid())
        move(area.center() - QPoint(width() / 2, height() / 2));
    FormShow();
    BitBtn1->setFocus();
}

void TChooseDirForm::FormShow()
{
    JvDirectoryEdit1->InitialDir = QDir::homePath();
}

std::string ChooseInstallDir(QWidget* owner)
{
    std::string result;
    auto form = std::make_unique<TChooseDirForm>(owner);
    ChooseDirForm = form.get();
    struct TClear {
        // clear is declared after form, so it is destroyed first: ChooseDirForm is nulled before
        // the dialog is deleted, on any way out, including an exception from exec.
        ~TClear() { ChooseDirForm = nullptr; }
    } clear;
    if (form->exec() == QDialog::Accepted)
        result = form->JvDirectoryEdit1->text().toStdString();
    return result;
}
