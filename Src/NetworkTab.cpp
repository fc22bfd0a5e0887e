// The settings window's tab "Сеть": the web panel's switch, who may open it,
// its port, its address with the key (as text and as a QR code), a new key.
#include <qrencode.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <memory>

#include "Log.h"
#include "RemoteSettings.h"
#include "Setting_Form.h"
#include "WebPanel.h"
#include "WinFunct.h"

namespace {

// Null when there is no such control; each caller tests for that.
template <class T> T* Ctl(int control) { return Control<T>(WinSettingsNo, control); }

constexpr const char* ThisPcOnly = "127.0.0.1";
constexpr const char* EveryNetwork = "0.0.0.0";

// The key the tab will apply: "Новый ключ" changes it before "Применить".
std::string pendingKey;

// The surface is whitened first, so empty text or a failed encoding leaves a blank field and not
// the previous code.
void DrawQr(const std::string& text)
{
    auto* canvas = Ctl<CanvasWidget>(SetWebQr);
    if (!canvas) return;
    QPixmap& surface = canvas->surface();
    if (surface.isNull()) return;
    surface.fill(Qt::white);
    // Version 0 lets the library pick the symbol size; the last argument 1 keeps upper and lower
    // case apart.
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        text.empty() ? nullptr : QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
    if (code) {
        // Whole pixels per module, and the quiet zone of four modules that
        // readers need around the code.
        const int modules = code->width + 8;
        // For 33 modules on 200 pixels: 200 / 41 gives 4 pixels a module, and the 132-pixel code
        // starts at 34. A surface too small for one pixel per module still gets scale 1, and the
        // edges are cut off.
        const int scale = std::max(1, std::min(surface.width(), surface.height()) / modules);
        const int left = (surface.width() - code->width * scale) / 2;
        const int top = (surface.height() - code->width * scale) / 2;
        QPainter p(&surface);
        // Only the lowest bit of each module byte tells black from white.
        for (int y = 0; y < code->width; ++y)
            for (int x = 0; x < code->width; ++x)
                if (code->data[y * code->width + x] & 1)
                    p.fillRect(left + x * scale, top + y * scale, scale, scale, Qt::black);
    }
    canvas->update();
}

// The settings the tab shows now, as they would be applied.
WebSettings TabSettings()
{
    // Starts from the applied settings, so a missing control or an unusable port leaves the value
    // in force.
    WebSettings w = RemoteSettings.Web;
    if (auto* c = Ctl<QCheckBox>(SetWebEnabled)) w.Enabled = c->isChecked();
    if (auto* a = Ctl<QComboBox>(SetWebAccess)) {
        if (a->currentIndex() == 0) w.Address = ThisPcOnly;
        if (a->currentIndex() == 1) w.Address = EveryNetwork;
        // An address of its own (set in Remote.ini) is a third item.
        if (a->currentIndex() == 2) w.Address = a->currentText().toStdString();
    }
    if (auto* e = Ctl<QLineEdit>(SetWebPort)) {
        const std::string text = e->text().toStdString();
        // Text over five characters counts as 0 and is refused by the range test, as "70000" is by
        // its value.
        const int32_t port = text.size() <= 5 ? DecimalFieldValue(text) : 0;
        if (port >= 1 && port <= 65535) w.Port = static_cast<uint16_t>(port);
    }
    w.Key = pendingKey;
    return w;
}

// Previews the tab's present state, applied or not; with the panel off or no key, the address, the
// copy button and the code are all cleared.
void ShowAddress()
{
    const WebSettings w = TabSettings();
    const std::string address = w.Enabled && !w.Key.empty() ? WebPanelAddressFor(w) : std::string();
    if (auto* e = Ctl<QLineEdit>(SetWebAddress)) {
        e->setText(QString::fromStdString(address));
        // Shows a long address from its beginning.
        e->setCursorPosition(0);
    }
    if (auto* b = Ctl<QWidget>(SetWebCopy)) b->setEnabled(!address.empty());
    DrawQr(address);
}

}  // namespace

void FillNetworkTab()
{
    const WebSettings& w = RemoteSettings.Web;
    // Filling the tab again drops a new key that was never applied.
    pendingKey = w.Key;
    if (auto* c = Ctl<QCheckBox>(SetWebEnabled)) c->setChecked(w.Enabled);
    if (auto* a = Ctl<QComboBox>(SetWebAccess)) {
        while (a->count() > 2) a->removeItem(2);
        if (w.Address == ThisPcOnly) {
            a->setCurrentIndex(0);
        } else if (w.Address == EveryNetwork) {
            a->setCurrentIndex(1);
        } else {
            // Items past the two fixed ones were removed above, so this one lands at index 2,
            // where TabSettings reads it back.
            a->addItem(QString::fromStdString(w.Address));
            a->setCurrentIndex(2);
        }
    }
    if (auto* e = Ctl<QLineEdit>(SetWebPort)) e->setText(QString::number(w.Port));
    ShowAddress();
}

void ApplyNetworkTab()
{
    const WebSettings before = RemoteSettings.Web;
    WebSettings w = TabSettings();
    // TabSettings keeps the old port for a bad entry, so an unchanged port under different text
    // reveals the refusal.
    if (auto* e = Ctl<QLineEdit>(SetWebPort); e && w.Port == before.Port &&
                                               e->text() != QString::number(before.Port))
        AddMessage("Порт веб-панели: число от 1 до 65535; оставлен " + std::to_string(before.Port), MsgWarning);
    // The first switch-on makes the key, so the page's address is whole.
    if (w.Enabled && w.Key.empty()) w.Key = NewRemoteKey();
    // ShowAddress below takes the key from here, so one just made must be stored first.
    pendingKey = w.Key;
    // Applying without a change neither writes the settings nor touches the panel.
    const bool changed = w.Enabled != before.Enabled || w.Address != before.Address || w.Port != before.Port ||
                         w.Key != before.Key;
    RemoteSettings.Web = w;
    if (changed) {
        SaveRemoteSettings();
        ApplyWebPanel();
    }
    // Replaces a refused entry with the port in force.
    if (auto* e = Ctl<QLineEdit>(SetWebPort)) e->setText(QString::number(w.Port));
    ShowAddress();
}

// True means the control belongs to this tab, even when the event kind leads to no action.
bool NetworkTabEvent(const WinEvent& e)
{
    switch (e.control) {
    case SetWebEnabled:
    case SetWebAccess:
    case SetWebPort:
        if (e.kind == EventKind::Clicked || e.kind == EventKind::Changed) ShowAddress();
        return true;
    case SetWebCopy:
        if (e.kind == EventKind::Clicked)
            if (auto* f = Ctl<QLineEdit>(SetWebAddress); f && !f->text().isEmpty())
                QGuiApplication::clipboard()->setText(f->text());
        return true;
    case SetWebNewKey:
        if (e.kind == EventKind::Clicked) {
            const std::string key = NewRemoteKey();
            // An empty result keeps the previous key. The new one stays pending, shown in the
            // address, until ApplyNetworkTab stores it.
            if (!key.empty()) pendingKey = key;
            ShowAddress();
        }
        return true;
    default:
        return false;
    }
}
