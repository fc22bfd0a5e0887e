// The hub's client against Debian's own broker on loopback, started by the
// test with a configuration of its own: what the hub sees (status, the
// readings, availability, alarms, discovery, the state), a broker lost and
// back, a refused login, TLS on the test's own CA, the will when the real
// program is killed or the event loop hangs, a stop while the broker's name
// is still being looked up, and two stations on one broker.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// The emulator's headers first: its counters have a member named like Qt's
// `slots` macro.
#include "LoopbackPort.h"
#include "SimMemoryPort.h"
#include "SimPty.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>
#include <QElapsedTimer>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "ProgramContext.h"
#include "ProgramRun.h"
#include "ScratchFolder.h"
#include "SensorRoles.h"
#include "control/ControlSettings.h"
#include "platform/Controls.h"
#include "records/Log.h"
#include "records/Settings.h"
#include "remote/Mqtt.h"
#include "remote/RemoteSettings.h"
#include "watch/Alarm.h"
#include "watch/AlarmSound.h"
#include "windows/MainControls.h"
#include "windows/Setting_Form.h"
#include "windows/WinFunct.h"

// The name lookup of this test program, in front of the system's: one name
// hangs until the test lets it go, as a ".local" name without mDNS or any
// name behind a resolver that does not answer; every other name is looked
// up as usual. libmosquitto's own lookup comes here, so what waits is the
// station's real connect path.
namespace slowlookup {
constexpr const char* Host = "slow-lookup.test";
constexpr int SafetyMs = 20000;  // let go at the latest after this, so that no test hangs
std::mutex lock;
std::condition_variable changed;
int held = 0;       // lookups of Host waiting now
bool open = false;  // let go
std::vector<std::thread::id> threads;  // where each lookup of Host ran
}  // namespace slowlookup

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res)
{
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node && std::strcmp(node, slowlookup::Host) == 0) {
        std::unique_lock<std::mutex> g(slowlookup::lock);
        slowlookup::threads.push_back(std::this_thread::get_id());
        ++slowlookup::held;
        slowlookup::changed.notify_all();
        slowlookup::changed.wait_for(g, std::chrono::milliseconds(slowlookup::SafetyMs), [] { return slowlookup::open; });
        --slowlookup::held;
        slowlookup::changed.notify_all();
        node = "127.0.0.1";
    }
    return real(node, service, hints, res);
}

namespace {

// Prefix of the station's topics, put into the settings by SetUp and in front of a topic by t().
// The tests also spell it out in literals such as still_role4 and "Topic = still", which have to
// change along with it.
const char* Root = "still";

// Tests the condition first and the clock after, so one that already holds returns at once. Qt's
// events are handled between the tries, which lets work on this thread go on while a test waits.
// The condition is called many times and must bear that.
template <typename F>
bool Until(F done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns as soon as nothing is pending, so without this pause the loop
        // would keep a core busy.
        usleep(5000);
    }
    return true;
}

// The event loop for a while, the station's client working meanwhile.
void Spin(int ms)
{
    // A condition that never holds turns the wait into a plain delay; its false result is dropped
    // on purpose.
    Until([] { return false; }, ms);
}

// Waits with the event loop held, as a hung tick holds it: nothing of the
// event-loop thread runs meanwhile (the hubs work in threads of their own).
template <typename F>
bool Held(F done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        usleep(20000);
    }
    return true;
}

