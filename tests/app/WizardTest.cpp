// The wizard window and the folder chooser as a person meets them: layout, pages, buttons,
// captions, accelerators, focus, the close question, and what the chooser returns.
#include <memory>

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/AutoLoadUnit.h"
#include "app/DirectoryEdit.h"
#include "app/KVChooseDirUnit.h"
#include "app/QtDisplays.h"

using apptest::TDialogAnswerer;

namespace {

// Each test gets a freshly built TForm1, shown and active, together with its own private home
// folder; the helper checks page state the same way for every test.
class WizardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = std::make_unique<TForm1>();
        form->show();
        form->activateWindow();
        // Accelerator and focus tests need the form to be the active window, so setup fails the
        // test outright if activation never comes.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    void TearDown() override
    {
        // Every final close of the form in these tests sets Finished first. No TDialogAnswerer is
        // in place here to answer the cancel question that the other closes raise.
        form->Finished = true;
        form->close();
    }

    // A page is checked by three signs: the stack index, Back shown only on page 1, and the
    // forward button reading "Conti&nue" on page 1 and "&Next" on page 0.
    void ExpectPage(int page)
    {
        EXPECT_EQ(form->PageControl->currentIndex(), page);
        EXPECT_EQ(form->Button3->isVisible(), page == 1);
        EXPECT_EQ(form->Button2->text().toStdString(), page == 1 ? "Conti&nue" : "&Next");
    }

    // Declared before form, so the private home is built before the window and destroyed after it.
    apptest::TPrivateHome home;
    std::unique_ptr<TForm1> form;
};

TEST_F(WizardTest, OpensOnTheWelcomePageWithItsLayout)
{
    EXPECT_EQ(form->windowTitle().toStdString(), "Korvane Web Install");
    EXPECT_EQ(form->size(), QSize(551, 292));
    // Equal minimum and maximum sizes fix the window at 551 by 292.
    EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "the user can't resize it";
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    ExpectPage(0);
    EXPECT_FALSE(form->ProgressBar1->isVisible());
    EXPECT_EQ(form->ProgressBar1->minimum(), 0);
    EXPECT_EQ(form->ProgressBar1->maximum(), 100);
    // No proxy in the environment.
    EXPECT_EQ(form->Label7->text().toStdString(), "Direct Connection to Internet");
    EXPECT_GE(form->Label7->width(), form->Label7->sizeHint().width()) << "sized to its text";

    // Each row gives a widget, its expected geometry relative to Panel1, and its caption, or
    // nullptr where no text is checked.
    struct {
        QWidget* widget;
        QRect place;  // on the panel
        const char* text;
    } const layout[] = {
        {form->Image1, {440, 6, 65, 41}, nullptr},
        {form->Label1, {16, 8, 161, 42}, "Korvane"},
        {form->Label2, {176, 8, 19, 15}, "TM"},
        {form->PageControl, {16, 64, 497, 137}, nullptr},
        {form->ProgressBar1, {240, 216, 273, 16}, nullptr},
        {form->Label6, {16, 240, 133, 16}, "Web Install System"},
        {form->Button3, {264, 252, 75, 25}, "&Back"},
        {form->Button2, {352, 252, 75, 25}, "&Next"},
        {form->Button1, {440, 252, 75, 25}, "&Cancel"},
    };
    for (const auto& element : layout) {
        // The geometries in the table are parent-relative, so each widget must sit directly on
        // Panel1 for them to mean anything.
        EXPECT_EQ(element.widget->parentWidget(), form->Panel1);
        EXPECT_EQ(element.widget->geometry(), element.place) << element.widget->metaObject()->className();
        if (element.text) {
            // Every row with text is a QLabel or a QPushButton, and the caption is read through
            // whichever cast succeeds.
            const auto* label = qobject_cast<QLabel*>(element.widget);
            const auto* button = qobject_cast<QPushButton*>(element.widget);
            EXPECT_EQ((label ? label->text() : button->text()).toStdString(), element.text);
        }
    }
    EXPECT_FALSE(form->Image1->pixmap().isNull());
    // A 64 by 40 logo sits inside the 65 by 41 Image1 rectangle.
    EXPECT_EQ(form->Image1->pixmap().size(), QSize(64, 40));
    EXPECT_EQ(form->Label1->font().pixelSize(), 37);
    EXPECT_TRUE(form->Label1->font().bold());
    EXPECT_TRUE(form->WelcomeText->text().startsWith("This program will download and install Korvane.\n\n"));
    EXPECT_TRUE(form->WelcomeText->text().endsWith("\n\nTo continue press \"next\""));
    EXPECT_TRUE(form->ReadyText->text().endsWith("\n\nTo begin the installation press \"Continue\""));
}

