/*
 * Turns the program's saved state and the state of the runs into a JSON crash record and back.
 * There are two ways to write it: CrashRecordText builds a JSON tree and allocates, while the raw
 * functions stream the same members through RawWriter to an open descriptor without allocating.
 * Reading goes through CrashRecordParse, which checks size, nesting, and the type and range of the
 * known members before it fills a field. A new member therefore has to be added in step to the
 * tree writer, the raw writer (at its sorted place), the shape check and the reader.
 */
#include "records/CrashRecord.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/FileWrite.h"

using nlohmann::json;

// Record <-> JSON. Members are named as the fields. SensorParam holds its ROM
// code as bytes, so "SN" and "ID" are written by hand; "ID" is read after
// "SN" and decides when the two disagree.

inline void to_json(json& j, const OW_SN& sn)
{
    j = json{{"Type", sn.Type}, {"Number", sn.Number}, {"CRC", sn.CRC}};
}

inline void from_json(const json& j, OW_SN& sn)
{
    // Filled aside and assigned at the end, so a value() or at() that throws leaves sn as it was.
    // A missing member keeps the default of a fresh OW_SN.
    OW_SN out;
    out.Type = j.value("Type", out.Type);
    out.CRC = j.value("CRC", out.CRC);
    if (j.contains("Number"))
        for (int i = 0; i < 6; ++i) out.Number[i] = j.at("Number").at(i).get<uint8_t>();
    sn = out;
}

// WriteSensor writes these same members by hand; a change here needs the same change there and in
// SensorShapeOk. LastGoodMs is left out on purpose, see from_json.
inline void to_json(json& j, const SensorParam& p)
{
    j = json{{"SN", p.SN},
             {"ID", p.ID()},
             {"Use", p.Use},
             {"Termo", p.Termo},
             {"CountErr", p.CountErr},
             {"Flag", p.Flag},
             {"ReadCount", p.ReadCount},
             {"CrcErrors", p.CrcErrors},
             {"NoAnswer", p.NoAnswer},
             {"PowerOnRefused", p.PowerOnRefused}};
}

inline void from_json(const json& j, SensorParam& p)
{
    SensorParam out;
    if (j.contains("SN")) out.SN = j.at("SN").get<OW_SN>();
    // SetID must come after the SN assignment: in the other order the bytes of "SN" would
    // overwrite what "ID" had set.
    if (j.contains("ID")) out.SetID(j.at("ID").get<int64_t>());
    out.Use = j.value("Use", out.Use);
    out.Termo = j.value("Termo", out.Termo);
    out.CountErr = j.value("CountErr", out.CountErr);
    out.Flag = j.value("Flag", out.Flag);
    // What the sensor had been doing goes on counting in the restarted run;
    // an older record has none of it. The time of its last good reading was
    // on the failed run's clock: not known here.
    out.ReadCount = j.value("ReadCount", out.ReadCount);
    out.CrcErrors = j.value("CrcErrors", out.CrcErrors);
    out.NoAnswer = j.value("NoAnswer", out.NoAnswer);
    out.PowerOnRefused = j.value("PowerOnRefused", out.PowerOnRefused);
    // -1 marks a sensor that has had good readings at a time this run cannot tell. With ReadCount
    // 0 the default stays.
    if (out.ReadCount > 0) out.LastGoodMs = -1;
    p = out;
}

// WITH_DEFAULT lets a record lack members: each missing one takes its value from a
// default-constructed struct. "Runs" is not a field of ProgVarRecord, so these macros pass over
// it; CrashRecordText adds it and CrashRecordParse reads it separately.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CrashProg, Count, Err)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Sensors, Sensor, CurrentSensor, Flags, PortID)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ProgVarRecord, LogInfo_FileName, LogTermo_FileName, Sensors, Crash)

