// The main window built as start-up builds it, shared by the GUI tests of
// window 0. The window is built once per test program; every test starts,
// whatever ran before it, from the default settings (thresholds 900), no
// pending save, no live sensors, an empty message list, no set-up window or
// popup open, window 0 active and no recorded events.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QString>
#include <QStyle>
#include <ostream>
#include <vector>

#include "platform/Controls.h"

// Readable QStrings in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

class MainWindowFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;

    // Every event window 0 got since the test began, in order; the window's
    // own handler still handles each.
    static std::vector<WinEvent>& recorded();
    // Saves that AutoSaveTick and ExitProgram made since the test began.
    static int saves();

    static QWidget* mainWindow();
    static QWidget* control(int n);
    // Where the up or down arrow of a spin box is, in its own coordinates.
    static QRect spinArrow(QAbstractSpinBox* spin, QStyle::SubControl which);
};
