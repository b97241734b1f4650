// The installer's tests run headless, on Qt's offscreen platform, inside the installer's
// own application object (its message boxes, its top-level error handler).
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/Application.h"

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    TKorvApplication app(argc, argv);
    // A test closes the window as a person would; the program's end is checked, not done.
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
