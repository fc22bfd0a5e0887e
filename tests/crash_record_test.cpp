// The crash record: ProgVar <-> compact JSON, and the rescue path's own
// writer, which must give the same text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "crash_support.h"
#include "bus/Sensor.h"
#include "records/Crash.h"

using nlohmann::json;
using namespace crashtest;

namespace {

// The top bit is set, so the value is negative as a signed 64-bit number. From the lowest byte up
// it reads 28, then FF 4C 60 91 16 04, then 9A, which are the Type, Number and CRC that the tests
// below expect in SN.
constexpr int64_t NegativeId = static_cast<int64_t>(0x9A041691604CFF28ULL);  // -7348723878320079064

// Builds a sensor from its ID; SetID also has to fill SN, which the tests compare. The reading
// counts keep their defaults, so a test that needs them sets them afterwards.
SensorParam Sensor(int64_t id, uint8_t use, int16_t termo, uint8_t countErr, uint8_t flag)
{
    SensorParam p;
    p.SetID(id);
    p.Use = use;
    p.Termo = termo;
    p.CountErr = countErr;
    p.Flag = flag;
    return p;
}

// The common sample, chosen to strain the writers and the parser: escapes in the strings, Cyrillic
// text, and numbers at the ends of their ranges. Tests also use it as a dirty target, so that a
// member the parser fails to reset or wrongly overwrites shows up.
ProgVarRecord FullRecord()
{
    ProgVarRecord r;
    r.LogInfo_FileName = "/home/col/Селвар dir/Log/03_03_2024__14_05_09.log";
    // Each backslash in the path must be doubled in the JSON text and become single again on
    // reading.
    r.LogTermo_FileName = "C:\\Col\\Log\\Termo_03_03_2024__14_05_09.log";
    r.Sensors.Sensor = {Sensor(NegativeId, RoleColumn, -550, 5, FlagThermometer | FlagError),
                        Sensor(0x1A041691604CFF28LL, RoleWash, 1250, 0, FlagNewTermo),
                        Sensor(INT64_MIN, RoleNone, 0, 0, 0), Sensor(-1, RoleVent, 32767, 255, 255)};
    // What each has been doing, a different figure per count, to the ends of the range.
    const uint32_t counts[4][4] = {{86400, 17, 3, 2}, {1, 0, 0, 0}, {0, 0, 0, 0}, {UINT32_MAX, UINT32_MAX - 1, 7, 9}};
    // The bound of 4 ties the rows of counts to the four sensors set above. A sensor added to the
    // list needs its own row and a larger bound, or its counts stay at their defaults.
    for (size_t i = 0; i < 4; ++i) {
        SensorParam& p = r.Sensors.Sensor[i];
        p.ReadCount = counts[i][0];
        p.CrcErrors = counts[i][1];
        p.NoAnswer = counts[i][2];
        p.PowerOnRefused = counts[i][3];
    }
    r.Sensors.CurrentSensor = 3;
    r.Sensors.Flags = RestartCycle;
    r.Sensors.PortID = 0;
    r.Crash.Count = 2;
    // The blank after \x01 ends the hex escape; without it the c of "ctl" would be read as another
    // hex digit. JSON requires quotes, backslashes and characters below 0x20 to be escaped, while
    // 0x7f may stand as it is.
    r.Crash.Err = "Билд: 2; Строка: 17; Файл 'a.cpp'; Ошибка: \"quoted\" \\ back\ttab\x01 ctl\x7f";
    return r;
}

// Field by field, so a writer that drops a field cannot pass by symmetry.
void ExpectSameRecord(const ProgVarRecord& a, const ProgVarRecord& b)
{
    EXPECT_EQ(a.LogInfo_FileName, b.LogInfo_FileName);
    EXPECT_EQ(a.LogTermo_FileName, b.LogTermo_FileName);
    // The sizes must match before the loop indexes both lists. A failed ASSERT leaves only this
    // helper, so the calling test goes on.
    ASSERT_EQ(a.Sensors.Sensor.size(), b.Sensors.Sensor.size());
    for (size_t i = 0; i < a.Sensors.Sensor.size(); ++i) {
        SCOPED_TRACE(i);
        const SensorParam& x = a.Sensors.Sensor[i];
        const SensorParam& y = b.Sensors.Sensor[i];
        EXPECT_EQ(x.ID(), y.ID());
        // SN is compared byte by byte as well as through ID, so both views of the address are
        // checked. LastGoodMs is not compared, because the record has no member for it.
        EXPECT_EQ(0, memcmp(&x.SN, &y.SN, sizeof x.SN));
        EXPECT_EQ(x.Use, y.Use);
        EXPECT_EQ(x.Termo, y.Termo);
        EXPECT_EQ(x.CountErr, y.CountErr);
        EXPECT_EQ(x.Flag, y.Flag);
        EXPECT_EQ(x.ReadCount, y.ReadCount);
        EXPECT_EQ(x.CrcErrors, y.CrcErrors);
        EXPECT_EQ(x.NoAnswer, y.NoAnswer);
        EXPECT_EQ(x.PowerOnRefused, y.PowerOnRefused);
    }
    EXPECT_EQ(a.Sensors.CurrentSensor, b.Sensors.CurrentSensor);
    EXPECT_EQ(a.Sensors.Flags, b.Sensors.Flags);
    EXPECT_EQ(a.Sensors.PortID, b.Sensors.PortID);
    EXPECT_EQ(a.Crash.Count, b.Crash.Count);
    EXPECT_EQ(a.Crash.Err, b.Crash.Err);
}

// The json type keeps an object's members sorted by name, so the key lists expected below are
// alphabetical whatever the order in the text. The order in the text itself is checked by
// comparing it with dump().
std::vector<std::string> Keys(const json& obj)
{
    std::vector<std::string> keys;
    for (const auto& item : obj.items()) keys.push_back(item.key());
    return keys;
}

}  // namespace

