/*
 * Turns the station's live data into the JSON texts the web page reads. FormWebState gathers
 * roles, thresholds, alarms, messages, outputs, runs and sensors into one document, while
 * WebHistoryJson writes the graph's rows after a given time directly as text. Both read global
 * program state at the moment of the call, change none of it and take no lock, so they belong in
 * the thread that updates that state. Temperatures are held as whole tenths of a degree and leave
 * as degrees, with null standing for a missing value.
 */
#include "remote/WebState.h"

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>

#include "DegreeText.h"
#include "SensorRoles.h"
#include "bus/Sensor.h"
#include "control/ControlSettings.h"
#include "control/ControlStage.h"
#include "control/Outputs.h"
#include "records/Log.h"
#include "watch/Alarm.h"
#include "watch/Graph.h"

namespace {

using nlohmann::json;

// The field's own text for what it shows.
std::string FieldText(const RoleShown& r)
{
    switch (r.shows) {
    case FieldShows::Nothing: return "";
    case FieldShows::NoData: return "Нет данных";
    case FieldShows::NotChosen: return "Не выбран";
    case FieldShows::Error: return "Ошибка";
    case FieldShows::Value: return TemperatureText(r.tenths);
    }
    return "";
}

double Degrees(int16_t tenths) { return tenths / 10.0; }

// Appends one history value to the text. It goes in unquoted, so TenthsText has to yield a valid
// JSON number; the marker for a gap becomes null and is never shown as a temperature.
void PutTenths(std::string& out, int16_t tenths)
{
    if (tenths == GraphNoValue) {
        out += "null";
        return;
    }
    out += TenthsText(tenths);
}

std::string Hex(int32_t colour)
{
    static const char digits[] = "0123456789abcdef";
    const auto c = static_cast<uint32_t>(colour);
    // The lowest byte of the colour is red and the third is blue, so 0x00FF8000 becomes "#0080ff".
    // The top byte is ignored.
    const unsigned rgb[3] = {c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF};
    std::string out = "#";
    for (unsigned v : rgb) {
        out += digits[v >> 4];
        out += digits[v & 15];
    }
    return out;
}

// The runs as the window shows them; read-only like the outputs.
json RunsJson(const RunsState& runs)
{
    const RectState& r = runs.rect;
    std::string phase;
    // An idle run sends an empty phase, whatever its emergency flag says; in any other phase an
    // emergency replaces the phase's name.
    if (r.phase != RectPhase::Idle) phase = r.emergency ? "Авария" : RectPhaseName(r.phase);
    // Whole ml taken, as the window counts them.
    const auto ml = [](double v) { return static_cast<int64_t>(v); };
    json rect = {{"phase", std::move(phase)},
                 {"paused", r.paused},
                 {"working", r.haveWorking ? json(Degrees(r.workingTenths)) : json(nullptr)},
                 {"heads", ml(r.headsMl)},
                 {"spirit", ml(r.spiritMl)},
                 {"tails", ml(r.tailsMl)}};
    json dist = {{"on", runs.dist.on}, {"emergency", runs.dist.emergency}};
    json wash = {{"on", runs.wash.on}, {"heating", runs.wash.heating}, {"cooling", runs.wash.cooling}};
    return {{"rectification", std::move(rect)}, {"distillation", std::move(dist)}, {"wash", std::move(wash)}};
}

// The correction of the sensor a role reads (0 with none): a remote reader
// can tell a corrected value from the sensor's own.
int16_t RoleCorrection(uint8_t role)
{
    // The first sensor assigned to the role decides, should several share it.
    for (const SensorParam& s : ProgVar.Sensors.Sensor)
        if (s.Use == role) return SensorCorrection(s.ID());
    return 0;
}

// Every sensor of the live set: its code as the sensors window shows it,
// its role, its correction, its own value of the last good reading, and
// what it has been doing since the program started.
json SensorsJson()
{
    json out = json::array();
    for (const SensorParam& s : ProgVar.Sensors.Sensor) {
        // Negative when there is no age to give, which is sent as null. Otherwise milliseconds are
        // cut to whole seconds: 1999 becomes 1.
        const int64_t age = LastGoodAgeMs(s);
        out.push_back({{"id", SensorKey(s.ID())},
                       {"role", s.Use},
                       {"correction", Degrees(SensorCorrection(s.ID()))},
                       {"raw", s.ReadCount > 0 ? json(Degrees(s.RawTermo)) : json(nullptr)},
                       {"reads", s.ReadCount},
                       {"crc_errors", s.CrcErrors},
                       {"no_answer", s.NoAnswer},
                       {"power_on_refused", s.PowerOnRefused},
                       {"age", age >= 0 ? json(age / 1000) : json(nullptr)},
                       {"resolution", s.Resolution ? json(s.Resolution) : json(nullptr)},
                       {"parasite", s.Parasite >= 0 ? json(s.Parasite == 1) : json(nullptr)}});
    }
    return out;
}

}  // namespace

