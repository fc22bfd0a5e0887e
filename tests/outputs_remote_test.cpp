// The outputs and the runs seen from elsewhere: the web state carries the
// output byte, the device, each function's state and the runs' phase and
// volumes; MQTT publishes each function's output as a retained ON/OFF of its
// own and the same state in T/state, against Debian's broker on loopback.
// Neither can change anything.
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "LoopbackPort.h"
#include "ScratchFolder.h"
#include "control/ControlSettings.h"
#include "control/ControlStage.h"
#include "control/Outputs.h"
#include "records/Log.h"
#include "records/Settings.h"
#include "remote/Mqtt.h"
#include "remote/RemoteSettings.h"
#include "remote/WebState.h"
#include "watch/Alarm.h"

namespace {

// Polls until done() holds and gives its result; false once more than ms milliseconds have gone
// by. Each round pumps the Qt events of this thread and then sleeps 5 ms, so work queued on the
// event loop goes on while a test waits. The predicate runs many times and may itself drive the
// code, as the one in stateWithPhase does with MqttTick.
template <typename F>
bool Until(F done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    // The condition is tested before the clock, so a result that came during the last sleep still
    // counts, even just past the limit.
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(5000);
    }
    return true;
}

// The default pin table and no device: the state is kept and shown.
class OutputsSeen : public ::testing::Test {
protected:
    // Lives from before SetUp until after TearDown, so the run log and the broker's files keep
    // their folder for the whole test.
    ScratchFolder dir{true};
    void SetUp() override
    {
        ProgVar = {};
        ProgVar.LogInfo_FileName = dir / "Log/run.log";
        ProgSetting = {};
        // Pins count from 1 and pin n is bit n-1 of the output byte: function 0 sits on pin 1
        // (0x01), function 7 on pin 8 (0x80).
        for (int f = 0; f < LptFunctionCount; ++f) ProgSetting.LPT.Pin[f] = uint8_t(f + 1);
        ControlSettings = {};
        ResetAlarms();
        // Comes after the pin loop, since this call is what puts the table in ProgSetting into
        // force.
        ApplyOutputChoice();
        StopOutputs();  // nothing on, whatever ran before
        ResetRuns();
    }
    void TearDown() override
    {
        // Runs after the test body, whose local Broker is already killed by then, and before the
        // settings the client was started from are cleared.
        StopMqtt();
        ResetRuns();
        StopOutputs();
        RemoteSettings = {};
        ProgVar = {};
        ProgSetting = {};
    }
};

TEST_F(OutputsSeen, TheWebStateCarriesTheByteTheDeviceAndEachFunction)
{
    ASSERT_TRUE(SetRunFunction(LptWashHigh, true));
    ASSERT_TRUE(SetRunFunction(LptValveSpirit, true));
    auto state = nlohmann::json::parse(FormWebState());
    ASSERT_TRUE(state.contains("output")) << state.dump();
    // Spirit valve on pin 4 gives 0x08 and high wash on pin 7 gives 0x40, together 0x48.
    EXPECT_EQ(state["output"]["state"], 0x48);
    EXPECT_EQ(state["output"]["device"], "Нет");
    EXPECT_EQ(state["output"]["answers"], false);
    const nlohmann::json want = {{"pulse", false},        {"rectification", false}, {"valve_heads", false},
                                 {"valve_spirit", true},  {"valve_tails", false},   {"distillation", false},
                                 {"wash_high", true},     {"wash_low", false}};
    EXPECT_EQ(state["output"]["functions"], want);

    // A permuted table: the byte follows the pins, the functions stay.
    ProgSetting.LPT.Pin[LptWashHigh] = 1;
    // Pins 1 and 7 change places between the pulse and the high wash, so each pin still belongs to
    // one function.
    ProgSetting.LPT.Pin[LptPulse] = 7;
    ApplyOutputChoice();  // a new table: everything off first
    ASSERT_TRUE(SetRunFunction(LptWashHigh, true));
    ControlTick();  // the pulse's first level: on
    OutputTick();
    state = nlohmann::json::parse(FormWebState());
    // High wash is now on pin 1 (0x01) and the pulse on pin 7 (0x40), so 0x41. The spirit valve's
    // 0x08 is gone because it was not switched on again after the table changed.
    EXPECT_EQ(state["output"]["state"], 0x41);
    EXPECT_EQ(state["output"]["functions"]["pulse"], true);
    EXPECT_EQ(state["output"]["functions"]["wash_high"], true);
    EXPECT_EQ(state["output"]["functions"]["valve_spirit"], false) << "dropped with the old table";
}