// Connects and closes at once. Success says only that something listens on the port, not that it
// speaks MQTT.
bool Accepts(uint16_t port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// Gives back the status of std::system, where 0 is success; that is what the callers compare with.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// Debian's mosquitto with a configuration of the test's; killed when it goes.
class Broker {
public:
    // Only stores its arguments; nothing runs before start(). The extra text lands behind the
    // listener line, so it may hold global options, options of that listener, or a further
    // listener with its own.
    Broker(const std::string& dir, uint16_t port, std::string extra = {}) : dir_(dir), port_(port), extra_(std::move(extra))
    {
    }
    // Covers the early return of a failed ASSERT, which would otherwise leave the broker running.
    // Copies are ruled out below because two owners would kill and reap one pid.
    ~Broker() { stop(); }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    // Writes the configuration, starts the broker as a child and returns true once its port
    // accepts. A broker that exits early is noticed only by the time running out; its pid stays
    // stored, so stop() still reaps it.
    bool start()
    {
        // A broker started as root changes to another account unless told otherwise. Naming the
        // account of the test keeps the files in the scratch folder readable for it.
        const passwd* pw = getpwuid(getuid());
        const std::string conf = dir_ + "/broker.conf";
        // With persistence off, retained messages live in memory only, so a broker started again
        // knows nothing; the test of a lost broker builds on that. per_listener_settings false
        // makes allow_anonymous count for every listener, also for one added in the extra text.
        WriteFileBytes(conf, "per_listener_settings false\npersistence false\nuser " + std::string(pw ? pw->pw_name : "root") +
                                 "\nlistener " + std::to_string(port_) + " 127.0.0.1\n" + extra_);
        pid_ = fork();
        if (pid_ == 0) {
            const std::string log = dir_ + "/broker.log";
            // Opened for appending, so a second broker in the same folder adds to the log of the
            // first.
            freopen(log.c_str(), "a", stdout);
            freopen(log.c_str(), "a", stderr);
            execl("/usr/sbin/mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and the buffered output
            // that the child inherited from the test program.
            _exit(127);
        }
        for (int i = 0; i < 200; ++i) {  // up to 4 s
            if (Accepts(port_)) return true;
            usleep(20000);
        }
        return false;
    }
    void stop()
    {
        // Makes a second call harmless, such as the destructor after an explicit stop. It also
        // matters for the value itself: kill with a pid of -1 would signal every process the user
        // may signal.
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        // Waits until the process is really gone and its sockets are closed, so the next broker
        // can take the same port.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    std::string log() const { return ReadFileBytes(dir_ + "/broker.log"); }

private:
    std::string dir_;
    uint16_t port_;
    std::string extra_;
    pid_t pid_ = -1;
};

// A hub: subscribes to everything and keeps the last message of each topic
// and how many came.
class Hub {
public:
    explicit Hub(uint16_t port)
    {
        mosquitto_lib_init();
        m_ = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(m_, [](mosquitto*, void* self, const mosquitto_message* msg) {
            auto* h = static_cast<Hub*>(self);
            std::lock_guard<std::mutex> g(h->lock_);
            const std::string payload(static_cast<const char*>(msg->payload), static_cast<size_t>(msg->payloadlen));
            h->last_[msg->topic] = payload;
            h->retained_[msg->topic] = msg->retain;
            h->count_[msg->topic] += 1;
            h->all_.push_back({msg->topic, payload});
        });
        mosquitto_connect_callback_set(m_, [](mosquitto* m, void*, int rc) {
            if (rc == 0) mosquitto_subscribe(m, nullptr, "#", 1);
        });
        connected_ = mosquitto_connect(m_, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
                     mosquitto_loop_start(m_) == MOSQ_ERR_SUCCESS;
    }
    ~Hub()
    {
        mosquitto_disconnect(m_);
        mosquitto_loop_stop(m_, true);
        mosquitto_destroy(m_);
    }
    bool ok() const { return connected_; }
    std::string last(const std::string& topic)
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = last_.find(topic);
        return it == last_.end() ? std::string() : it->second;
    }
    int count(const std::string& topic)
    {
        std::lock_guard<std::mutex> g(lock_);
        return count_[topic];
    }
    // How many messages of the topic carried this payload.
    int count(const std::string& topic, const std::string& payload)
    {
        std::lock_guard<std::mutex> g(lock_);
        return static_cast<int>(std::count(all_.begin(), all_.end(), std::make_pair(topic, payload)));
    }
    // The last message of the topic came as the broker's retained one.
    bool retained(const std::string& topic)
    {
        std::lock_guard<std::mutex> g(lock_);
        return retained_[topic];
    }
    bool publish(const std::string& topic, const std::string& payload, bool retain)
    {
        return mosquitto_publish(m_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                                 retain) == MOSQ_ERR_SUCCESS;
    }
    bool wait(const std::string& topic, const std::string& payload, int ms = 10000)
    {
        return Until([&] { return last(topic) == payload; }, ms);
    }
    std::vector<std::pair<std::string, std::string>> all()
    {
        std::lock_guard<std::mutex> g(lock_);
        return all_;
    }

private:
    mosquitto* m_ = nullptr;
    bool connected_ = false;
    std::mutex lock_;
    std::map<std::string, std::string> last_;
    std::map<std::string, int> count_;
    std::map<std::string, bool> retained_;
    std::vector<std::pair<std::string, std::string>> all_;
};

// Stands in for the real sound so that alarms raised on purpose stay quiet; it reports no failure
// either.
class SilentSound : public AlarmSound {
public:
    void startSiren() override {}
    void stopSiren() override {}
    void chime() override {}
    bool takeFailure() override { return false; }
};

// Counts hits that don't overlap, as the search goes on behind each one: "aa" is found twice in
// "aaaa". The text looked for must not be empty, or the search would not advance.
int Occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class Mqtt : public ::testing::Test {
protected:
    ScratchFolder dir{true};
    uint16_t port = FreeLoopbackPort();
    SilentSound sound;
    AlarmSound* oldSound = nullptr;
    std::string folder = ProgramFolder();

    void SetUp() override
    {
        ProgVar = {};
        ProgVar.LogInfo_FileName = dir / "Log/run.log";
        ProgSetting = {};
        ProgSetting.Log = {1, 1, 1, 1, 1, 1};
        ProgSetting.WinMain.d1_Limit = 400;
        ProgSetting.WinMain.d2_Limit = 1000;
        ProgSetting.WinMain.d3_Limit = 785;
        ProgSetting.WinMain.d4_Limit = 1000;
        ProgSetting.WinMain.d5_LimitMax = 1000;
        ProgSetting.WinMain.d5_LimitMin = -500;
        oldSound = SetAlarmSound(&sound);
        ResetAlarms();
        ResetShownRoles();
        RemoteSettings = {};
        RemoteSettings.Mqtt = {true, "127.0.0.1", port, "", "", Root, false, ""};
    }
    void TearDown() override
    {
        StopMqtt();
        SetMqttMachineIdFile(MqttMachineIdFile);
        SetProgramFolder(folder);
        ResetAlarms();
        SetAlarmSound(oldSound);
        RemoteSettings = {};
        ProgVar = {};
        ProgSetting = {};
        ResetShownRoles();
    }
    std::string log() const { return ReadFileBytes(ProgVar.LogInfo_FileName); }
    std::string t(const std::string& rest) const { return std::string(Root) + "/" + rest; }
};

TEST_F(Mqtt, TheHubSeesStatusReadingsAlarmsAndDiscovery)
{
    Broker broker(dir.path(), port, "allow_anonymous true\n");
    ASSERT_TRUE(broker.start()) << broker.log();
    ApplyMqtt();
    ASSERT_TRUE(Until([] { return MqttConnected(); })) << MqttStatus();
    EXPECT_EQ(MqttStatus(), "Подключено");
    Hub hub(port);
    ASSERT_TRUE(hub.ok());
    // Retained: a hub that comes later still gets them.
    ASSERT_TRUE(hub.wait(t("status"), "online"));
    ASSERT_TRUE(hub.wait(t("alarm/emergency"), "OFF"));
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(hub.last(t("role/" + std::to_string(n) + "/available")), "offline") << n;
    for (int n = 1; n <= 6; ++n) EXPECT_EQ(hub.last(t("alarm/" + std::to_string(n))), "OFF") << n;

    std::set<std::string> ids;
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        const std::string c = hub.last("homeassistant/sensor/" + MqttStationId() + "_role" + std::to_string(n) + "/config");
        ASSERT_FALSE(c.empty());
        const auto j = nlohmann::json::parse(c);
        EXPECT_EQ(j["name"], RoleDefs[n - 1].label);
        EXPECT_EQ(j["device_class"], "temperature");
        EXPECT_EQ(j["unit_of_measurement"], "°C");
        EXPECT_EQ(j["state_class"], "measurement");
        EXPECT_EQ(j["state_topic"], t("role/" + std::to_string(n) + "/temperature"));
        // Available only while the field has a reading and the station is
        // there; a value that stops coming is not shown for ever.
        EXPECT_EQ(j["availability_mode"], "all");
        ASSERT_EQ(j["availability"].size(), 2u) << c;
        EXPECT_EQ(j["availability"][0]["topic"], t("role/" + std::to_string(n) + "/available"));
        EXPECT_EQ(j["availability"][1]["topic"], t("status"));
        for (const auto& a : j["availability"]) {
            EXPECT_EQ(a["payload_available"], "online");
            EXPECT_EQ(a["payload_not_available"], "offline");
        }
        EXPECT_FALSE(j.contains("availability_topic")) << "one form of availability, not two";
        EXPECT_EQ(j["expire_after"], MqttExpireSeconds);
        EXPECT_EQ(j["device"]["name"], "Selvar");
        EXPECT_TRUE(j["device"].contains("model"));
        EXPECT_EQ(j["device"]["sw_version"], ProgramVersion);
        EXPECT_EQ(j["device"]["identifiers"][0], MqttStationId());
        ids.insert(j["unique_id"].get<std::string>());
    }
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        const std::string c =
            hub.last("homeassistant/binary_sensor/" + MqttStationId() + "_alarm" + std::to_string(n) + "/config");
        ASSERT_FALSE(c.empty());
        const auto j = nlohmann::json::parse(c);
        EXPECT_EQ(j["state_topic"], t("alarm/" + std::to_string(n)));
        const std::string cls = j["device_class"];
        EXPECT_TRUE(cls == "problem" || cls == "heat" || cls == "cold") << cls;
        EXPECT_EQ(j["device"]["identifiers"][0], MqttStationId());
        ids.insert(j["unique_id"].get<std::string>());
    }
    EXPECT_EQ(ids.size(), 11u) << "every entity its own id";

    // Readings each tick, one decimal and a point; availability follows.
    const struct {
        int16_t vent, column;
        const char* ventText;
        const char* columnText;
        const char* alarm1;
        const char* alarm3;
        const char* emergency;
    } steps[] = {
        {-5, 780, "-0.5", "78.0", "OFF", "OFF", "OFF"},
        {300, 790, "30.0", "79.0", "OFF", "ON", "OFF"},
        {412, 791, "41.2", "79.1", "ON", "ON", "ON"},
        {300, 770, "30.0", "77.0", "OFF", "OFF", "OFF"},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.columnText);
        SetShownOfRole(RoleVent, RoleShown{FieldShows::Value, st.vent, 1, 0});
        SetShownOfRole(RoleColumn, RoleShown{FieldShows::Value, st.column, 1, 0});
        AlarmTick();
        MqttTick();
        EXPECT_TRUE(hub.wait(t("role/3/temperature"), st.columnText));
        EXPECT_EQ(hub.last(t("role/1/temperature")), st.ventText);
        EXPECT_TRUE(hub.wait(t("alarm/3"), st.alarm3));
        EXPECT_TRUE(hub.wait(t("alarm/1"), st.alarm1));
        EXPECT_TRUE(hub.wait(t("alarm/emergency"), st.emergency));
        EXPECT_EQ(hub.last(t("role/1/available")), "online");
        EXPECT_EQ(hub.last(t("role/3/available")), "online");
        EXPECT_EQ(hub.last(t("role/2/available")), "offline");
        // The state is the web panel's JSON of this tick.
        EXPECT_TRUE(Until([&] {
            const auto state = nlohmann::json::parse(hub.last(t("state")), nullptr, false);
            return !state.is_discarded() && state["roles"][2]["value"] == st.column / 10.0 &&
                   state["alarm"] == (std::string(st.emergency) == "ON");
        })) << hub.last(t("state"));
    }
    // A field that loses its reading: offline, and no value is made up.
    const int before = hub.count(t("role/3/temperature"));
    SetShownOfRole(RoleColumn, RoleShown{FieldShows::Error, 0, 0, 0});
    MqttTick();
    EXPECT_TRUE(hub.wait(t("role/3/available"), "offline"));
    Spin(200);
    EXPECT_EQ(hub.count(t("role/3/temperature")), before);
    // Retained states go out on change only, not each tick.
    const int alarmsSent = hub.count(t("alarm/3"));
    for (int i = 0; i < 3; ++i) MqttTick();
    Spin(300);
    EXPECT_EQ(hub.count(t("alarm/3")), alarmsSent);
    EXPECT_EQ(Occurrences(log(), "MQTT: подключено к брокеру 127.0.0.1:" + std::to_string(port)), 1) << log();
}

