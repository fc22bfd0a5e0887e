/*
 * Carries the operator's input from the main window to the control stage and shows the stage's
 * state in return. RunControlEvent reads the toggles and targets from the controls, passes them
 * on, presses the run button if one was clicked, and for toggles and buttons redraws through
 * ShowRuns. ShowRuns takes the state from CurrentRuns, the outputs and the alarms, and also lets
 * go of toggles once no run can use them. ShowRunHand works the other way round from the feeding
 * functions: it sets the controls from the state the runs hold. Setters that would echo back as
 * operator input are wrapped in signal blockers.
 */
#include "windows/RunDisplay.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVariant>
#include <limits>
#include <utility>

#include "DegreeText.h"
#include "control/ControlStage.h"
#include "control/Outputs.h"
#include "platform/Controls.h"
#include "watch/Alarm.h"
#include "windows/AlarmDisplay.h"
#include "windows/WinNumbers.h"

namespace {

// A missing button counts as not pressed, which means a closed valve.
bool toggleDown(int control)
{
    auto* b = Control<QPushButton>(WinMainNo, control);
    return b && b->isChecked();
}

// Brings each toggle's caption in line with its position, then hands over all three positions in
// one call. It reads the buttons, so they must be set before it is called.
void feedHandValves()
{
    for (int t : {RunHeadsToggle, RunSpiritToggle, RunTailsToggle})
        if (auto* b = Control<QPushButton>(WinMainNo, t)) {
            const QString text = QString::fromUtf8(b->isChecked() ? ToggleOpenText : ToggleClosedText);
            if (b->text() != text) b->setText(text);
        }
    SetRunHandValves(toggleDown(RunHeadsToggle), toggleDown(RunSpiritToggle), toggleDown(RunTailsToggle));
}

// An empty field gives 0. The value is limited while still 64 bits wide: 3000000000 becomes
// 2147483647 rather than wrapping to a negative number in the cast.
void feedTargets()
{
    auto* spin = Control<QSpinBox>(WinMainNo, RunHeadsSpin);
    auto* field = Control<QLineEdit>(WinMainNo, RunSpiritField);
    // Digits only; a number past the range is as good as "until the tails".
    const qlonglong ml = field ? field->text().toLongLong() : 0;
    SetRunTargets(spin ? spin->value() : 0,
                  static_cast<int32_t>(std::min<qlonglong>(ml, std::numeric_limits<int32_t>::max())));
}

// Writes only what differs, so the frequent calls from ShowRuns cause no needless updates. Without
// a hint argument an older tooltip is cleared.
void setLabel(int control, const QString& text, const QString& hint = {})
{
    auto* l = Control<QLabel>(WinMainNo, control);
    if (!l) return;
    if (l->text() != text) l->setText(text);
    if (l->toolTip() != hint) l->setToolTip(hint);
}

// Texts 34 and 35 are narrow: a volume of four digits and its unit do not
// fit, so the unit goes to the hint, and digits that still do not fit get
// a smaller font rather than an edge that cuts them off.
void setVolume(int control, const QString& text)
{
    auto* l = Control<QLabel>(WinMainNo, control);
    if (!l) return;
    const QVariant own = l->property("ownFont");
    // The label's first font is kept as a property of the label. Each call starts again from it;
    // starting from the current font, a text once shrunk would never grow back.
    if (!own.isValid()) l->setProperty("ownFont", l->font());
    QFont font = own.isValid() ? own.value<QFont>() : l->font();
    const int room = l->contentsRect().width();
    QString shown = text;
    // The unit with its blank is three characters, so "1234 мл" becomes "1234" when it is too
    // wide.
    if (shown.endsWith(QStringLiteral(" мл")) && QFontMetrics(font).horizontalAdvance(shown) > room) shown.chop(3);
    while (QFontMetrics(font).horizontalAdvance(shown) > room && font.pointSizeF() > 6) font.setPointSizeF(font.pointSizeF() - 0.5);
    if (l->font() != font) l->setFont(font);
    // The full text goes to the tooltip only if the label shows a shortened one.
    setLabel(control, shown, shown == text ? QString() : text);
}

// The cast drops the fraction: 12.9 ml shows as 12.
QString volumeText(const RectState& s, double ml)
{
    if (s.phase == RectPhase::Idle) return QStringLiteral("Об.");
    return QString::number(static_cast<int>(ml)) + QStringLiteral(" мл");
}

// RunRectStart is covered by the default, as is any unknown number, so the caller must pass only
// the eight run buttons.
RunButton buttonOf(int control)
{
    switch (control) {
    case RunRectPause: return RunButton::RectPause;
    case RunRectStop: return RunButton::RectStop;
    case RunRectSkip: return RunButton::RectSkip;
    case RunDistStart: return RunButton::DistStart;
    case RunDistStop: return RunButton::DistStop;
    case RunWashStart: return RunButton::WashStart;
    case RunWashStop: return RunButton::WashStop;
    default: return RunButton::RectStart;
    }
}

}  // namespace

