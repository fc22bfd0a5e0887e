// The settings window's tab "Сеть": the web panel's switch, who may open it,
// its port, its address with the key (as text and as a QR code), a new key;
// and the frame "MQTT" of the home-automation hub's broker.
#include "windows/NetworkTab.h"

#include <qrencode.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <memory>
#include <vector>

#include "records/Log.h"
#include "remote/Mqtt.h"
#include "remote/RemoteSettings.h"
#include "remote/WebPanel.h"
#include "windows/Setting_Form.h"
#include "windows/WinNumbers.h"

namespace {

// Shorthand for the controls of the settings window. The callers here test the result for null
// before they use it.
template <class T> T* Ctl(int control) { return Control<T>(WinSettingsNo, control); }

// Address for combo item 0: the loopback address, which only programs on this computer can reach.
constexpr const char* ThisPcOnly = "127.0.0.1";
// Address for combo item 1: the server listens on all IPv4 interfaces of the computer.
constexpr const char* EveryNetwork = "0.0.0.0";

// The key the tab will apply: "Новый ключ" changes it before "Применить".
std::string pendingKey;

// Paints text as a QR code on the canvas. The surface is filled with white first, so an empty text
// also wipes the code shown before.
void DrawQr(const std::string& text)
{
    auto* canvas = Ctl<CanvasWidget>(SetWebQr);
    if (!canvas) return;
    QPixmap& surface = canvas->surface();
    if (surface.isNull()) return;
    surface.fill(Qt::white);
    // The pointer is null for an empty text or when encoding fails, and the canvas then stays
    // white. Version 0 lets the library pick the smallest code that fits; the last argument keeps
    // upper and lower case apart.
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        text.empty() ? nullptr : QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
    if (code) {
        // Whole pixels per module, and the quiet zone of four modules that
        // readers need around the code.
        const int modules = code->width + 8;
        // On a surface of 76 by 76, a code 29 modules wide counts as 37 with its margin, and 76 /
        // 37 gives 2 pixels per module. The lower bound of 1 keeps a long text from getting a
        // scale of 0.
        const int scale = std::max(1, std::min(surface.width(), surface.height()) / modules);
        // Centres the code without its margin: (76 - 58) / 2 = 9 pixels on the left, which covers
        // the four modules of 2 pixels each.
        const int left = (surface.width() - code->width * scale) / 2;
        const int top = (surface.height() - code->width * scale) / 2;
        QPainter p(&surface);
        // Bit 0 of a module's byte tells black from white; the other bits are masked off. White
        // modules need no drawing on the filled surface.
        for (int y = 0; y < code->width; ++y)
            for (int x = 0; x < code->width; ++x)
                if (code->data[y * code->width + x] & 1)
                    p.fillRect(left + x * scale, top + y * scale, scale, scale, Qt::black);
    }
    // Painting on the pixmap does not redraw the widget by itself.
    canvas->update();
}

// The settings the tab shows now, as they would be applied.
WebSettings TabSettings()
{
    // Starts from the settings in force, so a missing control or a port that cannot be taken
    // leaves the old value.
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
        // The length is checked first because DecimalFieldValue keeps only the low 32 bits:
        // "4294967376" would otherwise read as port 80.
        const int32_t port = text.size() <= 5 ? DecimalFieldValue(text) : 0;
        if (port >= 1 && port <= 65535) w.Port = static_cast<uint16_t>(port);
    }
    // The key comes from pendingKey, so the address and QR code already show a new key that is not
    // yet applied.
    w.Key = pendingKey;
    return w;
}

// Shows the address for the tab's present state, applied or not. With the panel off or no key the
// address is empty, which also disables the copy button and clears the QR code.
void ShowAddress()
{
    const WebSettings w = TabSettings();
    const std::string address = w.Enabled && !w.Key.empty() ? WebPanelAddressFor(w) : std::string();
    if (auto* e = Ctl<QLineEdit>(SetWebAddress)) {
        e->setText(QString::fromStdString(address));
        e->setCursorPosition(0);
    }
    if (auto* b = Ctl<QWidget>(SetWebCopy)) b->setEnabled(!address.empty());
    DrawQr(address);
}