TEST_F(Mqtt, ABrokerLostAndBackGivesOneMessageEachAndTheStatesAgain)
{
    auto broker = std::make_unique<Broker>(dir.path(), port, "allow_anonymous true\n");
    ASSERT_TRUE(broker->start());
    ApplyMqtt();
    ASSERT_TRUE(Until([] { return MqttConnected(); }));
    SetShownOfRole(RoleStill, RoleShown{FieldShows::Value, 951, 1, 0});
    MqttTick();

    broker->stop();
    ASSERT_TRUE(Until([] { return !MqttConnected(); }));
    // Several tries fail meanwhile (1 s, 2 s apart), and ticks go on.
    for (int i = 0; i < 8; ++i) {
        MqttTick();
        Spin(500);
    }
    EXPECT_EQ(Occurrences(log(), MqttLostText), 1) << log();
    EXPECT_TRUE(MqttStatus().starts_with("Нет связи с брокером: ")) << MqttStatus();

    broker = std::make_unique<Broker>(dir.path(), port, "allow_anonymous true\n");
    ASSERT_TRUE(broker->start());
    ASSERT_TRUE(Until([] { return MqttConnected(); }, 20000)) << MqttStatus();
    EXPECT_EQ(Occurrences(log(), MqttBackText), 1) << log();
    EXPECT_EQ(Occurrences(log(), MqttLostText), 1);
    // The new broker kept nothing: what it holds came from the station again.
    Hub hub(port);
    ASSERT_TRUE(hub.ok());
    EXPECT_TRUE(hub.wait(t("status"), "online"));
    EXPECT_TRUE(hub.wait(t("role/4/available"), "online"));
    EXPECT_TRUE(hub.wait(t("alarm/1"), "OFF"));
    // The hub may have come while the station was still sending its records.
    const std::string discovery = "homeassistant/sensor/" + MqttStationId() + "_role4/config";
    EXPECT_TRUE(Until([&] { return !hub.last(discovery).empty(); }));
    MqttTick();
    EXPECT_TRUE(hub.wait(t("role/4/temperature"), "95.1"));
}

