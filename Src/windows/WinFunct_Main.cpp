// Main window: building, its handler, thresholds and temperatures.
#include "windows/WinFunct_Main.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QSpinBox>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "DegreeText.h"
#include "ProgramContext.h"
#include "SensorRoles.h"
#include "bus/Sensor.h"
#include "platform/Controls.h"
#include "platform/Resources.h"
#include "platform/VectorPath.h"
#include "watch/Alarm.h"
#include "windows/GraphPlot.h"
#include "windows/MainForm.h"
#include "windows/RunDisplay.h"
#include "windows/WinFunct_Lpt.h"
#include "windows/WinFunct_Sensors.h"
#include "windows/WinFunct_Settings.h"
#include "windows/WinNumbers.h"

namespace {

// Arrow on a threshold spin: the position is the new value; it is stored at
// once and saved by AutoSaveTick ten seconds after the last change.
void thresholdStepped(int spin)
{
    const ThresholdDef* t = ThresholdDefOfSpin(spin);
    auto* box = Control<LimitSpinBox>(WinMainNo, spin);
    if (!t || !box) return;
    const auto value = static_cast<int16_t>(box->position());
    SetLimitText(WinMainNo, spin, value, false);
    ProgSetting.WinMain.*(t->value) = value;
    ProgSetting.SaveCounter = SaveCountStart;
    GraphThresholdsChanged();
}

void setFieldText(int field, const QString& text)
{
    auto* edit = Control<QLineEdit>(WinMainNo, field);
    if (!edit || edit->text() == text) return;
    SetFittedText(edit, text, Font0());
    // A text longer than the field shows its beginning, not its end.
    edit->setCursorPosition(0);
}

QMenu* makeMenu(QMenu* menu, const MenuDef& def, bool popup)
{
    for (const MenuItemDef& item : def.items) {
        if (item.command < 0) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(QString::fromUtf8(item.text));
        a->setData(item.command);
        // Popups are run by ShowPopupMenu, which posts the chosen command.
        if (!popup)
            QObject::connect(a, &QAction::triggered, a, [cmd = item.command] {
                PostEvent(WinEvent{EventKind::Menu, WinMainNo, cmd});
            });
    }
    return menu;
}

// Tooltips with the full text of a message row that the column cuts off.
class CutTextTips : public QObject {
public:
    explicit CutTextTips(QTreeWidget* list) : QObject(list), list_(list) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() != QEvent::ToolTip || watched != list_->viewport()) return false;
        auto* help = static_cast<QHelpEvent*>(e);
        QTreeWidgetItem* item = list_->itemAt(help->pos());
        if (item) {
            const QModelIndex index = list_->indexFromItem(item, 0);
            const int visibleRight = std::min(list_->visualRect(index).right(), list_->viewport()->width() - 1);
            const int visible = visibleRight - list_->visualRect(index).left() + 1;
            if (list_->sizeHintForIndex(index).width() > visible) {
                QToolTip::showText(help->globalPos(), item->text(0), list_->viewport(),
                                   list_->visualRect(index));
                return true;
            }
        }
        QToolTip::hideText();
        e->ignore();
        return true;
    }

private:
    QTreeWidget* list_;
};

// Lamp 10 is an image: a click on it, or Esc anywhere in the main window,
// silences the emergency sound. Both go to the window's handler.
class LampClicks : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
            PostEvent(WinEvent{EventKind::LeftClick, WinMainNo, LampEmergency});
        return false;
    }
};

void watchSilenceInputs(QWidget* win)
{
    if (QWidget* lamp = ControlByNumber(WinMainNo, LampEmergency)) lamp->installEventFilter(new LampClicks(lamp));
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), win);
    esc->setContext(Qt::WindowShortcut);
    QObject::connect(esc, &QShortcut::activated, win,
                     [] { PostEvent(WinEvent{EventKind::KeyRelease, WinMainNo, -1, Qt::Key_Escape}); });
}

}  // namespace

void BuildMainWindow()
{
    auto* win = new FormWindow(WinMainNo, nullptr);
    win->setWindowTitle(MainTitle);
    // Caption with system menu, minimise and close box; no maximise box.
    win->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                        Qt::WindowCloseButtonHint);
    win->setAttribute(Qt::WA_DeleteOnClose, false);

    auto* layout = new QVBoxLayout(win);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The menu bar sits above the client area, as on Windows; a fixed-size
    // layout makes the window exactly menu bar + 1004 x 682, not resizable.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* menuBar = new QMenuBar(win);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    layout->setMenuBar(menuBar);
    auto* client = new QWidget(win);
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(MainClientWidth, MainClientHeight);
    layout->addWidget(client);

    const MenuDef& bar = MainMenuBar();
    makeMenu(menuBar->addMenu(QString::fromUtf8(bar.title)), bar, false);

    RegisterWindow(WinMainNo, win, MainWindowHandler);
    ResetShownRoles();  // the fields start empty
    const auto table = MainFormControls();
    BuildControls(WinMainNo, client, table.data(), table.size());
    for (const AccessibleNameDef& n : MainAccessibleNames())
        if (QWidget* w = ControlByNumber(WinMainNo, n.control)) w->setAccessibleName(QString::fromUtf8(n.name));

    for (const auto& t : ThresholdDefs)
        if (auto* spin = Control<LimitSpinBox>(WinMainNo, t.spin)) spin->setRange(ThresholdMin, ThresholdMax);
    if (auto* pwm = Control<QSpinBox>(WinMainNo, MainHeadsPwm)) pwm->setRange(0, 100);

    if (auto* list = Control<QTreeWidget>(WinMainNo, MainMessageList)) {
        list->setColumnCount(1);
        list->setHeaderLabels({QString()});
        list->header()->setStretchLastSection(false);
        list->setColumnWidth(0, MessageColumnWidth);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setAllColumnsShowFocus(true);
        list->setIconSize(QSize(16, 16));
        // The list only grows during a run; equal rows keep it cheap.
        list->setUniformRowHeights(true);
        // Keep the selection as visible without focus as with it.
        QPalette pal = list->palette();
        pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
        pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     pal.color(QPalette::Active, QPalette::HighlightedText));
        list->setPalette(pal);
    }

    watchSilenceInputs(win);
    win->move(0, 0);
}

