#include "MainWindowFixture.h"

#include <QApplication>
#include <QStyleOptionSpinBox>
#include <QTest>

#include "Main.h"
#include "WinFunct.h"
#include "WinFunct_Main.h"
#include "logic.h"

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
    events.clear();
    saveCount = 0;
    ProgVar.Sensors = {};
    ProgSetting.SaveCounter = 100;
    ProgSetting.WinMain = {900, 900, 900, 900, 900, 900};
    FillLimits();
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
