#include "remote/Mqtt.h"

#include <mosquitto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "ConstStruct.h"
#include "DegreeText.h"
#include "ProgramContext.h"
#include "SensorRoles.h"
#include "control/Outputs.h"
#include "records/Log.h"
#include "remote/WebPanel.h"
#include "remote/WebState.h"
#include "watch/Alarm.h"

namespace {

// One string of its parts, built in one go.
std::string Cat(std::initializer_list<std::string_view> parts)
{
    std::string out;
    for (std::string_view p : parts) out.append(p);
    return out;
}

using Clock = std::chrono::steady_clock;

constexpr int LoopSliceMs = 100;  // how soon the network thread sees a stop
constexpr int QosValue = 0;       // per-tick values: the next tick brings a new one
constexpr int QosState = 1;       // retained states: the hub must not miss a change

// What the network thread tells the event-loop thread.
enum class LinkEvent { Up, Refused, Down };

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Shared by the network thread and the event-loop thread: only the library
// handle (thread-safe in this use) and flags. The thread holds a share of
// its own, so a stopped thread that is still held in a name lookup ends by
// itself, with its handle, after the event loop has let it go.
struct Link {
    mosquitto* m = nullptr;
    MqttSettings settings;  // a copy: the thread never reads RemoteSettings
    std::atomic<bool> stop{false};
    std::atomic<bool> up{false};
    std::atomic<int64_t> beatMs{0};  // the event loop's last heartbeat, steady clock
    std::mutex lock;
    std::condition_variable wake;
    // Under lock:
    QObject* receiver = nullptr;  // the thread's events go here; null once stopped: no more events
    bool lookingUp = false;       // in the library's connect, which looks up the broker's name
    bool ended = false;           // the thread has done its work
    ~Link()
    {
        if (m) mosquitto_destroy(m);
    }
};

std::atomic<int> threadsAlive{0};

struct Client {
    std::shared_ptr<Link> link;
    // In the event-loop thread: takes the thread's events and beats the
    // heartbeat; events of an old link die with it.
    QObject* receiver = nullptr;
    bool up = false;
    bool everUp = false;
    bool lostSaid = false;
    bool refusedSaid = false;
    std::string status;
    // The last retained state sent: -1 unknown, 0 / 1. Reset at each
    // connection, so that the broker gets every state again.
    int available[RoleCount + 1] = {};
    int alarm[ThresholdCount] = {};
    int emergency = -1;
    int output[LptFunctionCount] = {};
};
Client client;
MqttStatusWatcher statusWatcher = nullptr;

void SetStatus(const std::string& status)
{
    if (client.status == status) return;
    client.status = status;
    if (statusWatcher) statusWatcher();
}

std::string Root(const MqttSettings& m) { return m.Topic; }

void ResetSent()
{
    for (int& a : client.available) a = -1;
    for (int& a : client.alarm) a = -1;
    client.emergency = -1;
    for (int& o : client.output) o = -1;
}

bool Publish(const std::string& topic, const std::string& payload, int qos, bool retain)
{
    if (!client.link || !client.up || !client.link->up) return false;
    return mosquitto_publish(client.link->m, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), qos, retain) == MOSQ_ERR_SUCCESS;
}

void PublishChange(int& sent, bool now, const std::string& topic, const char* on, const char* off)
{
    const int v = now ? 1 : 0;
    if (sent == v) return;
    if (Publish(topic, now ? on : off, QosState, true)) sent = v;
}

// Down reasons in the operator's words.
std::string DownReason(int rc, int err)
{
    switch (rc) {
    case MOSQ_ERR_ERRNO:
        if (err == ECONNREFUSED) return "соединение отвергнуто";
        if (err == ETIMEDOUT) return "брокер не отвечает";
        return err ? std::strerror(err) : "ошибка сети";
    case MOSQ_ERR_TLS: return "ошибка TLS (сертификат брокера не принят)";
    case MOSQ_ERR_KEEPALIVE: return "брокер не отвечает";
    case MOSQ_ERR_CONN_LOST: return "связь потеряна";
    case MOSQ_ERR_EAI: return "адрес брокера не найден";
    case MOSQ_ERR_CONN_REFUSED: return "брокер отказал в подключении";
    default: return mosquitto_strerror(rc);
    }
}