TEST(CrashRecord, RoundTripKeepsEveryFieldDownToTheLastDigit)
{
    const ProgVarRecord original = FullRecord();
    const std::string text = CrashRecordText(original);
    ProgVarRecord back;
    ASSERT_TRUE(CrashRecordParse(text, back)) << text;
    ExpectSameRecord(original, back);
    // The literal is repeated in decimal so the check does not lean on the constant that built the
    // record. A number of this size passed through a double would lose its last digits, since a
    // double holds 53 bits exactly.
    EXPECT_EQ(back.Sensors.Sensor[0].ID(), -7348723878320079064LL);
    // The comma in the searched text makes sure the number ends there, with no further digit,
    // fraction or exponent.
    EXPECT_NE(text.find("\"ID\":-7348723878320079064,"), std::string::npos) << text;
    // The lowest 64-bit value has no positive counterpart, so a writer that negates first and then
    // prints the digits would go wrong here.
    EXPECT_NE(text.find("\"ID\":-9223372036854775808,"), std::string::npos) << text;
}

TEST(CrashRecord, TextIsCompactUtf8WithEveryMemberAndNoBom)
{
    // The filled record covers the sensor members; the default one shows that empty strings and an
    // empty sensor list are still written out.
    for (const ProgVarRecord& r : {FullRecord(), ProgVarRecord{}}) {
        const std::string text = CrashRecordText(r);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.front(), '{');
        EXPECT_EQ(text.back(), '}');
        EXPECT_EQ(text.find('\n'), std::string::npos);
        const json doc = json::parse(text);
        // Parsing and dumping again gives sorted members without blanks, so equality also fixes
        // the member order and the escaping of the writer's text. A new member has to be written
        // in its alphabetical place.
        EXPECT_EQ(text, doc.dump()) << "no blank or line break between tokens";
        EXPECT_EQ(Keys(doc), (std::vector<std::string>{"Crash", "LogInfo_FileName", "LogTermo_FileName", "Sensors"}));
        EXPECT_EQ(Keys(doc["Crash"]), (std::vector<std::string>{"Count", "Err"}));
        EXPECT_EQ(Keys(doc["Sensors"]), (std::vector<std::string>{"CurrentSensor", "Flags", "PortID", "Sensor"}));
        EXPECT_TRUE(doc["Sensors"]["Sensor"].is_array());
        for (const json& s : doc["Sensors"]["Sensor"]) {
            // The sensor members are listed in full, so adding or dropping one in the writer fails
            // here until the list is changed too.
            EXPECT_EQ(Keys(s), (std::vector<std::string>{"CountErr", "CrcErrors", "Flag", "ID", "NoAnswer",
                                                         "PowerOnRefused", "ReadCount", "SN", "Termo", "Use"}));
            EXPECT_EQ(Keys(s["SN"]), (std::vector<std::string>{"CRC", "Number", "Type"}));
            EXPECT_EQ(s["SN"]["Number"].size(), 6u);
        }
    }
    // The whole text of a default record, spelled out so that the format is pinned independently
    // of the JSON library's own dump.
    EXPECT_EQ(CrashRecordText(ProgVarRecord{}),
              R"({"Crash":{"Count":0,"Err":""},"LogInfo_FileName":"","LogTermo_FileName":"",)"
              R"("Sensors":{"CurrentSensor":0,"Flags":0,"PortID":0,"Sensor":[]}})");
}