namespace {

// The runs' state: every field by name, the volumes as whole microlitres.
// The raw writer below writes the same members in the same (sorted) order.
int64_t Microlitres(double ml)
{
    // Whole microlitres make both writers print the same digits, with no floating-point formatting
    // in the raw one. 12.3456 ml gives 12345.6 and is stored as 12346, which reads back as 12.346
    // ml.
    const double ul = ml * 1000.0;
    if (!(ul > 0)) return 0;  // also NaN
    // Clamped before rounding, since llround has no defined result for a value beyond its range.
    // The limit is the one RectShapeOk accepts, so a clamped volume still passes on reading.
    if (ul >= static_cast<double>(CrashRecordMaxMicrolitres)) return CrashRecordMaxMicrolitres;
    return static_cast<int64_t>(std::llround(ul));
}

double Millilitres(int64_t ul) { return static_cast<double>(ul) / 1000.0; }

json RectJson(const RectState& s)
{
    // The phase is saved as its number, so reordering the RectPhase enumerators would change the
    // meaning of records already on disk.
    return json{{"Phase", static_cast<int>(s.phase)},
                {"Paused", s.paused},
                {"Emergency", s.emergency},
                {"Hold", s.hold},
                {"LastReadMs", s.lastReadMs},
                {"PhaseMs", s.phaseMs},
                {"HaveWorking", s.haveWorking},
                {"WorkingTenths", s.workingTenths},
                {"HeadsUl", Microlitres(s.headsMl)},
                {"SpiritUl", Microlitres(s.spiritMl)},
                {"TailsUl", Microlitres(s.tailsMl)},
                {"BackWithinMs", s.backWithinMs},
                {"OpenForMs", s.openForMs},
                {"Closings", s.closings},
                {"On", s.on},
                {"LastMs", s.lastMs}};
}

json DistJson(const DistState& s)
{
    return json{{"On", s.on}, {"Emergency", s.emergency}, {"Hold", s.hold}, {"LastReadMs", s.lastReadMs}, {"Out", s.out}};
}

json WashJson(const WashState& s)
{
    return json{{"On", s.on}, {"Heating", s.heating}, {"Cooling", s.cooling}, {"Hold", s.hold}, {"LastReadMs", s.lastReadMs}};
}

json HandJson(const RunHand& h)
{
    return json{{"Heads", h.heads},
                {"Spirit", h.spirit},
                {"Tails", h.tails},
                {"HeadsTensOfMl", h.headsTensOfMl},
                {"SpiritMl", h.spiritMl}};
}

json RunsJson(const RunsState& r)
{
    return json{{"Rect", RectJson(r.rect)}, {"Dist", DistJson(r.dist)}, {"Wash", WashJson(r.wash)}, {"Hand", HandJson(r.hand)}};
}

// Members already checked by RunsShapeOk; a missing one keeps its default.
template <typename T>
void Take(const json& obj, const char* key, T& field)
{
    // get<T>() narrows integers silently, which is why the range has to be checked before this is
    // called.
    const auto it = obj.find(key);
    if (it != obj.end()) field = it->get<T>();
}

void TakeMl(const json& obj, const char* key, double& ml)
{
    const auto it = obj.find(key);
    if (it != obj.end()) ml = Millilitres(it->get<int64_t>());
}

RunsState RunsFromJson(const json& j)
{
    RunsState r;
    if (const auto rect = j.find("Rect"); rect != j.end()) {
        RectState& s = r.rect;
        // Starts from the default phase, so a record without "Phase" keeps it. The cast back to
        // RectPhase relies on RectShapeOk having limited the number to 0 up to Done.
        int phase = static_cast<int>(s.phase);
        Take(*rect, "Phase", phase);
        s.phase = static_cast<RectPhase>(phase);
        Take(*rect, "Paused", s.paused);
        Take(*rect, "Emergency", s.emergency);
        Take(*rect, "Hold", s.hold);
        Take(*rect, "LastReadMs", s.lastReadMs);
        Take(*rect, "PhaseMs", s.phaseMs);
        Take(*rect, "HaveWorking", s.haveWorking);
        Take(*rect, "WorkingTenths", s.workingTenths);
        TakeMl(*rect, "HeadsUl", s.headsMl);
        TakeMl(*rect, "SpiritUl", s.spiritMl);
        TakeMl(*rect, "TailsUl", s.tailsMl);
        Take(*rect, "BackWithinMs", s.backWithinMs);
        Take(*rect, "OpenForMs", s.openForMs);
        Take(*rect, "Closings", s.closings);
        Take(*rect, "On", s.on);
        Take(*rect, "LastMs", s.lastMs);
    }
    if (const auto dist = j.find("Dist"); dist != j.end()) {
        Take(*dist, "On", r.dist.on);
        Take(*dist, "Emergency", r.dist.emergency);
        Take(*dist, "Hold", r.dist.hold);
        Take(*dist, "LastReadMs", r.dist.lastReadMs);
        Take(*dist, "Out", r.dist.out);
    }
    if (const auto wash = j.find("Wash"); wash != j.end()) {
        Take(*wash, "On", r.wash.on);
        Take(*wash, "Heating", r.wash.heating);
        Take(*wash, "Cooling", r.wash.cooling);
        Take(*wash, "Hold", r.wash.hold);
        Take(*wash, "LastReadMs", r.wash.lastReadMs);
    }
    if (const auto hand = j.find("Hand"); hand != j.end()) {
        Take(*hand, "Heads", r.hand.heads);
        Take(*hand, "Spirit", r.hand.spirit);
        Take(*hand, "Tails", r.hand.tails);
        Take(*hand, "HeadsTensOfMl", r.hand.headsTensOfMl);
        Take(*hand, "SpiritMl", r.hand.spiritMl);
    }
    return r;
}

// The allocation-free JSON writer of the rescue path. Member order and
// escapes follow nlohmann::json's dump(), so both paths give the same text.
struct RawWriter {
    // Borrows the descriptor and does not close it. There is no destructor to write the tail, so
    // whoever uses the writer must end with Flush() or the last bytes, up to 4096, are lost. The
    // buffer is part of the object and takes its room on the caller's stack.
    explicit RawWriter(int out) : fd(out) {}
    int fd;
    char buf[4096];
    size_t n = 0;
    bool ok = true;