// Reads a field without the blanks around its text; a missing field reads as empty.
std::string EditText(int control)
{
    auto* e = Ctl<QLineEdit>(control);
    return e ? e->text().trimmed().toStdString() : std::string();
}

// The cursor goes to the start so that a text longer than the field shows its beginning.
void SetEditText(int control, const std::string& text)
{
    if (auto* e = Ctl<QLineEdit>(control)) {
        e->setText(QString::fromStdString(text));
        e->setCursorPosition(0);
    }
}

// Called directly by FillMqttFrame and also registered there as the status watcher, so it takes no
// arguments and reads the status itself.
void ShowMqttStatus()
{
    const std::string status = MqttStatus();
    SetEditText(SetMqttStatus, status.empty() ? std::string("Выключено") : status);
}

// The frame's fields as they would be applied; a field that cannot be
// taken keeps the value in force and is named in bad.
MqttSettings MqttTabSettings(std::vector<std::string>* bad)
{
    MqttSettings m = RemoteSettings.Mqtt;
    if (auto* c = Ctl<QCheckBox>(SetMqttEnabled)) m.Enabled = c->isChecked();
    if (auto* c = Ctl<QCheckBox>(SetMqttTls)) m.TLS = c->isChecked();
    const std::string host = EditText(SetMqttHost);
    if (IsBrokerHost(host))
        m.Host = host;
    else if (bad)
        bad->push_back("Брокер MQTT: имя или адрес без пробелов; оставлен " + m.Host);
    const std::string port = EditText(SetMqttPort);
    // Same length check as for the web port; 0 falls outside the range and so counts as refused.
    const int32_t p = port.size() <= 5 ? DecimalFieldValue(port) : 0;
    if (p >= 1 && p <= 65535)
        m.Port = static_cast<uint16_t>(p);
    else if (bad)
        bad->push_back("Порт брокера MQTT: число от 1 до 65535; оставлен " + std::to_string(m.Port));
    const std::string topic = EditText(SetMqttTopic);
    if (IsTopicRoot(topic))
        m.Topic = topic;
    else if (bad)
        bad->push_back("Тема MQTT: без '+', '#' и '/' по краям; оставлена " + m.Topic);
    m.User = EditText(SetMqttUser);
    // The password is taken as typed: blanks may be part of it, and
    // Remote.ini keeps them between quotes.
    if (auto* e = Ctl<QLineEdit>(SetMqttPassword)) {
        // Read directly, since EditText would trim the blanks.
        const std::string password = e->text().toStdString();
        if (IsMqttText(password))
            m.Password = password;
        else if (bad)
            bad->push_back("Пароль MQTT: без управляющих знаков, до 1024 байт; оставлен прежний");
    }
    m.CAFile = EditText(SetMqttCaFile);
    return m;
}

// Decides in ApplyNetworkTab whether the MQTT part is applied again. A field left out here could
// change without ApplyMqtt being called.
bool SameMqtt(const MqttSettings& a, const MqttSettings& b)
{
    return a.Enabled == b.Enabled && a.Host == b.Host && a.Port == b.Port && a.User == b.User &&
           a.Password == b.Password && a.Topic == b.Topic && a.TLS == b.TLS && a.CAFile == b.CAFile;
}