TEST(CrashRecord, SnAndIdHoldTheSameBytes)
{
    ProgVarRecord r;
    r.Sensors.Sensor = {Sensor(NegativeId, RoleColumn, 0, 0, 0)};
    const json s = json::parse(CrashRecordText(r))["Sensors"]["Sensor"][0];
    // The ID 0x9A041691604CFF28 taken from its lowest byte up: Type is 0x28, Number runs FF 4C 60
    // 91 16 04, and CRC is the highest byte, 0x9A.
    EXPECT_EQ(s["SN"], json({{"CRC", 0x9A}, {"Number", {0xFF, 0x4C, 0x60, 0x91, 0x16, 0x04}}, {"Type", 0x28}}));
    EXPECT_EQ(s["ID"].get<int64_t>(), NegativeId);
}

TEST(CrashRecord, RescueWriterGivesTheSameText)
{
    TempFolder dir;
    ProgVarRecord plain;
    plain.Sensors.Sensor = {Sensor(7, 0, -1, 0, 0)};
    ProgVarRecord many = FullRecord();
    // Adds 300 sensors to the four already there, for a much longer text. The IDs start at
    // -1000000 and turn positive at i = 127 (127 * 7919 = 1005713), so both signs and varying
    // digit counts are written.
    for (int i = 0; i < 300; ++i) many.Sensors.Sensor.push_back(Sensor(i * 7919LL - 1000000, i % 6, -i, i % 6, i % 32));
    // Paths that are not valid UTF-8 (a folder named in another code page):
    // cut sequences, overlongs, surrogates, beyond U+10FFFF, stray bytes.
    ProgVarRecord broken = FullRecord();
    // In order: a stray ff, c3 without its second byte, e2 82 without its third, an overlong
    // slash, the surrogate U+D800, and U+110000. Then comes f0 9f 98 80, which is valid UTF-8, so
    // the writer must tell it from its broken neighbours, and last two continuation bytes with no
    // lead.
    broken.LogInfo_FileName = "/a\xff/b\xc3/\xe2\x82x/\xc0\xaf/\xed\xa0\x80/\xf4\x90\x80\x80/\xf0\x9f\x98\x80/\x80\xbf";
    // Here a lead byte is followed by an ordinary "(", then come overlong forms of three and four
    // bytes, f5, which can start no sequence, and c2 cut off by the end of the string.
    broken.LogTermo_FileName = "\xe2\x28\xa1 \xe0\x80\xaf \xf0\x8f\xbf\xbf \xf5 \xc2";
    for (const ProgVarRecord& r : {FullRecord(), ProgVarRecord{}, plain, many, broken}) {
        const std::string path = dir.Path() + "raw.json";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // The count and the error text are separate arguments beside the record. The record's own
        // values are passed here, since otherwise the text could not equal the one from
        // CrashRecordText.
        EXPECT_TRUE(WriteCrashRecordRaw(fd, r, r.Crash.Count, r.Crash.Err.c_str()));
        close(fd);
        // Equality is byte for byte, so both writers must also replace broken UTF-8 in the same
        // way. A change to the format has to be made in both.
        EXPECT_EQ(ReadFile(path), CrashRecordText(r));
        ProgVarRecord back;
        EXPECT_TRUE(CrashRecordParse(ReadFile(path), back)) << "the restarted run must be able to read it";
    }
}