    void Put(const char* s, size_t len)
    {
        for (size_t i = 0; i < len; ++i) {
            // Flushes only when a further byte arrives at a full buffer, so text of any length
            // passes through in pieces and n never exceeds the buffer's size.
            if (n == sizeof buf) Flush();
            buf[n++] = s[i];
        }
    }
    void Put(const char* s) { Put(s, strlen(s)); }
    void Int(int64_t v)
    {
        char text[24];
        Put(text, FormatDecimal(v, text));
    }
    // Invalid UTF-8 becomes U+FFFD as with error_handler_t::replace: a byte
    // that cannot start a sequence is replaced, and a sequence cut short is
    // replaced as a whole, its breaking byte read again as a new start.
    void Str(const char* s, size_t len)
    {
        static const char replacement[] = "\xEF\xBF\xBD";
        Put("\"");
        // Each turn consumes at least one byte, so the loop ends on any input. Example: E2 82 41
        // starts a three-byte sequence, 41 breaks it at k = 2, one U+FFFD is written, i moves on
        // by 2 and 41 comes out as "A".
        size_t i = 0;
        while (i < len) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c < 0x80) {
                Ascii(c);
                ++i;
                continue;
            }
            size_t more = 0;
            // The first continuation byte has a narrower range after four lead bytes: E0 and F0
            // would otherwise admit overlong forms, ED the surrogates, and F4 code points above
            // U+10FFFF. Later continuation bytes are held to 80..BF.
            unsigned char low = 0x80;
            unsigned char high = 0xBF;  // range of the first continuation byte
            if (c >= 0xC2 && c <= 0xDF) more = 1;
            else if (c == 0xE0) more = 2, low = 0xA0;
            else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) more = 2;
            else if (c == 0xED) more = 2, high = 0x9F;
            else if (c == 0xF0) more = 3, low = 0x90;
            else if (c >= 0xF1 && c <= 0xF3) more = 3;
            else if (c == 0xF4) more = 3, high = 0x8F;
            // No length was set for 80..C1 and F5..FF: stray continuation bytes, overlong leads
            // and bytes that UTF-8 does not use. One byte is replaced and skipped.
            if (more == 0) {
                Put(replacement);
                ++i;
                continue;
            }
            size_t k = 1;
            // k counts the bytes accepted so far, the lead included. The loop also stops at the
            // end of the text, so a path cut in mid-character gets one replacement and nothing is
            // read past len.
            for (; k <= more && i + k < len; ++k) {
                const unsigned char b = static_cast<unsigned char>(s[i + k]);
                if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) break;
            }
            if (k > more) {
                Put(s + i, more + 1);
                i += more + 1;
            } else {
                Put(replacement);
                i += k;  // the byte that broke the sequence starts anew
            }
        }
        Put("\"");
    }
    void Ascii(unsigned char c)
    {
        static const char hex[] = "0123456789abcdef";
        switch (c) {
        case '"': Put("\\\""); break;
        case '\\': Put("\\\\"); break;
        case '\b': Put("\\b"); break;
        case '\f': Put("\\f"); break;
        case '\n': Put("\\n"); break;
        case '\r': Put("\\r"); break;
        case '\t': Put("\\t"); break;
        default:
            if (c < 0x20) {
                const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                Put(esc, sizeof esc);
            } else {
                Put(reinterpret_cast<const char*>(&c), 1);
            }
        }
    }
    void Str(const char* s) { Str(s, strlen(s)); }
    void Str(const std::string& s) { Str(s.data(), s.size()); }
    bool Flush()
    {
        // After the first failed write ok stays false and later output is thrown away. n is reset
        // even then, otherwise Put would run past the full buffer. The final Flush() thus reports
        // on the whole record.
        if (ok && n > 0) ok = WriteAllBytes(fd, buf, n);
        n = 0;
        return ok;
    }
};

