// Setting.ini reader on arbitrary bytes: no crash, the written form is a
// fixed point of reading (write(read(x)) == write(read(write(read(x))))),
// the values match a plain line-by-line model of the reading rules, and
// LoadSettings on the same bytes in a file gives the same record.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "records/Settings.h"

namespace settings_fuzz {

// Folds only ASCII A to Z, byte by byte, so the result does not depend on the locale and the bytes
// of UTF-8 letters pass through unchanged.
std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c + ('a' - 'A'));
    return out;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The file as (group, key, value) in line order, by the reading rules.
struct Entry {
    std::string group, key, value;
};

// Splits at each CR or LF on its own. A CR LF pair therefore yields one extra empty line, which is
// skipped like any blank one. Entries keep file order and duplicates; FirstLines and Model settle
// those later.
std::vector<Entry> Lines(std::string_view text)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<Entry> out;
    std::string group;
    // Tells "no header seen yet" apart from the header "[]", whose group name is also empty. Keys
    // before any header are dropped, while keys under "[]" are kept.
    bool inGroup = false;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && text[j] != '\r' && text[j] != '\n') ++j;
        const std::string_view line = Trim(text.substr(i, j - i));
        i = j + 1;
        if (line.empty() || line[0] == ';') continue;
        if (line.size() >= 2 && line[0] == '[' && line.back() == ']') {
            group = Lower(Trim(line.substr(1, line.size() - 2)));
            inGroup = true;
            continue;
        }
        // The first '=' splits the line, so "a=b=c" gives key "a" and value "b=c". An empty value
        // is kept, an empty key is not.
        const size_t eq = line.find('=');
        if (!inGroup || eq == std::string_view::npos || Trim(line.substr(0, eq)).empty()) continue;
        out.push_back({group, Lower(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1)))});
    }
    return out;
}

// First line of each key, by lower-case group and key.
using Keys = std::map<std::pair<std::string, std::string>, std::string>;

Keys FirstLines(const std::vector<Entry>& lines)
{
    Keys keys;
    // try_emplace leaves an existing key alone, which is what makes the first line win over later
    // duplicates.
    for (const Entry& e : lines) keys.try_emplace({e.group, e.key}, e.value);
    return keys;
}

// The pointer refers into the map, so it may be used only while that map lives.
const std::string* Find(const Keys& keys, std::string_view group, std::string_view key)
{
    const auto it = keys.find({Lower(group), Lower(key)});
    return it == keys.end() ? nullptr : &it->second;
}

// Decimal with wrap-around: the value modulo 2^64.
int64_t Number(const std::string& v)
{
    size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    bool neg = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) neg = v[i++] == '-';
    unsigned __int128 m = 0;
    // Masking after every digit keeps m below 2^64, so m * 10 + 9 fits in 128 bits however long
    // the number is. 18446744073709551617 (2^64 + 1) gives 1. Reading stops at the first
    // non-digit: "12x" is 12 and "abc" is 0.
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) m = (m * 10 + unsigned(v[i] - '0')) & ~uint64_t(0);
    uint64_t u = uint64_t(m);
    // Two's complement negation, done unsigned so that it cannot overflow: "-5" becomes 2^64 - 5,
    // which is -5 as int64_t.
    if (neg) u = ~u + 1;
    return int64_t(u);
}

// The default stands in only for a missing key. A key with an empty or non-numeric value counts as
// present and gives 0.
int64_t Get(const Keys& lines, const char* group, const char* key, int64_t def)
{
    const std::string* v = Find(lines, group, key);
    return v ? Number(*v) : def;
}

