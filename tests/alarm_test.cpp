// Threshold alarms: the comparison as tables of readings and what they must
// raise; then the main window (lamps, field colours, title, messages in the
// list and the log file, the sound through a fake, silencing by lamp 10 and
// Esc), and one run on the real Qt Multimedia sound with no sound device.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAudioDevice>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <functional>
#include <set>

#include "logic.h"
#include "MainWindowFixture.h"
#include "ScratchFolder.h"
#include "SensorRoles.h"
#include "platform/Controls.h"
#include "platform/Resources.h"
#include "records/Log.h"
#include "watch/Alarm.h"
#include "watch/AlarmSound.h"
#include "windows/AlarmDisplay.h"
#include "windows/WinFunct.h"
#include "windows/WinFunct_Main.h"

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void initSounds() { Q_INIT_RESOURCE(sounds); }

namespace {

RoleShown V(int16_t tenths) { return RoleShown{FieldShows::Value, tenths, 1, 0}; }
const RoleShown Err{FieldShows::Error};
const RoleShown NoData{FieldShows::NoData};
const RoleShown NotChosen{FieldShows::NotChosen};

// Threshold indexes in ThresholdDefs order.
enum { D1, D2, D3, D4, D5Max, D5Min };

// One value for all six thresholds, the lower wash one included. With both wash thresholds equal,
// a wash reading of any other value is outside one of them, so a test that gives the wash a
// reading has to move one of the two away.
WinMainSettings Limits(int16_t all) { return {all, all, all, all, all, all}; }

// Joins the notes into one text, so a single comparison covers their number, order, level and
// wording, and a failed one prints both sides in readable form. No notes give an empty string.
std::string NotesText(const std::vector<AlarmNote>& notes)
{
    std::string s;
    for (const AlarmNote& n : notes) s += "[" + std::to_string(n.level) + "] " + n.text + "\n";
    return s;
}

// Collects the red ones among AlarmLamps only. Comparing the whole set also catches a lamp that is
// red when it should not be, which a look at the expected lamp alone would miss.
std::set<int> RedLamps(const AlarmModel& m)
{
    std::set<int> red;
    for (int lamp : AlarmLamps)
        if (LampRed(m, lamp)) red.insert(lamp);
    return red;
}

// --- Each threshold: above, equal, below ----------------------------------

TEST(AlarmCompare, EachThresholdOnEachSide)
{
    // The comparison is strict on both sides: a reading equal to its threshold raises nothing. At
    // 50.0 °C an upper threshold starts at 50.1 and the lower wash one at 49.9.
    const struct {
        int threshold;
        int16_t reading;  // the threshold is 50.0 °C
        const char* note;  // nullptr: no alarm
        uint8_t level = MsgInfo;
        int lamp = 0;
    } cases[] = {
        {D1, 501, "Превышен порог: ав. ТСА 50.1 °C (порог 50.0 °C)", MsgError, LampEmergency},
        {D1, 500, nullptr},
        {D1, 499, nullptr},
        {D2, 501, "Превышен порог: ав. Конденсатор 50.1 °C (порог 50.0 °C)", MsgError, LampEmergency},
        {D2, 500, nullptr},
        {D2, 499, nullptr},
        {D3, 501, "Превышен порог: д. Колонна 50.1 °C (порог 50.0 °C)", MsgWarning, LampColumn},
        {D3, 500, nullptr},
        {D3, 499, nullptr},
        {D4, 501, "Превышен порог: д. Куб 50.1 °C (порог 50.0 °C)", MsgWarning, LampStill},
        {D4, 500, nullptr},
        {D4, 499, nullptr},
        {D5Max, 501, "Превышен порог: д. браги 50.1 °C (порог 50.0 °C)", MsgWarning, LampWashHigh},
        {D5Max, 500, nullptr},
        {D5Max, 499, nullptr},
        {D5Min, 501, nullptr},
        {D5Min, 500, nullptr},
        {D5Min, 499, "Ниже порога: д. браги 49.9 °C (порог 50.0 °C)", MsgWarning, LampWashLow},
    };
    // Each row gets its own model below, so no alarm of an earlier row can hold through hysteresis
    // and hide a wrong result.
    for (const auto& c : cases) {
        const ThresholdDef& def = ThresholdDefs[c.threshold];
        SCOPED_TRACE("threshold " + std::to_string(c.threshold) + ", reading " + std::to_string(c.reading));
        // All six thresholds start at 50.0 °C. For the wash rows that is not enough: the D5Max row
        // with 49.9 would also be below the lower threshold and raise that alarm instead of none.
        WinMainSettings limits = Limits(500);
        // The other wash threshold out of the way.
        if (c.threshold == D5Max) limits.d5_LimitMin = -550;
        // The mirror case: the D5Min row with 50.1 would otherwise exceed the upper wash
        // threshold. Moved to 125.0 °C, that one stays out of reach of all the readings here.
        if (c.threshold == D5Min) limits.d5_LimitMax = 1250;
        // The array is indexed by role, and roles count from 1, so element 0 is only a filler. The
        // other roles are not chosen and cannot raise anything, which leaves the role under test
        // as the only source of notes and lamps.
        RoleShown shown[RoleCount + 1] = {{}, NotChosen, NotChosen, NotChosen, NotChosen, NotChosen};
        shown[def.role] = V(c.reading);
        AlarmModel m;
        // The model is new and this is its first step, so a reading outside its threshold has to
        // raise the alarm at once, with no waiting time and no earlier reading.
        const AlarmStepResult r = AlarmStep(m, shown, limits, 1000);
        if (!c.note) {
            EXPECT_EQ(NotesText(r.notes), "");
            EXPECT_EQ(RedLamps(m), std::set<int>{});
            EXPECT_FALSE(RoleAlarmed(m, def.role));
            EXPECT_FALSE(r.emergencyStarted || r.processStarted);
            continue;
        }
        // The expected side goes through NotesText as a list of one note, so a second, unwanted
        // note fails the comparison too.
        EXPECT_EQ(NotesText(r.notes), NotesText({{c.note, c.level}}));
        EXPECT_EQ(RedLamps(m), std::set<int>{c.lamp});
        // Checks all the roles, not just the one under test: an alarm must not turn another role's
        // field red.
        for (uint8_t role = 1; role <= RoleCount; ++role)
            EXPECT_EQ(RoleAlarmed(m, role), role == def.role) << "field of role " << int(role);
        // The lamp decides the kind of alarm: the two roles on the emergency lamp start an
        // emergency, the others a process alarm. One row starts one alarm, so exactly one of the
        // two flags is set.
        const bool emergency = c.lamp == LampEmergency;
        EXPECT_EQ(EmergencyActive(m), emergency);
        EXPECT_EQ(r.emergencyStarted, emergency);
        EXPECT_EQ(r.processStarted, !emergency);
    }
}

// --- Sequences: hysteresis, both wash sides, blindness, moved thresholds --

struct Step {
    // One change and the complete state expected after it. The expectations are not differences
    // from the step before: a step that leaves out red or alarmedRoles demands that no lamp and no
    // field is red, so a lasting alarm has to be repeated in each step.
    const char* what;
    // With role 0 the fields keep what the earlier steps gave them, so such a step tests the
    // passing of time or a moved threshold alone.
    uint8_t role = 0;  // whose field changes; 0: none
    RoleShown shown{};
    // A moved threshold stays moved for the rest of the sequence. -1 is used for none because 0 is
    // a valid index, that of D1.
    int threshold = -1;  // a threshold moved to limit; -1: none
    int16_t limit = 0;
    // Simulated time, added before the step is evaluated. The blindness sequences rest on it: an
    // error that has lasted 4000 ms says nothing yet, 1000 ms more raise the message.
    int64_t afterMs = 1000;  // since the step before
    std::vector<AlarmNote> notes = {};
    std::set<int> red = {};
    std::set<int> alarmedRoles = {};  // fields in red
    bool emergencyStarted = false;
    bool processStarted = false;
};

// The steps share one model and build on each other, so inserting or reordering one changes what
// the later ones must expect. The limits are in ThresholdDefs order: vent, condenser, column,
// still, wash upper, wash lower.
struct Sequence {
    const char* name;
    WinMainSettings limits;
    std::vector<Step> steps;
};

// Hysteresis is 0.3 °C on the inner side. With an upper threshold of 785 the alarm starts at 786,
// holds at 783 and ends at 782; with a lower one of 200 it starts at 199, holds at 202 and ends at
// 203. A moved threshold is judged the same way: for a reading of 780 it must reach 783 before the
// alarm ends.
std::vector<Sequence> Sequences()
{
    // Rules the rows pin down: a sensor counts as blind only if it has had a reading before; 4.95
    // s already pass as five seconds; a blind emergency sensor lights the lamp and starts an
    // emergency, even one already above its threshold, while a blind process sensor gives one
    // message with no lamp and no start. If one alarm ends as another begins, the end is told
    // first.
    return {
        {"hysteresis: up, dither around the threshold, down",
         {900, 900, 785, 900, 900, -550},
         {
             {"at the threshold", RoleColumn, V(785)},
             {"above", RoleColumn, V(786), -1, 0, 1000, {{"Превышен порог: д. Колонна 78.6 °C (порог 78.5 °C)", MsgWarning}},
              {LampColumn}, {RoleColumn}, false, true},
             {"back at it", RoleColumn, V(785), -1, 0, 1000, {}, {LampColumn}, {RoleColumn}},
             {"above again", RoleColumn, V(786), -1, 0, 1000, {}, {LampColumn}, {RoleColumn}},
             {"0.2 inside", RoleColumn, V(783), -1, 0, 1000, {}, {LampColumn}, {RoleColumn}},
             {"above again", RoleColumn, V(787), -1, 0, 1000, {}, {LampColumn}, {RoleColumn}},
             {"0.3 inside", RoleColumn, V(782), -1, 0, 1000, {{"В норме: д. Колонна 78.2 °C", MsgInfo}}},
             {"0.2 inside", RoleColumn, V(783)},
             {"above: a new alarm", RoleColumn, V(786), -1, 0, 1000,
              {{"Превышен порог: д. Колонна 78.6 °C (порог 78.5 °C)", MsgWarning}}, {LampColumn}, {RoleColumn},
              false, true},
         }},
        {"the lower threshold: hysteresis upwards",
         {900, 900, 900, 900, 1250, 200},
         {
             {"below", RoleWash, V(199), -1, 0, 1000, {{"Ниже порога: д. браги 19.9 °C (порог 20.0 °C)", MsgWarning}},
              {LampWashLow}, {RoleWash}, false, true},
             {"0.2 inside", RoleWash, V(202), -1, 0, 1000, {}, {LampWashLow}, {RoleWash}},
             {"0.3 inside", RoleWash, V(203), -1, 0, 1000, {{"В норме: д. браги 20.3 °C", MsgInfo}}},
         }},
        {"the wash from above its upper threshold to below its lower one",
         {900, 900, 900, 900, 300, 200},
         {
             {"above", RoleWash, V(301), -1, 0, 1000, {{"Превышен порог: д. браги 30.1 °C (порог 30.0 °C)", MsgWarning}},
              {LampWashHigh}, {RoleWash}, false, true},
             {"below", RoleWash, V(199), -1, 0, 1000,
              {{"В норме: д. браги 19.9 °C", MsgInfo}, {"Ниже порога: д. браги 19.9 °C (порог 20.0 °C)", MsgWarning}},
              {LampWashLow}, {RoleWash}, false, true},
             {"between", RoleWash, V(250), -1, 0, 1000, {{"В норме: д. браги 25.0 °C", MsgInfo}}},
         }},
        {"the lower wash threshold above the upper one: both alarms at once",
         {900, 900, 900, 900, 200, 300},
         {
             {"between them", RoleWash, V(250), -1, 0, 1000,
              {{"Превышен порог: д. браги 25.0 °C (порог 20.0 °C)", MsgWarning},
               {"Ниже порога: д. браги 25.0 °C (порог 30.0 °C)", MsgWarning}},
              {LampWashHigh, LampWashLow}, {RoleWash}, false, true},
         }},
        {"negative readings and thresholds",
         {900, 900, 900, 900, 1250, -50},
         {
             {"below", RoleWash, V(-51), -1, 0, 1000, {{"Ниже порога: д. браги -5.1 °C (порог -5.0 °C)", MsgWarning}},
              {LampWashLow}, {RoleWash}, false, true},
             {"back", RoleWash, V(-2), -1, 0, 1000, {{"В норме: д. браги -0.2 °C", MsgInfo}}},
         }},
        {"a role without a sensor, and one that never had a reading",
         Limits(-550),
         {
             {"vent not chosen", RoleVent, NotChosen},
             {"condenser without a port", RoleCondenser, NoData},
             {"column with errors only", RoleColumn, Err},
             {"ten seconds on", 0, {}, -1, 0, 10000},
             {"a threshold moved", 0, {}, D3, -500},
         }},
        {"an emergency sensor with \"Ошибка\" for 4 and for 5 seconds",
         Limits(900),
         {
             {"a reading", RoleVent, V(300)},
             {"error", RoleVent, Err},
             {"4 s of errors", 0, {}, -1, 0, 4000},
             {"a reading: the count starts again", RoleVent, V(301)},
             {"error", RoleVent, Err},
             {"4 s", 0, {}, -1, 0, 4000},
             {"5 s", 0, {}, -1, 0, 1000, {{"Нет показаний: ав. ТСА (Ошибка)", MsgError}}, {LampEmergency}, {RoleVent},
              true},
             {"still blind: no second message", 0, {}, -1, 0, 5000, {}, {LampEmergency}, {RoleVent}},
             {"the reading is back", RoleVent, V(302), -1, 0, 1000,
              {{"Показания восстановлены: ав. ТСА 30.2 °C", MsgInfo}}},
         }},
        {"the condenser without a port (\"Нет данных\"), a tick a little early",
         Limits(900),
         {
             {"a reading", RoleCondenser, V(250)},
             {"port closed", RoleCondenser, NoData},
             {"4.95 s", 0, {}, -1, 0, 4950, {{"Нет показаний: ав. Конденсатор (Нет данных)", MsgError}},
              {LampEmergency}, {RoleCondenser}, true},
             {"the role taken away", RoleCondenser, NotChosen, -1, 0, 1000,
              {{"Тревога снята: ав. Конденсатор не выбран", MsgInfo}}},
         }},
        {"a process sensor gone blind: one message, no lamp",
         Limits(900),
         {
             {"a reading", RoleStill, V(600)},
             {"error", RoleStill, Err},
             {"5 s", 0, {}, -1, 0, 5000, {{"Нет показаний: д. Куб (Ошибка)", MsgWarning}}},
             {"10 s", 0, {}, -1, 0, 5000},
             {"back", RoleStill, V(600)},
             {"error again", RoleStill, NoData},
             {"5 s", 0, {}, -1, 0, 5000, {{"Нет показаний: д. Куб (Нет данных)", MsgWarning}}},
         }},
        {"a threshold moved across the reading",
         Limits(900),
         {
             {"a reading under the threshold", RoleStill, V(780)},
             {"threshold moved below it", 0, {}, D4, 779, 1000,
              {{"Превышен порог: д. Куб 78.0 °C (порог 77.9 °C)", MsgWarning}}, {LampStill}, {RoleStill}, false, true},
             {"moved up, but not 0.3 past", 0, {}, D4, 782, 1000, {}, {LampStill}, {RoleStill}},
             {"moved 0.3 past", 0, {}, D4, 783, 1000, {{"В норме: д. Куб 78.0 °C", MsgInfo}}},
         }},
        {"an alarm holds while its sensor shows no reading, ends when the role goes",
         {900, 900, 785, 900, 900, -550},
         {
             {"above", RoleColumn, V(790), -1, 0, 1000, {{"Превышен порог: д. Колонна 79.0 °C (порог 78.5 °C)", MsgWarning}},
              {LampColumn}, {RoleColumn}, false, true},
             {"error", RoleColumn, Err, -1, 0, 1000, {}, {LampColumn}, {RoleColumn}},
             {"5 s", 0, {}, -1, 0, 5000, {{"Нет показаний: д. Колонна (Ошибка)", MsgWarning}}, {LampColumn},
              {RoleColumn}},
             {"not chosen", RoleColumn, NotChosen, -1, 0, 1000, {{"Тревога снята: д. Колонна не выбран", MsgInfo}}},
         }},
        {"an emergency above its threshold and then blind: both, ended one by one",
         {785, 900, 900, 900, 900, -550},
         {
             {"above", RoleVent, V(800), -1, 0, 1000, {{"Превышен порог: ав. ТСА 80.0 °C (порог 78.5 °C)", MsgError}},
              {LampEmergency}, {RoleVent}, true},
             {"error", RoleVent, Err, -1, 0, 1000, {}, {LampEmergency}, {RoleVent}},
             {"5 s", 0, {}, -1, 0, 5000, {{"Нет показаний: ав. ТСА (Ошибка)", MsgError}}, {LampEmergency}, {RoleVent},
              true},
             {"back, still above", RoleVent, V(799), -1, 0, 1000, {{"Показания восстановлены: ав. ТСА 79.9 °C", MsgInfo}},
              {LampEmergency}, {RoleVent}},
             {"back inside", RoleVent, V(700), -1, 0, 1000, {{"В норме: ав. ТСА 70.0 °C", MsgInfo}}},
         }},
    };
}

// Plays each sequence through one model, one set of fields and one clock, and checks all of the
// outcome after every step, so a wrong state shows at the step that caused it.
TEST(AlarmCompare, Sequences)
{
    for (const Sequence& seq : Sequences()) {
        SCOPED_TRACE(seq.name);
        AlarmModel m;
        WinMainSettings limits = seq.limits;
        // No role has a sensor until a step gives it one, so a sequence only hears from the roles
        // it names.
        RoleShown shown[RoleCount + 1] = {{}, NotChosen, NotChosen, NotChosen, NotChosen, NotChosen};
        int64_t now = 100000;
        for (const Step& st : seq.steps) {
            SCOPED_TRACE(st.what);
            if (st.role) shown[st.role] = st.shown;
            // ThresholdDefs holds a pointer to the member of the settings for each threshold, so
            // {D4, 779} writes 77.9 °C into the still's limit and leaves the other five as they
            // are.
            if (st.threshold >= 0) limits.*(ThresholdDefs[st.threshold].value) = st.limit;
            // The clock moves before the evaluation, so a step's afterMs is the time its change
            // took to come, not the time it lasts.
            now += st.afterMs;
            const AlarmStepResult r = AlarmStep(m, shown, limits, now);
            EXPECT_EQ(NotesText(r.notes), NotesText(st.notes));
            EXPECT_EQ(RedLamps(m), st.red);
            std::set<int> alarmed;
            for (uint8_t role = 1; role <= RoleCount; ++role)
                if (RoleAlarmed(m, role)) alarmed.insert(role);
            EXPECT_EQ(alarmed, st.alarmedRoles);
            EXPECT_EQ(r.emergencyStarted, st.emergencyStarted);
            EXPECT_EQ(r.processStarted, st.processStarted);
        }
    }
}

// --- The main window ----------------------------------------------------

// The sound of the tests: what was asked of it. While failing (no sound
// device) nothing plays and every sound asked for is a failure.
class FakeSound : public AlarmSound {
public:
    // sirenTries counts requests made while the siren is not playing, sirenStarts those that
    // succeeded; the two differ only while failing is set. A chime is counted even when it fails.
    int sirenTries = 0, sirenStarts = 0, sirenStops = 0, chimes = 0;
    bool sirenPlaying = false;
    bool failing = false;
    void startSiren() override
    {
        // A request while the siren plays is not counted. The counters therefore stay the same
        // whether the alarm code asks once or at every tick, and a rise in sirenStarts means a
        // real new start.
        if (sirenPlaying) return;
        ++sirenTries;
        // sirenPlaying stays false here, so the next request counts as a new try. The tests of a
        // late sound device rely on that.
        if (failing) {
            failed_ = true;
            return;
        }
        ++sirenStarts;
        sirenPlaying = true;
    }
    // The playing siren stops by itself and says so later (a sound that
    // failed to load after it was asked for, a device unplugged).
    void dropOut()
    {
        // sirenStops is left alone: it counts the stops that were asked for, and this one was not.
        sirenPlaying = false;
        failed_ = true;
    }
    void stopSiren() override
    {
        // Only the stop of a playing siren counts, so stopping again during silence does not blur
        // the number of times it was really silenced.
        if (!sirenPlaying) return;
        ++sirenStops;
        sirenPlaying = false;
    }
    void chime() override
    {
        if (failing) failed_ = true;
        ++chimes;
    }
    // Reading the failure clears it, so each is handed over once. Telling the operator only once
    // although new failures keep coming is therefore the work of the alarm code, not of this fake.
    bool takeFailure() override
    {
        const bool f = failed_;
        failed_ = false;
        return f;
    }

private:
    bool failed_ = false;
};

// Time moves only when a test moves it, so the five seconds of blindness are exact and no test has
// to wait for them.
int64_t clockMs = 0;
int64_t TestClock() { return clockMs; }

// A constant time makes whole messages comparable: rows in the list begin with [14:05:09] and
// lines of the file with [03/03/2024 14:05:09].
LogTime FixedTime() { return LogTime{2024, 3, 3, 14, 5, 9}; }

// The flag says thermometer but not that a reading has come, so a sensor starts without one. A
// test has to call Reading first if it wants the loss of readings to count as blindness.
SensorParam Sensor(uint8_t role, int64_t id)
{
    SensorParam s;
    s.SetID(id);
    s.Use = role;
    s.Flag = FlagThermometer;
    return s;
}

// Runs the alarm code on the real main window with the sound, the alarm clock and the log clock
// replaced. Tests set sensor data with Reading or Failing and then call Tick; until that call
// neither the window nor the alarms have seen the change.
class AlarmWindow : public MainWindowFixture {
protected:
    // The alarm code is given the address of this object, so it has to stay in place while it is
    // in use. A test that wants a new one assigns over it rather than making another.
    FakeSound fake;
    ScratchFolder folder;