// Writes the member without a comma around it. It comes first in the object because "Crash" sorts
// before "LogInfo_FileName", "LogTermo_FileName", "Runs" and "Sensors".
void WriteCrashMember(RawWriter& w, uint8_t count, const char* err)
{
    w.Put("\"Crash\":{\"Count\":");
    w.Int(count);
    w.Put(",\"Err\":");
    w.Str(err ? err : "");
    w.Put("}");
}

void WriteSensor(RawWriter& w, const SensorParam& p)
{
    // Members in the sorted order the JSON writer gives them.
    w.Put("{\"CountErr\":");
    w.Int(p.CountErr);
    w.Put(",\"CrcErrors\":");
    w.Int(p.CrcErrors);
    w.Put(",\"Flag\":");
    w.Int(p.Flag);
    w.Put(",\"ID\":");
    w.Int(p.ID());
    w.Put(",\"NoAnswer\":");
    w.Int(p.NoAnswer);
    w.Put(",\"PowerOnRefused\":");
    w.Int(p.PowerOnRefused);
    w.Put(",\"ReadCount\":");
    w.Int(p.ReadCount);
    w.Put(",\"SN\":{\"CRC\":");
    w.Int(p.SN.CRC);
    w.Put(",\"Number\":[");
    for (int i = 0; i < 6; ++i) {
        if (i) w.Put(",");
        w.Int(p.SN.Number[i]);
    }
    w.Put("],\"Type\":");
    w.Int(p.SN.Type);
    w.Put("},\"Termo\":");
    w.Int(p.Termo);
    w.Put(",\"Use\":");
    w.Int(p.Use);
    w.Put("}");
}

void Bool(RawWriter& w, bool v) { w.Put(v ? "true" : "false"); }

// Writes the whole "Runs" member; the caller puts the comma before it. The order is by byte value
// at each level, so Dist, Hand, Rect, Wash, and "LastMs" comes before "LastReadMs" because "M" is
// less than "R".
void WriteRuns(RawWriter& w, const RunsState& r)
{
    const DistState& d = r.dist;
    w.Put("\"Runs\":{\"Dist\":{\"Emergency\":");
    Bool(w, d.emergency);
    w.Put(",\"Hold\":");
    Bool(w, d.hold);
    w.Put(",\"LastReadMs\":");
    w.Int(d.lastReadMs);
    w.Put(",\"On\":");
    Bool(w, d.on);
    w.Put(",\"Out\":");
    w.Int(d.out);
    const RunHand& h = r.hand;
    w.Put("},\"Hand\":{\"Heads\":");
    Bool(w, h.heads);
    w.Put(",\"HeadsTensOfMl\":");
    w.Int(h.headsTensOfMl);
    w.Put(",\"Spirit\":");
    Bool(w, h.spirit);
    w.Put(",\"SpiritMl\":");
    w.Int(h.spiritMl);
    w.Put(",\"Tails\":");
    Bool(w, h.tails);
    const RectState& s = r.rect;
    w.Put("},\"Rect\":{\"BackWithinMs\":");
    w.Int(s.backWithinMs);
    w.Put(",\"Closings\":");
    w.Int(s.closings);
    w.Put(",\"Emergency\":");
    Bool(w, s.emergency);
    w.Put(",\"HaveWorking\":");
    Bool(w, s.haveWorking);
    w.Put(",\"HeadsUl\":");
    w.Int(Microlitres(s.headsMl));
    w.Put(",\"Hold\":");
    Bool(w, s.hold);
    w.Put(",\"LastMs\":");
    w.Int(s.lastMs);
    w.Put(",\"LastReadMs\":");
    w.Int(s.lastReadMs);
    w.Put(",\"On\":");
    // In Rect "On" is a number, a FunctionMask, while in Dist and Wash the member of that name is
    // a boolean. The shape checks expect exactly this difference.
    w.Int(s.on);
    w.Put(",\"OpenForMs\":");
    w.Int(s.openForMs);
    w.Put(",\"Paused\":");
    Bool(w, s.paused);
    w.Put(",\"Phase\":");
    w.Int(static_cast<int64_t>(s.phase));
    w.Put(",\"PhaseMs\":");
    w.Int(s.phaseMs);
    w.Put(",\"SpiritUl\":");
    w.Int(Microlitres(s.spiritMl));
    w.Put(",\"TailsUl\":");
    w.Int(Microlitres(s.tailsMl));
    w.Put(",\"WorkingTenths\":");
    w.Int(s.workingTenths);
    const WashState& b = r.wash;
    w.Put("},\"Wash\":{\"Cooling\":");
    Bool(w, b.cooling);
    w.Put(",\"Heating\":");
    Bool(w, b.heating);
    w.Put(",\"Hold\":");
    Bool(w, b.hold);
    w.Put(",\"LastReadMs\":");
    w.Int(b.lastReadMs);
    w.Put(",\"On\":");
    Bool(w, b.on);
    w.Put("}}");
}

