/*
 * Loads, checks and saves the [Web] settings kept in the remote settings file, and makes new keys
 * for them. Reading starts from a default record and replaces a field only when its text passes
 * the check, so a missing or bad value leaves the default. Names of bad values are collected on
 * the way and logged by LoadRemoteSettings. Loading fills the global RemoteSettings, and saving
 * writes that same record out.
 */
#include "RemoteSettings.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QHostAddress>
#include <fstream>
#include <iterator>

#include "IniText.h"
#include "Log.h"
#include "Settings.h"

RemoteSettingsRecord RemoteSettings;

namespace {

// Random bytes in a key; its text form takes two hex digits a byte, 64 characters.
constexpr int KeyBytes = 32;

bool AllDigits(std::string_view s)
{
    // The loop below would accept an empty value, so it is refused here.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A value that is there but cannot be taken: its default, and the key named.
void Bad(std::vector<std::string>* bad, const char* group, const char* key)
{
    if (bad) bad->push_back(std::string("[") + group + "] " + key);
}

void ReadWeb(const IniDocument& ini, WebSettings& w, std::vector<std::string>* bad)
{
    if (const std::string* v = IniValue(ini, "Web", "Enabled")) {
        if (*v == "0" || *v == "1")
            w.Enabled = *v == "1";
        else
            Bad(bad, "Web", "Enabled");
    }
    if (const std::string* v = IniValue(ini, "Web", "Address")) {
        if (IsListenAddress(*v))
            w.Address = *v;
        else
            Bad(bad, "Web", "Address");
    }
    if (const std::string* v = IniValue(ini, "Web", "Port")) {
        // Five characters are enough for 65535, and the length is tested before parsing to keep
        // the number small. Text that fails either test becomes 0, which the range check refuses
        // just as it does 70000.
        const int64_t port = v->size() <= 5 && AllDigits(*v) ? ParseIniInteger(*v) : 0;
        if (port >= 1 && port <= 65535)
            w.Port = static_cast<uint16_t>(port);
        else
            Bad(bad, "Web", "Port");
    }
    if (const std::string* v = IniValue(ini, "Web", "Key")) {
        if (IsRemoteKey(*v))
            w.Key = *v;
        else
            Bad(bad, "Web", "Key");
    }
}

}  // namespace

bool IsRemoteKey(std::string_view key)
{
    // An empty value counts as valid, so it is not reported as bad.
    if (key.empty()) return true;
    if (key.size() != size_t{2} * KeyBytes) return false;
    for (char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool IsListenAddress(std::string_view address)
{
    if (address.empty() || address.size() > 64) return false;
    // QHostAddress parses numeric IPv4 and IPv6 text only, so a host name such as localhost is
    // refused.
    QHostAddress a;
    // Scoped IPv6 (fe80::1%eth0) names an interface: not a setting to guess at.
    return address.find('%') == std::string_view::npos &&
           a.setAddress(QString::fromLatin1(address.data(), static_cast<qsizetype>(address.size())));
}

RemoteSettingsRecord ReadRemoteText(std::string_view text, std::vector<std::string>* bad)
{
    const IniDocument ini = ParseIniText(text);
    RemoteSettingsRecord s;
    ReadWeb(ini, s.Web, bad);
    return s;
}

std::string WriteRemoteText(const RemoteSettingsRecord& s)
{
    std::string out;
    IniBeginText(out);
    IniWriteGroup(out, "Web");
    IniWriteValue(out, "Enabled", s.Web.Enabled ? 1 : 0);
    IniWriteString(out, "Address", s.Web.Address);
    IniWriteValue(out, "Port", s.Web.Port);
    IniWriteString(out, "Key", s.Web.Key);
    return out;
}

void LoadRemoteSettings()
{
    std::ifstream f(RemoteFileName, std::ios::binary);
    std::string text;
    // A file that cannot be opened leaves the text empty and is not reported.
    if (f) text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    std::vector<std::string> bad;
    RemoteSettings = ReadRemoteText(text, &bad);
    for (const std::string& key : bad)
        AddMessage("Файл Remote.ini: недопустимое значение " + key + ", взято значение по умолчанию", MsgWarning);
}

bool SaveRemoteSettings()
{
    // The key must never be readable by others, not even for a moment: the
    // file is made 0600 before anything is written, a file that others may
    // read loses those rights first, and the save keeps the mode of the file
    // it replaces (a read-only one stays read-only and is not written).
    const int fd = open(RemoteFileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // With O_EXCL the open fails when the file already exists; that is expected, and the checks
    // below decide.
    if (fd >= 0) close(fd);
    struct stat st {};
    // The order matters, as each step runs only if the one before succeeded: rights are cut before
    // the key is written. Mode 0644 becomes 0600, and 0444 becomes 0400.
    const bool ok = stat(RemoteFileName, &st) == 0 && S_ISREG(st.st_mode) &&
                    ((st.st_mode & 077) == 0 || chmod(RemoteFileName, st.st_mode & 0700) == 0) &&
                    ReplaceFileContent(RemoteFileName, WriteRemoteText(RemoteSettings));
    if (!ok) AddMessage("Не удалось сохранить настройки в файле Remote.ini", MsgWarning);
    return ok;
}

std::string NewRemoteKey()
{
    unsigned char bytes[KeyBytes];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        // An error gives an empty string, never a partly filled key. IsRemoteKey accepts an empty
        // string, so callers must test for it themselves.
        if (n <= 0) return {};
        got += static_cast<size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string key;
    // High half first, in the lower case IsRemoteKey requires: byte 0xA5 becomes "a5".
    for (unsigned char b : bytes) {
        key += hex[b >> 4];
        key += hex[b & 15];
    }
    return key;
}