    void SetUp() override
    {
        // The base sets up first, since the steps below already use the window's list and title.
        MainWindowFixture::SetUp();
        ResetAlarms();
        SetAlarmSound(&fake);
        SetAlarmClock(TestClock);
        SetLogClock(FixedTime);
        clockMs = 100000;
        ProgSetting.Log = LogSettings{1, 1, 1, 1, 1, 1};
        ProgVar.LogInfo_FileName = folder / "Log/run.log";
        ProgVar.Sensors.PortID = 7;  // a bus port is open; ticks here never touch it
        // One sensor for each role, with the role number as its ID as well, so Reading and Failing
        // find exactly one sensor for a role.
        for (uint8_t role = 1; role <= RoleCount; ++role) ProgVar.Sensors.Sensor.push_back(Sensor(role, role));
        ResetShownRoles();
        list()->clear();
        mainWindow()->setWindowTitle(MainTitle);
    }
    void TearDown() override
    {
        // The alarms are reset and the fake is detached while it still exists. The window and the
        // settings outlive a single test, so whatever stays behind here would show up in the next
        // one.
        ResetAlarms();
        SetAlarmSound(nullptr);
        SetAlarmClock(nullptr);
        SetLogClock(nullptr);
        ProgVar.LogInfo_FileName.clear();
        ProgVar.Sensors = {};
        ResetShownRoles();
        // Needs the lines above it: with the sensors gone no alarm can start, and with the file
        // name empty nothing is written to the test's log.
        Tick();  // lamps, fields and title back as they were
        list()->clear();
    }