// Shape of a crash record: every member that is present has its JSON type and
// fits its field. nlohmann would narrow 300 into a uint8_t and read true as 1.
bool IntIn(const json& v, int64_t lo, int64_t hi)
{
    // The unsigned case must be tested first, because is_number_integer() is true for it too and
    // 18446744073709551615 read as int64_t would turn into -1. The lower bound needs no test here,
    // as the callers pass 0 or less. Fractions and booleans fall through to false, so 1.0 is
    // refused.
    if (v.is_number_unsigned()) return hi >= 0 && v.get<uint64_t>() <= static_cast<uint64_t>(hi);
    if (v.is_number_integer()) return lo <= v.get<int64_t>() && v.get<int64_t>() <= hi;
    return false;
}

// An absent member fits. T's largest value must itself fit int64_t: a uint64_t would give hi = -1
// and every number would be refused.
template <typename T>
bool FitsMember(const json& obj, const char* key)
{
    const auto it = obj.find(key);
    return it == obj.end() ||
           IntIn(*it, std::numeric_limits<T>::min(), static_cast<int64_t>(std::numeric_limits<T>::max()));
}

bool StringMember(const json& obj, const char* key)
{
    const auto it = obj.find(key);
    return it == obj.end() || it->is_string();
}

bool SnShapeOk(const json& sn)
{
    if (!sn.is_object() || !FitsMember<uint8_t>(sn, "Type") || !FitsMember<uint8_t>(sn, "CRC")) return false;
    const auto it = sn.find("Number");
    if (it == sn.end()) return true;
    // Exactly six elements, because from_json for OW_SN reads indexes 0 to 5.
    if (!it->is_array() || it->size() != 6) return false;
    for (const auto& b : *it)
        if (!IntIn(b, 0, 255)) return false;
    return true;
}

bool SensorShapeOk(const json& s)
{
    if (!s.is_object()) return false;
    const auto sn = s.find("SN");
    return (sn == s.end() || SnShapeOk(*sn)) && FitsMember<int64_t>(s, "ID") && FitsMember<uint8_t>(s, "Use") &&
           FitsMember<int16_t>(s, "Termo") && FitsMember<uint8_t>(s, "CountErr") && FitsMember<uint8_t>(s, "Flag") &&
           FitsMember<uint32_t>(s, "ReadCount") && FitsMember<uint32_t>(s, "CrcErrors") &&
           FitsMember<uint32_t>(s, "NoAnswer") && FitsMember<uint32_t>(s, "PowerOnRefused");
}

bool SensorsShapeOk(const json& s)
{
    if (!s.is_object()) return false;
    const auto list = s.find("Sensor");
    if (list != s.end()) {
        if (!list->is_array()) return false;
        for (const auto& one : *list)
            if (!SensorShapeOk(one)) return false;
    }
    return FitsMember<int32_t>(s, "CurrentSensor") && FitsMember<uint8_t>(s, "Flags") && FitsMember<intptr_t>(s, "PortID");
}

bool BoolMember(const json& obj, const char* key)
{
    const auto it = obj.find(key);
    return it == obj.end() || it->is_boolean();
}

