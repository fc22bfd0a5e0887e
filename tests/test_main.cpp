// Shared main of the test programs: a QApplication on the offscreen
// platform, so GUI tests drive real widgets without a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "platform/Controls.h"

int main(int argc, char** argv)
{
    // Also when ctest lists the cases from a desktop session or an empty
    // setting: the tests never need a display.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || !*platform) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // A lookup of a control that is not there fails the test that made it,
    // as in a debug build, whatever the build type.
    SetRegistryMissFatal(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
