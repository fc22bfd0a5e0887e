#include "MainWindowFixture.h"

#include <QApplication>
#include <QMenu>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>

#include "logic.h"
#include "Main.h"
#include "records/Log.h"
#include "records/Settings.h"
#include "windows/MainForm.h"
#include "windows/WinFunct.h"
#include "windows/WinFunct_Main.h"

namespace {

std::vector<WinEvent> events;
int saveCount = 0;

void recordingHandler(const WinEvent& e)
{
    events.push_back(e);
    MainWindowHandler(e);
}

void countSave() { ++saveCount; }

}  // namespace

void MainWindowFixture::SetUpTestSuite()
{
    if (WindowByNumber(WinMainNo)) return;
    MakeSharedResources();
    BuildMainWindow();
    PrepareMessageList();
    CreatePopupMenus();
    DrawPlaceholder();  // before the first show, as at start-up
    RegisterWindow(WinMainNo, mainWindow(), recordingHandler);
    mainWindow()->show();
    QApplication::setActiveWindow(mainWindow());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mainWindow()));
    SetThresholdSaver(countSave);
}

void MainWindowFixture::SetUp()
{
    // What an earlier test left open: a popup, the set-up windows (closed
    // through their own handlers, discarding), their deferred deletes.
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    for (int window : {WinSettingsNo, WinLptNo, WinSensorsNo})
        if (WindowByNumber(window)) PostEvent(WinEvent{EventKind::Close, window, 0});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int window : {WinSettingsNo, WinLptNo, WinSensorsNo})
        ASSERT_EQ(WindowByNumber(window), nullptr) << "window " << window << " stays open";
    QToolTip::hideText();
    // QCoreApplication::exit outside the application's loop (a close request
    // in a test) makes every later event loop, a popup's too, end at once;
    // one turn of the application's loop clears that.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QApplication::exec();

    // The settings as a fresh start without Setting.ini gives them, no
    // pending save, no live sensors, no log paths, an empty message list.
    ProgSetting = ProgSettingRecord{};
    ReadSettingsText("", ProgSetting);
    ProgSetting.SaveCounter = NoSavePending;
    ProgVar = ProgVarRecord{};
    SetLogClock(nullptr);
    Control<QTreeWidget>(WinMainNo, MainMessageList)->clear();
    FillLimits();

    if (!mainWindow()->isActiveWindow()) {
        mainWindow()->activateWindow();
        QApplication::setActiveWindow(mainWindow());
    }
    if (!QTest::qWaitForWindowActive(mainWindow(), 1000)) {
        // After some of the graph's mouse tests the offscreen platform no
        // longer reports the window active; shown anew it takes it again.
        mainWindow()->hide();
        mainWindow()->show();
        mainWindow()->activateWindow();
        QApplication::setActiveWindow(mainWindow());
    }
    ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow()));
    if (QWidget* f = QApplication::focusWidget()) f->clearFocus();

    events.clear();
    saveCount = 0;
}

std::vector<WinEvent>& MainWindowFixture::recorded() { return events; }
int MainWindowFixture::saves() { return saveCount; }
QWidget* MainWindowFixture::mainWindow() { return WindowByNumber(WinMainNo); }
QWidget* MainWindowFixture::control(int n) { return ControlByNumber(WinMainNo, n); }

QRect MainWindowFixture::spinArrow(QAbstractSpinBox* spin, QStyle::SubControl which)
{
    QStyleOptionSpinBox opt;
    opt.initFrom(spin);
    opt.rect = spin->rect();
    opt.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame |
                      QStyle::SC_SpinBoxEditField;
    opt.buttonSymbols = spin->buttonSymbols();
    opt.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    opt.frame = true;
    return spin->style()->subControlRect(QStyle::CC_SpinBox, &opt, which, spin);
}