// The record of a run whose state cannot be trusted: the count, the error
// and the two log paths, so that the restarted run still reports into the
// failed run's log file; no sensors.
TEST(CrashRecord, MinimalRecordKeepsCountErrorAndLogPaths)
{
    TempFolder dir;
    const struct {
        const char* info;
        // May be null: the second case passes nullptr and expects an empty string in the record,
        // the same as for an empty path.
        const char* termo;
        std::string text;
    } cases[] = {
        {"/col/Log/a.log", "/col/Log/Termo_a.log",
         R"({"Crash":{"Count":3,"Err":"Билд: 2; Строка: 9"},"LogInfo_FileName":"/col/Log/a.log",)"
         R"("LogTermo_FileName":"/col/Log/Termo_a.log"})"},
        {"", nullptr,
         R"({"Crash":{"Count":3,"Err":"Билд: 2; Строка: 9"},"LogInfo_FileName":"","LogTermo_FileName":""})"},
        {"C:\\x \"q\"", "\xff",
         R"({"Crash":{"Count":3,"Err":"Билд: 2; Строка: 9"},"LogInfo_FileName":"C:\\x \"q\"",)"
         "\"LogTermo_FileName\":\"\xEF\xBF\xBD\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info);
        const std::string path = dir.Path() + "raw.json";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // The writer takes plain values instead of a record. The expected texts have no "Sensors"
        // member at all, unlike the full record, which writes an empty list.
        EXPECT_TRUE(WriteMinimalCrashRecordRaw(fd, 3, "Билд: 2; Строка: 9", c.info, c.termo));
        close(fd);
        EXPECT_EQ(ReadFile(path), c.text);
        // The target starts with four sensors, so the empty list checked below shows that parsing
        // cleared them, although the text does not mention sensors.
        ProgVarRecord back = FullRecord();
        ASSERT_TRUE(CrashRecordParse(ReadFile(path), back));
        EXPECT_EQ(back.Crash.Count, 3);
        // The path is compared with what CrashRecordString makes of the input, the form in which a
        // string is expected to come back from a record.
        EXPECT_EQ(back.LogInfo_FileName, CrashRecordString(c.info));
        EXPECT_TRUE(back.Sensors.Sensor.empty());
    }
}

TEST(CrashRecord, RescueWriterReportsAFailedWrite)
{
    // On Linux /dev/full opens normally and fails each write with "no space left", so the failure
    // reaches the writer itself and not the open.
    const int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(WriteCrashRecordRaw(fd, FullRecord(), 1, "x"));
    close(fd);
}