TEST_F(Mqtt, ARefusedLoginSaysSoOnceAndTheRightOneConnects)
{
    const std::string passwords = dir / "passwords";
    WriteFileBytes(passwords, "");
    ASSERT_EQ(Shell("mosquitto_passwd -b " + passwords + " hub ' right pass ' >/dev/null 2>&1"), 0);
    Broker broker(dir.path(), port, "allow_anonymous false\npassword_file " + passwords + "\n");
    ASSERT_TRUE(broker.start()) << broker.log();

    RemoteSettings.Mqtt.User = "hub";
    RemoteSettings.Mqtt.Password = "wrong-secret";
    ApplyMqtt();
    ASSERT_TRUE(Until([&] { return log().find("отказал в подключении") != std::string::npos; }));
    Spin(3500);  // the tries after 1 s and 2 s are refused too
    EXPECT_FALSE(MqttConnected());
    EXPECT_EQ(Occurrences(log(), "отказал в подключении: код 5"), 1) << log();
    EXPECT_EQ(Occurrences(log(), MqttLostText), 0) << "one message, not two";
    EXPECT_EQ(log().find("wrong-secret"), std::string::npos) << "never the password";

    // The right one, with blanks at its ends, as it is after a restart:
    // through Remote.ini.
    RemoteSettings.Mqtt.Password = " right pass ";
    ASSERT_TRUE(SaveRemoteSettings());
    RemoteSettings = {};
    LoadRemoteSettings();
    ApplyMqtt();
    EXPECT_TRUE(Until([] { return MqttConnected(); })) << MqttStatus();
    EXPECT_EQ(log().find("right pass"), std::string::npos);
}

// The test's own CA and the broker's certificate for 127.0.0.1.
bool MakeCertificates(const std::string& d)
{
    const std::string q = " >/dev/null 2>&1";
    // Makes the CA, a second CA that signs nothing here, the broker's key and request, and the
    // certificate signed by the first CA. Keys have no passphrase, so the broker starts
    // unattended. The address goes into subjectAltName as an IP entry because the client connects
    // by address, not by host name. The first step that fails ends the chain with false.
    return Shell("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TestCA -keyout ca.key -out ca.crt" + q) == 0 &&
           Shell("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=OtherCA -keyout other.key -out other.crt" + q) == 0 &&
           Shell("cd " + d + " && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout srv.key -out srv.csr" + q) == 0 &&
           Shell("cd " + d + " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext && openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile ext -out srv.crt" + q) == 0;
}

TEST_F(Mqtt, TlsConnectsOnItsCaAndAWrongCaIsRefusedWithOneMessage)
{
    ASSERT_TRUE(MakeCertificates(dir.path()));
    // Both listeners belong to one broker and share its topics, so the hub can watch over the
    // plain one what the client sends over TLS.
    const uint16_t plain = FreeLoopbackPort();
    // The plain listener first (the fixture's port is the TLS one).
    Broker broker(dir.path(), plain,
                  "allow_anonymous true\nlistener " + std::to_string(port) + " 127.0.0.1\ncafile " + (dir / "ca.crt") +
                      "\ncertfile " + (dir / "srv.crt") + "\nkeyfile " + (dir / "srv.key") + "\n");
    ASSERT_TRUE(broker.start()) << broker.log();
    // start() waits for the plain port only, so the TLS one is awaited here.
    ASSERT_TRUE(Until([&] { return Accepts(port); }, 4000));

    RemoteSettings.Mqtt.TLS = true;
    // A well-formed CA that did not sign the broker's certificate, so the failure comes from the
    // check of the signature chain and not from a missing file.
    RemoteSettings.Mqtt.CAFile = dir / "other.crt";
    ApplyMqtt();
    ASSERT_TRUE(Until([&] { return log().find(MqttLostText) != std::string::npos; }));
    // Covers the tries after 1 s and 2 s, which fail too and must add no message.
    Spin(3500);
    EXPECT_FALSE(MqttConnected());
    EXPECT_EQ(Occurrences(log(), MqttLostText), 1) << log();
    EXPECT_NE(MqttStatus().find("TLS"), std::string::npos) << MqttStatus();

    RemoteSettings.Mqtt.CAFile = dir / "ca.crt";
    ApplyMqtt();
    ASSERT_TRUE(Until([] { return MqttConnected(); })) << MqttStatus();
    Hub hub(plain);
    ASSERT_TRUE(hub.ok());
    EXPECT_TRUE(hub.wait(t("status"), "online"));
}

// The real program killed outright: the broker tells the hub by the will.
TEST_F(Mqtt, TheProgramKilledLeavesOfflineByTheWill)
{
    Broker broker(dir.path(), port, "allow_anonymous true\n");
    ASSERT_TRUE(broker.start());
    ProgramRun run;
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(run.writeFile("Setting.ini", "\xEF\xBB\xBF\r\n[Sensor]\r\nNumPort = 0\r\n"));
    ASSERT_TRUE(run.writeFile("Remote.ini", "[Mqtt]\nEnabled=1\nHost=127.0.0.1\nPort=" + std::to_string(port) +
                                                "\nTopic=" + Root + "\n"));
    ASSERT_TRUE(run.start());
    Hub hub(port);
    ASSERT_TRUE(hub.ok());
    ASSERT_TRUE(hub.wait(t("status"), "online", 30000)) << run.output();
    // No bus port: every field without a reading.
    EXPECT_TRUE(hub.wait(t("role/1/available"), "offline"));
    EXPECT_TRUE(Until([&] { return !hub.last(t("state")).empty(); })) << "the state of a tick";
    run.sendSignal(SIGKILL);
    run.waitExit();
    EXPECT_TRUE(hub.wait(t("status"), "offline", MqttKeepAliveSeconds * 1500));
    // The will is retained: a hub that comes after the station died knows.
    Hub late(port);
    ASSERT_TRUE(late.ok());
    EXPECT_TRUE(late.wait(t("status"), "offline"));
    EXPECT_TRUE(late.retained(t("status")));
}

