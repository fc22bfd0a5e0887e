// Window 2: opening, filling, reading back and the handler.
#include "windows/WinFunct_Lpt.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include "control/ControlSettings.h"
#include "control/Outputs.h"
#include "records/Settings.h"
#include "windows/sForm_LPT.h"
#include "windows/WinNumbers.h"

namespace {


int DigitValue(char c, int base)
{
    int d = -1;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    return d >= 0 && d < base ? d : -1;
}

// The list's item of a choice; a relay port the list does not offer gets
// an item of its own, so that "ОК" keeps it.
int DeviceItem(QComboBox& list, const OutputSettings& o)
{
    switch (o.Device) {
    case OutputKind::None:
        return LptDeviceNone;
    case OutputKind::Parallel:
        return LptDeviceParallel;
    case OutputKind::UsbRelay:
        break;
    }
    const int index = list.findText(LptRelayItemText(o.Port));
    if (index >= 0) return index;
    list.addItem(LptRelayItemText(o.Port));
    return list.count() - 1;
}

// The choice of the list's item; the board's relay count stays as set.
OutputSettings DeviceChoice(const QComboBox& list, OutputSettings o)
{
    const int index = list.currentIndex();
    if (index == LptDeviceNone) {
        o.Device = OutputKind::None;
    } else if (index == LptDeviceParallel) {
        o.Device = OutputKind::Parallel;
    } else if (index >= LptDeviceFirstRelay) {
        // "Реле USB (COMn)": the number is the item's own.
        const QString text = list.itemText(index);
        const int open = static_cast<int>(text.lastIndexOf(QStringLiteral("COM")));
        const int port = open < 0 ? 0 : text.mid(open + 3).chopped(1).toInt();
        if (port >= 1 && port <= 255) {
            o.Device = OutputKind::UsbRelay;
            o.Port = static_cast<uint8_t>(port);
        }
    }
    return o;
}

void ConfirmLptWindow()
{
    if (ReadLptWindow()) {
        SaveSettings();
        SaveControlSettings();
        // A new device, address or pin table: every output off first.
        ApplyOutputChoice();
        CloseFormWindow(WinLptNo);
        return;
    }
    AskModal(WinLptNo, LptTitle, LptDuplicateText, QMessageBox::Ok);
}

}  // namespace

uint16_t ReadLptAddress(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i < text.size() && text[i] == '%') {
        base = 2;
        ++i;
    }
    // 16-bit unsigned arithmetic wraps: only the low 16 bits are kept anyway.
    uint16_t v = 0;
    for (int d; i < text.size() && (d = DigitValue(text[i], base)) >= 0; ++i)
        v = static_cast<uint16_t>(v * base + d);
    if (negative) v = static_cast<uint16_t>(0u - v);
    return v;
}

void FillLptWindow()
{
    if (auto* e = Control<QLineEdit>(WinLptNo, LptAddress)) e->setText(QString::number(ProgSetting.LPT.Adr));
    for (int f = 0; f < LptFunctionCount; ++f)
        if (auto* s = Control<QSpinBox>(WinLptNo, LptPinSpin(f)))
            // The spin's range shows an out-of-range value at its nearest end.
            s->setValue(ProgSetting.LPT.Pin[f]);
    if (auto* d = Control<QComboBox>(WinLptNo, LptDevice)) d->setCurrentIndex(DeviceItem(*d, ControlSettings.Output));
}

bool ReadLptWindow()
{
    auto* e = Control<QLineEdit>(WinLptNo, LptAddress);
    const uint16_t adr = e ? ReadLptAddress(e->text().toStdString()) : ProgSetting.LPT.Adr;
    uint8_t pin[LptFunctionCount];
    for (int f = 0; f < LptFunctionCount; ++f) {
        auto* s = Control<QSpinBox>(WinLptNo, LptPinSpin(f));
        pin[f] = static_cast<uint8_t>(s ? s->value() : ProgSetting.LPT.Pin[f]);
    }
    auto* d = Control<QComboBox>(WinLptNo, LptDevice);
    const OutputSettings device = d ? DeviceChoice(*d, ControlSettings.Output) : ControlSettings.Output;
    if (!CheckPinsUnique(pin)) return false;
    ProgSetting.LPT.Adr = adr;
    for (int f = 0; f < LptFunctionCount; ++f) ProgSetting.LPT.Pin[f] = pin[f];
    ControlSettings.Output = device;
    return true;
}

void OpenLptWindow()
{
    if (QWidget* w = WindowByNumber(WinLptNo)) {
        // Already open: keep the edits, only bring it to the front.
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        w->show();
        w->raise();
        w->activateWindow();
        return;
    }
    FormWindow* form = CreateLptForm(WindowByNumber(WinMainNo));
    RegisterWindow(WinLptNo, form, LptWindowHandler);
    FillLptWindow();
    form->show();
    form->raise();
    form->activateWindow();
}

void LptWindowHandler(const WinEvent& e)
{
    switch (e.kind) {
    case EventKind::Close:
        CloseFormWindow(WinLptNo);
        break;
    case EventKind::Clicked:
        switch (e.control) {
        case LptOk:
            ConfirmLptWindow();
            break;
        case LptCancel:
            CloseFormWindow(WinLptNo);
            break;
        // NOLINTNEXTLINE(bugprone-branch-clone): named for the reader, they do what the default does
        case LptInstallDriver:
        case LptRemoveDriver:
            // Shown and enabled: ppdev needs no driver of the program's own.
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
}
