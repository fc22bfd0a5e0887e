#include "control/ControlSettings.h"

#include <fstream>
#include <iterator>

#include "records/IniText.h"
#include "records/Log.h"
#include "records/Settings.h"

ControlSettingsRecord ControlSettings;

namespace {

// A whole number from..to written with digits only; anything else is bad.
bool ReadNumber(const IniDocument& ini, const char* key, int from, int to, int& out, std::vector<std::string>* bad)
{
    const std::string* v = IniValue(ini, "Output", key);
    if (!v) return false;
    bool digits = !v->empty() && v->size() <= 3;
    for (char c : *v)
        if (c < '0' || c > '9') digits = false;
    const int64_t n = digits ? ParseIniInteger(*v) : -1;
    if (n >= from && n <= to) {
        out = static_cast<int>(n);
        return true;
    }
    if (bad) bad->push_back(std::string("[Output] ") + key);
    return false;
}

}  // namespace

ControlSettingsRecord ReadControlText(std::string_view text, std::vector<std::string>* bad)
{
    const IniDocument ini = ParseIniText(text);
    ControlSettingsRecord s;
    int n = 0;
    if (ReadNumber(ini, "Device", 0, 2, n, bad)) s.Output.Device = static_cast<OutputKind>(n);
    if (ReadNumber(ini, "Port", 1, 255, n, bad)) s.Output.Port = static_cast<uint8_t>(n);
    if (ReadNumber(ini, "Relays", 1, 8, n, bad)) s.Output.Relays = static_cast<uint8_t>(n);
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