// For toggles the positions are passed on before RunsTick, so that tick already works with them.
bool RunControlEvent(int control)
{
    switch (control) {
    case RunHeadsToggle:
    case RunSpiritToggle:
    case RunTailsToggle:
        feedHandValves();
        // The valve opens with the press, not a second later.
        RunsTick();
        ShowRuns();
        return true;
    case RunHeadsSpin:
    case RunSpiritField:
        feedTargets();
        return true;
    case RunRectStart:
    case RunRectPause:
    case RunRectStop:
    case RunRectSkip:
    case RunDistStart:
    case RunDistStop:
    case RunWashStart:
    case RunWashStop: {
        // Toggles and targets are passed on before the press, so the run acts on what the window
        // shows at that moment.
        feedHandValves();
        feedTargets();
        // The display is refreshed before the message box opens, because AskModal holds this
        // function until it is answered.
        const std::string refusal = PressRunButton(buttonOf(control));
        ShowRuns();
        // The ticks go on while the box is up: a run under way is watched.
        if (!refusal.empty()) AskModal(WinMainNo, MainTitle, QString::fromStdString(refusal), QMessageBox::Ok);
        return true;
    }
    default: return false;
    }
}

// The signals are blocked so that setting one control cannot feed back a half-restored set of
// values.
void ShowRunHand()
{
    const RunHand& h = CurrentRuns().hand;
    const std::pair<int, bool> toggles[] = {{RunHeadsToggle, h.heads}, {RunSpiritToggle, h.spirit}, {RunTailsToggle, h.tails}};
    for (const auto& [t, down] : toggles)
        if (auto* b = Control<QPushButton>(WinMainNo, t)) {
            const QSignalBlocker quiet(b);
            b->setChecked(down);
        }
    if (auto* spin = Control<QSpinBox>(WinMainNo, RunHeadsSpin)) {
        const QSignalBlocker quiet(spin);
        spin->setValue(h.headsTensOfMl);
    }
    // Leaves the field alone when its number already matches, which keeps the operator's text and
    // cursor.
    if (auto* field = Control<QLineEdit>(WinMainNo, RunSpiritField); field && field->text().toLongLong() != h.spiritMl) {
        const QSignalBlocker quiet(field);
        field->setText(QString::number(h.spiritMl));
    }
    // With the signals blocked nothing has updated the captions yet, so this is done once all
    // three toggles are set.
    feedHandValves();
}

void ShowRuns()
{
    const RunsState& runs = CurrentRuns();
    const RectState& rect = runs.rect;
    // A toggle opens its valve only within a run: one left pressed when the
    // run stops, ends or meets an emergency is let go, so that the next
    // "Пуск" does not open a valve the operator has forgotten.
    if (!RectUnderWay(rect) || rect.emergency) {
        // The stage is told only if a toggle was really let go, not on every refresh.
        bool released = false;
        for (int t : {RunHeadsToggle, RunSpiritToggle, RunTailsToggle})
            if (auto* b = Control<QPushButton>(WinMainNo, t); b && b->isChecked()) {
                const QSignalBlocker quiet(b);
                b->setChecked(false);
                released = true;
            }
        if (released) feedHandValves();
    }
    const RectSettings cfg = CurrentRectSettings();
    // The working temperature is offered as a hint only while a run is under way and has one.
    const QString hint = rect.haveWorking && RectUnderWay(rect)
                             ? QStringLiteral("Рабочая температура ") + QString::fromStdString(TemperatureText(rect.workingTenths))
                             : QString();
    setLabel(RunPhaseLabel, QString::fromStdString(RunPhaseText()), hint);
    if (auto* duty = Control<QLineEdit>(WinMainNo, RunDutyField)) {
        const QString text = QString::number(RectDutyShown(rect, cfg)) + "%";
        if (duty->text() != text) duty->setText(text);
    }
    setVolume(RunHeadsTaken, volumeText(rect, rect.headsMl));
    setVolume(RunSpiritTaken, volumeText(rect, rect.spiritMl));
    // The valve lamps follow the outputs, not the toggles, so they also show a valve opened by the
    // run itself.
    SetLampImage(RunHeadsLamp, FunctionOutputOn(LptValveHeads) ? 2 : 0);
    SetLampImage(RunSpiritLamp, FunctionOutputOn(LptValveSpirit) ? 2 : 0);
    SetLampImage(RunTailsLamp, FunctionOutputOn(LptValveTails) ? 2 : 0);
    // These lamps take their image from the alarm state through SharedLampImage.
    for (int lamp : {LampColumn, LampStill, LampWashHigh, LampWashLow})
        SetLampImage(lamp, SharedLampImage(CurrentAlarms(), lamp));
}