bool IntMember(const json& obj, const char* key, int64_t lo, int64_t hi)
{
    const auto it = obj.find(key);
    return it == obj.end() || IntIn(*it, lo, hi);
}

bool AllBool(const json& obj, std::initializer_list<const char*> keys)
{
    for (const char* k : keys)
        if (!BoolMember(obj, k)) return false;
    return true;
}

bool AllInt64(const json& obj, std::initializer_list<const char*> keys)
{
    for (const char* k : keys)
        if (!FitsMember<int64_t>(obj, k)) return false;
    return true;
}

bool RectShapeOk(const json& s)
{
    // Done stands for the highest phase number, so it has to stay the last enumerator; a phase
    // placed after it would make records holding it unreadable.
    return s.is_object() && IntMember(s, "Phase", 0, static_cast<int64_t>(RectPhase::Done)) &&
           AllBool(s, {"Paused", "Emergency", "Hold", "HaveWorking"}) &&
           AllInt64(s, {"LastReadMs", "PhaseMs", "BackWithinMs", "OpenForMs", "LastMs"}) &&
           FitsMember<int16_t>(s, "WorkingTenths") && IntMember(s, "HeadsUl", 0, CrashRecordMaxMicrolitres) &&
           IntMember(s, "SpiritUl", 0, CrashRecordMaxMicrolitres) &&
           IntMember(s, "TailsUl", 0, CrashRecordMaxMicrolitres) &&
           IntMember(s, "Closings", 0, std::numeric_limits<int>::max()) && FitsMember<FunctionMask>(s, "On");
}

bool DistShapeOk(const json& s)
{
    return s.is_object() && AllBool(s, {"On", "Emergency", "Hold"}) && FitsMember<int64_t>(s, "LastReadMs") &&
           FitsMember<FunctionMask>(s, "Out");
}

bool WashShapeOk(const json& s)
{
    return s.is_object() && AllBool(s, {"On", "Heating", "Cooling", "Hold"}) && FitsMember<int64_t>(s, "LastReadMs");
}

bool HandShapeOk(const json& s)
{
    // The narrower range, 0 to 100 for "HeadsTensOfMl", is a rule on the value and not the limit
    // of its type.
    return s.is_object() && AllBool(s, {"Heads", "Spirit", "Tails"}) && IntMember(s, "HeadsTensOfMl", 0, 100) &&
           IntMember(s, "SpiritMl", 0, std::numeric_limits<int32_t>::max());
}

bool RunsShapeOk(const json& r)
{
    if (!r.is_object()) return false;
    const auto rect = r.find("Rect");
    const auto dist = r.find("Dist");
    const auto wash = r.find("Wash");
    const auto hand = r.find("Hand");
    return (rect == r.end() || RectShapeOk(*rect)) && (dist == r.end() || DistShapeOk(*dist)) &&
           (wash == r.end() || WashShapeOk(*wash)) && (hand == r.end() || HandShapeOk(*hand));
}

// One member of the wrong type or range refuses the whole record; nothing is repaired or taken in
// part. Members with other names are not looked at, and an empty object passes.
bool RecordShapeOk(const json& root)
{
    if (!root.is_object()) return false;
    if (const auto runs = root.find("Runs"); runs != root.end() && !RunsShapeOk(*runs)) return false;
    if (!StringMember(root, "LogInfo_FileName") || !StringMember(root, "LogTermo_FileName"))
        return false;
    const auto sensors = root.find("Sensors");
    if (sensors != root.end() && !SensorsShapeOk(*sensors)) return false;
    const auto crash = root.find("Crash");
    if (crash == root.end()) return true;
    return crash->is_object() && FitsMember<uint8_t>(*crash, "Count") && StringMember(*crash, "Err");
}