// The record topics of earlier versions, whose object ids came from the
// topic alone: an empty retained payload makes the hub forget them, so that
// it does not keep a second set of entities beside the station's own.
std::vector<std::string> EarlierRecordTopics(const MqttSettings& m)
{
    const std::string object = MqttObjectId(Root(m));
    std::vector<std::string> out;
    for (const RoleDef& d : RoleDefs)
        out.push_back(Cat({"homeassistant/sensor/", object, "_role", std::to_string(d.role), "/config"}));
    for (int i = 0; i < ThresholdCount; ++i)
        out.push_back(Cat({"homeassistant/binary_sensor/", object, "_alarm", std::to_string(i + 1), "/config"}));
    out.push_back("homeassistant/binary_sensor/" + object + "_emergency/config");
    return out;
}

void PublishAtConnect(const MqttSettings& m)
{
    const std::string t = Root(m);
    Publish(t + "/status", "online", QosState, true);
    for (const std::string& topic : EarlierRecordTopics(m)) Publish(topic, "", QosState, true);
    for (const MqttRecord& r : MqttDiscovery(m)) Publish(r.topic, r.payload, QosState, true);
    ResetSent();
    MqttTick();
}

void OnEvent(LinkEvent kind, int code, const std::string& reason)
{
    if (!client.link) return;
    const MqttSettings& m = client.link->settings;
    switch (kind) {
    case LinkEvent::Up:
        client.up = true;
        SetStatus(MqttConnectedStatus);
        if (client.lostSaid)
            AddMessage(MqttBackText, MsgInfo);
        else if (!client.everUp)
            AddMessage("MQTT: подключено к брокеру " + m.Host + ":" + std::to_string(m.Port), MsgInfo);
        client.everUp = true;
        client.lostSaid = false;
        client.refusedSaid = false;
        PublishAtConnect(m);
        break;
    case LinkEvent::Refused:
        if (!client.refusedSaid)
            AddMessage("Брокер MQTT " + m.Host + ":" + std::to_string(m.Port) + " отказал в подключении: код " +
                           std::to_string(code) + " (" + mosquitto_connack_string(code) + ")",
                       MsgError);
        client.refusedSaid = true;
        SetStatus("Нет связи с брокером: отказ, код " + std::to_string(code));
        break;
    case LinkEvent::Down:
        client.up = false;
        if (!client.refusedSaid) {
            SetStatus("Нет связи с брокером: " + reason);
            if (!client.lostSaid) AddMessage(MqttLostText, MsgWarning);
            client.lostSaid = true;
        }
        break;
    }
}

// From the network thread: a queued copy for the event-loop thread, unless
// the link was stopped.
void Post(Link& l, LinkEvent kind, int code, std::string reason)
{
    std::lock_guard<std::mutex> g(l.lock);
    if (!l.receiver) return;
    QMetaObject::invokeMethod(
        l.receiver, [kind, code, reason = std::move(reason)] { OnEvent(kind, code, reason); }, Qt::QueuedConnection);
}

void OnConnect(mosquitto*, void* obj, int rc)
{
    Link& l = *static_cast<Link*>(obj);
    if (rc == 0) {
        l.up = true;
        Post(l, LinkEvent::Up, 0, {});
    } else {
        Post(l, LinkEvent::Refused, rc, {});
    }
}

void OnDisconnect(mosquitto*, void* obj, int) { static_cast<Link*>(obj)->up = false; }

// Waits the delay or until a stop; true when stopped.
bool Pause(Link& l, int seconds)
{
    std::unique_lock<std::mutex> g(l.lock);
    return l.wake.wait_for(g, std::chrono::seconds(seconds), [&] { return l.stop.load(); });
}