    static QTreeWidget* list() { return Control<QTreeWidget>(WinMainNo, MainMessageList); }
    // The consumers' part of MainTick, on the readings the test sets.
    static void Tick()
    {
        // Time first, then the fields, then the alarms, then their display. AlarmTick compares
        // what the fields show, so ShowTemperatures has to run before it; in another order a new
        // reading would count one tick late.
        clockMs += 1000;
        ShowTemperatures();
        AlarmTick();
        ShowAlarms(CurrentAlarms());
    }
    // Writes the value, marks it as new and drops the error flag by replacing all the flags, so it
    // also brings a failing sensor back.
    static void Reading(uint8_t role, int16_t tenths)
    {
        for (SensorParam& s : ProgVar.Sensors.Sensor)
            if (s.Use == role) {
                s.Termo = tenths;
                s.Flag = FlagThermometer | FlagNewTermo;
                s.CountErr = 0;
            }
    }
    // Replaces the flags but leaves the last temperature in place: the field has to show the error
    // and not the old number, which is still there.
    static void Failing(uint8_t role)
    {
        for (SensorParam& s : ProgVar.Sensors.Sensor)
            if (s.Use == role) s.Flag = FlagThermometer | FlagError;
    }
    // Compared as QImage because QPixmap has no equality operator; QImage compares the pixels.
    // Image 0 is the lamp put out, image 1 the red one.
    static QImage Lamp(int lamp) { return Control<QLabel>(WinMainNo, lamp)->pixmap().toImage(); }
    static QColor FieldColour(int field) { return Control<QLineEdit>(WinMainNo, field)->palette().color(QPalette::Text); }
    static std::vector<std::string> Rows()
    {
        std::vector<std::string> rows;
        for (int i = 0; i < list()->topLevelItemCount(); ++i) rows.push_back(list()->topLevelItem(i)->text(0).toStdString());
        return rows;
    }
    // The raw bytes, so that the byte order mark and the line endings are part of the comparison.
    std::string LogFile() const { return ReadFileBytes(folder / "Log/run.log"); }
};

TEST_F(AlarmWindow, LampsFieldColoursAndTitleFollowEachThreshold)
{
    // The inside value of 85.0 °C lies far more than 0.3 °C within both 90.0 and the lower wash
    // threshold of 20.0, so hysteresis does not hold the alarm and one tick ends it.
    const struct {
        int threshold;
        int16_t outside, inside;
        int lamp;
        bool emergency;
    } cases[] = {
        {D1, 901, 850, LampEmergency, true}, {D2, 901, 850, LampEmergency, true}, {D3, 901, 850, LampColumn, false},
        {D4, 901, 850, LampStill, false},    {D5Max, 901, 850, LampWashHigh, false},
        {D5Min, 199, 850, LampWashLow, false},
    };
    const QString alarmTitle = QStringLiteral("АВАРИЯ - Селвар v 1.0 (билд 2) - тестовая версия");
    for (const auto& c : cases) {
        const ThresholdDef& def = ThresholdDefs[c.threshold];
        SCOPED_TRACE("threshold spin " + std::to_string(def.spin));
        ProgSetting.WinMain = Limits(900);
        // Limits(900) also sets the lower wash threshold to 90.0 °C, and the wash at 50.0 would be
        // in alarm in every case. It is moved down to -55.0, or to 20.0 where it is the one
        // tested.
        ProgSetting.WinMain.d5_LimitMin = c.threshold == D5Min ? 200 : -550;
        // Brings all the roles inside their thresholds, so the tick after it gives a clean start
        // with all alarm lamps out before one role is moved outside.
        for (uint8_t role = 1; role <= RoleCount; ++role) Reading(role, 500);
        Tick();
        for (int lamp : AlarmLamps) EXPECT_EQ(Lamp(lamp), ImageByNumber(0).toImage()) << "lamp " << lamp;
        Reading(def.role, c.outside);
        Tick();
        for (int lamp : AlarmLamps)
            EXPECT_EQ(Lamp(lamp), ImageByNumber(lamp == c.lamp ? 1 : 0).toImage()) << "lamp " << lamp;
        EXPECT_EQ(Lamp(11), ImageByNumber(2).toImage()) << "lamp 11 is left as it is";
        for (const RoleDef& rd : RoleDefs)
            EXPECT_EQ(FieldColour(rd.field), rd.role == def.role ? QColor(255, 0, 0) : QColor(0, 128, 192))
                << "field " << rd.field;
        // Only an emergency puts the prefix in the title; a process alarm is shown by its lamp and
        // field alone.
        EXPECT_EQ(mainWindow()->windowTitle(), c.emergency ? alarmTitle : MainTitle);

        Reading(def.role, c.inside);
        Tick();
        for (int lamp : AlarmLamps) EXPECT_EQ(Lamp(lamp), ImageByNumber(0).toImage()) << "lamp " << lamp;
        for (const RoleDef& rd : RoleDefs) EXPECT_EQ(FieldColour(rd.field), QColor(0, 128, 192)) << rd.field;
        EXPECT_EQ(mainWindow()->windowTitle(), MainTitle);
    }
}

TEST_F(AlarmWindow, TheFirstTickPutsTheRedEmergencyLampOut)
{
    // Built red; the first tick of the timer shows what the alarms say.
    SetLampImage(LampEmergency, 1);
    // This test calls the whole MainTick instead of the fixture's Tick, so the port set in SetUp
    // is taken away first and no bus counts as open.
    ProgVar.Sensors.PortID = 0;
    MainTick();
    EXPECT_EQ(Lamp(LampEmergency), ImageByNumber(0).toImage());
}

TEST_F(AlarmWindow, ABlindEmergencySensorLightsTheLampAfterFiveSeconds)
{
    // A sensor that never had a reading raises no blindness alarm, so one good reading has to come
    // before the failure.
    Reading(RoleCondenser, 300);
    Tick();
    Failing(RoleCondenser);
    for (int s = 1; s <= 5; ++s) {
        Tick();  // errors since the first of these ticks: 0 .. 4 s
        EXPECT_EQ(Lamp(LampEmergency), ImageByNumber(0).toImage()) << s;
    }
    // The sixth tick with errors: the first one started the count at 0 s, so this one is at 5 s,
    // where the alarm is due.
    Tick();
    EXPECT_EQ(Lamp(LampEmergency), ImageByNumber(1).toImage());
    EXPECT_EQ(FieldColour(MainCondenserTemp), QColor(255, 0, 0));
    EXPECT_EQ(Control<QLineEdit>(WinMainNo, MainCondenserTemp)->text(), QStringLiteral("Ошибка"));
    EXPECT_EQ(mainWindow()->windowTitle(), QString::fromUtf8(AlarmTitlePrefix) + MainTitle);
    EXPECT_EQ(fake.sirenStarts, 1);
}

TEST_F(AlarmWindow, AThresholdMovedOnItsSpinCountsAtTheNextTick)
{
    Reading(RoleStill, 899);
    Tick();
    auto* spin = Control<LimitSpinBox>(WinMainNo, MainStillLimit);
    QTest::keyClick(spin, Qt::Key_Down);
    QTest::keyClick(spin, Qt::Key_Down);
    // The numbers below depend on the start value of 90.0 and on steps of 0.1, so the test stops
    // here if two presses do not give 89.8.
    ASSERT_EQ(ProgSetting.WinMain.d4_Limit, 898);
    EXPECT_EQ(Lamp(LampStill), ImageByNumber(0).toImage()) << "not before the tick";
    Tick();  // no new reading: the one shown is compared
    EXPECT_EQ(Lamp(LampStill), ImageByNumber(1).toImage());
    // Three steps up give 90.1. The alarm ends at 0.3 below the threshold, which is 89.8, and the
    // reading of 89.9 is still above that. The fourth step gives 90.2 and an end at 89.8 + 0.1 =
    // 89.9, which the reading meets.
    for (int i = 0; i < 3; ++i) QTest::keyClick(spin, Qt::Key_Up);
    Tick();
    EXPECT_EQ(Lamp(LampStill), ImageByNumber(1).toImage()) << "90.1: the reading is not 0.3 inside yet";
    QTest::keyClick(spin, Qt::Key_Up);
    Tick();
    EXPECT_EQ(Lamp(LampStill), ImageByNumber(0).toImage());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"[14:05:09]  Превышен порог: д. Куб 89.9 °C (порог 89.8 °C)",
                                                "[14:05:09]  В норме: д. Куб 89.9 °C"}));
}