// Nesting of arrays and objects, counted on the text before parsing so that a
// deep document is refused without building it.
bool NestingWithin(const std::string& text, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace

size_t FormatDecimal(int64_t value, char (&out)[24])
{
    char digits[24];
    size_t k = 0;
    // Negated as unsigned, because the most negative int64_t has no positive counterpart and
    // negating it as signed would overflow.
    uint64_t u = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // Digits come out last first and are turned round below: -120 is collected as "021-" and
    // returned as "-120" with length 4. The do loop gives "0" for zero. The longest result is 20
    // characters, which with the closing zero fits in 24.
    do digits[k++] = static_cast<char>('0' + u % 10); while ((u /= 10) != 0);
    if (value < 0) digits[k++] = '-';
    for (size_t i = 0; i < k; ++i) out[i] = digits[k - 1 - i];
    out[k] = 0;
    return k;
}

std::string CrashRecordText(const ProgVarRecord& record, const RunsState* runs)
{
    // Takes the count and the error from record.Crash, unlike the raw writer, which gets them as
    // arguments. With runs null the "Runs" member is left out altogether, and reading then yields
    // no runs.
    json doc = record;
    if (runs) doc["Runs"] = RunsJson(*runs);
    // A path that is not valid UTF-8 still gets saved, with U+FFFD in place.
    return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool CrashRecordParse(const std::string& text, ProgVarRecord& record, std::optional<RunsState>* runs)
{
    // The cheap checks on the text come first, so an oversized or too deep one is refused before
    // any tree is built.
    if (text.size() > CrashRecordMaxBytes || !NestingWithin(text, CrashRecordMaxDepth)) return false;
    // With exceptions turned off, a syntax error gives a discarded value instead of a throw.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !RecordShapeOk(doc)) return false;
    try {
        // Both parts are built aside before the outputs are assigned, so on a false return the
        // caller's record and runs are unchanged.
        ProgVarRecord fresh = doc.get<ProgVarRecord>();
        std::optional<RunsState> freshRuns;
        if (const auto it = doc.find("Runs"); it != doc.end()) freshRuns = RunsFromJson(*it);
        record = std::move(fresh);
        // Assigned even when the record has no "Runs", which clears whatever the caller held
        // there. A null runs only drops the result: the member has still been checked.
        if (runs) *runs = freshRuns;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Gives the text of CrashRecordText with three differences: count and err replace record.Crash,
// and "PortID" is written as 0. False means some write failed, and the descriptor may then hold
// only the beginning of a record.
bool WriteCrashRecordRaw(int fd, const ProgVarRecord& record, uint8_t count, const char* err, const RunsState* runs)
{
    RawWriter w(fd);
    w.Put("{");
    WriteCrashMember(w, count, err);
    w.Put(",\"LogInfo_FileName\":");
    w.Str(record.LogInfo_FileName);
    w.Put(",\"LogTermo_FileName\":");
    w.Str(record.LogTermo_FileName);
    if (runs) {
        w.Put(",");
        WriteRuns(w, *runs);
    }
    w.Put(",\"Sensors\":{\"CurrentSensor\":");
    w.Int(record.Sensors.CurrentSensor);
    w.Put(",\"Flags\":");
    w.Int(record.Sensors.Flags);
    // The port is closed before the restart.
    w.Put(",\"PortID\":0,\"Sensor\":[");
    const size_t sensors = record.Sensors.Sensor.size();
    // The bound keeps the loop finite whatever size() says; sensors from index 65536 on are not
    // written.
    for (size_t i = 0; i < sensors && i < 65536; ++i) {
        if (i) w.Put(",");
        WriteSensor(w, record.Sensors.Sensor[i]);
    }
    w.Put("]}}");
    return w.Flush();
}

// Does not touch ProgVarRecord at all, so it can be used when that state may be half changed.
// Without a "Sensors" member CrashRecordParse leaves the sensors at their defaults. Null texts are
// written as empty strings.
bool WriteMinimalCrashRecordRaw(int fd, uint8_t count, const char* err, const char* logInfo, const char* logTermo,
                                const RunsState* runs)
{
    RawWriter w(fd);
    w.Put("{");
    WriteCrashMember(w, count, err);
    w.Put(",\"LogInfo_FileName\":");
    w.Str(logInfo ? logInfo : "");
    w.Put(",\"LogTermo_FileName\":");
    w.Str(logTermo ? logTermo : "");
    if (runs) {
        w.Put(",");
        WriteRuns(w, *runs);
    }
    w.Put("}");
    return w.Flush();
}

std::string CrashRecordString(const std::string& text)
{
    // Sends the text through the same dump and parse as a record, giving the form it would have
    // after being saved and read. Valid UTF-8 comes back unchanged; "a" followed by the byte FF
    // comes back as "a" and U+FFFD.
    const json back = json::parse(json(text).dump(-1, ' ', false, json::error_handler_t::replace), nullptr, false);
    return back.is_string() ? back.get<std::string>() : std::string();
}