// T/state carries each sensor's correction and counts, as the web state
// does, and follows them from tick to tick.
TEST_F(Mqtt, TheStateCarriesEachSensorsCorrectionAndCounts)
{
    Broker broker(dir.path(), port, "allow_anonymous true\n");
    ASSERT_TRUE(broker.start()) << broker.log();
    SensorParam s;
    s.SetID(0x9A041691604CFF28);
    s.Use = RoleStill;
    s.Flag = FlagThermometer;
    s.ReadCount = 5;
    s.CrcErrors = 2;
    ProgVar.Sensors.Sensor = {s};
    ControlSettings = {};
    ControlSettings.Corrections[s.ID()] = 7;
    ApplyMqtt();
    ASSERT_TRUE(Until([] { return MqttConnected(); })) << MqttStatus();
    Hub hub(port);
    ASSERT_TRUE(hub.ok());
    ASSERT_TRUE(hub.wait(t("status"), "online"));
    for (uint32_t crc : {2u, 3u}) {
        SCOPED_TRACE(crc);
        ProgVar.Sensors.Sensor[0].CrcErrors = crc;
        ProgVar.Sensors.Sensor[0].NoAnswer = crc + 10;
        MqttTick();
        EXPECT_TRUE(Until([&] {
            const auto state = nlohmann::json::parse(hub.last(t("state")), nullptr, false);
            return !state.is_discarded() && state["sensors"].size() == 1 &&
                   state["sensors"][0]["id"] == "28-041691604CFF-9A" && state["sensors"][0]["crc_errors"] == crc &&
                   state["sensors"][0]["no_answer"] == crc + 10 && state["sensors"][0]["reads"] == 5 &&
                   state["sensors"][0]["correction"] == 0.7 && state["roles"][RoleStill - 1]["correction"] == 0.7;
        })) << hub.last(t("state"));
    }
    ControlSettings = {};
}

// A hung event loop (a tick that never ends) leaves the network thread
// running, which alone would keep the link alive: the thread drops the link
// once the loop's heartbeat is old, so the broker gives the will. It is
// retained, and the station comes back by itself when the loop runs again.
TEST_F(Mqtt, AHungEventLoopGivesTheRetainedWill)
{
    Broker broker(dir.path(), port, "allow_anonymous true\n");
    ASSERT_TRUE(broker.start());
    ApplyMqtt();
    ASSERT_TRUE(Until([] { return MqttConnected(); }));
    Hub hub(port);
    ASSERT_TRUE(hub.ok());
    ASSERT_TRUE(hub.wait(t("status"), "online"));

    // The event loop held from here, well within the broker's keep-alive.
    EXPECT_TRUE(Held([&] { return hub.last(t("status")) == "offline"; }, MqttHeartbeatLimitMs + 3000))
        << "the will within about the heartbeat's limit";
    Hub late(port);
    ASSERT_TRUE(late.ok());
    EXPECT_TRUE(Held([&] { return !late.last(t("status")).empty(); }, 5000));
    EXPECT_EQ(late.last(t("status")), "offline") << "a hub that comes after the station hung";
    EXPECT_TRUE(late.retained(t("status")));

    // The loop runs again: the station is back, and says so once each.
    EXPECT_TRUE(hub.wait(t("status"), "online"));
    EXPECT_TRUE(Until([] { return MqttConnected(); }));
    EXPECT_EQ(Occurrences(log(), MqttLostText), 1) << log();
    EXPECT_EQ(Occurrences(log(), MqttBackText), 1) << log();
}

// The broker's name takes long to look up (a ".local" name, a resolver
// behind a dead link). "Применить" with a mended address and the exit do
// not wait for it; the lookup never runs in the event-loop thread; the
// stopped client ends by itself once its lookup is done, and never gets in
// the way of the one that replaced it.
TEST_F(Mqtt, StopAndRestartDoNotWaitForANameLookup)
{
    Broker broker(dir.path(), port, "allow_anonymous true\n");
    ASSERT_TRUE(broker.start());
    struct Gate {
        Gate()
        {
            std::lock_guard<std::mutex> g(slowlookup::lock);
            slowlookup::open = false;
        }
        ~Gate() { letGo(); }
        int held()
        {
            std::lock_guard<std::mutex> g(slowlookup::lock);
            return slowlookup::held;
        }
        void letGo()
        {
            std::lock_guard<std::mutex> g(slowlookup::lock);
            slowlookup::open = true;
            slowlookup::changed.notify_all();
        }
    } gate;
    const auto timed = [](auto step) {
        QElapsedTimer t;
        t.start();
        step();
        return t.elapsed();
    };

    {
        std::lock_guard<std::mutex> g(slowlookup::lock);
        slowlookup::threads.clear();
    }
    RemoteSettings.Mqtt.Host = slowlookup::Host;
    ApplyMqtt();
    ASSERT_TRUE(Until([&] { return gate.held() == 1; }));
    RemoteSettings.Mqtt.Host = "127.0.0.1";
    const qint64 restart = timed([] { ApplyMqtt(); });
    EXPECT_EQ(gate.held(), 1) << "returned while the old client still waits for its lookup";
    EXPECT_LT(restart, MqttStopWaitMs + 1000);
    ASSERT_TRUE(Until([] { return MqttConnected(); })) << MqttStatus();
    Hub hub(port);
    ASSERT_TRUE(hub.ok());
    ASSERT_TRUE(hub.wait(t("status"), "online"));

    gate.letGo();
    EXPECT_TRUE(Until([] { return MqttNetworkThreads() == 1; })) << "the stopped client ended by itself";
    Spin(1500);
    EXPECT_TRUE(MqttConnected());
    EXPECT_EQ(Occurrences(log(), MqttLostText), 0) << log();
    EXPECT_EQ(hub.count(t("status"), "offline"), 0) << "the old client said nothing, nor did a will of its";
    EXPECT_EQ(Occurrences(broker.log(), "already connected"), 0) << broker.log();

    // The exit while a lookup hangs.
    Gate second;
    RemoteSettings.Mqtt.Host = slowlookup::Host;
    ApplyMqtt();
    ASSERT_TRUE(Until([&] { return second.held() == 1; }));
    const qint64 stop = timed([] { StopMqtt(); });
    EXPECT_EQ(second.held(), 1);
    EXPECT_LT(stop, MqttStopWaitMs + 1000);
    EXPECT_FALSE(MqttRunning());
    second.letGo();
    EXPECT_TRUE(Until([] { return MqttNetworkThreads() == 0; }));
    std::lock_guard<std::mutex> g(slowlookup::lock);
    ASSERT_EQ(slowlookup::threads.size(), 2u);
    for (const std::thread::id id : slowlookup::threads)
        EXPECT_NE(id, std::this_thread::get_id()) << "no lookup in the event-loop thread";
    std::printf("restart %lld ms, stop %lld ms while the name lookup hangs\n", static_cast<long long>(restart),
                static_cast<long long>(stop));
}

