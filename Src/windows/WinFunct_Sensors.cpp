// Window 3: opening, the sensor table, the port choice, the role menu, the
// removal of not-found sensors, apply and revert, the handler, and the
// sensor search with its progress.
//
// The one-second tick goes on while a message box or the role menu of this
// window is up (their event loops run it): it polls and refreshes the
// table, which only rewrites texts and brings the row count to the size of
// the live set. The handlers below change the live set only after their
// questions are answered, and look at their row again after every wait.
#include "windows/WinFunct_Sensors.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "DegreeText.h"
#include "bus/OWire_Module.h"
#include "bus/PortWatch.h"
#include "bus/Sensor.h"
#include "bus/SensorMerge.h"
#include "control/ControlSettings.h"
#include "records/Log.h"
#include "records/Settings.h"
#include "windows/MainForm.h"
#include "windows/sForm_Sensors.h"
#include "windows/WinNumbers.h"

namespace {

// The row's pending role, kept with the row (on its first cell); its
// pending correction in tenths is kept on its correction cell.
constexpr int PendingRoleData = Qt::UserRole;
constexpr int PendingCorrectionData = Qt::UserRole;

// Row the role menu was last opened on; -1 once the window is closed.
int RoleMenuRow = -1;

template <class T> T* Ctl(int control) { return Control<T>(WinSensorsNo, control); }

QTreeWidget* Table() { return WindowByNumber(WinSensorsNo) ? Ctl<QTreeWidget>(SensTable) : nullptr; }

int RowCount()
{
    QTreeWidget* table = Table();
    return table ? table->topLevelItemCount() : 0;
}

// A row that still stands for a live sensor (after a wait, the window may be
// gone or the set smaller than when the row was taken).
bool RowExists(int row)
{
    return row >= 0 && row < RowCount() && row < static_cast<int>(ProgVar.Sensors.Sensor.size());
}

void SetPendingRole(int row, int role)
{
    if (QTreeWidget* table = Table())
        if (QTreeWidgetItem* item = table->topLevelItem(row)) item->setData(0, PendingRoleData, role);
}

void SetCellText(QTreeWidgetItem* row, int column, const QString& text)
{
    // Unchanged texts stay untouched: the table is rewritten every second.
    if (row->text(column) != text) row->setText(column, text);
}

QString ReadingText(const SensorParam& s)
{
    if (!BusPortOpen() || (s.Flag & FlagMissing)) return NotFoundText;
    if (!(s.Flag & FlagThermometer)) return NotThermometerText;
    if (s.Flag & FlagError) return ReadErrorText;
    // Termo of a sensor never read is no reading (0.0 would look like one).
    if (s.ReadCount == 0) return QString();
    return QString::fromStdString(TemperatureText(s.Termo));
}

// How long ago the last good reading was: "-" before the first.
QString AgeText(const SensorParam& s)
{
    const int64_t ms = LastGoodAgeMs(s);
    if (ms < 0) return NoFactText;
    const int64_t sec = ms / 1000;
    if (sec < 120) return QStringLiteral("%1 с назад").arg(sec);
    if (sec < 7200) return QStringLiteral("%1 мин назад").arg(sec / 60);
    return QStringLiteral("%1 ч назад").arg(sec / 3600);
}

int PendingCorrection(QTreeWidgetItem* row) { return row->data(SensColumnCorrection, PendingCorrectionData).toInt(); }

// The selected row, or -1.
int SelectedRow()
{
    QTreeWidget* table = Table();
    if (!table) return -1;
    const QList<QTreeWidgetItem*> selected = table->selectedItems();
    return selected.isEmpty() ? -1 : table->indexOfTopLevelItem(selected.first());
}

void SetFact(int control, const QString& text)
{
    if (auto* label = Ctl<QLabel>(control); label && label->text() != text) label->setText(text);
}

QString PowerText(const SensorParam& s)
{
    if (s.Parasite < 0) return NoFactText;
    return s.Parasite ? ParasiteText : OwnSupplyText;
}

// The 12-bit write is offered for a DS18B20 on the bus whose last reading
// showed a lower resolution.
bool Below12(const SensorParam& s)
{
    return BusPortOpen() && !(s.Flag & FlagMissing) && s.SN.Type == FamilyDS18B20 && s.Resolution >= 9 &&
           s.Resolution < 12;
}

// Sensors that did not take the 12-bit write, told once each a run.
std::set<int64_t> Refused12;

// Selected index of the port selector; -1 when it shows none (a configured
// port above COM10, which the list does not offer).
int SelectedPort()
{
    auto* port = Ctl<QComboBox>(SensPort);
    return port ? port->currentIndex() : -1;
}

void CloseSensorsWindow()
{
    RoleMenuRow = -1;
    CloseFormWindow(WinSensorsNo);
}

void ConfirmSensorsWindow(bool close)
{
    EndPortWatchAttempts();  // the operator confirms the port as it is
    if (close) ProgSetting.SensorsWindowOpen = 0;
    const std::map<int64_t, int16_t> corrections = ControlSettings.Corrections;
    ApplySensorSettings();
    SaveSettings();
    // Control.ini is written only when a correction changed.
    if (ControlSettings.Corrections != corrections) SaveControlSettings();
    if (close) CloseSensorsWindow();
}

void CancelSensorsWindow()
{
    EndPortWatchAttempts();  // before the revert, whose reopening has the last word
    ProgSetting.SensorsWindowOpen = 0;
    RevertSensorSet();
    CloseSensorsWindow();
}

void PortChosen()
{
    const int k = SelectedPort();
    if (k < 0) return;
    ProgVar.Sensors.PortID = OpenSensorPort(k);
    RefreshSensorTable();
    if (!BusPortOpen() && k > 0) {
        const std::string text = "Не удалось открыть порт COM" + std::to_string(k);
        AddMessage(text, MsgError);
        SensorsNotice(QString::fromStdString(text));
    }
}

void OpenRoleMenu()
{
    QTreeWidget* table = Table();
    if (!table) return;
    const QList<QTreeWidgetItem*> selected = table->selectedItems();
    const int s = selected.isEmpty() ? -1 : table->indexOfTopLevelItem(selected.first());
    if (s < 0) return;
    RoleMenuRow = s;
    QMenu* menu = PopupMenu(PopupRole);
    if (!menu) return;
    const int pending = PendingRole(s);
    for (QAction* a : menu->actions()) {
        if (!a->data().isValid()) continue;  // the separator
        // Only the current role is checkable: a checkable item that is not
        // ticked draws an empty box in front of its text.
        const bool current = a->data().toInt() == pending + CmdRoleFirst;
        a->setCheckable(current);
        a->setChecked(current);
    }
    // The choice comes back through the handler as a menu event of window 3.
    ShowPopupMenu(PopupRole, WinSensorsNo);
}

void RoleChosen(int item)
{
    if (item < CmdRoleFirst || item > CmdRoleLast || !RowExists(RoleMenuRow)) return;
    const int role = item - CmdRoleFirst;
    if (role != RoleNone) {
        bool taken = false;
        for (int i = 0; i < RowCount(); ++i)
            if (i != RoleMenuRow && PendingRole(i) == role) taken = true;
        if (taken) {
            if (!SensorsQuestion(RoleTakenQuestion)) return;
            if (!RowExists(RoleMenuRow)) return;  // the window went while the question was up
            for (int i = 0; i < RowCount(); ++i)
                if (i != RoleMenuRow && PendingRole(i) == role) SetPendingRole(i, RoleNone);
        }
    }
    SetPendingRole(RoleMenuRow, role);
    RefreshSensorTable();
}

void RemoveMissingSensors()
{
    if (!SensorsQuestion(RemoveQuestion)) return;
    QTreeWidget* table = Table();
    if (!table) return;
    // Row i is live sensor i; the two go together, so every remaining row
    // keeps its own sensor's pending role.
    RefreshSensorTable();
    std::vector<SensorParam>& live = ProgVar.Sensors.Sensor;
    for (int i = static_cast<int>(live.size()) - 1; i >= 0; --i) {
        if (!(live[i].Flag & FlagMissing)) continue;
        live.erase(live.begin() + i);
        delete table->takeTopLevelItem(i);
    }
    RefreshSensorTable();
    if (auto* b = Ctl<QPushButton>(SensRemove)) b->setEnabled(false);
}

bool TableHolds(int64_t id)
{
    for (const SensorSetting& entry : ProgSetting.Sensor.Table)
        if (entry.ID == id) return true;
    return false;
}

bool LiveSetHolds(int64_t id)
{
    for (const SensorParam& s : ProgVar.Sensors.Sensor)
        if (s.ID() == id) return true;
    return false;
}

}  // namespace