TEST_F(WizardTest, NextAndBackChangePagesByMouseAndByAccelerator)
{
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    ExpectPage(1);
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    ExpectPage(0);
    // An accelerator presses its button visibly: the click comes a moment later.
    QTest::keyClick(form.get(), Qt::Key_N, Qt::AltModifier);
    // The accelerator's click arrives later, so the page index is polled until it changes instead
    // of being checked at once.
    EXPECT_TRUE(apptest::WaitFor([&] { return form->PageControl->currentIndex() == 1; }, 2000));
    ExpectPage(1);
    QTest::keyClick(form.get(), Qt::Key_B, Qt::AltModifier);
    EXPECT_TRUE(apptest::WaitFor([&] { return form->PageControl->currentIndex() == 0; }, 2000));
    ExpectPage(0);
}

TEST_F(WizardTest, FocusStartsOnCancelAndTabsThroughTheButtons)
{
    // Cancel holds the initial focus, and Tab from it reaches Next, so Next follows Cancel in the
    // focus chain.
    EXPECT_EQ(QApplication::focusWidget(), form->Button1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->Button2);
    // Enter presses the button that has the focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ExpectPage(1);
    // Back is visible only on page 1, so only there can Tab from Next reach it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->Button3);
    // Escape closes nothing.
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_TRUE(form->isVisible());
}

// Cancel, its accelerator and the close box all ask; No keeps the window on its page.
TEST_F(WizardTest, EveryWayOfClosingAsksFirst)
{
    // The three ways of closing; in the trace, the pointer difference &close - ways numbers them,
    // so "way 2" is the close box.
    const std::function<void()> ways[] = {
        [&] { QTest::mouseClick(form->Button1, Qt::LeftButton); },
        [&] { QTest::keyClick(form.get(), Qt::Key_C, Qt::AltModifier); },
        [&] { form->close(); },  // the close box
    };
    // All three ways are tried on both pages, six question-and-No rounds in all, each expected to
    // leave the page unchanged.
    for (int page : {0, 1}) {
        form->PageControl->setCurrentIndex(page);
        for (const auto& close : ways) {
            SCOPED_TRACE("page " + std::to_string(page) + ", way " + std::to_string(&close - ways));
            // A message box took the activation; accelerators work in the active window.
            form->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
            // A fresh answerer per round, scripted to answer the cancel question with No.
            TDialogAnswerer answers;
            answers.Box("Cancel this installation of Korvane?", QMessageBox::No);
            close();
            EXPECT_TRUE(apptest::WaitFor([&] { return answers.AllAnswered(); }, 2000));
            // A short extra wait after the scripted answer, so that a second, unscripted box would
            // show up in Unexpected().
            QTest::qWait(50);
            EXPECT_TRUE(answers.Unexpected().empty()) << answers.Transcript();
            ASSERT_EQ(answers.Seen().size(), 1u);
            EXPECT_EQ(answers.Seen()[0].Kind, "question");
            EXPECT_EQ(answers.Seen()[0].Text, "Cancel this installation of Korvane?");
            EXPECT_TRUE(form->isVisible());
            ExpectPage(page);
        }
    }
    // After all the No rounds, a Yes to the same question must really hide the window.
    TDialogAnswerer answers;
    answers.Box("Cancel this installation of Korvane?", QMessageBox::Yes);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_TRUE(answers.AllAnswered());
    EXPECT_FALSE(form->isVisible());
}

// The chooser answers: what it proposes on OK, nothing when cancelled in any way, and a
// typed text unchanged.
TEST_F(WizardTest, ChooserReturnsTheTextOnOKAndNothingOtherwise)
{
    // The chooser proposes this folder inside the private home, and OK cases expect it back
    // unchanged.
    const std::string proposed = home.Path() + "/Quenmoor/Korvane";
    struct {
        const char* name;
        std::function<void(TChooseDirForm&)> action;
        std::string expected;
    } const cases[] = {
        {"OK (Enter) on the proposal", TDialogAnswerer::ChooserOK(), proposed},
        {"OK button", [](TChooseDirForm& f) { QTest::mouseClick(f.BitBtn1, Qt::LeftButton); }, proposed},
        {"blanks kept", TDialogAnswerer::ChooserOK("  /opt/Korvane 2  "), "  /opt/Korvane 2  "},
        {"emptied edit",
         [](TChooseDirForm& f) {
             f.JvDirectoryEdit1->clear();
             QTest::mouseClick(f.BitBtn1, Qt::LeftButton);
         },
         ""},
        {"Cancel", TDialogAnswerer::ChooserCancel(), ""},
        {"Escape",
         [](TChooseDirForm& f) {
             f.JvDirectoryEdit1->setText("/elsewhere");
             QTest::keyClick(&f, Qt::Key_Escape);
         },
         ""},
        {"close box", [](TChooseDirForm& f) { f.close(); }, ""},
    };
    // Each case scripts the chooser with its own action and calls ChooseInstallDir. The text seen
    // in the chooser must be the proposal every time, even after a case that typed other text, so
    // nothing carries over between calls.
    for (const auto& c : cases) {
        TDialogAnswerer answers;
        answers.Chooser(c.action);
        EXPECT_EQ(ChooseInstallDir(form.get()), c.expected) << c.name;
        EXPECT_TRUE(answers.AllAnswered()) << c.name;
        ASSERT_EQ(answers.Seen().size(), 1u) << c.name;
        EXPECT_EQ(answers.Seen()[0].Text, proposed) << c.name << ": the proposal, spelt out";
        // The global ChooseDirForm is cleared again after each call.
        EXPECT_EQ(ChooseDirForm, nullptr) << "released after the call";
    }
}