bool LoopHangs(const Link& l) { return NowMs() - l.beatMs.load() > MqttHeartbeatLimitMs; }

// Waits while the event loop hangs; true when stopped.
bool AwaitBeat(Link& l)
{
    std::unique_lock<std::mutex> g(l.lock);
    while (!l.stop && LoopHangs(l)) l.wake.wait_for(g, std::chrono::milliseconds(LoopSliceMs));
    return l.stop;
}

void Run(std::shared_ptr<Link> link)
{
    Link& l = *link;
    const MqttSettings& s = l.settings;
    int delay = MqttFirstDelaySeconds;
    while (!l.stop) {
        // No link while the event loop hangs: the broker has given the will.
        if (AwaitBeat(l)) break;
        // The broker's name is looked up in here, which may take long; a
        // stop meanwhile does not wait for it. In this threaded mode the
        // library only queues the CONNECT, which mosquitto_loop sends: a
        // client stopped during the lookup never gets as far as the broker.
        {
            std::lock_guard<std::mutex> g(l.lock);
            l.lookingUp = true;
        }
        l.wake.notify_all();
        int rc = mosquitto_connect_async(l.m, s.Host.c_str(), s.Port, MqttKeepAliveSeconds);
        int err = errno;
        {
            std::lock_guard<std::mutex> g(l.lock);
            l.lookingUp = false;
        }
        bool wasUp = false;
        bool hung = false;
        if (rc == MOSQ_ERR_SUCCESS) {
            // A broker that takes the connection and never answers it: given
            // up after one keep-alive period without its acknowledgement.
            const auto deadline = Clock::now() + std::chrono::seconds(MqttKeepAliveSeconds);
            while (!l.stop) {
                if (LoopHangs(l)) {
                    // Closed under the library, without the DISCONNECT that
                    // would cancel the will: the broker gives it at once.
                    shutdown(mosquitto_socket(l.m), SHUT_RDWR);
                    hung = true;
                    break;
                }
                rc = mosquitto_loop(l.m, LoopSliceMs, 1);
                err = errno;
                if (rc != MOSQ_ERR_SUCCESS) break;
                if (l.up) wasUp = true;
                if (!wasUp && Clock::now() > deadline) {
                    rc = MOSQ_ERR_KEEPALIVE;
                    break;
                }
            }
        }
        if (l.stop) {
            if (l.up) {
                // A clean end sends no will: say it ourselves.
                mosquitto_publish(l.m, nullptr, (s.Topic + "/status").c_str(), 7, "offline", 0, true);
                mosquitto_disconnect(l.m);
                for (int i = 0; i < 5 && mosquitto_loop(l.m, LoopSliceMs, 1) == MOSQ_ERR_SUCCESS; ++i) {
                }
            }
            break;
        }
        l.up = false;
        mosquitto_disconnect(l.m);  // drops a half-open socket before the next try
        Post(l, LinkEvent::Down, rc, hung ? "программа не отвечала" : DownReason(rc, err));
        if (wasUp || hung) delay = MqttFirstDelaySeconds;
        if (hung) continue;  // back as soon as the loop beats again
        if (Pause(l, delay)) break;
        delay = std::min(delay * 2, MqttMaxDelaySeconds);
    }
    {
        std::lock_guard<std::mutex> g(l.lock);
        l.ended = true;
    }
    l.wake.notify_all();
    link.reset();  // the handle goes here when the event loop has let go of it
    --threadsAlive;
}

std::string machineIdFile = MqttMachineIdFile;

std::string MachineId()
{
    std::ifstream f(machineIdFile);
    std::string id;
    std::getline(f, id);
    if (!id.empty()) return id;
    char host[256] = {};
    return gethostname(host, sizeof host - 1) == 0 ? std::string(host) : std::string();
}

}  // namespace

void SetMqttMachineIdFile(const std::string& path) { machineIdFile = path; }

