/*
 * Turns INI text into a settings record and back, and holds the one global record that the rest of
 * the program shares. Reading starts from a default record and overwrites a field only when its
 * text passes a strict check, so a bad value costs one key, whose name goes into a list that the
 * loader turns into warnings. Sensor corrections are kept as a map from a 64-bit ID to tenths of a
 * degree, while the file names each sensor by its ROM code in hex.
 */
#include "control/ControlSettings.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "bus/OWire_Module.h"
#include "records/IniText.h"
#include "records/Log.h"
#include "records/Settings.h"

ControlSettingsRecord ControlSettings;

namespace {

// A whole number from..to written with digits only; anything else is bad.
bool ReadNumber(const IniDocument& ini, const char* group, const char* key, int from, int to, int& out,
                std::vector<std::string>* bad)
{
    const std::string* v = IniValue(ini, group, key);
    // A missing key is no error: out keeps its value and nothing goes into bad.
    if (!v) return false;
    // Three digits cover the largest bound in use, 255, and keep the conversion far from overflow.
    bool digits = !v->empty() && v->size() <= 3;
    for (char c : *v)
        if (c < '0' || c > '9') digits = false;
    // -1 lies below every range asked for here, so text that failed the digit check fails the
    // range test too.
    const int64_t n = digits ? ParseIniInteger(*v) : -1;
    if (n >= from && n <= to) {
        out = static_cast<int>(n);
        return true;
    }
    if (bad) bad->push_back(std::string("[") + group + "] " + key);
    return false;
}

// A signed whole number from..to: an optional minus, then digits only.
bool ReadSigned(const std::string& v, int from, int to, int& out)
{
    const size_t sign = !v.empty() && v[0] == '-' ? 1 : 0;
    // With the sign set aside, one to three digits must remain: "-" and "-1234" are refused, "-12"
    // goes on.
    if (v.size() == sign || v.size() > sign + 3) return false;
    for (size_t i = sign; i < v.size(); ++i)
        if (v[i] < '0' || v[i] > '9') return false;
    const int64_t n = ParseIniInteger(v);
    if (n < from || n > to) return false;
    out = static_cast<int>(n);
    return true;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void ReadCorrections(const IniDocument& ini, std::map<int64_t, int16_t>& out, std::vector<std::string>* bad)
{
    const auto* group = IniGroup(ini, "Sensors");
    if (!group) return;
    for (const auto& [key, value] : *group) {
        int64_t id = 0;
        int n = 0;
        if (ParseSensorKey(key, id) && ReadSigned(value, MinCorrection, MaxCorrection, n)) {
            // Zero is a valid value but is not stored, since SensorCorrection gives 0 for an
            // absent ID anyway.
            if (n != 0) out[id] = static_cast<int16_t>(n);
        } else if (bad) {
            // A key that parses is reported in its normal upper-case form, so the value was at
            // fault; otherwise the raw key is shown.
            bad->push_back("[Sensors] " + (ParseSensorKey(key, id) ? SensorKey(id) : key));
        }
    }
}

}  // namespace

bool ParseSensorKey(std::string_view key, int64_t& id)
{
    // TT-SSSSSSSSSSSS-CC: the family, the serial number from its highest
    // byte, the CRC.
    if (key.size() != 18 || key[2] != '-' || key[15] != '-') return false;
    uint8_t hex[8] = {};
    size_t k = 0;
    // The step is 3 from offsets 0 and 13, to jump the dashes at 2 and 15, and 2 elsewhere: i
    // takes 0, 3, 5, 7, 9, 11, 13 and 16, which fills exactly the eight bytes of hex.
    for (size_t i = 0; i < key.size(); i += (i == 0 || i == 13) ? 3 : 2) {
        const int hi = HexDigit(key[i]), lo = HexDigit(key[i + 1]);
        if (hi < 0 || lo < 0) return false;
        hex[k++] = static_cast<uint8_t>(hi * 16 + lo);
    }
    OW_SN sn;
    sn.Type = hex[0];
    // The text has the highest serial byte first and Number the lowest: hex[6] goes to Number[0],
    // hex[1] to Number[5].
    for (int b = 0; b < 6; ++b) sn.Number[b] = hex[6 - b];
    sn.CRC = hex[7];
    uint8_t head[7];
    head[0] = sn.Type;
    for (int b = 0; b < 6; ++b) head[b + 1] = sn.Number[b];
    // The CRC is taken over the family and the serial number, lowest byte first, so a mistyped
    // digit is refused instead of becoming a correction for some other code.
    if (OW_CRC8(head, sizeof head) != sn.CRC) return false;
    id = SnToId(sn);
    return id != 0;
}

std::string SensorKey(int64_t id)
{
    const OW_SN c = IdToSn(id);
    char text[24];
    std::snprintf(text, sizeof text, "%02X-%02X%02X%02X%02X%02X%02X-%02X", c.Type, c.Number[5], c.Number[4],
                  c.Number[3], c.Number[2], c.Number[1], c.Number[0], c.CRC);
    return text;
}

int16_t SensorCorrection(int64_t id)
{
    const auto it = ControlSettings.Corrections.find(id);
    return it == ControlSettings.Corrections.end() ? int16_t{0} : it->second;
}

ControlSettingsRecord ReadControlText(std::string_view text, std::vector<std::string>* bad)
{
    const IniDocument ini = ParseIniText(text);
    ControlSettingsRecord s;
    int n = 0;
    if (ReadNumber(ini, "Output", "Device", 0, 2, n, bad)) s.Output.Device = static_cast<OutputKind>(n);
    if (ReadNumber(ini, "Output", "Port", 1, 255, n, bad)) s.Output.Port = static_cast<uint8_t>(n);
    if (ReadNumber(ini, "Output", "Relays", 1, 8, n, bad)) s.Output.Relays = static_cast<uint8_t>(n);
    // A margin under the sensor's own wander would close the valve on noise;
    // 5 °C is past any column that still separates.
    if (ReadNumber(ini, "Run", "Margin", 1, 50, n, bad)) s.Run.Margin = static_cast<uint8_t>(n);
    if (ReadNumber(ini, "Run", "Period", 1, 120, n, bad)) s.Run.Period = static_cast<uint8_t>(n);
    if (ReadNumber(ini, "Run", "Closings", 1, 20, n, bad)) s.Run.Closings = static_cast<uint8_t>(n);
    ReadCorrections(ini, s.Corrections, bad);
    return s;
}

std::string WriteControlText(const ControlSettingsRecord& s)
{
    std::string out;
    IniBeginText(out);
    IniWriteGroup(out, "Output");
    IniWriteValue(out, "Device", static_cast<int>(s.Output.Device));
    IniWriteValue(out, "Port", s.Output.Port);
    IniWriteValue(out, "Relays", s.Output.Relays);
    IniWriteGroup(out, "Run");
    IniWriteValue(out, "Margin", s.Run.Margin);
    IniWriteValue(out, "Period", s.Run.Period);
    IniWriteValue(out, "Closings", s.Run.Closings);
    bool group = false;
    for (const auto& [id, tenths] : s.Corrections) {
        // The group's header waits for the first correction worth writing, so a record without any
        // leaves no empty [Sensors] group.
        if (tenths == 0 || id == 0) continue;
        if (!group) IniWriteGroup(out, "Sensors");
        group = true;
        IniWriteValue(out, SensorKey(id), tenths);
    }
    return out;
}

void LoadControlSettings()
{
    std::ifstream f(ControlFileName, std::ios::binary);
    std::string text;
    // A file that did not open leaves the text empty, which reads as all defaults and gives no
    // warning, as missing keys are not bad ones.
    if (f) text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    std::vector<std::string> bad;
    // The whole record is replaced, corrections included; nothing of the earlier settings is
    // merged in.
    ControlSettings = ReadControlText(text, &bad);
    for (const std::string& key : bad)
        AddMessage("Файл Control.ini: недопустимое значение " + key + ", взято значение по умолчанию", MsgWarning);
}

bool SaveControlSettings()
{
    const bool ok = ReplaceFileContent(ControlFileName, WriteControlText(ControlSettings));
    if (!ok) AddMessage("Не удалось сохранить настройки в файле Control.ini", MsgWarning);
    return ok;
}