std::string SensorIdText(const OW_SN& code)
{
    char text[24];
    std::snprintf(text, sizeof text, "%02X-%02X%02X%02X%02X%02X%02X-%02X", code.Type, code.Number[5], code.Number[4],
                  code.Number[3], code.Number[2], code.Number[1], code.Number[0], code.CRC);
    return text;
}

int PendingRole(int row)
{
    QTreeWidget* table = Table();
    QTreeWidgetItem* item = table ? table->topLevelItem(row) : nullptr;
    return item ? item->data(0, PendingRoleData).toInt() : -1;
}

void SensorsNotice(const QString& text) { AskModal(WinSensorsNo, SensorsTitle, text, QMessageBox::Ok); }

bool SensorsQuestion(const QString& text)
{
    return AskModal(WinSensorsNo, SensorsTitle, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
}

void OpenSensorsWindow()
{
    if (QWidget* w = WindowByNumber(WinSensorsNo)) {
        // Already open: never refilled, so pending roles stay.
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        w->show();
        w->raise();
        w->activateWindow();
        return;
    }
    FormWindow* form = CreateSensorsForm(WindowByNumber(WinMainNo));
    RegisterWindow(WinSensorsNo, form, SensorsWindowHandler);
    ProgSetting.SensorsWindowOpen = 1;
    SwitchOnCellTooltips();
    if (QTreeWidget* table = Table())
        QObject::connect(table, &QTreeWidget::itemSelectionChanged, table, [] { RefreshSensorDetails(); });
    FillSensorsWindow();
    form->show();
    form->raise();
    form->activateWindow();
}

void FillSensorsWindow()
{
    const int port = ProgSetting.Sensor.NumPort;
    if (auto* list = Ctl<QComboBox>(SensPort)) list->setCurrentIndex(port < SensPortItemCount ? port : -1);
    RefreshSensorTable();
    if (auto* serial = Ctl<QCheckBox>(SensSerial)) serial->setChecked(ProgSetting.Sensor.Serial == 1);
    UpdateRemoveButton();
}

void RefreshSensorTable()
{
    QTreeWidget* table = Table();
    if (!table) return;
    const std::vector<SensorParam>& live = ProgVar.Sensors.Sensor;
    const int n = static_cast<int>(live.size());
    for (int i = table->topLevelItemCount(); i < n; ++i) {
        auto* row = new QTreeWidgetItem;
        row->setData(0, PendingRoleData, static_cast<int>(live[i].Use));
        row->setData(SensColumnCorrection, PendingCorrectionData, int{SensorCorrection(live[i].ID())});
        row->setFlags(row->flags() | Qt::ItemIsEditable);  // the delegate edits the correction only
        table->insertTopLevelItem(i, row);
    }
    while (table->topLevelItemCount() > n) delete table->takeTopLevelItem(table->topLevelItemCount() - 1);
    for (int i = 0; i < n; ++i) {
        QTreeWidgetItem* row = table->topLevelItem(i);
        SetCellText(row, SensColumnId, QString::fromStdString(SensorIdText(live[i].SN)));
        SetCellText(row, SensColumnRole, RoleLabel(row->data(0, PendingRoleData).toInt()));
        const SensorParam& s = live[i];
        SetCellText(row, SensColumnReading, ReadingText(s));
        // The sensor's own value of a corrected reading.
        const QString hint = s.ReadCount > 0 && s.Termo != s.RawTermo ? RawReadingHint(s.RawTermo) : QString();
        if (row->toolTip(SensColumnReading) != hint) row->setToolTip(SensColumnReading, hint);
        SetCellText(row, SensColumnCorrection, CorrectionText(PendingCorrection(row)));
    }
    RefreshSensorDetails();
}

void RefreshSensorDetails()
{
    if (!Table()) return;
    const int row = SelectedRow();
    const SensorParam* s = RowExists(row) ? &ProgVar.Sensors.Sensor[row] : nullptr;
    SetFact(SensReads, s ? QString::number(s->ReadCount) : NoFactText);
    SetFact(SensCrc, s ? QString::number(s->CrcErrors) : NoFactText);
    SetFact(SensNoAnswer, s ? QString::number(s->NoAnswer) : NoFactText);
    SetFact(SensPowerOn, s ? QString::number(s->PowerOnRefused) : NoFactText);
    SetFact(SensAge, s ? AgeText(*s) : NoFactText);
    SetFact(SensResolution, s ? ResolutionText(s->Resolution) : NoFactText);
    SetFact(SensPower, s ? PowerText(*s) : NoFactText);
    if (auto* b = Ctl<QPushButton>(SensSet12)) {
        const bool offer = s && Below12(*s);
        if (b->isEnabled() != offer) b->setEnabled(offer);
    }
}

void SetSelectedTo12Bit()
{
    const int row = SelectedRow();
    if (!RowExists(row)) return;
    SensorParam& s = ProgVar.Sensors.Sensor[row];
    if (!Below12(s)) return;
    const std::string name = "Датчик " + SensorIdText(s.SN);
    // A button click comes between two ticks: the bus is free.
    const Resolution12 result = SetResolution12(s);
    RefreshSensorTable();
    switch (result) {
    case Resolution12::Done:
        AddMessage(name + ": установлено разрешение 12 бит", MsgInfo);
        break;
    case Resolution12::NotTaken:
        if (Refused12.insert(s.ID()).second) {
            const std::string text = name + " не принял разрешение 12 бит";
            AddMessage(text, MsgWarning);
            SensorsNotice(QString::fromStdString(text));
        }
        break;
    case Resolution12::NoAnswer: {
        const std::string text = name + " не ответил, разрешение не изменено";
        AddMessage(text, MsgError);
        SensorsNotice(QString::fromStdString(text));
        break;
    }
    case Resolution12::Already:
    case Resolution12::NotDS18B20:
        break;
    }
}

void UpdateRemoveButton()
{
    auto* button = Ctl<QPushButton>(SensRemove);
    if (!button) return;
    bool missing = false;
    for (const SensorParam& s : ProgVar.Sensors.Sensor)
        if (s.Flag & FlagMissing) missing = true;
    button->setEnabled(missing);
}

void ApplySensorSettings()
{
    // A configured port the selector cannot show stays as it is.
    if (const int port = SelectedPort(); port >= 0) ProgSetting.Sensor.NumPort = static_cast<uint8_t>(port);
    if (auto* serial = Ctl<QCheckBox>(SensSerial)) ProgSetting.Sensor.Serial = serial->isChecked() ? 1 : 0;
    RefreshSensorTable();  // one row per live sensor, in order
    ProgSetting.Sensor.Table.clear();
    for (int i = 0; i < static_cast<int>(ProgVar.Sensors.Sensor.size()); ++i) {
        SensorParam& s = ProgVar.Sensors.Sensor[i];
        if (const int role = PendingRole(i); role >= 0) s.Use = static_cast<uint8_t>(role);
        ProgSetting.Sensor.Table.push_back(SensorSetting{s.ID(), s.Use});
        // Corrections of sensors not in the table stay: such a sensor may
        // come back, with its label unchanged.
        QTreeWidgetItem* row = Table() ? Table()->topLevelItem(i) : nullptr;
        if (!row || s.ID() == 0) continue;
        if (const int c = PendingCorrection(row); c != 0)
            ControlSettings.Corrections[s.ID()] = static_cast<int16_t>(c);
        else
            ControlSettings.Corrections.erase(s.ID());
    }
}

void RevertSensorSet()
{
    const int selected = SelectedPort();
    if (selected >= 0 && selected != ProgSetting.Sensor.NumPort)
        ProgVar.Sensors.PortID = OpenSensorPort(ProgSetting.Sensor.NumPort);

    std::vector<SensorParam>& live = ProgVar.Sensors.Sensor;
    std::erase_if(live, [](const SensorParam& s) { return !TableHolds(s.ID()); });
    for (const SensorSetting& entry : ProgSetting.Sensor.Table) {
        if (LiveSetHolds(entry.ID)) continue;
        SensorParam s;
        s.SetID(entry.ID);
        s.Use = entry.Use;
        if (IsThermometer(&s.SN)) s.Flag |= FlagThermometer;
        live.push_back(s);
    }
}

void SensorsWindowHandler(const WinEvent& e)
{
    switch (e.kind) {
    case EventKind::Close:
        CancelSensorsWindow();
        break;
    case EventKind::Gone:
        // However it went (closed, or taken down with its owner), the tick
        // stops refreshing it.
        ProgSetting.SensorsWindowOpen = 0;
        RoleMenuRow = -1;
        break;
    case EventKind::Clicked:
        switch (e.control) {
        case SensSearch:
            SearchSensors();
            RefreshSensorTable();
            UpdateRemoveButton();
            break;
        case SensRemove:
            RemoveMissingSensors();
            break;
        case SensSerial:
            // The box reaches Sensor.Serial only on apply; the cycle restarts now.
            ProgVar.Sensors.Flags |= RestartCycle;
            break;
        case SensOk:
            ConfirmSensorsWindow(true);
            break;
        case SensCancel:
            CancelSensorsWindow();
            break;
        case SensApply:
            ConfirmSensorsWindow(false);
            break;
        case SensSet12:
            SetSelectedTo12Bit();
            break;
        default:
            break;
        }
        break;
    case EventKind::Changed:
        if (e.control == SensPort) PortChosen();
        break;
    case EventKind::RightClick:
        if (e.control == SensTable) OpenRoleMenu();
        break;
    case EventKind::Menu:
        RoleChosen(e.control);
        break;
    default:
        // Clicks and double clicks on the table, the label: nothing.
        break;
    }
}

// The sensor search: list the bus, then merge what was found into the live set.
namespace {

// The search runs in the event-loop thread and takes a second a device on a
// slow USB adapter. No events are processed meanwhile (a tick would poll the
// bus in the middle of a pass, and no input is to be taken), so the window
// is painted by hand: the count found so far in its title, a wait cursor
// over every window of the station.
int SearchFound = 0;

QString SearchTitle(int found)
{
    return SensorsTitle + QStringLiteral(" - поиск, найдено: ") + QString::number(found);
}

void PaintSearchProgress()
{
    QWidget* window = WindowByNumber(WinSensorsNo);
    if (!window) return;
    const QString title = SearchTitle(SearchFound);
    if (window->windowTitle() != title) window->setWindowTitle(title);
    window->repaint();
}

void NoteSearchFound(int found)
{
    SearchFound = found;
    PaintSearchProgress();
}

// For the length of one ScanBus: cursor, progress hook, title put back.
class SearchProgressScope {
public:
    SearchProgressScope()
    {
        SearchFound = 0;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        OW_SetSearchProgress(PaintSearchProgress);
    }
    ~SearchProgressScope()
    {
        OW_SetSearchProgress(nullptr);
        if (QWidget* window = WindowByNumber(WinSensorsNo)) window->setWindowTitle(SensorsTitle);
        QApplication::restoreOverrideCursor();
    }
    SearchProgressScope(const SearchProgressScope&) = delete;
    SearchProgressScope& operator=(const SearchProgressScope&) = delete;
};

}  // namespace

void SearchSensors()
{
    if (!BusPortOpen()) {
        SensorsNotice(QStringLiteral("Нет открытого COM порта"));
        return;
    }
    std::vector<OW_SN> found;
    {
        SearchProgressScope progress;
        ScanBus(found, NoteSearchFound);
    }
    const int n = static_cast<int>(found.size());
    AddMessage(FoundDevicesText(n), MsgInfo);
    if (n == 0)
        SensorsNotice(QStringLiteral("Датчики не найдены"));
    else
        ProgVar.Sensors.Flags |= RestartCycle;

    // The message box above runs the event loop, so a tick may have polled
    // meanwhile; the merge takes the live set as it is now.
    // The supply of a sensor found anew is asked by the next ticks, once it
    // has read: asked here, 20 sensors on a slow adapter would hold the
    // window for a second past the search's end.
    MergeFoundSensors(ProgVar.Sensors.Sensor, std::move(found));
}