TEST_F(AlarmWindow, MessagesInTheListAndTheLogFile)
{
    ProgSetting.WinMain = {785, 900, 785, 900, 900, -550};
    ProgSetting.Log = LogSettings{1, 1, 1, 1, 1, 1};
    // 78.6 is one tenth above the threshold of 78.5 and 78.2 is the first value that ends the
    // alarm, so each sensor gives one start and one end. In the same tick the vent is told before
    // the column.
    Reading(RoleVent, 786);
    Reading(RoleColumn, 786);
    Tick();
    Tick();  // no new reading: nothing new to say
    Reading(RoleVent, 782);
    Reading(RoleColumn, 782);
    Tick();
    const std::vector<std::string> rows = {
        "[14:05:09]  Превышен порог: ав. ТСА 78.6 °C (порог 78.5 °C)",
        "[14:05:09]  Превышен порог: д. Колонна 78.6 °C (порог 78.5 °C)",
        "[14:05:09]  В норме: ав. ТСА 78.2 °C",
        "[14:05:09]  В норме: д. Колонна 78.2 °C",
    };
    EXPECT_EQ(Rows(), rows);
    // The icon of each row tells its level: error, warning, info, info.
    const int icons[] = {5, 4, 3, 3};
    // Bounded by the real number of rows as well: the comparison above does not stop the test, and
    // a missing row must not lead to a null item here.
    for (int i = 0; i < 4 && i < list()->topLevelItemCount(); ++i)
        EXPECT_EQ(list()->topLevelItem(i)->icon(0).pixmap(16, 16).toImage(), ImageByNumber(icons[i]).toImage()) << i;
    // The byte order mark stands once, at the start of the file and not before each message, and
    // every line ends in CR LF.
    EXPECT_EQ(LogFile(), "\xEF\xBB\xBF"
                         "[03/03/2024 14:05:09]  Превышен порог: ав. ТСА 78.6 °C (порог 78.5 °C)\r\n"
                         "[03/03/2024 14:05:09]  Превышен порог: д. Колонна 78.6 °C (порог 78.5 °C)\r\n"
                         "[03/03/2024 14:05:09]  В норме: ав. ТСА 78.2 °C\r\n"
                         "[03/03/2024 14:05:09]  В норме: д. Колонна 78.2 °C\r\n");
}