int MqttNetworkThreads() { return threadsAlive; }

std::string MqttStationId()
{
    // machine-id(5): an id of the machine for one program is a keyed hash of
    // it under that program's own key, never the id itself.
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, QByteArrayLiteral("selvar mqtt station"));
    mac.addData(QByteArray::fromStdString(MachineId() + '\n' + ProgramFolder()));
    return "selvar_" + mac.result().toHex().left(12).toStdString();
}

std::string MqttObjectId(const std::string& topic)
{
    std::string out;
    for (char c : topic) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                        c == '-';
        out += ok ? c : '_';
    }
    return out;
}

std::string MqttTemperatureText(int16_t tenths) { return TenthsText(tenths); }

std::vector<MqttRecord> MqttDiscovery(const MqttSettings& m)
{
    using nlohmann::json;
    const std::string t = Root(m);
    const std::string id = MqttStationId();
    const json device = {{"identifiers", json::array({id})},
                         {"name", "Selvar"},
                         {"model", "Selvar: станция контроля температур"},
                         {"sw_version", ProgramVersion}};
    const auto available = [](const std::string& topic) {
        return json{{"topic", topic}, {"payload_available", "online"}, {"payload_not_available", "offline"}};
    };
    std::vector<MqttRecord> out;
    for (const RoleDef& d : RoleDefs) {
        const std::string n = std::to_string(d.role);
        const json c = {{"name", d.label},
                        {"device_class", "temperature"},
                        {"unit_of_measurement", "°C"},
                        {"state_class", "measurement"},
                        {"state_topic", Cat({t, "/role/", n, "/temperature"})},
                        // Shown only while the field has a reading and the
                        // station is there (its will clears the second).
                        {"availability", json::array({available(Cat({t, "/role/", n, "/available"})),
                                                      available(t + "/status")})},
                        {"availability_mode", "all"},
                        {"expire_after", MqttExpireSeconds},
                        {"unique_id", Cat({id, "_role", n})},
                        {"device", device}};
        out.push_back({Cat({"homeassistant/sensor/", id, "_role", n, "/config"}), c.dump()});
    }
    for (int i = 0; i < ThresholdCount; ++i) {
        const ThresholdDef& d = ThresholdDefs[i];
        const std::string n = std::to_string(i + 1);
        const RoleDef* role = RoleDefOf(d.role);
        const json c = {{"name", std::string(role ? role->label : "") + (d.above ? ": выше порога" : ": ниже порога")},
                        {"device_class", IsEmergencyRole(d.role) ? "problem" : (d.above ? "heat" : "cold")},
                        {"state_topic", Cat({t, "/alarm/", n})},
                        {"payload_on", "ON"},
                        {"payload_off", "OFF"},
                        {"availability_topic", t + "/status"},
                        {"payload_available", "online"},
                        {"payload_not_available", "offline"},
                        {"unique_id", Cat({id, "_alarm", n})},
                        {"device", device}};
        out.push_back({Cat({"homeassistant/binary_sensor/", id, "_alarm", n, "/config"}), c.dump()});
    }
    const json e = {{"name", "Авария"},
                    {"device_class", "problem"},
                    {"state_topic", t + "/alarm/emergency"},
                    {"payload_on", "ON"},
                    {"payload_off", "OFF"},
                    {"availability_topic", t + "/status"},
                    {"payload_available", "online"},
                    {"payload_not_available", "offline"},
                    {"unique_id", id + "_emergency"},
                    {"device", device}};
    out.push_back({"homeassistant/binary_sensor/" + id + "_emergency/config", e.dump()});
    return out;
}

void StopMqtt()
{
    if (client.link) {
        Link& l = *client.link;
        std::unique_lock<std::mutex> g(l.lock);
        l.stop = true;
        l.receiver = nullptr;
        l.wake.notify_all();
        // The clean end when the thread is in its loop; a thread in a name
        // lookup is not waited for: it has nothing to say and ends by itself.
        l.wake.wait_for(g, std::chrono::milliseconds(MqttStopWaitMs), [&] { return l.ended || l.lookingUp; });
    }
    delete client.receiver;
    client = Client{};
    if (statusWatcher) statusWatcher();
}