void PrepareMessageList()
{
    auto* list = Control<QTreeWidget>(WinMainNo, MainMessageList);
    if (!list) return;
    list->header()->hide();
    list->viewport()->installEventFilter(new CutTextTips(list));
}

void CreatePopupMenus()
{
    QWidget* owner = WindowByNumber(WinMainNo);
    for (const MenuDef& def : MainPopupMenus()) {
        auto* menu = new QMenu(owner);
        SetPopupMenu(def.number, makeMenu(menu, def, true));
    }
}

void MainWindowHandler(const WinEvent& e)
{
    switch (e.kind) {
    case EventKind::Close:
        LeaveEventLoop();
        break;
    case EventKind::SpinUp:
    case EventKind::SpinDown:
        thresholdStepped(e.control);
        break;
    case EventKind::RightClick:
        if (e.control == MainGraph)
            ShowPopupMenu(PopupGraph, WinMainNo);
        else if (e.control == MainMessageList)
            ShowPopupMenu(PopupLog, WinMainNo);
        break;
    case EventKind::LeftClick:
        if (e.control == LampEmergency) SilenceAlarmSound();
        break;
    case EventKind::KeyRelease:
        if (e.value == Qt::Key_Escape) SilenceAlarmSound();
        break;
    case EventKind::Menu:
        switch (e.control) {
        case CmdSettings: OpenSettingsWindow(-1); break;
        case CmdLogSettings: OpenSettingsWindow(1); break;    // tab "Лог"
        case CmdGraphSettings: OpenSettingsWindow(2); break;  // tab "График"
        case CmdLpt: OpenLptWindow(); break;
        case CmdSensors: OpenSensorsWindow(); break;
        default: break;
        }
        break;
    case EventKind::Clicked:
    case EventKind::Changed:
        RunControlEvent(e.control);
        break;
    default:
        break;
    }
}

void FillLimits()
{
    for (const auto& t : ThresholdDefs) SetLimitText(WinMainNo, t.spin, ProgSetting.WinMain.*(t.value), true);
}

void ShowTemperatures()
{
    for (const auto& rf : RoleDefs) {
        QString text;
        RoleShown shown;
        if (!BusPortOpen()) {
            text = QStringLiteral("Нет данных");
            shown.shows = FieldShows::NoData;
        } else {
            SensorParam* s = FindSensorByRole(rf.role);
            if (!s) {
                text = QStringLiteral("Не выбран");
                shown.shows = FieldShows::NotChosen;
            } else if ((s->Flag & FlagError) || s->CountErr >= MaxCountErr) {
                // A restart clears FlagError within the same step, so a sensor
                // whose reads keep failing would go on showing its last good
                // value as current; after MaxCountErr failed steps it is an error.
                text = QStringLiteral("Ошибка");
                shown.shows = FieldShows::Error;
            } else if (s->Flag & FlagNewTermo) {
                text = QString::fromStdString(TemperatureText(s->Termo));
                s->Flag &= ~FlagNewTermo;
                shown = RoleShown{FieldShows::Value, s->Termo, s->ReadCount, s->LastGoodMs};
            } else {
                continue;  // no new reading: the field keeps its text
            }
        }
        setFieldText(rf.field, text);
        SetShownOfRole(rf.role, shown);
    }
}

QPainterPath PlaceholderPath()
{
    constexpr qreal Radius = 20;
    QPainterPath path(QPointF(40, 60));
    TangentArcTo(path, {100, 140}, {160, 20}, Radius);
    TangentArcTo(path, {160, 20}, {220, 180}, Radius);
    TangentArcTo(path, {220, 180}, {280, 80}, Radius);
    TangentArcTo(path, {280, 80}, {340, 120}, Radius);
    path.lineTo(340, 120);
    return path;
}

void DrawPlaceholder()
{
    auto* canvas = Control<CanvasWidget>(WinMainNo, MainGraph);
    if (!canvas) return;
    QPixmap& surface = canvas->surface();
    if (surface.isNull()) return;
    QPainter p(&surface);
    if (!p.isActive()) return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 0, 0, 255), 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(PlaceholderPath());

    QFont font = Font0();
    font.setPixelSize(30);  // canvas units are pixels
    p.setFont(font);
    p.setPen(QColor(0, 0, 0, 100));
    const QString text = QStringLiteral("Тут будет график");
    // Top-left corner of the text at (150, 130).
    p.drawText(QRectF(150, 130, surface.width(), surface.height()),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    p.end();
    canvas->update();
}