TEST_F(AlarmWindow, MessagesPassTheLogFilterByLevel)
{
    // Only errors to the file, warnings not shown: the emergency start is
    // the one line of the file, the process start is in neither place.
    ProgSetting.Log = LogSettings{1, 0, 0, 1, 1, 1};
    ProgSetting.Log.WarnFile = 0;
    ProgSetting.WinMain = {785, 900, 785, 900, 900, -550};
    Reading(RoleVent, 786);
    Reading(RoleColumn, 786);
    Tick();
    Reading(RoleColumn, 700);
    Tick();
    // The column's end is shown although its start was not. The filter looks at the level of each
    // message alone: the start is a warning, the end is information.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"[14:05:09]  Превышен порог: ав. ТСА 78.6 °C (порог 78.5 °C)",
                                                "[14:05:09]  В норме: д. Колонна 70.0 °C"}));
    EXPECT_EQ(LogFile(), "\xEF\xBB\xBF[03/03/2024 14:05:09]  Превышен порог: ав. ТСА 78.6 °C (порог 78.5 °C)\r\n");
}

TEST_F(AlarmWindow, TheEmergencySoundRepeatsUntilSilencedOrEnded)
{
    ProgSetting.WinMain = {785, 785, 900, 900, 900, -550};
    Reading(RoleVent, 786);
    Tick();
    EXPECT_EQ(fake.sirenStarts, 1);
    EXPECT_TRUE(fake.sirenPlaying);
    // AlarmTick runs five more times with the same alarm, which would show a restart at every tick
    // as a higher count.
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_TRUE(fake.sirenPlaying) << "it goes on while the alarm lasts";
    EXPECT_EQ(fake.sirenStarts, 1) << "started once, not every tick";
    EXPECT_EQ(fake.chimes, 0);

    // A click on lamp 10 silences it; the lamp and the title stay.
    QTest::mouseClick(control(LampEmergency), Qt::LeftButton);
    EXPECT_FALSE(fake.sirenPlaying);
    Tick();
    Tick();
    EXPECT_FALSE(fake.sirenPlaying) << "silenced stays silent while the same alarm lasts";
    EXPECT_EQ(Lamp(LampEmergency), ImageByNumber(1).toImage());
    EXPECT_EQ(mainWindow()->windowTitle(), QString::fromUtf8(AlarmTitlePrefix) + MainTitle);

    // A new emergency alarm (the condenser) sounds again.
    Reading(RoleCondenser, 790);
    // Silence covers the emergencies that were there when it was given. The vent is still in alarm
    // and silenced, yet the condenser's new alarm starts the siren a second time.
    Tick();
    EXPECT_TRUE(fake.sirenPlaying);
    EXPECT_EQ(fake.sirenStarts, 2);

    // Esc in the main window silences, whatever has the focus.
    control(MainColumnLimit)->setFocus();
    // The key goes to the widget that has the focus, as a real key press would, or to the window
    // if none has it, since keyClick needs a widget.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : mainWindow(), Qt::Key_Escape);
    EXPECT_FALSE(fake.sirenPlaying);

    // Both alarms end: no sound; the next one sounds.
    Reading(RoleVent, 700);
    Reading(RoleCondenser, 700);
    Tick();
    EXPECT_EQ(mainWindow()->windowTitle(), MainTitle);
    Reading(RoleVent, 786);
    Tick();
    EXPECT_TRUE(fake.sirenPlaying);
    EXPECT_EQ(fake.sirenStarts, 3);
    Reading(RoleVent, 700);
    Tick();
    EXPECT_FALSE(fake.sirenPlaying) << "stopped when the last emergency ends";
    // The three stops are the click on the lamp, Esc and the end of the last alarm.
    EXPECT_EQ(fake.sirenStops, 3);
}

