#include "windows/sForm_LPT.h"

#include <QComboBox>
#include <QSpinBox>
#include <iterator>

#include "windows/WinNumbers.h"

namespace {
using K = ControlKind;
}

// Coordinates are in the client area; the function rows lie over frame 107
// but belong to the window itself.
const ControlDef LptControls[] = {
    // number, kind, text, x, y, w, h, parent, page, tooltip
    {103, K::Text, "Адрес порта:", 8, 16, 76, 16},
    {104, K::Edit, "888", 88, 12, 68, 20, -1, 0,
     "Адрес регистра данных LPT порта. У LPT1 адрес 888, а у LPT2 адрес 632"},
    {105, K::Button, "Установить драйвер", 8, 44, 120, 28},
    {106, K::Button, "Удалить драйвер", 148, 44, 120, 28},
    {107, K::Group, "Назначение выводов", 4, 76, 264, 216},
    {108, K::Text, "Пульсирующий сигнал:", 12, 100, 192, 16},
    {109, K::ArrowSpin, "", 208, 96, 52, 20},
    {110, K::Text, "Ректификация:", 12, 124, 192, 16},
    {111, K::ArrowSpin, "", 208, 120, 52, 20},
    {112, K::Text, "Клапан 'Г. фракция':", 12, 148, 192, 16},
    {113, K::ArrowSpin, "", 208, 144, 52, 20},
    {114, K::Text, "Клапан 'Спирт':", 12, 172, 192, 16},
    {115, K::ArrowSpin, "", 208, 168, 52, 20},
    {116, K::Text, "Клапан 'Т. фракция':", 12, 196, 192, 16},
    {117, K::ArrowSpin, "", 208, 192, 52, 20},
    {118, K::Text, "Дистиляция:", 12, 220, 192, 16},
    {119, K::ArrowSpin, "", 208, 216, 52, 20},
    {120, K::Text, "Брага, верхний порог:", 12, 244, 192, 16},
    {121, K::ArrowSpin, "", 208, 240, 52, 20},
    {122, K::Text, "Брага, нижний порог:", 12, 268, 192, 16},
    {123, K::ArrowSpin, "", 208, 264, 52, 20},
    {124, K::Button, "ОК", 24, 328, 80, 28},
    {125, K::Button, "Отмена", 164, 328, 80, 28},
    // Below the frame, so that every row of the pin table stays where it was.
    {126, K::Text, "Устройство вывода:", 8, 304, 104, 16},
    {127, K::Combo, "", 116, 300, 152, 22, -1, 0, "Куда выводятся функции: параллельный порт или плата реле USB",
     CtlNoWheel},
};
const size_t LptControlCount = std::size(LptControls);

QString LptRelayItemText(int port) { return QStringLiteral("Реле USB (COM%1)").arg(port); }

FormWindow* CreateLptForm(QWidget* owner)
{
    auto* w = new FormWindow(WinLptNo, owner);
    // Close box only: no minimise or maximise box, fixed size.
    w->setWindowFlags((owner ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                      Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    w->setWindowTitle(LptTitle);
    w->setFixedSize(LptWidth, LptHeight);
    BuildControls(WinLptNo, w, LptControls, LptControlCount);

    for (int f = 0; f < LptFunctionCount; ++f) {
        auto* s = Control<QSpinBox>(WinLptNo, LptPinSpin(f));
        if (!s) continue;
        s->setRange(LptPinMin, LptPinMax);
        s->setWrapping(false);  // stops at either end
    }

    if (auto* device = Control<QComboBox>(WinLptNo, LptDevice)) {
        device->addItem(QStringLiteral("Нет"));
        device->addItem(QStringLiteral("LPT порт"));
        for (int n = 1; n <= LptRelayPortsListed; ++n) device->addItem(LptRelayItemText(n));
        device->setMaxVisibleItems(device->count());
    }

    if (owner) {
        // Client area on client area: setGeometry, unlike move, leaves the frame out.
        const QRect o = owner->geometry();
        w->setGeometry(o.x() + (o.width() - w->width()) / 2, o.y() + (o.height() - w->height()) / 2,
                       w->width(), w->height());
    }
    return w;
}
