// The real window and the chooser on an X display (Xvfb): screenshots of both pages and
// of the chooser, saved for people to look at and checked for their size and content.
#include <cstdlib>
#include <map>

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/Application.h"
#include "app/AutoLoadUnit.h"
#include "app/KVChooseDirUnit.h"

namespace {

QImage Shot(QWidget& window, const std::string& name)
{
    QTest::qWait(300);  // let the X server draw it
    const QImage image = window.screen()->grabWindow(window.winId()).toImage();
    QDir().mkpath(KORV_SCREENSHOT_DIR);
    const QString path = QString(KORV_SCREENSHOT_DIR) + "/" + QString::fromStdString(name) + ".png";
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    std::printf("screenshot: %s\n", path.toLocal8Bit().constData());
    return image;
}

// A drawn window has text, lines and a logo: many colours, none covering nearly all of it.
void ExpectDrawn(const QImage& image, const char* what)
{
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    int largest = 0;
    for (const auto& [colour, count] : counts)
        largest = std::max(largest, count);
    EXPECT_GT(counts.size(), 16u) << what;
    EXPECT_LT(largest, image.width() * image.height() * 9 / 10) << what;
}

TEST(Screens, WindowPagesAndChooser)
{
    ASSERT_STREQ(QGuiApplication::platformName().toLocal8Bit().constData(), "xcb");
    apptest::TPrivateHome home;
    TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    const QImage welcome = Shot(form, "1-welcome");
    EXPECT_EQ(welcome.size(), QSize(551, 292));
    ExpectDrawn(welcome, "welcome page");

    QTest::mouseClick(form.Button2, Qt::LeftButton);
    const QImage ready = Shot(form, "2-ready");
    EXPECT_EQ(ready.size(), QSize(551, 292));
    ExpectDrawn(ready, "ready page");
    EXPECT_NE(welcome, ready);

    QImage chooser;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(apptest::WaitFor([] { return ChooseDirForm && ChooseDirForm->isVisible(); }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(ChooseDirForm));
        chooser = Shot(*ChooseDirForm, "3-chooser");
        ChooseDirForm->reject();
    });
    EXPECT_EQ(ChooseInstallDir(&form), "");
    EXPECT_EQ(chooser.size(), QSize(455, 189));
    ExpectDrawn(chooser, "chooser");

    form.Finished = true;
    form.close();
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    TKorvApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
