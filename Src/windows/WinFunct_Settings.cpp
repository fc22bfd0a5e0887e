// Window 1: opening, filling, reading back, the colour swatch and the handler.
#include "windows/WinFunct_Settings.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTabWidget>

#include "DegreeText.h"
#include "records/Settings.h"
#include "windows/GraphPlot.h"
#include "windows/NetworkTab.h"
#include "windows/Setting_Form.h"
#include "windows/WinNumbers.h"

namespace {

// Yields null when window 1 has no such control, so callers test the pointer before use.
template <class T> T* Ctl(int control) { return Control<T>(WinSettingsNo, control); }

// Ties a line edit to an int32_t member of LogicSettings. Only ReadSettingsWindow walks this
// table; FillSettingsWindow names the same fields one by one, so a new row needs a matching line
// there.
struct FieldBinding {
    int control;
    int32_t LogicSettings::*value;
};
const FieldBinding Fields[] = {
    {SetPerformance, &LogicSettings::Performance},
    {SetTimeStable, &LogicSettings::TimeStable},
    {SetValve2Stable, &LogicSettings::Valve2_Stable},
};

// Ties a check box to a byte flag of LogSettings. Filling and reading back both loop over the
// table, so one new row covers both directions.
struct CheckBinding {
    int control;
    uint8_t LogSettings::*value;
};
const CheckBinding Checks[] = {
    {SetInfoShow, &LogSettings::InfoShow}, {SetInfoFile, &LogSettings::InfoFile},
    {SetWarnShow, &LogSettings::WarnShow}, {SetWarnFile, &LogSettings::WarnFile},
    {SetErrShow, &LogSettings::ErrShow},   {SetErrFile, &LogSettings::ErrFile},
};

void SetSpin(int control, int value)
{
    if (auto* s = Ctl<QSpinBox>(control)) s->setValue(value);
}

// Callers pass the current setting as fallback, so a missing control leaves that setting as it
// was.
int SpinValue(int control, int fallback)
{
    auto* s = Ctl<QSpinBox>(control);
    return s ? s->value() : fallback;
}


// The colour comes from the item data, which holds the pending choice, not from ProgSetting. An
// empty list has index -1 and leaves the swatch alone.
void ShowSelectedColour()
{
    auto* list = Ctl<QComboBox>(SetColourList);
    if (!list || list->currentIndex() < 0) return;
    FillSwatch(WinSettingsNo, SetSwatch, list->currentData().toInt());
}

// Changes only the item data and the swatch; ProgSetting.Graph.Color keeps the old colour until
// ReadSettingsWindow copies the list back.
void ChooseColour()
{
    auto* list = Ctl<QComboBox>(SetColourList);
    if (!list) return;
    const int item = list->currentIndex();
    if (item < 0) return;
    // Events still run while the colour dialog is up, so the window may be destroyed meanwhile;
    // QPointer then turns null instead of dangling.
    QPointer<QWidget> window = WindowByNumber(WinSettingsNo);
    QColor chosen;
    const std::optional<int> result =
        RunModal<QColorDialog>(new QColorDialog(ColourToQColor(list->itemData(item).toInt()), window),
                               [&chosen](QColorDialog& d) { chosen = d.selectedColor(); });
    // An empty result also differs from Accepted and ends here. The last test catches a window
    // that was closed and opened anew under the same number.
    if (result != QDialog::Accepted || !chosen.isValid() || !window || WindowByNumber(WinSettingsNo) != window)
        return;
    // Looked up afresh after the dialog, and the index taken before it is checked again, so the
    // colour lands on the item it was chosen for.
    list = Ctl<QComboBox>(SetColourList);
    if (!list || item >= list->count()) return;
    const int32_t colour = QColorToColour(chosen);
    list->setItemData(item, colour);
    // Changing item data does not emit currentIndexChanged, so the swatch has to be repainted
    // here.
    FillSwatch(WinSettingsNo, SetSwatch, colour);
}

}  // namespace

void FillSwatch(int window, int control, int32_t colour)
{
    if (auto* c = Control<CanvasWidget>(window, control)) c->setFillColor(ColourToQColor(colour));
}

void FillSettingsWindow()
{
    const LogicSettings& logic = ProgSetting.Logic;
    if (auto* e = Ctl<QLineEdit>(SetPerformance)) e->setText(QString::number(logic.Performance));
    if (auto* e = Ctl<QLineEdit>(SetTimeStable)) e->setText(QString::number(logic.TimeStable));
    SetSpin(SetValve1Pwm, logic.Valve1_PWM);
    if (auto* e = Ctl<QLineEdit>(SetValve2Stable)) e->setText(QString::number(logic.Valve2_Stable));
    SetSpin(SetValve3Pwm, logic.Valve3_PWM);
    SetLimitText(WinSettingsNo, SetValve3Termo, logic.Valve3_Termo, true);

    // Any nonzero byte shows as checked, but reading back stores just 0 or 1: a stored 5 becomes 1
    // after an apply.
    for (const CheckBinding& b : Checks)
        if (auto* c = Ctl<QCheckBox>(b.control)) c->setChecked(ProgSetting.Log.*b.value != 0);

    // Item data goes in before the index is set, so a repaint triggered by the index change
    // already finds the new colours.
    if (auto* list = Ctl<QComboBox>(SetColourList)) {
        for (int i = 0; i < ColourItemCount && i < list->count(); ++i)
            list->setItemData(i, ProgSetting.Graph.Color[i]);
        list->setCurrentIndex(0);
    }
    // setCurrentIndex(0) emits nothing when item 0 is already current, so the swatch is filled
    // directly.
    FillSwatch(WinSettingsNo, SetSwatch, ProgSetting.Graph.Color[0]);

    SetSpin(SetStoreHour, ProgSetting.Graph.StoreHour);
    SetSpin(SetStoreMin, ProgSetting.Graph.StoreMin);
    FillNetworkTab();
}

