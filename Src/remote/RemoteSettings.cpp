#include "remote/RemoteSettings.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QHostAddress>
#include <cerrno>

#include "records/IniText.h"
#include "records/Log.h"
#include "records/Settings.h"

RemoteSettingsRecord RemoteSettings;

namespace {

constexpr int KeyBytes = 32;

bool AllDigits(std::string_view s)
{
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

void ReadFlag(const IniDocument& ini, const char* group, const char* key, bool& out, std::vector<std::string>* bad)
{
    if (const std::string* v = IniValue(ini, group, key)) {
        if (*v == "0" || *v == "1")
            out = *v == "1";
        else
            Bad(bad, group, key);
    }
}

void ReadPort(const IniDocument& ini, const char* group, uint16_t& out, std::vector<std::string>* bad)
{
    if (const std::string* v = IniValue(ini, group, "Port")) {
        const int64_t port = v->size() <= 5 && AllDigits(*v) ? ParseIniInteger(*v) : 0;
        if (port >= 1 && port <= 65535)
            out = static_cast<uint16_t>(port);
        else
            Bad(bad, group, "Port");
    }
}

// A text value taken only when `valid` accepts it.
void ReadText(const IniDocument& ini, const char* group, const char* key, std::string& out,
              bool (*valid)(std::string_view), std::vector<std::string>* bad)
{
    if (const std::string* v = IniValue(ini, group, key)) {
        if (valid(*v))
            out = *v;
        else
            Bad(bad, group, key);
    }
}

void ReadWeb(const IniDocument& ini, WebSettings& w, std::vector<std::string>* bad)
{
    ReadFlag(ini, "Web", "Enabled", w.Enabled, bad);
    ReadText(ini, "Web", "Address", w.Address, IsListenAddress, bad);
    ReadPort(ini, "Web", w.Port, bad);
    ReadText(ini, "Web", "Key", w.Key, IsRemoteKey, bad);
}

// A value between quotes keeps its blanks: the reader trims the line, the
// quotes hold them. The quotes are only the first and the last character,
// so nothing inside needs escaping; a value in the earlier, unquoted form
// reads as before, unless it begins and ends with a quote.
bool Quoted(std::string_view v) { return v.size() >= 2 && v.front() == '"' && v.back() == '"'; }

bool NeedsQuotes(std::string_view v)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return !v.empty() && (blank(v.front()) || blank(v.back()) || v.front() == '"');
}

void ReadQuotedText(const IniDocument& ini, const char* group, const char* key, std::string& out,
                    std::vector<std::string>* bad)
{
    if (const std::string* v = IniValue(ini, group, key)) {
        const std::string_view text = Quoted(*v) ? std::string_view(*v).substr(1, v->size() - 2) : *v;
        if (IsMqttText(text))
            out = text;
        else
            Bad(bad, group, key);
    }
}

void WriteQuotedString(std::string& out, std::string_view key, const std::string& value)
{
    IniWriteString(out, key, NeedsQuotes(value) ? '"' + value + '"' : value);
}

void ReadMqtt(const IniDocument& ini, MqttSettings& m, std::vector<std::string>* bad)
{
    ReadFlag(ini, "Mqtt", "Enabled", m.Enabled, bad);
    ReadText(ini, "Mqtt", "Host", m.Host, IsBrokerHost, bad);
    ReadPort(ini, "Mqtt", m.Port, bad);
    ReadText(ini, "Mqtt", "User", m.User, IsMqttText, bad);
    ReadQuotedText(ini, "Mqtt", "Password", m.Password, bad);
    ReadText(ini, "Mqtt", "CAFile", m.CAFile, IsMqttText, bad);
    ReadText(ini, "Mqtt", "Topic", m.Topic, IsTopicRoot, bad);
    ReadFlag(ini, "Mqtt", "TLS", m.TLS, bad);
}

}  // namespace

bool IsBrokerHost(std::string_view host)
{
    if (host.empty() || host.size() > 253) return false;
    for (char c : host) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                        c == '-' || c == '_' || c == ':';
        if (!ok) return false;
    }
    return true;
}

bool IsMqttText(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return text.size() <= 1024;
}

bool IsTopicRoot(std::string_view topic)
{
    if (topic.empty() || topic.size() > 200 || topic.front() == '/' || topic.back() == '/') return false;
    if (topic.starts_with('$')) return false;  // the broker's own topics
    for (char c : topic)
        if (c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

bool IsRemoteKey(std::string_view key)
{
    if (key.empty()) return true;
    if (key.size() != size_t{2} * KeyBytes) return false;
    for (char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool IsListenAddress(std::string_view address)
{
    if (address.empty() || address.size() > 64) return false;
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
    ReadMqtt(ini, s.Mqtt, bad);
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
    IniWriteGroup(out, "Mqtt");
    IniWriteValue(out, "Enabled", s.Mqtt.Enabled ? 1 : 0);
    IniWriteString(out, "Host", s.Mqtt.Host);
    IniWriteValue(out, "Port", s.Mqtt.Port);
    IniWriteString(out, "User", s.Mqtt.User);
    WriteQuotedString(out, "Password", s.Mqtt.Password);
    IniWriteString(out, "Topic", s.Mqtt.Topic);
    IniWriteValue(out, "TLS", s.Mqtt.TLS ? 1 : 0);
    IniWriteString(out, "CAFile", s.Mqtt.CAFile);
    return out;
}

void LoadRemoteSettings()
{
    std::string text;
    const int fd = open(RemoteFileName, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // The file holds the panel's key and the broker's password: one made
        // by hand with the usual 0644 is not left readable until the next
        // save. The file opened is the one tightened, whatever its name
        // points at meanwhile.
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
            if (fchmod(fd, st.st_mode & 0700) == 0)
                AddMessage("Файл Remote.ini был доступен другим пользователям: права сужены до владельца", MsgWarning);
            else
                AddMessage("Файл Remote.ini доступен другим пользователям, и права изменить не удалось", MsgWarning);
        }
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0)
                text.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
        close(fd);
    }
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
    if (fd >= 0) close(fd);
    struct stat st {};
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
        if (n <= 0) return {};
        got += static_cast<size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        key += hex[b >> 4];
        key += hex[b & 15];
    }
    return key;
}