bool WebRoleAlarm(uint8_t role) { return RoleAlarmed(CurrentAlarms(), role); }

bool WebEmergencyAlarm() { return EmergencyActive(CurrentAlarms()); }

std::string FormWebState()
{
    // Made an array from the start, so that it is sent as [] and not null when nothing is added;
    // messages and the sensors do the same.
    json roles = json::array();
    bool emergency = false;
    for (const RoleDef& d : RoleDefs) {
        const RoleShown& r = ShownOfRole(d.role);
        json role = {{"role", d.role}, {"name", d.label}};
        role["value"] = r.shows == FieldShows::Value ? json(Degrees(r.tenths)) : json(nullptr);
        role["text"] = FieldText(r);
        role["correction"] = Degrees(RoleCorrection(d.role));
        for (const ThresholdDef& t : ThresholdDefs) {
            if (t.role != d.role) continue;
            // Each threshold names its setting by a pointer to member, so the limit is read from
            // the current settings on every call.
            const double limit = Degrees(ProgSetting.WinMain.*(t.value));
            // The wash role carries a lower and an upper limit under separate keys. The others
            // share the one key "limit", so a second threshold for such a role would overwrite the
            // first.
            if (d.role == RoleWash)
                role[t.above ? "max" : "min"] = limit;
            else
                role["limit"] = limit;
        }
        const bool alarm = WebRoleAlarm(d.role);
        role["alarm"] = alarm;
        roles.push_back(std::move(role));
    }
    emergency = WebEmergencyAlarm();
    json messages = json::array();
    for (const RecentRow& row : RecentRows()) messages.push_back({{"text", row.text}, {"level", row.level}});
    // The outputs as the station commands them; read-only like the rest.
    json functions = json::object();
    // The functions' names become the object's keys, so they have to differ from one another or
    // one state would hide another.
    for (int f = 0; f < LptFunctionCount; ++f)
        functions[OutputFunctionName(LptFunction(f))] = FunctionOutputOn(LptFunction(f));
    json output = {{"state", OutputState()}, {"device", OutputDeviceText()}, {"answers", OutputDeviceAnswers()},
                   {"functions", std::move(functions)}};
    // The parts are moved into the document, so the local values must not be used after this.
    const json doc = {{"time", FormatLogTime(LogClockNow(), "%dd.%mm.%yyyy %hh:%ii:%ss")},
                      {"unix", static_cast<int64_t>(std::time(nullptr))},
                      {"alarm", emergency},
                      {"roles", std::move(roles)},
                      {"messages", std::move(messages)},
                      {"output", std::move(output)},
                      {"runs", RunsJson(CurrentRuns())},
                      {"sensors", SensorsJson()}};
    // Texts from the program folder's name may be any bytes: never throw.
    return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string WebHistoryJson(int64_t since)
{
    // The graph keys its rows by Unix time, as the page speaks.
    const GraphHistory& h = TheGraphHistory();
    // The binary search needs rows in ascending time. It finds the first row strictly later than
    // since, so a caller passing the last time it holds gets no row twice: with rows at 100, 110
    // and 120, since 110 yields only 120.
    const auto first = std::upper_bound(h.rows.begin(), h.rows.end(), since,
                                        [](int64_t t, const GraphRow& r) { return t < r.time; });
    const size_t n = static_cast<size_t>(h.rows.end() - first);

    std::string out;
    // Only an estimate to spare reallocations; the string still grows if the rows need more.
    out.reserve(n * 40 + 256);
    const GraphColours c = GraphColoursOf(ProgSetting.Graph.Color);
    // The order is fixed, as the array has no names: background, grid, text, then the curves.
    out += "{\"colors\":[\"" + Hex(c.background) + "\",\"" + Hex(c.grid) + "\",\"" + Hex(c.text) + "\"";
    for (int32_t curve : c.curve) out += ",\"" + Hex(curve) + "\"";
    out += "],\"keep\":" + std::to_string(GraphKeepSeconds(ProgSetting.Graph.StoreHour, ProgSetting.Graph.StoreMin));
    out += ",\"t\":[";
    for (auto it = first; it != h.rows.end(); ++it) {
        if (it != first) out += ',';
        out += std::to_string(it->time);
    }
    out += "],\"s\":[";
    // One array per role, in role order, each as long as "t": entry i of every array belongs to
    // time i. A gap therefore has to be written as null, since leaving it out would shift later
    // values. With no new rows the arrays are empty but still present.
    for (int role = 0; role < RoleCount; ++role) {
        out += role ? ",[" : "[";
        for (auto it = first; it != h.rows.end(); ++it) {
            if (it != first) out += ',';
            PutTenths(out, it->value[role]);
        }
        out += ']';
    }
    out += "]}";
    return out;
}
