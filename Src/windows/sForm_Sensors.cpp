#include "windows/sForm_Sensors.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "DegreeText.h"
#include "control/ControlSettings.h"
#include "windows/WinNumbers.h"

namespace {
using K = ControlKind;

// Report view with grid lines: each cell draws its right and bottom edge.
class GridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(p, option, index);
        p->save();
        p->setPen(QColor(224, 224, 224));  // light grey, as a list view grid
        const QRect r = option.rect;
        p->drawLine(r.bottomLeft(), r.bottomRight());
        p->drawLine(r.topRight(), r.bottomRight());
        p->restore();
    }

    // Only the correction is edited in place: a spin box of tenths, whose
    // value goes with the row until the window applies it.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        if (index.column() != SensColumnCorrection) return nullptr;
        auto* box = new QDoubleSpinBox(parent);
        box->setRange(MinCorrection / 10.0, MaxCorrection / 10.0);
        box->setDecimals(1);
        box->setSingleStep(0.1);
        box->setSuffix(QStringLiteral(" °C"));
        box->setFrame(false);
        return box;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        if (auto* box = qobject_cast<QDoubleSpinBox*>(editor)) box->setValue(index.data(Qt::UserRole).toInt() / 10.0);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        auto* box = qobject_cast<QDoubleSpinBox*>(editor);
        if (!box) return;
        box->interpretText();  // Return commits before the box has taken its text
        const int tenths = static_cast<int>(std::lround(box->value() * 10.0));
        model->setData(index, std::clamp(tenths, int{MinCorrection}, int{MaxCorrection}), Qt::UserRole);
        model->setData(index, CorrectionText(tenths), Qt::DisplayRole);
    }
};

// A right press selects the row under the pointer, and clears the selection
// over empty space, so the role menu belongs to the row it was opened on.
class RightPressSelects : public QObject {
public:
    explicit RightPressSelects(QTreeWidget* table) : QObject(table), table_(table) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // Type first: the viewport gets events while the table is torn down.
        if (e->type() != QEvent::MouseButtonPress || watched != table_->viewport()) return false;
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() != Qt::RightButton) return false;
        if (QTreeWidgetItem* item = table_->itemAt(m->position().toPoint())) {
            table_->setCurrentItem(item);
        } else {
            table_->clearSelection();
            table_->setCurrentItem(nullptr);
        }
        return false;  // the view goes on to its context menu
    }

private:
    QTreeWidget* table_;
};

// A cell whose text the column cuts off shows the whole text as its tooltip.
class CellTips : public QObject {
public:
    explicit CellTips(QTreeWidget* table) : QObject(table), table_(table) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() != QEvent::ToolTip || watched != table_->viewport()) return false;
        auto* help = static_cast<QHelpEvent*>(e);
        const QModelIndex index = table_->indexAt(help->pos());
        if (index.isValid()) {
            const QRect cell = table_->visualRect(index);
            const int visible = std::min(cell.right(), table_->viewport()->width() - 1) - cell.left() + 1;
            const QString hint = index.data(Qt::ToolTipRole).toString();
            QString text;
            if (table_->sizeHintForIndex(index).width() > visible) text = index.data(Qt::DisplayRole).toString();
            if (!hint.isEmpty()) text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + hint;
            if (!text.isEmpty()) {
                QToolTip::showText(help->globalPos(), text, table_->viewport(), cell);
                return true;
            }
        }
        QToolTip::hideText();
        e->ignore();
        return true;
    }

private:
    QTreeWidget* table_;
};

const char* const RoleLabels[] = {
    "Не используется",        "Датчик 1 (ав. ТСА)", "Датчик 2 (ав. Конденсатор)", "Датчик 3 (д. Колонна)",
    "Датчик 4 (д. Куб)", "Датчик 5 (д. браги)",
};

}  // namespace