TEST_F(WizardTest, ChooserLayoutFocusAndBrowseStart)
{
    // The chooser is built directly here, not through ChooseInstallDir, so that its layout and its
    // edit can be inspected while it is shown.
    TChooseDirForm chooser(form.get());
    TDirectoryEdit* edit = chooser.JvDirectoryEdit1;
    chooser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
    EXPECT_EQ(chooser.windowTitle().toStdString(), "Select Directory");
    EXPECT_EQ(chooser.size(), QSize(455, 189));
    // Masking with Qt::WindowType_Mask compares only the window type and ignores hint flags such
    // as stay-on-top.
    EXPECT_EQ(chooser.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(chooser.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(chooser.Label1->geometry(), QRect(40, 16, 363, 65));
    EXPECT_EQ(edit->geometry(), QRect(48, 72, 337, 21));
    EXPECT_EQ(chooser.BitBtn1->geometry(), QRect(48, 136, 75, 25));
    EXPECT_EQ(chooser.BitBtn2->geometry(), QRect(312, 136, 75, 25));
    EXPECT_EQ(chooser.BitBtn1->text().toStdString(), "OK");
    EXPECT_EQ(chooser.BitBtn2->text().toStdString(), "Cancel");
    EXPECT_TRUE(chooser.BitBtn1->isDefault());
    EXPECT_EQ(chooser.Label1->text().toStdString(),
              "This will install Korvane in the directory below. If this directory does not exist it will be "
              "created.\nIt is highly recommended that Korvane be installed in a directory off your \"root\" drive.");
    // OK starts with the focus, and Cancel follows it in the chain.
    EXPECT_EQ(chooser.focusWidget(), chooser.BitBtn1);
    EXPECT_EQ(chooser.BitBtn1->nextInFocusChain(), chooser.BitBtn2);

    // The browser starts at the folder in the edit when it exists, at the home folder for
    // an empty edit, and at the root otherwise.
    const QString homeDir = QString::fromStdString(home.Path());
    // Three start rules traced: the existing home/.config is returned as is; an empty edit gives
    // the home folder; the Quenmoor/Korvane path, which the test does not create, falls back to
    // the root.
    edit->setText(homeDir + "/.config");
    EXPECT_EQ(edit->BrowseStart(), homeDir + "/.config");
    edit->clear();
    EXPECT_EQ(edit->BrowseStart(), homeDir);
    edit->setText(homeDir + "/Quenmoor/Korvane");
    EXPECT_EQ(edit->BrowseStart(), QDir::rootPath());

    // The real browser: it opens there, and a folder picked in it replaces the text.
    edit->clear();
    QString openedAt;
    // trigger() below opens the browser modally and blocks. This timer fires inside the browser's
    // event loop, records where it opened, moves it to .config and accepts it.
    QTimer::singleShot(50, [&] {
        apptest::WaitFor([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; });
        auto* browser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(browser, nullptr);
        openedAt = browser->directory().absolutePath();
        browser->setDirectory(homeDir + "/.config");
        QMetaObject::invokeMethod(browser, "accept");
    });
    edit->BrowseAction()->trigger();
    // The edit was cleared just before, so the browser must open at the home folder.
    EXPECT_EQ(openedAt, homeDir);
    EXPECT_EQ(edit->text(), homeDir + "/.config");
}

// The fetcher counts bytes in 64 bits; the bar counts in int and must still show the share.
TEST(ProgressDisplay, ShowsAnyTotalAsAShare)
{
    QProgressBar bar;
    TQtProgressBar display(&bar);
    // Totals and positions are 64-bit; the expected share is the percentage the int-based bar
    // should show.
    struct {
        std::int64_t max, position;
        int expectedPercent;
    } const cases[] = {
        {1000, 250, 25},
        {5'000'000'000, 2'500'000'000, 50},      // beyond int
        {4'294'967'295, 4'294'967'295, 100},     // the largest announced length
        {1000, 1500, 100},                       // more than announced shows as full
    };
    for (const auto& c : cases) {
        display.SetMax(c.max);
        display.SetPosition(c.position);
        // The share is computed in 64-bit (100LL) from the bar's own value and maximum, whatever
        // scale the display chose. For example, 2,500,000,000 of 5,000,000,000 must come out as
        // 50.
        EXPECT_EQ(100LL * bar.value() / bar.maximum(), c.expectedPercent) << c.max << " " << c.position;
    }
    display.SetMax(0);  // unknown total: the bar shows that it is busy
    // With a zero total the maximum itself is checked, because no share can be computed.
    EXPECT_EQ(bar.maximum(), 0);
}

}  // namespace