// What a record that parses gives, member by member over the zero state.
TEST(CrashRecord, ReadingFillsTheZeroStateByMemberName)
{
    struct {
        const char* name;
        const char* text;
        // Each case brings its own check, a lambda without captures, so it converts to a plain
        // function pointer and sees nothing but the parsed record.
        void (*check)(const ProgVarRecord&);
    } cases[] = {
        {"empty object", "{}", [](const ProgVarRecord& r) { ExpectSameRecord(r, ProgVarRecord{}); }},
        {"no LogInfo_FileName", R"({"LogTermo_FileName":"t.log","Crash":{"Count":1,"Err":"e"}})",
         [](const ProgVarRecord& r) {
             EXPECT_EQ(r.LogInfo_FileName, "");
             EXPECT_EQ(r.LogTermo_FileName, "t.log");
             EXPECT_EQ(r.Crash.Count, 1);
         }},
        {"ID decides over SN",
         R"({"Sensors":{"Sensor":[{"SN":{"Type":16,"Number":[1,2,3,4,5,6],"CRC":7},"ID":-7348723878320079064}]}})",
         [](const ProgVarRecord& r) {
             ASSERT_EQ(r.Sensors.Sensor.size(), 1u);
             // The two members disagree on purpose: SN says type 16 and CRC 7, while ID holds 0x28
             // and 0x9A. With ID present, SN must be rebuilt from it.
             EXPECT_EQ(r.Sensors.Sensor[0].ID(), NegativeId);
             EXPECT_EQ(r.Sensors.Sensor[0].SN.Type, 0x28);
             EXPECT_EQ(r.Sensors.Sensor[0].SN.CRC, 0x9A);
         }},
        {"SN alone", R"({"Sensors":{"Sensor":[{"SN":{"Type":16,"Number":[1,2,3,4,5,6],"CRC":7},"Use":5}]}})",
         [](const ProgVarRecord& r) {
             ASSERT_EQ(r.Sensors.Sensor.size(), 1u);
             // With no ID given, it is put together from SN: Type 16 is the lowest byte 0x10, the
             // Number bytes 1 to 6 follow upwards, and CRC 7 is the highest byte.
             EXPECT_EQ(r.Sensors.Sensor[0].ID(), 0x0706050403020110LL);
             EXPECT_EQ(r.Sensors.Sensor[0].Use, RoleWash);
         }},
        {"sensor without members", R"({"Sensors":{"Sensor":[{}]}})",
         [](const ProgVarRecord& r) {
             ASSERT_EQ(r.Sensors.Sensor.size(), 1u);
             // An empty object still adds a sensor to the list, with zero values, so the positions
             // of the sensors after it would not shift.
             EXPECT_EQ(r.Sensors.Sensor[0].ID(), 0);
         }},
        {"unknown members are ignored", R"({"Extra":[1,2],"Crash":{"Count":4,"Err":"x","More":true}})",
         [](const ProgVarRecord& r) { EXPECT_EQ(r.Crash.Count, 4); }},
        {"range ends", R"({"Sensors":{"CurrentSensor":-2147483648,"PortID":-1,"Sensor":[{"Termo":-32768,"ID":9223372036854775807}]}})",
         [](const ProgVarRecord& r) {
             EXPECT_EQ(r.Sensors.CurrentSensor, INT32_MIN);
             EXPECT_EQ(r.Sensors.PortID, -1);
             EXPECT_EQ(r.Sensors.Sensor.at(0).Termo, -32768);
             EXPECT_EQ(r.Sensors.Sensor.at(0).ID(), INT64_MAX);
         }},
        {"leading blanks and a byte-order mark", "\xEF\xBB\xBF  {\"Crash\":{\"Count\":2}}",
         [](const ProgVarRecord& r) { EXPECT_EQ(r.Crash.Count, 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from the filled sample shows that members absent from the text end up at zero
        // and do not keep the target's earlier values.
        ProgVarRecord r = FullRecord();
        ASSERT_TRUE(CrashRecordParse(c.text, r));
        c.check(r);
    }
}

// Not a crash record: refused, and the target stays as it was.
TEST(CrashRecord, RefusesWhatIsNotACrashRecord)
{
    // The arrays nest 100000 deep and are properly closed, so the text is refused for its
    // structure and not for being cut short. The parser has to give up without running out of
    // stack.
    const std::string deep = "{\"Sensors\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // Well formed and of the right type, so size is the reason to refuse it. The string alone has
    // CrashRecordMaxBytes characters, and the member name, quotes and braces add 23 more.
    const std::string large = "{\"LogInfo_FileName\":\"" + std::string(CrashRecordMaxBytes, 'a') + "\"}";
    struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"blanks", "  \r\n"},
        {"garbage", "\x01\x02 not json"},
        {"cut short", R"({"Crash":{"Count":1)"},
        {"two roots", "{} {}"},
        {"root is an array", "[]"},
        {"root is a number", "5"},
        {"root is a string", "\"x\""},
        {"Count is text", R"({"Crash":{"Count":"abc"}})"},
        {"Count too large", R"({"Crash":{"Count":300}})"},
        {"Count negative", R"({"Crash":{"Count":-1}})"},
        {"Count has a fraction", R"({"Crash":{"Count":1.5}})"},
        {"Count is a boolean", R"({"Crash":{"Count":true}})"},
        {"Err is a number", R"({"Crash":{"Err":5}})"},
        {"Crash is an array", R"({"Crash":[1]})"},
        {"log path is null", R"({"LogInfo_FileName":null})"},
        {"Termo too wide", R"({"Sensors":{"Sensor":[{"Termo":40000}]}})"},
        {"ID beyond 64-bit signed", R"({"Sensors":{"Sensor":[{"ID":18446744073709551615}]}})"},
        {"ID has a fraction", R"({"Sensors":{"Sensor":[{"ID":1.5}]}})"},
        {"Number has five bytes", R"({"Sensors":{"Sensor":[{"SN":{"Number":[1,2,3,4,5]}}]}})"},
        {"Number byte too large", R"({"Sensors":{"Sensor":[{"SN":{"Number":[1,2,3,4,5,256]}}]}})"},
        {"SN is a number", R"({"Sensors":{"Sensor":[{"SN":5}]}})"},
        {"Sensor is an object", R"({"Sensors":{"Sensor":{}}})"},
        {"sensor is a number", R"({"Sensors":{"Sensor":[1]}})"},
        {"Sensors is an array", R"({"Sensors":[]})"},
        {"CurrentSensor too wide", R"({"Sensors":{"CurrentSensor":4294967296}})"},
        {"nested deeper than a record", deep},
        {"larger than 16 MiB", large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgVarRecord r = FullRecord();
        EXPECT_FALSE(CrashRecordParse(c.text, r));
        // Refusal must leave no partial result, even where the bad value lies deep inside the
        // sensors, so nothing may reach the target before the whole text has been accepted.
        ExpectSameRecord(r, FullRecord());
    }
}

namespace {

// A body under way with every field away from its default; volumes in whole
// thousandths of a ml, which the record keeps exactly.
RunsState BodyRuns()
{
    RunsState r;
    r.rect.phase = RectPhase::SpiritPause;
    r.rect.paused = true;
    r.rect.emergency = false;
    r.rect.hold = true;
    r.rect.lastReadMs = 86'400'123;
    // Times are kept in milliseconds as whole numbers. The values differ from field to field so
    // that two swapped members would show.
    r.rect.phaseMs = 1'234'567;
    r.rect.haveWorking = true;
    r.rect.workingTenths = 783;
    r.rect.headsMl = 350.125;
    r.rect.spiritMl = 1420.5;
    // One microlitre, the smallest volume above zero that the record can hold.
    r.rect.tailsMl = 0.001;
    r.rect.backWithinMs = 61'000;
    r.rect.openForMs = 999;
    r.rect.closings = 2;
    r.rect.on = RunBit(LptRectification) | RunBit(LptValveHeads);
    r.rect.lastMs = 86'401'000;
    r.dist.hold = true;
    r.dist.lastReadMs = 5;
    r.dist.out = RunBit(LptDistillation);
    r.wash.on = true;
    r.wash.cooling = true;
    r.wash.lastReadMs = 86'400'999;
    r.hand.heads = true;
    r.hand.tails = true;
    r.hand.headsTensOfMl = 35;
    r.hand.spiritMl = 2500;
    return r;
}

// Compares the four parts with their own ==, with no tolerance for volumes. The samples therefore
// use whole thousandths of a millilitre; a finer value would be rounded in the record and no
// longer match.
bool SameRuns(const RunsState& a, const RunsState& b)
{
    return a.rect == b.rect && a.dist == b.dist && a.wash == b.wash && a.hand == b.hand;
}

// Writes the record through one of the two descriptor writers into a temporary folder and returns
// the file's bytes. The checks are EXPECT and not ASSERT, because ASSERT returns without a value
// and cannot be used in a function that returns a string.
std::string RawText(const ProgVarRecord& r, const RunsState* runs, bool minimal)
{
    TempFolder dir;
    const std::string path = dir.Path() + "raw.json";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    const bool ok = minimal ? WriteMinimalCrashRecordRaw(fd, r.Crash.Count, r.Crash.Err.c_str(),
                                                         r.LogInfo_FileName.c_str(), r.LogTermo_FileName.c_str(), runs)
                            : WriteCrashRecordRaw(fd, r, r.Crash.Count, r.Crash.Err.c_str(), runs);
    EXPECT_TRUE(ok);
    close(fd);
    return ReadFile(path);
}

}  // namespace

// The runs' state goes through both writers and back, field by field; the
// rescue path writes the same text as the normal one.
TEST(CrashRecordRuns, BothWritersCarryTheRunsAndReadBack)
{
    RunsState fresh;  // idle, the clocks at "no step yet"
    RunsState emergency = BodyRuns();
    emergency.rect.phase = RectPhase::Tails;
    emergency.rect.emergency = true;
    emergency.rect.paused = false;
    // Covers the mark for "no step yet" inside a body that is otherwise under way, so it must
    // survive the trip next to ordinary clock values.
    emergency.rect.lastMs = NoStepYet;
    RunsState dist;
    dist.dist.on = true;
    dist.dist.emergency = true;
    for (const RunsState& runs : {BodyRuns(), fresh, emergency, dist}) {
        const ProgVarRecord record = FullRecord();
        // Passing the runs adds the "Runs" member. Without them the text has no such member, as
        // the key list of the earlier test shows.
        const std::string text = CrashRecordText(record, &runs);
        EXPECT_EQ(RawText(record, &runs, false), text);
        const json doc = json::parse(text);
        EXPECT_EQ(Keys(doc), (std::vector<std::string>{"Crash", "LogInfo_FileName", "LogTermo_FileName", "Runs", "Sensors"}));
        EXPECT_EQ(text, doc.dump());
        // The minimal record goes through the same checks. It carries no sensors, so of the record
        // itself only the count and the info log path are compared here.
        for (const std::string& written : {text, RawText(record, &runs, true)}) {
            ProgVarRecord back;
            std::optional<RunsState> backRuns;
            ASSERT_TRUE(CrashRecordParse(written, back, &backRuns)) << written;
            ASSERT_TRUE(backRuns.has_value());
            EXPECT_TRUE(SameRuns(*backRuns, runs));
            EXPECT_EQ(back.Crash.Count, record.Crash.Count);
            EXPECT_EQ(back.LogInfo_FileName, record.LogInfo_FileName);
        }
        ProgVarRecord back;
        // The caller may leave out the third argument. The "Runs" member must then not disturb the
        // rest of the record.
        ASSERT_TRUE(CrashRecordParse(text, back));  // no runs asked for
        ExpectSameRecord(back, record);
    }
    const RunsState body = BodyRuns();
    const json rect = json::parse(CrashRecordText(ProgVarRecord{}, &body))["Runs"]["Rect"];
    // The phase is stored as its number, so 5 stands for SpiritPause. Reordering the enum would
    // make a record already written come back as a different phase.
    EXPECT_EQ(rect["Phase"], 5);
    // Volumes are stored as whole microlitres: 350.125 ml times 1000 gives 350125.
    EXPECT_EQ(rect["HeadsUl"], 350125);
    EXPECT_EQ(rect["SpiritUl"], 1420500);
    EXPECT_EQ(rect["WorkingTenths"], 783);
    const json hand = json::parse(CrashRecordText(ProgVarRecord{}, &body))["Runs"]["Hand"];
    // The whole object is compared, which shows that members at their defaults, here "Spirit", are
    // written too.
    EXPECT_EQ(hand, json::parse(R"({"Heads":true,"HeadsTensOfMl":35,"Spirit":false,"SpiritMl":2500,"Tails":true})"));
}

// Volumes the run may hold that a whole microlitre cannot: rounded to the
// nearest, never negative, never beyond the bound.
TEST(CrashRecordRuns, VolumesAreKeptToTheMicrolitre)
{
    const struct {
        double ml;
        // Worked through: 0.0004 ml is 0.4 of a microlitre and becomes 0, 0.0006 ml rounds up to
        // 1, and 12.3456789 ml is 12345.6789, stored as 12346. A negative volume and NaN both
        // become 0, and 1e300 is held at 1e9 ml, which is 1000000000000 microlitres.
        double back;
    } cases[] = {{0.0004, 0}, {0.0006, 0.001}, {12.3456789, 12.346}, {-3, 0}, {1e300, 1e9}, {NAN, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ml);
        RunsState runs;
        runs.rect.spiritMl = c.ml;
        std::optional<RunsState> back;
        ProgVarRecord r;
        // The text is complete before parsing starts, so the same record can serve as source and
        // target. Both writers are tried in turn, because each must apply the same rounding and
        // bounds.
        ASSERT_TRUE(CrashRecordParse(RawText(r, &runs, false), r, &back));
        EXPECT_DOUBLE_EQ(back->rect.spiritMl, c.back);
        ASSERT_TRUE(CrashRecordParse(CrashRecordText(r, &runs), r, &back));
        EXPECT_DOUBLE_EQ(back->rect.spiritMl, c.back);
    }
}

// A record from before the runs were recorded reads as before, with no runs;
// a partial "Runs" fills the defaults.
// The counts of each sensor go on in the restarted run; the time of its
// last good reading was on the failed run's clock and is not made up. A
// record from before the counts reads as it did, with none.
TEST(CrashRecord, TheCountsOfEachSensorComeBackAnOlderRecordHasNone)
{
    ProgVarRecord back;
    ASSERT_TRUE(CrashRecordParse(CrashRecordText(FullRecord()), back));
    const SensorParam& s = back.Sensors.Sensor.at(0);
    EXPECT_EQ(s.ReadCount, 86400u);
    EXPECT_EQ(s.CrcErrors, 17u);
    EXPECT_EQ(s.NoAnswer, 3u);
    EXPECT_EQ(s.PowerOnRefused, 2u);
    // The sensor has 86400 readings in its count but no time for the last good one, so the age
    // must be -1 and not a figure worked out from a missing time.
    EXPECT_EQ(LastGoodAgeMs(s), -1) << "read, but not in this run: no age";
    EXPECT_EQ(LastGoodAgeMs(back.Sensors.Sensor.at(2)), -1) << "never read";

    // The SN bytes are the same address in decimal: 154 is 0x9A, 40 is 0x28, and
    // 255,76,96,145,22,4 is FF 4C 60 91 16 04. They agree with the ID, so the sensor can be
    // checked against NegativeId.
    const std::string older =
        R"({"Crash":{"Count":1,"Err":"e"},"LogInfo_FileName":"","LogTermo_FileName":"","Sensors":{"CurrentSensor":0,)"
        R"("Flags":0,"PortID":0,"Sensor":[{"CountErr":2,"Flag":16,"ID":-7348723878320079064,)"
        R"("SN":{"CRC":154,"Number":[255,76,96,145,22,4],"Type":40},"Termo":785,"Use":3}]}})";
    // Refilled so that counts left over from the target could not pass for counts that were read;
    // the sum checked below must be zero.
    back = FullRecord();
    ASSERT_TRUE(CrashRecordParse(older, back));
    ASSERT_EQ(back.Sensors.Sensor.size(), 1u);
    const SensorParam& o = back.Sensors.Sensor[0];
    EXPECT_EQ(o.ID(), NegativeId);
    EXPECT_EQ(o.Termo, 785);
    EXPECT_EQ(o.CountErr, 2);
    EXPECT_EQ(o.ReadCount + o.CrcErrors + o.NoAnswer + o.PowerOnRefused, 0u);
    EXPECT_EQ(o.LastGoodMs, 0);

    // A count out of its range or of the wrong type: no crash record.
    for (const char* bad : {R"({"Sensors":{"Sensor":[{"ReadCount":-1}]}})",
                            R"({"Sensors":{"Sensor":[{"CrcErrors":4294967296}]}})",
                            R"({"Sensors":{"Sensor":[{"NoAnswer":"3"}]}})",
                            R"({"Sensors":{"Sensor":[{"PowerOnRefused":1.5}]}})"}) {
        // Four ways to be wrong: below zero, one past the 32-bit maximum (4294967296), a number
        // given as text, and a fraction. One bad count refuses the whole record.
        ProgVarRecord r = FullRecord();
        EXPECT_FALSE(CrashRecordParse(bad, r)) << bad;
        ExpectSameRecord(r, FullRecord());
    }
}

TEST(CrashRecordRuns, OlderRecordWithoutRunsStillReads)
{
    const ProgVarRecord original = FullRecord();
    // Filled beforehand: a record without "Runs" must empty the optional, so the caller cannot
    // mistake its old state for one that was read.
    std::optional<RunsState> runs = BodyRuns();
    ProgVarRecord back;
    ASSERT_TRUE(CrashRecordParse(CrashRecordText(original), back, &runs));
    ExpectSameRecord(back, original);
    EXPECT_FALSE(runs.has_value());

    // Phase 2 is Stabilising, and 1500 microlitres come back as 1.5 ml. The parts left out, such
    // as "Dist" and "Hand", take the values of a fresh RunsState.
    ASSERT_TRUE(CrashRecordParse(R"({"Runs":{"Rect":{"Phase":2,"HeadsUl":1500}}})", back, &runs));
    ASSERT_TRUE(runs.has_value());
    RunsState expected;
    expected.rect.phase = RectPhase::Stabilising;
    expected.rect.headsMl = 1.5;
    EXPECT_TRUE(SameRuns(*runs, expected));
}

// A damaged "Runs" makes the record no crash record, as any other member:
// refused, nothing taken.
TEST(CrashRecordRuns, DamagedRunsIsRefusedAsTheRestAre)
{
    // Several cases sit just past a limit: "On" at 256 no longer fits a byte, "PhaseMs" is one
    // more than the signed 64-bit maximum, and "TailsUl" is one microlitre over the bound to which
    // the writers hold a volume. Others have the wrong type, such as 1 where true or false
    // belongs.
    const char* cases[] = {
        R"({"Runs":5})",
        R"({"Runs":[]})",
        R"({"Runs":{"Rect":[]}})",
        R"({"Runs":{"Rect":{"Phase":8}}})",
        R"({"Runs":{"Rect":{"Phase":-1}}})",
        R"({"Runs":{"Rect":{"Phase":"Спирт"}}})",
        R"({"Runs":{"Rect":{"Paused":1}}})",
        R"({"Runs":{"Rect":{"HeadsUl":-1}}})",
        R"({"Runs":{"Rect":{"SpiritUl":1.5}}})",
        R"({"Runs":{"Rect":{"TailsUl":1000000000001}}})",
        R"({"Runs":{"Rect":{"WorkingTenths":40000}}})",
        R"({"Runs":{"Rect":{"Closings":-1}}})",
        R"({"Runs":{"Rect":{"On":256}}})",
        R"({"Runs":{"Rect":{"PhaseMs":9223372036854775808}}})",
        R"({"Runs":{"Dist":{"On":"yes"}}})",
        R"({"Runs":{"Dist":{"Out":-1}}})",
        R"({"Runs":{"Wash":{"Cooling":null}}})",
        R"({"Runs":{"Wash":{"LastReadMs":0.5}}})",
        R"({"Runs":{"Hand":[]}})",
        R"({"Runs":{"Hand":{"Heads":1}}})",
        R"({"Runs":{"Hand":{"HeadsTensOfMl":101}}})",
        R"({"Runs":{"Hand":{"SpiritMl":-5}}})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        ProgVarRecord r = FullRecord();
        // The optional starts filled and must still hold the same state after the refusal. This
        // differs from an accepted record without "Runs", which empties it.
        std::optional<RunsState> runs = BodyRuns();
        EXPECT_FALSE(CrashRecordParse(text, r, &runs));
        ExpectSameRecord(r, FullRecord());
        ASSERT_TRUE(runs.has_value());
        EXPECT_TRUE(SameRuns(*runs, BodyRuns()));
    }
}