TEST_F(AlarmWindow, SilencingWithoutAnAlarmChangesNothing)
{
    // Both ways of silencing are tried with no alarm present. If such a request were remembered,
    // it would swallow the siren of the next emergency, which is what the rest of the test checks.
    QTest::keyClick(mainWindow(), Qt::Key_Escape);
    QTest::mouseClick(control(LampEmergency), Qt::LeftButton);
    ProgSetting.WinMain.d1_Limit = 785;
    Reading(RoleVent, 786);
    Tick();
    EXPECT_TRUE(fake.sirenPlaying) << "an earlier Esc does not silence a later alarm";
}

TEST_F(AlarmWindow, AProcessAlarmChimesOnceWhenItStarts)
{
    ProgSetting.WinMain = {900, 900, 785, 785, 900, -550};
    Reading(RoleColumn, 786);
    Tick();
    EXPECT_EQ(fake.chimes, 1);
    for (int i = 0; i < 3; ++i) Tick();
    // A reading further above the threshold belongs to the alarm already running and is no new
    // start.
    Reading(RoleColumn, 787);
    Tick();
    EXPECT_EQ(fake.chimes, 1) << "once per alarm, not per tick";
    EXPECT_EQ(fake.sirenStarts, 0) << "a process alarm is no emergency";
    // The column is still in alarm here, so the chime follows each alarm that starts and not the
    // change from none to some.
    Reading(RoleStill, 786);
    Tick();
    EXPECT_EQ(fake.chimes, 2) << "a new alarm chimes again";
    EXPECT_EQ(mainWindow()->windowTitle(), MainTitle);
}