// A run in the spirit phase with values picked to show the conversions: 784 tenths must come out
// as 78.4, and 1234.9 ml and 0.4 ml as 1234 and 0, which rounding would fail for the first. Both
// the web and the MQTT test use it.
RunsState SpiritRun()
{
    RunsState runs;
    runs.rect.phase = RectPhase::Spirit;
    runs.rect.haveWorking = true;
    runs.rect.workingTenths = 784;
    runs.rect.headsMl = 150.0;
    runs.rect.spiritMl = 1234.9;  // whole ml taken: 1234
    runs.rect.tailsMl = 0.4;
    runs.wash.on = true;
    runs.wash.cooling = true;
    return runs;
}

TEST_F(OutputsSeen, TheWebStateCarriesTheRunsPhaseVolumesAndTheWashBand)
{
    struct Case {
        const char* name;
        RunsState runs;
        nlohmann::json want;
    };
    RunsState paused = SpiritRun();
    paused.rect.phase = RectPhase::Heads;
    paused.rect.paused = true;
    // Without a working temperature the JSON must hold null, although workingTenths still has 784
    // in it.
    paused.rect.haveWorking = false;
    RunsState stopped = SpiritRun();
    // The phase field stays at Spirit; the emergency flag alone must turn the shown phase into
    // "Авария", with the volumes and the working temperature kept.
    stopped.rect.emergency = true;
    RunsState dist;
    dist.dist.on = true;
    dist.wash.on = true;
    dist.wash.heating = true;
    RunsState distStopped = dist;
    distStopped.dist.emergency = true;
    // Builds the expected rectification object. The working value is passed as JSON so that a case
    // can give either a number or null.
    const auto rect = [](const char* phase, bool p, nlohmann::json working, int heads, int spirit, int tails) {
        return nlohmann::json{{"phase", phase}, {"paused", p},       {"working", working},
                              {"heads", heads}, {"spirit", spirit}, {"tails", tails}};
    };
    const auto runs = [](nlohmann::json r, bool distOn, bool distEmergency, bool washOn, bool heating, bool cooling) {
        return nlohmann::json{{"rectification", r},
                              {"distillation", {{"on", distOn}, {"emergency", distEmergency}}},
                              {"wash", {{"on", washOn}, {"heating", heating}, {"cooling", cooling}}}};
    };
    const Case cases[] = {
        {"idle", RunsState{}, runs(rect("", false, nullptr, 0, 0, 0), false, false, false, false, false)},
        {"spirit", SpiritRun(), runs(rect("Спирт", false, 78.4, 150, 1234, 0), false, false, true, false, true)},
        {"paused heads", paused, runs(rect("Головы", true, nullptr, 150, 1234, 0), false, false, true, false, true)},
        {"emergency", stopped, runs(rect("Авария", false, 78.4, 150, 1234, 0), false, false, true, false, true)},
        {"distillation", dist, runs(rect("", false, nullptr, 0, 0, 0), true, false, true, true, false)},
        {"distillation stopped", distStopped, runs(rect("", false, nullptr, 0, 0, 0), true, true, true, true, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the whole state in place at once, so no case inherits anything from the one before.
        // No control tick follows, which is why the output byte has to stay 0 even with a wash or
        // a distillation on.
        RestoreRuns(c.runs);
        const auto state = nlohmann::json::parse(FormWebState());
        // Needed before the lookups below: operator[] on a const JSON object must not be asked for
        // a missing key.
        ASSERT_TRUE(state.contains("runs")) << state.dump();
        EXPECT_EQ(state["runs"], c.want);
        EXPECT_EQ(state["output"]["state"], 0) << "shown, never switched";
    }
    // Back to idle: the phase empties again.
    ResetRuns();
    EXPECT_EQ(nlohmann::json::parse(FormWebState())["runs"]["rectification"]["phase"], "");
}

// Debian's mosquitto on a port of the test's; killed when it goes.
class Broker {
public:
    Broker(const std::string& dir, uint16_t port) : dir_(dir), port_(port) {}
    ~Broker()
    {
        // The guard matters: with pid_ still -1, from a broker never started or a failed fork,
        // kill would signal every process this user may signal. waitpid then reaps the child so
        // that no zombie is left.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Not copyable, because two owners of one pid would both kill and wait for it.
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;
    // Writes the configuration, forks the broker and waits up to 4 seconds for it to take
    // connections. False covers a failed exec too, since then nothing answers on the port.
    bool start()
    {
        // Started as root, mosquitto switches to another account unless told otherwise; naming the
        // current user keeps it on the one that owns the scratch folder.
        const passwd* pw = getpwuid(getuid());
        const std::string conf = dir_ + "/broker.conf";
        WriteFileBytes(conf, "persistence false\nallow_anonymous true\nuser " + std::string(pw ? pw->pw_name : "root") +
                                 "\nlistener " + std::to_string(port_) + " 127.0.0.1\n");
        pid_ = fork();
        if (pid_ == 0) {
            const std::string log = dir_ + "/broker.log";
            // Both streams append to one log, so neither overwrites the other. The child leaves by
            // _exit, which skips the exit handlers and buffered output it inherited from the test
            // process.
            if (!freopen(log.c_str(), "a", stdout) || !freopen(log.c_str(), "a", stderr)) _exit(126);
            execl("/usr/sbin/mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Each try makes a temporary Hub and drops it again; the first one that connects shows
        // that the listener is up.
        return Until([&] { return Hub(port_).ok(); }, 4000);
    }

    // A hub: everything, the last message of each topic and whether it came
    // retained (sent before the hub subscribed).
    class Hub {
    public:
        explicit Hub(uint16_t port)
        {
            mosquitto_lib_init();
            // With no client id the library makes one up, which it allows only for a clean
            // session; so several hubs can be connected together. The object pointer comes back to
            // the callbacks as self.
            m_ = mosquitto_new(nullptr, true, this);
            // Runs on the library's network thread while the test thread reads the maps, hence the
            // lock. The payload has no closing zero and is copied by its length. A later live
            // message replaces the entry together with its retain flag, so that flag has to be
            // checked before the topic changes.
            mosquitto_message_callback_set(m_, [](mosquitto*, void* self, const mosquitto_message* msg) {
                auto* h = static_cast<Hub*>(self);
                std::lock_guard<std::mutex> g(h->lock_);
                h->last_[msg->topic] = {std::string(static_cast<const char*>(msg->payload), size_t(msg->payloadlen)),
                                        msg->retain};
                h->count_[msg->topic] += 1;
            });
            // Subscribing waits for the broker's acceptance, and happens again after a reconnect,
            // as a clean session keeps no subscriptions.
            mosquitto_connect_callback_set(m_, [](mosquitto* m, void*, int rc) {
                if (rc == 0) mosquitto_subscribe(m, nullptr, "#", 1);
            });
            // True means that the connection was opened and the network thread started. The
            // subscription follows later on that thread, so tests wait for a message to arrive
            // instead of reading right after ok().
            ok_ = mosquitto_connect(m_, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
                  mosquitto_loop_start(m_) == MOSQ_ERR_SUCCESS;
        }
        ~Hub()
        {
            // The order counts: disconnect, end the thread, then free the client. The callbacks
            // write to the maps of this object, so the thread must be gone before they are.
            mosquitto_disconnect(m_);
            mosquitto_loop_stop(m_, true);
            mosquitto_destroy(m_);
        }
        Hub(const Hub&) = delete;
        Hub& operator=(const Hub&) = delete;
        bool ok() const { return ok_; }
        // Gives a copy, made under the lock. A topic not heard yet yields an empty payload and
        // false, which the waiting loops take as "nothing so far".
        std::pair<std::string, bool> last(const std::string& topic)
        {
            std::lock_guard<std::mutex> g(lock_);
            const auto it = last_.find(topic);
            return it == last_.end() ? std::pair<std::string, bool>{} : it->second;
        }
        int count(const std::string& topic)
        {
            std::lock_guard<std::mutex> g(lock_);
            return count_[topic];
        }

    private:
        mosquitto* m_ = nullptr;
        bool ok_ = false;
        std::mutex lock_;
        std::map<std::string, std::pair<std::string, bool>> last_;
        // Counts every arrival on a topic, the retained one sent at subscription included.
        std::map<std::string, int> count_;
    };

private:
    std::string dir_;
    uint16_t port_;
    pid_t pid_ = -1;
};

TEST_F(OutputsSeen, MqttPublishesEachFunctionsOutputRetainedAndOnlyWhenItChanges)
{
    const uint16_t port = FreeLoopbackPort();
    Broker broker(dir.path(), port);
    ASSERT_TRUE(broker.start());
    // "still" is the first part of the topics read below. The broker has to be listening already,
    // as start() has made sure.
    RemoteSettings.Mqtt = {true, "127.0.0.1", port, "", "", "still", false, ""};
    ApplyMqtt();
    ASSERT_TRUE(Until([] { return MqttConnected(); })) << MqttStatus();
    ASSERT_TRUE(SetRunFunction(LptDistillation, true));
    MqttTick();
    // A hub that comes afterwards gets every function's output, retained.
    Broker::Hub hub(port);
    ASSERT_TRUE(hub.ok());
    ASSERT_TRUE(Until([&] { return !hub.last("still/output/wash_low").first.empty(); }));
    const char* const names[] = {"pulse",       "rectification", "valve_heads", "valve_spirit",
                                 "valve_tails", "distillation",  "wash_high",   "wash_low"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const auto [payload, retained] = hub.last(std::string("still/output/") + name);
        EXPECT_EQ(payload, std::string(name) == "distillation" ? "ON" : "OFF");
        EXPECT_TRUE(retained);
    }
    // A change goes out once; the state says the same.
    ASSERT_TRUE(SetRunFunction(LptDistillation, false));
    ASSERT_TRUE(SetRunFunction(LptWashLow, true));
    // One change and three ticks: an output sent on each tick instead of on a change would push
    // the counts below past their values.
    for (int i = 0; i < 3; ++i) MqttTick();
    ASSERT_TRUE(Until([&] { return hub.last("still/output/wash_low").first == "ON"; }));
    // Waiting for several states gives repeated output messages time to arrive before they are
    // counted.
    ASSERT_TRUE(Until([&] { return hub.count("still/state") >= 3; }));
    EXPECT_EQ(hub.last("still/output/distillation").first, "OFF");
    EXPECT_EQ(hub.count("still/output/wash_low"), 2) << "the retained OFF, then one ON";
    EXPECT_EQ(hub.count("still/output/pulse"), 1);
    const auto state = nlohmann::json::parse(hub.last("still/state").first);
    // Low wash is on pin 8, so bit 7 alone is set: 0x80.
    EXPECT_EQ(state["output"]["state"], 0x80);
    EXPECT_EQ(state["output"]["functions"]["wash_low"], true);
}

TEST_F(OutputsSeen, MqttStateCarriesTheRunsAndIdleGivesTheEmptyPhase)
{
    const uint16_t port = FreeLoopbackPort();
    Broker broker(dir.path(), port);
    ASSERT_TRUE(broker.start());
    RemoteSettings.Mqtt = {true, "127.0.0.1", port, "", "", "still", false, ""};
    ApplyMqtt();
    ASSERT_TRUE(Until([] { return MqttConnected(); })) << MqttStatus();
    Broker::Hub hub(port);
    ASSERT_TRUE(hub.ok());
    // Ticks and looks at the newest state until its phase matches. States from before a change
    // simply fail the comparison and the next round tries again.
    const auto stateWithPhase = [&](const std::string& phase) {
        return Until([&] {
            MqttTick();
            const std::string last = hub.last("still/state").first;
            // Before the first message there is nothing to parse, and parsing an empty text would
            // throw.
            if (last.empty()) return false;
            const auto s = nlohmann::json::parse(last);
            return s.contains("runs") && s["runs"]["rectification"]["phase"] == phase;
        });
    };
    // Idle is seen first, so the spirit phase found afterwards must come from the restored runs.
    ASSERT_TRUE(stateWithPhase("")) << hub.last("still/state").first;

    RestoreRuns(SpiritRun());
    ASSERT_TRUE(stateWithPhase("Спирт")) << hub.last("still/state").first;
    // This may be a newer message than the one that matched, but the runs have not changed since,
    // so its values are the same.
    const auto state = nlohmann::json::parse(hub.last("still/state").first);
    EXPECT_EQ(state["runs"]["rectification"]["working"], 78.4);
    EXPECT_EQ(state["runs"]["rectification"]["heads"], 150);
    EXPECT_EQ(state["runs"]["rectification"]["spirit"], 1234);
    EXPECT_EQ(state["runs"]["rectification"]["tails"], 0);
    EXPECT_EQ(state["runs"]["rectification"]["paused"], false);
    EXPECT_EQ(state["runs"]["distillation"]["on"], false);
    EXPECT_EQ(state["runs"]["wash"]["cooling"], true);
    EXPECT_EQ(state["runs"]["wash"]["heating"], false);
    EXPECT_EQ(state["output"]["state"], 0) << "shown, never switched";

    ResetRuns();
    ASSERT_TRUE(stateWithPhase("")) << hub.last("still/state").first;
    EXPECT_EQ(nlohmann::json::parse(hub.last("still/state").first)["runs"]["rectification"]["working"], nullptr);
}

}  // namespace
