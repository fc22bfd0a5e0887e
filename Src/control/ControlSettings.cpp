#include "control/ControlSettings.h"

#include <fstream>
#include <iterator>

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
    if (!v) return false;
    bool digits = !v->empty() && v->size() <= 3;
    for (char c : *v)
        if (c < '0' || c > '9') digits = false;
    const int64_t n = digits ? ParseIniInteger(*v) : -1;
    if (n >= from && n <= to) {
        out = static_cast<int>(n);
        return true;
    }
    if (bad) bad->push_back(std::string("[") + group + "] " + key);
    return false;
}

}  // namespace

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
    return out;
}

void LoadControlSettings()
{
    std::ifstream f(ControlFileName, std::ios::binary);
    std::string text;
    if (f) text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    std::vector<std::string> bad;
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