ProgSettingRecord Model(std::string_view text)
{
    const std::vector<Entry> lines = Lines(text);
    const Keys l = FirstLines(lines);
    ProgSettingRecord s;
    auto& g = s.Logic;
    g.Performance = int32_t(Get(l, "Logic", "Performance", 10));
    g.TimeStable = int32_t(Get(l, "Logic", "TimeStable", 2));
    // Narrowing keeps the low bits instead of clamping: 300 becomes 44 here.
    g.Valve1_PWM = uint8_t(Get(l, "Logic", "Valve1_PWM", 100));
    g.Valve2_Stable = int32_t(Get(l, "Logic", "Valve2_Stable", 4));
    g.Valve3_PWM = uint8_t(Get(l, "Logic", "Valve3_PWM", 50));
    g.Valve3_Termo = int16_t(Get(l, "Logic", "Valve3_Termo", 900));
    // The cut to 32 bits comes before the test against zero, so 256 is true but 4294967296 is
    // false.
    auto boolean = [&](const char* key, int def) { return uint8_t(int32_t(Get(l, "Log", key, def)) != 0); };
    s.Log.InfoShow = boolean("InfoShow", 1);
    s.Log.InfoFile = boolean("InfoFile", 0);
    s.Log.WarnShow = boolean("WarnShow", 1);
    s.Log.WarnFile = boolean("WarnFile", 1);
    s.Log.ErrShow = boolean("ErrShow", 1);
    s.Log.ErrFile = boolean("ErrFile", 1);
    for (int i = 0; i < 8; ++i)
        s.Graph.Color[i] = int32_t(Get(l, "Graph", ("Color" + std::to_string(i)).c_str(), 0));
    s.Graph.StoreHour = uint8_t(Get(l, "Graph", "StoreHour", 10));
    s.Graph.StoreMin = uint8_t(Get(l, "Graph", "StoreMin", 0));
    s.LPT.Adr = uint16_t(Get(l, "LPT", "Adr", 888));
    // The defaults run from 1 for Pin0 to 8 for Pin7.
    for (int i = 0; i < 8; ++i) s.LPT.Pin[i] = uint8_t(Get(l, "LPT", ("Pin" + std::to_string(i)).c_str(), i + 1));
    s.Sensor.NumPort = uint8_t(Get(l, "Sensor", "NumPort", 0));
    s.Sensor.Serial = uint8_t(int32_t(Get(l, "Sensor", "Serial", 0)) != 0);
    // A missing, zero or negative count leaves the table empty, since the numbers accepted below
    // start at 1.
    const int32_t count = int32_t(Get(l, "Sensor", "SensorsCount", 0));
    // Numbers 1..count that have an ID_ key, in order; the keys are
    // written without sign or leading zero.
    std::vector<int64_t> numbers;
    // Walks the lines present instead of counting from 1 to count, so a count of two billion costs
    // nothing extra.
    for (const Entry& e : lines) {
        // Sizes 4 to 13 mean "id_" plus one to ten digits, enough for every positive int32_t and
        // short enough that stoll cannot overflow.
        if (e.group != "sensor" || e.key.size() < 4 || e.key.size() > 13 || e.key.compare(0, 3, "id_") != 0 ||
            e.key[3] == '0' || e.key.find_first_not_of("0123456789", 3) != std::string::npos)
            continue;
        const int64_t n = std::stoll(e.key.substr(3));
        if (n <= count) numbers.push_back(n);
    }
    // Table order follows the sensor number, not the file. Repeated ID_ lines collapse to one
    // number, whose value then comes from the first line.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    for (const int64_t n : numbers) {
        const int64_t id = Get(l, "Sensor", ("ID_" + std::to_string(n)).c_str(), 0);
        // A zero ID leaves no gap: with ID_1=0 and ID_2=7 the table holds one entry, 7, and its
        // flag still comes from Use_2.
        if (id == 0) continue;
        s.Sensor.Table.push_back({id, uint8_t(Get(l, "Sensor", ("Use_" + std::to_string(n)).c_str(), 0))});
    }
    auto& w = s.WinMain;
    w.d1_Limit = int16_t(Get(l, "WinMain", "d1_Limit", 900));
    w.d2_Limit = int16_t(Get(l, "WinMain", "d2_Limit", 900));
    w.d3_Limit = int16_t(Get(l, "WinMain", "d3_Limit", 900));
    w.d4_Limit = int16_t(Get(l, "WinMain", "d4_Limit", 900));
    w.d5_LimitMax = int16_t(Get(l, "WinMain", "d5_LimitMax", 900));
    w.d5_LimitMin = int16_t(Get(l, "WinMain", "d5_LimitMin", 900));
    return s;
}