// Runs when the tab is filled and again after applying, so a refused entry is replaced by the
// value in force.
void FillMqttFrame()
{
    const MqttSettings& m = RemoteSettings.Mqtt;
    if (auto* c = Ctl<QCheckBox>(SetMqttEnabled)) c->setChecked(m.Enabled);
    if (auto* c = Ctl<QCheckBox>(SetMqttTls)) c->setChecked(m.TLS);
    SetEditText(SetMqttHost, m.Host);
    SetEditText(SetMqttPort, std::to_string(m.Port));
    SetEditText(SetMqttUser, m.User);
    if (auto* e = Ctl<QLineEdit>(SetMqttPassword)) {
        e->setEchoMode(QLineEdit::Password);
        e->setText(QString::fromStdString(m.Password));
    }
    SetEditText(SetMqttTopic, m.Topic);
    SetEditText(SetMqttCaFile, m.CAFile);
    // The watcher reports later changes; the direct call after it shows the present status at
    // once.
    SetMqttStatusWatcher(ShowMqttStatus);
    ShowMqttStatus();
}

}  // namespace

// Resets pendingKey first, which drops a new key that was made earlier but not applied.
// ShowAddress comes after the web controls are filled because it reads them back.
void FillNetworkTab()
{
    const WebSettings& w = RemoteSettings.Web;
    pendingKey = w.Key;
    if (auto* c = Ctl<QCheckBox>(SetWebEnabled)) c->setChecked(w.Enabled);
    if (auto* a = Ctl<QComboBox>(SetWebAccess)) {
        while (a->count() > 2) a->removeItem(2);
        // Any third item from an earlier fill is gone by now, so a special address is added at
        // index 2, where TabSettings looks for it.
        if (w.Address == ThisPcOnly) {
            a->setCurrentIndex(0);
        } else if (w.Address == EveryNetwork) {
            a->setCurrentIndex(1);
        } else {
            a->addItem(QString::fromStdString(w.Address));
            a->setCurrentIndex(2);
        }
    }
    if (auto* e = Ctl<QLineEdit>(SetWebPort)) e->setText(QString::number(w.Port));
    ShowAddress();
    FillMqttFrame();
}

// Reads the tab, stores both parts in RemoteSettings, then saves and applies what changed. The
// final refill shows the values that were really taken.
void ApplyNetworkTab()
{
    const WebSettings before = RemoteSettings.Web;
    WebSettings w = TabSettings();
    // TabSettings keeps the old port without a word, so an unchanged port under a different text
    // reveals a refusal: "70000" typed over 8080.
    if (auto* e = Ctl<QLineEdit>(SetWebPort); e && w.Port == before.Port &&
                                               e->text() != QString::number(before.Port))
        AddMessage("Порт веб-панели: число от 1 до 65535; оставлен " + std::to_string(before.Port), MsgWarning);
    // The first switch-on makes the key, so the page's address is whole.
    if (w.Enabled && w.Key.empty()) w.Key = NewRemoteKey();
    // Keeps the tab's key in step with a key just made, or ShowAddress below would still use the
    // empty one.
    pendingKey = w.Key;
    const bool changed = w.Enabled != before.Enabled || w.Address != before.Address || w.Port != before.Port ||
                         w.Key != before.Key;
    RemoteSettings.Web = w;
    std::vector<std::string> bad;
    const MqttSettings m = MqttTabSettings(&bad);
    for (const std::string& text : bad) AddMessage(text, MsgWarning);
    // The comparison has to come before the assignment, which overwrites the old values.
    const bool mqttChanged = !SameMqtt(m, RemoteSettings.Mqtt);
    RemoteSettings.Mqtt = m;
    // One save covers both parts. Each service is applied only if its own settings changed, so a
    // new topic leaves the web panel alone.
    if (changed || mqttChanged) SaveRemoteSettings();
    if (changed) ApplyWebPanel();
    if (mqttChanged) ApplyMqtt();
    if (auto* e = Ctl<QLineEdit>(SetWebPort)) e->setText(QString::number(w.Port));
    ShowAddress();
    FillMqttFrame();
}

// The web controls listed here return true even for event kinds that do nothing. The MQTT controls
// give false: their fields are read when the tab is applied.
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
            // An empty result keeps the previous pending key. The new key reaches RemoteSettings
            // only through ApplyNetworkTab.
            const std::string key = NewRemoteKey();
            if (!key.empty()) pendingKey = key;
            ShowAddress();
        }
        return true;
    default:
        return false;
    }
}