// The real program on the emulator: the hub gets each role's reading as the
// emulator was set to, follows a change, and sees the roles without a sensor
// offline.
TEST_F(Mqtt, TheRealProgramOnTheEmulatorPublishesItsReadings)
{
    Broker broker(dir.path(), port, "allow_anonymous true\n");
    ASSERT_TRUE(broker.start());
    ProgramRun run;
    ASSERT_TRUE(run.ok());
    const owsim::Rom column = owsim::MakeRom(0x28, 0x00A1B2C3D4), still = owsim::MakeRom(0x10, 0x0000080123),
                     wash = owsim::MakeRom(0x28, 0x0000C0FFEE);
    // The link COM1 in the program's folder goes with NumPort = 1 in the settings below. The
    // emulator takes tenths of a degree: 784 is expected at the hub as "78.4".
    SimProcess owsim({"--link", run.programFolder() + "COM1", "--device", owsim::RomText(column) + " 784", "--device",
                      owsim::RomText(still) + " 925", "--device", owsim::RomText(wash) + " -5"});
    ASSERT_TRUE(owsim.Ok());
    // The settings file names a sensor by the number SnToId makes of its serial number, so the
    // test uses the same conversion as the program.
    const auto id = [](const owsim::Rom& r) { return std::to_string(SnToId(SimSn(r))); };
    // The Use entries bind the sensors to roles 3, 4 and 5, leaving 1 and 2 without one. The limit
    // of 800 is 80.0 degrees, above the column's first reading and just below the 80.1 set later.
    ASSERT_TRUE(run.writeFile("Setting.ini", "\xEF\xBB\xBF\r\n[Sensor]\r\nNumPort = 1\r\nSensorsCount = 3\r\nID_1 = " +
                                                 id(column) + "\r\nUse_1 = 3\r\nID_2 = " + id(still) +
                                                 "\r\nUse_2 = 4\r\nID_3 = " + id(wash) + "\r\nUse_3 = 5\r\n" +
                                                 "[WinMain]\r\nd3_Limit = 800\r\n"));
    ASSERT_TRUE(run.writeFile("Remote.ini", "[Mqtt]\nEnabled=1\nHost=127.0.0.1\nPort=" + std::to_string(port) +
                                                "\nTopic=" + Root + "\n"));
    // Connected before the program starts, so its messages are counted from the first.
    Hub hub(port);
    ASSERT_TRUE(hub.ok());
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(hub.wait(t("role/3/temperature"), "78.4", 30000)) << run.output();
    EXPECT_TRUE(hub.wait(t("role/4/temperature"), "92.5"));
    EXPECT_TRUE(hub.wait(t("role/5/temperature"), "-0.5"));
    for (int n : {3, 4, 5}) EXPECT_EQ(hub.last(t("role/" + std::to_string(n) + "/available")), "online") << n;
    for (int n : {1, 2}) EXPECT_EQ(hub.last(t("role/" + std::to_string(n) + "/available")), "offline") << n;
    // A value a tick: the count grows by about one a second.
    const int before = hub.count(t("role/3/temperature"));
    Spin(3000);
    const int perThree = hub.count(t("role/3/temperature")) - before;
    // Three seconds hold about three ticks; one more or less is allowed for where the window
    // begins and ends.
    EXPECT_GE(perThree, 2);
    EXPECT_LE(perThree, 4);
    // rfind from position 0 checks that the emulator's answer starts with "ok".
    ASSERT_EQ(owsim.Command("temp " + owsim::RomText(column) + " 801").rfind("ok", 0), 0u);
    EXPECT_TRUE(hub.wait(t("role/3/temperature"), "80.1", 5000)) << "the change within a few ticks";
    EXPECT_TRUE(hub.wait(t("alarm/3"), "ON", 5000)) << "the column past its threshold of 80.0";
    run.stop(SIGTERM);
}

// A listener that takes the connection and never answers: the station gives
// up after one keep-alive period, says so once, and tries again later.
TEST_F(Mqtt, ABrokerThatNeverAnswersIsGivenUpOnce)
{
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(silent, 8), 0);  // the kernel accepts; nobody reads
    ApplyMqtt();
    Spin(500);
    MqttTick();  // nothing to send to: returns at once
    // The TCP connection is up by now, but it counts as connected only once the broker has
    // answered.
    EXPECT_FALSE(MqttConnected());
    EXPECT_EQ(Occurrences(log(), MqttLostText), 0) << "not yet: the broker may still answer";
    // The text is compared in full, as the reason must be the missing answer. Five seconds beyond
    // the keep-alive period leave room for the client to notice.
    ASSERT_TRUE(Until([] { return MqttStatus() == "Нет связи с брокером: брокер не отвечает"; },
                      (MqttKeepAliveSeconds + 5) * 1000))
        << MqttStatus();
    EXPECT_EQ(Occurrences(log(), MqttLostText), 1) << log();
    StopMqtt();
    close(silent);
}