bool SameTable(const ProgSettingRecord& a, const ProgSettingRecord& b)
{
    if (a.Sensor.Table.size() != b.Sensor.Table.size()) return false;
    for (size_t i = 0; i < a.Sensor.Table.size(); ++i)
        if (a.Sensor.Table[i].ID != b.Sensor.Table[i].ID || a.Sensor.Table[i].Use != b.Sensor.Table[i].Use)
            return false;
    return true;
}

// The written form: BOM, an empty first line, every line ended by CR LF.
bool WrittenForm(const std::string& w)
{
    // Seven bytes are the BOM, the empty first line and one more line end. The size test must
    // precede w.size() - 2, which would wrap on a shorter string.
    if (w.compare(0, 5, "\xEF\xBB\xBF\r\n") != 0 || w.size() < 7 || w.compare(w.size() - 2, 2, "\r\n") != 0)
        return false;
    for (size_t i = 0; i < w.size(); ++i) {
        if (w[i] == '\r' && (i + 1 >= w.size() || w[i + 1] != '\n')) return false;
        if (w[i] == '\n' && (i == 0 || w[i - 1] != '\r')) return false;
    }
    return true;
}

// Reads the input, writes it as w1, then reads and writes that again as w2. The input itself may
// differ from w1; only w1 has to be stable. The model is built from the original input, so it
// checks the first read independently.
void Text(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ProgSettingRecord first;
    ReadSettingsText(text, first);
    const std::string w1 = WriteSettingsText(first);
    FUZZ_CHECK(WrittenForm(w1));
    for (const SensorSetting& e : first.Sensor.Table) FUZZ_CHECK(e.ID != 0);

    ProgSettingRecord second;
    ReadSettingsText(w1, second);
    const std::string w2 = WriteSettingsText(second);
    FUZZ_CHECK(w1 == w2);
    FUZZ_CHECK(SameTable(first, second));

    const ProgSettingRecord model = Model(text);
    FUZZ_CHECK(WriteSettingsText(model) == w1);
    FUZZ_CHECK(SameTable(model, first));
}

// LoadSettings reads Setting.ini of the current folder: the caller makes
// that a scratch folder. The record must be what the text reader gives.
void File(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    FILE* f = std::fopen(SettingsFileName, "wb");
    // Failure to create or fill the scratch file says nothing about the reader, so the input is
    // passed over without a check.
    if (!f) return;
    const bool written = std::fwrite(data, 1, size, f) == size;
    // Buffered bytes may fail to reach the disk until fclose, so its result counts as well as that
    // of fwrite.
    if (std::fclose(f) != 0 || !written) return;

    // ProgSetting is global and outlives the call; the reset keeps values of an earlier input out
    // of this one.
    ProgSetting = ProgSettingRecord{};
    ProgVar.LogInfo_FileName.clear();  // the clash message must not reach a file
    LoadSettings();
    ProgSettingRecord expected;
    ReadSettingsText(text, expected);
    FUZZ_CHECK(WriteSettingsText(ProgSetting) == WriteSettingsText(expected));
    FUZZ_CHECK(SameTable(ProgSetting, expected));
    ProgSetting = ProgSettingRecord{};
}

}  // namespace settings_fuzz

#ifndef SELVAR_FUZZ_NO_ENTRY
namespace {
// Empty until the first input has set up the scratch folder.
std::string g_folder;
void RemoveFolder()
{
    // The file has to go first, because rmdir removes only an empty folder.
    unlink((g_folder + "/" + SettingsFileName).c_str());
    rmdir(g_folder.c_str());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The fuzzer calls this many times in one process, so the folder is made once and reused.
    if (g_folder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/selvar_fuzz_settings_XXXXXX";
        // mkdtemp replaces the six X in place, hence the writable string, and gives each process
        // its own folder. Without that folder File would write into whatever folder the process
        // started in, so failure aborts.
        if (!mkdtemp(tmpl.data()) || chdir(tmpl.c_str()) != 0) std::abort();
        g_folder = tmpl;
        // Registered after g_folder was constructed, so the handler runs before that string is
        // destroyed.
        std::atexit(RemoveFolder);
    }
    settings_fuzz::Text(data, size);
    settings_fuzz::File(data, size);
    return 0;
}
#endif
