/*
 * Turns the alarm model and the state of the runs into what the main window shows. ShowAlarms
 * passes through the shared lamps, the field of each role and the title, and the setters it calls
 * compare the wanted state with the one the widget already has, so a tick without a change writes
 * nothing. No state is kept here beside the widgets.
 */
#include "windows/AlarmDisplay.h"

#include <QLabel>
#include <QLineEdit>

#include "SensorRoles.h"
#include "control/ControlStage.h"
#include "control/Outputs.h"
#include "platform/Controls.h"
#include "platform/Resources.h"
#include "watch/Alarm.h"
#include "windows/WinNumbers.h"

// Only the four lamps of the switch can turn green; another lamp number gives 1 or 0 from the
// alarms alone.
int SharedLampImage(const AlarmModel& alarms, int lamp)
{
    bool green = false;
    switch (lamp) {
    case LampColumn: green = RectUnderWay(CurrentRuns().rect); break;
    case LampStill: green = FunctionOutputOn(LptDistillation); break;
    case LampWashHigh: green = FunctionOutputOn(LptWashHigh); break;
    case LampWashLow: green = FunctionOutputOn(LptWashLow); break;
    default: break;
    }
    return green ? 2 : LampRed(alarms, lamp) ? 1 : 0;
}

void SetLampImage(int lamp, int image)
{
    // A label not set before has no lampImage property, which equals no number, so even image 0 is
    // set the first time.
    auto* label = Control<QLabel>(WinMainNo, lamp);
    // Kept on the label: a pixmap set again each second would repaint it.
    if (!label || label->property("lampImage") == image) return;
    label->setPixmap(ImageByNumber(image));
    label->setProperty("lampImage", image);
}

QColor AlarmTextColour() { return QColor(255, 0, 0); }

void SetTemperatureFieldAlarm(int field, bool alarm)
{
    auto* edit = Control<QLineEdit>(WinMainNo, field);
    if (!edit) return;
    const QColor want = alarm ? AlarmTextColour() : BlueText();
    if (edit->palette().color(QPalette::Text) == want) return;
    QPalette pal = edit->palette();
    pal.setColor(QPalette::Text, want);
    edit->setPalette(pal);
}

void SetMainTitleAlarm(bool emergency)
{
    QWidget* win = WindowByNumber(WinMainNo);
    // Built from MainTitle each time, so the prefix cannot pile up.
    const QString title = emergency ? QString::fromUtf8(AlarmTitlePrefix) + MainTitle : MainTitle;
    if (win && win->windowTitle() != title) win->setWindowTitle(title);
}

void ShowAlarms(const AlarmModel& model)
{
    for (int lamp : AlarmLamps) SetLampImage(lamp, SharedLampImage(model, lamp));
    for (const RoleDef& rd : RoleDefs) SetTemperatureFieldAlarm(rd.field, RoleAlarmed(model, rd.role));
    SetMainTitleAlarm(EmergencyActive(model));
}