void ApplyMqtt()
{
    StopMqtt();
    const MqttSettings& s = RemoteSettings.Mqtt;
    if (!s.Enabled) return;
    static std::once_flag init;
    std::call_once(init, [] { mosquitto_lib_init(); });

    auto link = std::make_shared<Link>();
    link->settings = s;
    const std::string clientId = MqttStationId();
    link->m = mosquitto_new(clientId.c_str(), true, link.get());
    std::string problem;
    if (!link->m) problem = "не удалось создать клиента";
    const std::string will = s.Topic + "/status";
    if (problem.empty() && mosquitto_will_set(link->m, will.c_str(), 7, "offline", QosState, true) != MOSQ_ERR_SUCCESS)
        problem = "недопустимая тема";
    if (problem.empty() && !s.User.empty() &&
        mosquitto_username_pw_set(link->m, s.User.c_str(), s.Password.empty() ? nullptr : s.Password.c_str()) !=
            MOSQ_ERR_SUCCESS)
        problem = "недопустимое имя пользователя";
    if (problem.empty() && s.TLS) {
        const int rc = s.CAFile.empty() ? mosquitto_tls_set(link->m, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
                                        : mosquitto_tls_set(link->m, s.CAFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) problem = "не удалось прочитать сертификаты " + (s.CAFile.empty() ? "системы" : s.CAFile);
    }
    if (!problem.empty()) {
        AddMessage("MQTT не запущен: " + problem, MsgError);
        return;
    }
    mosquitto_threaded_set(link->m, true);
    mosquitto_connect_callback_set(link->m, OnConnect);
    mosquitto_disconnect_callback_set(link->m, OnDisconnect);

    client.receiver = new QObject;
    auto* beat = new QTimer(client.receiver);
    QObject::connect(beat, &QTimer::timeout, client.receiver, [l = link.get()] { l->beatMs = NowMs(); });
    beat->start(MqttHeartbeatMs);
    link->beatMs = NowMs();
    link->receiver = client.receiver;
    client.link = link;
    SetStatus("Подключение...");
    ResetSent();
    ++threadsAlive;
    std::thread(Run, link).detach();
}

void SetMqttStatusWatcher(MqttStatusWatcher watcher) { statusWatcher = watcher; }

bool MqttRunning() { return client.link != nullptr; }

bool MqttConnected() { return client.up; }

std::string MqttStatus() { return client.status; }

void MqttTick()
{
    if (!client.link || !client.up) return;
    const std::string t = Root(client.link->settings);
    for (const RoleDef& d : RoleDefs) {
        const RoleShown& r = ShownOfRole(d.role);
        const bool has = r.shows == FieldShows::Value;
        const std::string base = t + "/role/" + std::to_string(d.role);
        PublishChange(client.available[d.role], has, base + "/available", "online", "offline");
        if (has) Publish(base + "/temperature", MqttTemperatureText(r.tenths), QosValue, false);
    }
    const AlarmModel& a = CurrentAlarms();
    for (int i = 0; i < ThresholdCount; ++i)
        PublishChange(client.alarm[i], a.threshold[i], t + "/alarm/" + std::to_string(i + 1), "ON", "OFF");
    PublishChange(client.emergency, WebEmergencyAlarm(), t + "/alarm/emergency", "ON", "OFF");
    for (int f = 0; f < LptFunctionCount; ++f)
        PublishChange(client.output[f], FunctionOutputOn(LptFunction(f)),
                      t + "/output/" + OutputFunctionName(LptFunction(f)), "ON", "OFF");
    Publish(t + "/state", WebPanelRunning() ? WebPanelState() : FormWebState(), QosValue, false);
}