const ControlDef SensorsControls[] = {
    // number, kind, text, x, y, w, h, parent, page, tooltip
    {126, K::Text, "Порт:", 8, 16, 40, 16},
    // One stray wheel notch would switch the bus port and reopen it.
    {127, K::Combo, "", 52, 12, 88, 20, -1, 0, "", CtlNoWheel},
    {128, K::Button, "Поиск датчиков", 208, 8, 108, 24, -1, 0,
     "Поиск датчиков температуры на выбранном COM порте"},
    {129, K::Button, "Удалить не найденные", 408, 8, 140, 24, -1, 0,
     "Удалить все не найденные датчики из таблицы"},
    {130, K::ListView, "", 4, 40, 544, 200},
    {131, K::CheckBox, "Последовательный опрос датчиков", 4, 332, 220, 16, -1, 0,
     "Последовательный опрос позволяет снизить энергопотребление датчиков, но время опроса увеличится"},
    {132, K::Button, "ОК", 316, 328, 72, 24},
    {133, K::Button, "Отмена", 396, 328, 72, 24},
    {134, K::Button, "Применить", 476, 328, 72, 24},
    {135, K::Group, "Выбранный датчик", 4, 244, 544, 80},
    {136, K::Text, "Чтений:", 8, 20, 92, 16, 135},
    {137, K::Text, "-", 104, 20, 64, 16, 135},
    {138, K::Text, "Ошибок CRC:", 8, 38, 92, 16, 135},
    {139, K::Text, "-", 104, 38, 64, 16, 135},
    {140, K::Text, "Нет ответа:", 8, 56, 92, 16, 135},
    {141, K::Text, "-", 104, 56, 64, 16, 135},
    {142, K::Text, "Отказов 85 °C:", 176, 20, 112, 16, 135},
    {143, K::Text, "-", 292, 20, 80, 16, 135},
    {144, K::Text, "Последнее чтение:", 176, 38, 112, 16, 135},
    {145, K::Text, "-", 292, 38, 80, 16, 135},
    {146, K::Text, "Разрешение:", 176, 56, 112, 16, 135},
    {147, K::Text, "-", 292, 56, 80, 16, 135},
    {148, K::Text, "Питание:", 380, 20, 56, 16, 135},
    {149, K::Text, "-", 440, 20, 96, 16, 135},
    // Written to the sensor at once, like a search: a sensor's EEPROM is no
    // setting that "Отмена" could take back.
    {150, K::Button, "Установить 12 бит", 380, 46, 156, 24, 135, 0,
     "Записать в датчик разрешение 12 бит (в его EEPROM, один раз)"},
};
const size_t SensorsControlCount = std::size(SensorsControls);

const char* const SensColumnHeaders[SensColumnCount] = {"Идентификатор", "Назначение", "Текущая температура",
                                                       "Поправка"};
const int SensColumnWidths[SensColumnCount] = {130, 150, 150, 72};

QString ResolutionText(int bits)
{
    return bits >= 9 && bits <= 12 ? QStringLiteral("%1 бит").arg(bits) : NoFactText;
}

QString CorrectionText(int tenths)
{
    const QString text = QString::fromStdString(TemperatureText(static_cast<int16_t>(tenths)));
    return tenths > 0 ? QStringLiteral("+") + text : text;
}

QString RawReadingHint(int16_t rawTenths)
{
    return QStringLiteral("Без поправки: ") + QString::fromStdString(TemperatureText(rawTenths));
}

QString RoleLabel(int role)
{
    if (role < RoleNone || role > RoleWash) role = RoleNone;
    return QString::fromUtf8(RoleLabels[role]);
}

FormWindow* CreateSensorsForm(QWidget* owner)
{
    auto* w = new FormWindow(WinSensorsNo, owner);
    // Close box only: no minimise or maximise box, fixed size.
    w->setWindowFlags((owner ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                      Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    w->setWindowTitle(SensorsTitle);
    w->setFixedSize(SensorsWidth, SensorsHeight);
    BuildControls(WinSensorsNo, w, SensorsControls, SensorsControlCount);

    if (auto* port = Control<QComboBox>(WinSensorsNo, SensPort)) {
        port->addItem(QStringLiteral("Не выбран"));
        for (int n = 1; n < SensPortItemCount; ++n) port->addItem(QStringLiteral("COM%1").arg(n));
        // A long list would need scrolling for its last item.
        port->setMaxVisibleItems(SensPortItemCount);
    }

    if (auto* table = Control<QTreeWidget>(WinSensorsNo, SensTable)) {
        table->setColumnCount(SensColumnCount);
        QStringList headers;
        for (const char* h : SensColumnHeaders) headers << QString::fromUtf8(h);
        table->setHeaderLabels(headers);
        table->header()->setStretchLastSection(false);
        table->header()->setSectionsMovable(false);
        for (int c = 0; c < SensColumnCount; ++c) table->setColumnWidth(c, SensColumnWidths[c]);
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setAllColumnsShowFocus(true);
        table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::SelectedClicked);
        table->setUniformRowHeights(true);
        table->setItemDelegate(new GridDelegate(table));
        // Keep the selection as visible without focus as with it.
        QPalette pal = table->palette();
        pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
        pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     pal.color(QPalette::Active, QPalette::HighlightedText));
        table->setPalette(pal);
        table->viewport()->installEventFilter(new RightPressSelects(table));
    }

    if (owner) {
        // Client area on client area: setGeometry, unlike move, leaves the frame out.
        const QRect o = owner->geometry();
        w->setGeometry(o.x() + (o.width() - w->width()) / 2, o.y() + (o.height() - w->height()) / 2,
                       w->width(), w->height());
    }
    return w;
}

void SwitchOnCellTooltips()
{
    auto* table = Control<QTreeWidget>(WinSensorsNo, SensTable);
    if (table) table->viewport()->installEventFilter(new CellTips(table));
}