TEST_F(AlarmWindow, ASoundThatCannotPlayIsToldOnce)
{
    // Set before the first tick, so every sound of this test fails: the chimes of the column and
    // each try of the siren, which is repeated at every tick while the vent is in alarm.
    fake.failing = true;
    ProgSetting.WinMain = {785, 900, 785, 900, 900, -550};
    Tick();
    EXPECT_EQ(Rows(), std::vector<std::string>{}) << "nothing is said before a sound is needed";
    Reading(RoleColumn, 786);
    Tick();
    Reading(RoleVent, 786);
    Tick();
    Reading(RoleColumn, 700);
    Tick();
    Reading(RoleColumn, 786);  // another chime that fails
    Tick();
    int failures = 0;
    for (const std::string& row : Rows()) failures += row == std::string("[14:05:09]  ") + SoundFailedText;
    EXPECT_EQ(failures, 1) << ::testing::PrintToString(Rows());
    // The four are the column's start, the vent's start, the column's end and its second start.
    EXPECT_EQ(Rows().size(), 5u) << "four alarm messages and the one failure";
}

// A siren that could not start (no sound device yet, as at autostart) is
// asked for again each tick while the emergency lasts and is on only once it
// plays; the operator's silence and the alarm's end hold for it as for a
// playing one. The failure is told once.
TEST_F(AlarmWindow, ASirenThatCouldNotStartIsTriedAgainEachTick)
{
    // With the device there after the third tick, the first case tries at ticks 1, 2 and 3 in
    // vain, starts at the fourth and has nothing to ask at the fifth: 4 tries, 1 start. In the
    // other two the siren is no longer wanted after the second tick, so they stay at 2 tries and
    // the device's arrival starts nothing.
    const struct {
        const char* what;
        std::function<void()> second;  // after the second tick
        int tries, starts;
        bool playing;
    } cases[] = {
        {"the device comes during the emergency", [] {}, 4, 1, true},
        {"silenced before the device comes",
         [this] { QTest::mouseClick(control(LampEmergency), Qt::LeftButton); }, 2, 0, false},
        {"the emergency ends before the device comes", [] { Reading(RoleVent, 700); }, 2, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Forgets the alarm and that the failure was already told, so each case starts from the
        // beginning and must tell it once again.
        ResetAlarms();
        list()->clear();
        // Assigned in place: the address given to SetAlarmSound in SetUp stays valid, while
        // counters and flags return to zero.
        fake = FakeSound{};
        fake.failing = true;
        ProgSetting.WinMain = {785, 900, 900, 900, 900, -550};
        Reading(RoleVent, 786);
        Tick();
        EXPECT_FALSE(fake.sirenPlaying);
        Tick();
        c.second();
        Tick();
        fake.failing = false;  // the sound device is there now
        Tick();
        Tick();
        EXPECT_EQ(fake.sirenTries, c.tries) << "once a tick while wanted, never while it plays";
        EXPECT_EQ(fake.sirenStarts, c.starts);
        EXPECT_EQ(fake.sirenPlaying, c.playing);
        int failures = 0;
        for (const std::string& row : Rows()) failures += row == std::string("[14:05:09]  ") + SoundFailedText;
        EXPECT_EQ(failures, 1) << ::testing::PrintToString(Rows());
    }
}

TEST_F(AlarmWindow, ASirenThatStopsByItselfIsStartedAgain)
{
    ProgSetting.WinMain = {785, 900, 900, 900, 900, -550};
    Reading(RoleVent, 786);
    Tick();
    ASSERT_TRUE(fake.sirenPlaying);
    // Unlike the failing fake, this one can start again at once, so the next tick has to notice
    // that the siren no longer plays and ask for it. Remembering only that it was started would
    // leave the emergency silent.
    fake.dropOut();
    Tick();
    EXPECT_TRUE(fake.sirenPlaying) << "asked for again while the emergency lasts";
    EXPECT_EQ(fake.sirenStarts, 2);
    Tick();
    EXPECT_EQ(fake.sirenStarts, 2) << "and not again while it plays";
}

// --- The generated sounds ------------------------------------------------

uint32_t U32(const QByteArray& b, int at)
{
    // WAVE numbers are stored with the low byte first. The casts to uint8_t keep a byte of 0x80 or
    // more from being sign-extended where char is signed, and the top byte becomes unsigned before
    // the shift so that it cannot run into the sign bit of an int.
    return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8 | uint8_t(b[at + 2]) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t U16(const QByteArray& b, int at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }
// i counts samples and not bytes: sample 0 is at byte 44, right after the header, sample 1 at byte
// 46. This holds only for the layout checked in the test below, 16-bit mono with a 44-byte header.
int16_t Sample(const QByteArray& b, int i) { return int16_t(U16(b, 44 + 2 * i)); }

TEST(AlarmSounds, ThePlayableWavesOfTheResources)
{
    // The sounds are compiled-in resources, and the paths below can only be opened once these are
    // registered.
    initSounds();
    const struct {
        const char* name;
        double minSeconds, maxSeconds;
    } sounds[] = {{":/sounds/alarm_siren.wav", 0.5, 2.0}, {":/sounds/alarm_chime.wav", 0.2, 1.0}};
    for (const auto& s : sounds) {
        SCOPED_TRACE(s.name);
        QFile f(QString::fromLatin1(s.name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray b = f.readAll();
        // Stops the test for a short file, because the header fields below are read at set places
        // up to byte 43 without further checks.
        ASSERT_GE(b.size(), 44);
        EXPECT_EQ(b.left(4), "RIFF");
        // The RIFF size does not count its own first eight bytes, the tag and the size itself.
        EXPECT_EQ(U32(b, 4), uint32_t(b.size() - 8));
        EXPECT_EQ(b.mid(8, 8), "WAVEfmt ");
        EXPECT_EQ(U16(b, 20), 1) << "PCM";
        EXPECT_EQ(U16(b, 22), 1) << "mono";
        const uint32_t rate = U32(b, 24);
        EXPECT_EQ(U16(b, 34), 16) << "bits";
        EXPECT_EQ(b.mid(36, 4), "data");
        const uint32_t bytes = U32(b, 40);
        // An assertion rather than an expectation: the sample count comes from this number, and a
        // larger one would take the loops below past the end of the data.
        ASSERT_EQ(bytes, uint32_t(b.size() - 44));
        // Two bytes make one mono sample, so half the byte count is the number of samples, and
        // that divided by the rate is the length in seconds.
        const double seconds = double(bytes / 2) / rate;
        EXPECT_GE(seconds, s.minSeconds);
        EXPECT_LE(seconds, s.maxSeconds);
        // Starts and ends at silence: the siren loops without a click.
        const int n = int(bytes / 2);
        EXPECT_LE(std::abs(Sample(b, 0)), 100);
        EXPECT_LE(std::abs(Sample(b, n - 1)), 100);
        int peak = 0;
        // Widened to int before abs, so the lowest sample, -32768, becomes 32768 and fails the
        // clipping check just as 32767 does.
        for (int i = 0; i < n; ++i) peak = std::max(peak, std::abs(int(Sample(b, i))));
        EXPECT_GT(peak, 8000) << "loud enough to be heard";
        EXPECT_LT(peak, 32767) << "not clipped";
    }
}

// --- The real sound, no sound device --------------------------------------

TEST_F(AlarmWindow, TheRealSoundWithoutADeviceNeitherHangsNorCrashes)
{
    // No sound server to reach: as on a machine without a sound device.
    setenv("PULSE_SERVER", "unix:/nonexistent/selvar-no-sound", 1);
    // Takes the fake out, so the ticks below drive the program's own sound. The vent then asks for
    // the siren and the column for the chime, which covers both sounds.
    SetAlarmSound(nullptr);
    ProgSetting.WinMain = {785, 900, 785, 900, 900, -550};
    Reading(RoleVent, 786);
    Tick();
    Reading(RoleColumn, 786);
    Tick();
    QTest::qWait(300);  // loading and any status change arrive through the event loop
    // A failure that arrives through the event loop is only picked up by a later tick, so these
    // give it the chance to be told.
    for (int i = 0; i < 3; ++i) Tick();
    QTest::keyClick(mainWindow(), Qt::Key_Escape);
    // Ends both alarms and then starts the vent's again, so the real siren is also stopped and
    // asked for a second time.
    Reading(RoleVent, 700);
    Reading(RoleColumn, 700);
    Tick();
    Reading(RoleVent, 786);
    Tick();
    QTest::qWait(100);
    Tick();
    int failures = 0;
    for (const std::string& row : Rows()) failures += row == std::string("[14:05:09]  ") + SoundFailedText;
    // The result depends on the machine. Without an output the message must come exactly once,
    // although both sounds were asked for repeatedly; with one there must be no message at all.
    if (QMediaDevices::audioOutputs().isEmpty())
        EXPECT_EQ(failures, 1) << ::testing::PrintToString(Rows());
    else
        EXPECT_EQ(failures, 0) << "a device is there after all";
    // The lamp must be lit whatever became of the sound.
    EXPECT_EQ(Lamp(LampEmergency), ImageByNumber(1).toImage());
}

}  // namespace