// Copies the controls into ProgSetting in memory; writing it out is left to SaveSettings, and the
// network tab to ApplyNetworkTab.
void ReadSettingsWindow()
{
    LogicSettings& logic = ProgSetting.Logic;
    for (const FieldBinding& b : Fields)
        if (auto* e = Ctl<QLineEdit>(b.control)) logic.*b.value = DecimalFieldValue(e->text().toStdString());
    // The cast keeps the low eight bits, so the spin range must stay within 0 to 255: 256 would be
    // stored as 0.
    logic.Valve1_PWM = static_cast<uint8_t>(SpinValue(SetValve1Pwm, logic.Valve1_PWM));
    logic.Valve3_PWM = static_cast<uint8_t>(SpinValue(SetValve3Pwm, logic.Valve3_PWM));
    if (auto* s = Ctl<LimitSpinBox>(SetValve3Termo)) logic.Valve3_Termo = static_cast<int16_t>(s->position());

    for (const CheckBinding& b : Checks)
        if (auto* c = Ctl<QCheckBox>(b.control)) ProgSetting.Log.*b.value = c->isChecked() ? 1 : 0;

    // Both bounds are needed: colours beyond a shorter list keep their stored value.
    if (auto* list = Ctl<QComboBox>(SetColourList))
        for (int i = 0; i < ColourItemCount && i < list->count(); ++i)
            ProgSetting.Graph.Color[i] = list->itemData(i).toInt();

    ProgSetting.Graph.StoreHour = static_cast<uint8_t>(SpinValue(SetStoreHour, ProgSetting.Graph.StoreHour));
    ProgSetting.Graph.StoreMin = static_cast<uint8_t>(SpinValue(SetStoreMin, ProgSetting.Graph.StoreMin));
}

void OpenSettingsWindow(int tab)
{
    QWidget* w = WindowByNumber(WinSettingsNo);
    if (w) {
        // Already open: never refilled, so unapplied edits stay.
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    } else {
        FormWindow* form = CreateSettingsForm(WindowByNumber(WinMainNo));
        w = form;
        RegisterWindow(WinSettingsNo, form, SettingsWindowHandler);
        // A programmatic selection change shows its colour too.
        if (auto* list = Ctl<QComboBox>(SetColourList))
            QObject::connect(list, &QComboBox::currentIndexChanged, list, [](int) { ShowSelectedColour(); });
        // Filled only on creation and before show, so the window first appears with its values in
        // place.
        FillSettingsWindow();
    }
    // Any other value, -1 included, leaves the current tab as it is.
    if (tab == SetTabLog || tab == SetTabGraph || tab == SetTabNetwork)
        if (auto* tabs = Ctl<QTabWidget>(SetTabs)) tabs->setCurrentIndex(tab);
    w->show();
    w->raise();
    w->activateWindow();
}

void SettingsWindowHandler(const WinEvent& e)
{
    // The network tab sees clicks and changes first; when it returns true, the event does not
    // reach the switch below.
    if ((e.kind == EventKind::Clicked || e.kind == EventKind::Changed) && NetworkTabEvent(e)) return;
    switch (e.kind) {
    case EventKind::Close:
        CloseFormWindow(WinSettingsNo);
        break;
    case EventKind::Clicked:
        switch (e.control) {
        case SetOk:
            // Reading comes first so that the following calls work on the new values, and closing
            // comes last because reading needs the controls to exist.
            ReadSettingsWindow();
            ApplyGraphSettings();
            SaveSettings();
            ApplyNetworkTab();
            CloseFormWindow(WinSettingsNo);
            break;
        case SetCancel:
            CloseFormWindow(WinSettingsNo);
            break;
        case SetApply:
            ReadSettingsWindow();
            ApplyGraphSettings();
            SaveSettings();
            ApplyNetworkTab();
            break;
        default:
            break;
        }
        break;
    case EventKind::SpinUp:
    case EventKind::SpinDown:
        // After each step the text is written again from the spin's position.
        if (e.control == SetValve3Termo)
            if (auto* s = Ctl<LimitSpinBox>(SetValve3Termo))
                SetLimitText(WinSettingsNo, SetValve3Termo, static_cast<int16_t>(s->position()), false);
        break;
    case EventKind::Changed:
        if (e.control == SetColourList) ShowSelectedColour();
        break;
    case EventKind::LeftClick:
        if (e.control == SetSwatch) ChooseColour();
        break;
    // Space on the swatch does the same as a left click, for use from the keyboard.
    case EventKind::KeyRelease:
        if (e.control == SetSwatch && e.value == Qt::Key_Space) ChooseColour();
        break;
    default:
        break;
    }
}