// A clean end says offline itself (a clean disconnect sends no will).
TEST_F(Mqtt, ACleanStopSaysOffline)
{
    Broker broker(dir.path(), port, "allow_anonymous true\n");
    ASSERT_TRUE(broker.start());
    ApplyMqtt();
    ASSERT_TRUE(Until([] { return MqttConnected(); }));
    Hub hub(port);
    ASSERT_TRUE(hub.wait(t("status"), "online"));
    // The hub has seen "online" by now, so the "offline" awaited below can only come from this
    // stop.
    StopMqtt();
    EXPECT_FALSE(MqttRunning());
    EXPECT_TRUE(hub.wait(t("status"), "offline"));
}

// Two stations on one broker, each installed in the same folder of its own
// machine: the real program on this machine and one in this process that
// stands for another machine. Each keeps its link (one client id would make
// the broker drop each in turn) and its own device and entities in the hub;
// each publishes under the topic its operator set.
TEST_F(Mqtt, TwoStationsOnOneBrokerKeepTheirLinksAndTheirEntities)
{
    Broker broker(dir.path(), port, "allow_anonymous true\n");
    ASSERT_TRUE(broker.start());
    ProgramRun run;
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(run.writeFile("Setting.ini", "\xEF\xBB\xBF\r\n[Sensor]\r\nNumPort = 0\r\n"));
    ASSERT_TRUE(run.writeFile("Remote.ini", "[Mqtt]\nEnabled=1\nHost=127.0.0.1\nPort=" + std::to_string(port) +
                                                "\nTopic=wash\n"));
    Hub hub(port);
    ASSERT_TRUE(hub.ok());
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(hub.wait("wash/status", "online", 30000)) << run.output();

    SetProgramFolder(run.programFolder());
    WriteFileBytes(dir / "machine-id", "0f1e2d3c4b5a69788796a5b4c3d2e1f0\n");
    SetMqttMachineIdFile(dir / "machine-id");
    ApplyMqtt();
    EXPECT_TRUE(Until([] { return MqttConnected(); })) << MqttStatus();
    EXPECT_TRUE(hub.wait(t("status"), "online"));
    Spin(4000);  // the other's reconnection would come within this
    EXPECT_TRUE(MqttConnected());
    EXPECT_EQ(Occurrences(log(), MqttLostText), 0) << log();
    EXPECT_EQ(Occurrences(broker.log(), "already connected"), 0) << broker.log();
    EXPECT_EQ(hub.count("wash/status", "offline"), 0);
    EXPECT_EQ(hub.count(t("status"), "offline"), 0);
    EXPECT_NE(broker.log().find(" as " + MqttStationId() + " "), std::string::npos) << "the client id is the station's";

    // What the hub holds: two devices, every entity its own id and record,
    // each station's records on its own topics.
    std::set<std::string> devices, ids, records;
    for (const auto& [topic, payload] : hub.all()) {
        if (!topic.starts_with("homeassistant/") || payload.empty() || !records.insert(topic).second) continue;
        const auto j = nlohmann::json::parse(payload);
        devices.insert(j["device"]["identifiers"][0].get<std::string>());
        ids.insert(j["unique_id"].get<std::string>());
        const std::string state = j["state_topic"];
        EXPECT_TRUE(state.starts_with(j["device"]["identifiers"][0] == MqttStationId() ? "still/" : "wash/"))
            << topic << " " << state;
    }
    EXPECT_EQ(devices.size(), 2u);
    EXPECT_EQ(records.size(), 24u);
    EXPECT_EQ(ids.size(), 24u);
    StopMqtt();
    run.stop(SIGTERM);
}

// Records of the earlier form (object ids from the topic alone) are cleared
// at connection, so that the hub does not keep a second set of entities.
TEST_F(Mqtt, RecordsOfTheEarlierFormAreCleared)
{
    Broker broker(dir.path(), port, "allow_anonymous true\n");
    ASSERT_TRUE(broker.start());
    const std::vector<std::string> earlier = {"homeassistant/sensor/still_role1/config",
                                              "homeassistant/sensor/still_role5/config",
                                              "homeassistant/binary_sensor/still_alarm6/config",
                                              "homeassistant/binary_sensor/still_emergency/config"};
    {
        Hub old(port);
        ASSERT_TRUE(old.ok());
        for (const std::string& topic : earlier) ASSERT_TRUE(old.publish(topic, "{\"name\":\"old\"}", true));
        ASSERT_TRUE(old.wait(earlier.back(), "{\"name\":\"old\"}"));
    }
    ApplyMqtt();
    ASSERT_TRUE(Until([] { return MqttConnected(); }));
    Hub hub(port);
    ASSERT_TRUE(hub.ok());
    ASSERT_TRUE(hub.wait(t("status"), "online"));
    ASSERT_TRUE(Until([&] { return !hub.last("homeassistant/sensor/" + MqttStationId() + "_role1/config").empty(); }));
    for (const std::string& topic : earlier) EXPECT_EQ(hub.count(topic), 0) << topic << " is gone";
}

// The frame "MQTT" of the tab "Сеть": the password hidden, "Применить"
// writes Remote.ini and starts the client at once, a bad port is refused
// with a message, and the status follows the connection.
TEST_F(Mqtt, TheTabAppliesTheFrameAndShowsTheStatus)
{
    Broker broker(dir.path(), port, "allow_anonymous true\n");
    ASSERT_TRUE(broker.start());
    // Disabled and with another port and topic than the broker needs, so the fields show stored
    // values first and the connection later proves that the edited ones were applied.
    RemoteSettings.Mqtt = {false, "127.0.0.1", 1883, "hub", "s3cret", "selvar", false, ""};
    // Declared before its child, the message list: locals go in reverse order, so the child leaves
    // its parent first and isn't deleted a second time.
    QWidget owner;
    RegisterWindow(WinMainNo, &owner, nullptr);
    // The stand-in main window takes the messages the tab posts.
    QTreeWidget messages(&owner);
    RegisterControl(WinMainNo, MainMessageList, &messages);
    OpenSettingsWindow(SetTabNetwork);
    auto edit = [](int n) { return Control<QLineEdit>(WinSettingsNo, n); };
    auto click = [](int n) { QTest::mouseClick(Control<QWidget>(WinSettingsNo, n), Qt::LeftButton); };
    ASSERT_NE(edit(SetMqttPassword), nullptr);
    EXPECT_EQ(edit(SetMqttPassword)->echoMode(), QLineEdit::Password) << "never shown in the clear";
    EXPECT_EQ(edit(SetMqttUser)->text(), "hub");
    EXPECT_EQ(edit(SetMqttPort)->text(), "1883");
    EXPECT_EQ(edit(SetMqttStatus)->text(), "Выключено");

    // A click toggles the box: here from off to on, near the end of the test back to off.
    click(SetMqttEnabled);
    edit(SetMqttPort)->setText(QString::number(port));
    edit(SetMqttTopic)->setText(Root);
    edit(SetMqttUser)->clear();
    edit(SetMqttPassword)->clear();
    click(SetApply);
    EXPECT_TRUE(MqttRunning());
    const std::string ini = ReadFileBytes(RemoteFileName);
    // Compared as one piece, so the order of the keys, the spaces around "=" and the line ends are
    // all part of the check.
    EXPECT_NE(ini.find("[Mqtt]\r\nEnabled = 1\r\nHost = 127.0.0.1\r\nPort = " + std::to_string(port) + "\r\n"),
              std::string::npos)
        << ini;
    EXPECT_NE(ini.find("Topic = still\r\n"), std::string::npos);
    // The field changes while Until handles events, so the window is seen to follow the client
    // without being opened again.
    ASSERT_TRUE(Until([&] { return edit(SetMqttStatus)->text() == "Подключено"; })) << MqttStatus();

    // Too large for 16 bits: cut down without a check, 99999 would pass as port 34463.
    edit(SetMqttPort)->setText("99999");
    click(SetApply);
    EXPECT_EQ(RemoteSettings.Mqtt.Port, port) << "the port in force is kept";
    EXPECT_EQ(edit(SetMqttPort)->text(), QString::number(port));
    EXPECT_NE(log().find("Порт брокера MQTT: число от 1 до 65535"), std::string::npos) << log();
    EXPECT_TRUE(MqttConnected()) << "nothing changed: no restart";

    broker.stop();
    EXPECT_TRUE(Until([&] { return edit(SetMqttStatus)->text().startsWith("Нет связи с брокером: "); }));
    click(SetMqttEnabled);
    click(SetOk);
    EXPECT_FALSE(MqttRunning());
    EXPECT_NE(ReadFileBytes(RemoteFileName).find("[Mqtt]\r\nEnabled = 0\r\n"), std::string::npos);
    EXPECT_EQ(log().find("s3cret"), std::string::npos);
    // Carries out deletions put off with deleteLater now, while the owner window and its
    // registration still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    UnregisterWindow(WinMainNo);
}

// The station's id: from the machine's id and the program folder, so that
// it differs between machines and between folders and stays the same across
// restarts; the machine's id itself is not to be read from it. Without a
// machine id the host's name stands in.
TEST(MqttStation, IdsDifferByMachineAndFolderAndStay)
{
    ScratchFolder dir;
    WriteFileBytes(dir / "a", "4c4c4544004a4e1080375ac04f4b4e32\n");
    WriteFileBytes(dir / "b", "9d1a7c2e5f8b4036a1e2c3d4e5f60718\n");
    const std::string folder = ProgramFolder();
    const auto id = [&](const std::string& machine, const std::string& program) {
        SetMqttMachineIdFile(dir / machine);
        SetProgramFolder(program);
        return MqttStationId();
    };
    const std::string a = id("a", "/opt/selvar/");
    EXPECT_EQ(a.size(), 19u) << a;
    EXPECT_TRUE(a.starts_with("selvar_")) << a;
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 7), std::string::npos) << a;
    EXPECT_EQ(id("a", "/opt/selvar/"), a) << "the same station keeps its id";
    EXPECT_NE(id("b", "/opt/selvar/"), a) << "another machine";
    EXPECT_NE(id("a", "/home/op/selvar/"), a) << "another folder";
    const std::string machine = "4c4c4544004a4e1080375ac04f4b4e32";
    for (size_t at = 0; at + 6 <= machine.size(); ++at)
        EXPECT_EQ(a.find(machine.substr(at, 6)), std::string::npos) << "no piece of the machine's id";
    const std::string none = id("missing", "/opt/selvar/");
    EXPECT_EQ(none.size(), 19u);
    EXPECT_EQ(id("missing", "/opt/selvar/"), none);
    EXPECT_NE(none, a);
    // Records of two stations never share a topic or an id.
    SetMqttMachineIdFile(dir / "a");
    const std::vector<MqttRecord> first = MqttDiscovery(MqttSettings{});
    SetMqttMachineIdFile(dir / "b");
    const std::vector<MqttRecord> second = MqttDiscovery(MqttSettings{});
    ASSERT_EQ(first.size(), second.size());
    std::set<std::string> topics;
    for (const auto& r : first) topics.insert(r.topic);
    for (const auto& r : second) topics.insert(r.topic);
    EXPECT_EQ(topics.size(), 2 * first.size());
    SetMqttMachineIdFile(MqttMachineIdFile);
    SetProgramFolder(folder);
}

TEST(MqttText, TemperaturesAndObjectIds)
{
    // -5 and 0 test the sign and the leading zero where the whole part is 0; 10 and -550 test that
    // a decimal of 0 is still written.
    const struct {
        int16_t tenths;
        const char* text;
    } temps[] = {{783, "78.3"}, {0, "0.0"}, {-5, "-0.5"}, {-550, "-55.0"}, {1250, "125.0"}, {10, "1.0"}};
    for (const auto& c : temps) EXPECT_EQ(MqttTemperatureText(c.tenths), c.text) << c.tenths;
    EXPECT_EQ(MqttObjectId("home/still-1"), "home_still-1");
    // Three Cyrillic letters take two bytes each in UTF-8, and each byte is replaced by itself,
    // hence six underscores.
    EXPECT_EQ(MqttObjectId("дом"), std::string(6, '_'));
}

}  // namespace
