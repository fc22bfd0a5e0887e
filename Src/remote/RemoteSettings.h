// Remote.ini: the settings of watching the station from elsewhere, in a file
// of their own beside Setting.ini (which keeps its form), in the same INI
// form and by the same reading rules, saved the same atomic way, mode 0600
// (it holds the panel's key).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr const char* RemoteFileName = "Remote.ini";

struct WebSettings {
    bool Enabled = false;
    std::string Address = "127.0.0.1";  // this PC only; "0.0.0.0": every network of the PC
    uint16_t Port = 8080;
    std::string Key;  // 64 hex digits; empty until the panel is first enabled
};

struct MqttSettings {
    bool Enabled = false;
    std::string Host = "127.0.0.1";  // the broker: a name or an address
    uint16_t Port = 1883;
    std::string User;      // empty: no login
    // Never logged, never shown in the clear. Written between quotes when
    // it has blanks at its ends or begins with a quote, since a value is
    // read trimmed.
    std::string Password;
    std::string Topic = "selvar";  // the root of every topic the station publishes
    bool TLS = false;
    std::string CAFile;  // empty: the system's store
};

struct RemoteSettingsRecord {
    WebSettings Web;
    MqttSettings Mqtt;
};

extern RemoteSettingsRecord RemoteSettings;

// The settings in the text, by the reading rules: a missing key or group has
// its default; a bad value has its default too, and the name of the key
// ("[Web] Port") goes into bad. The values themselves are never echoed.
RemoteSettingsRecord ReadRemoteText(std::string_view text, std::vector<std::string>* bad);
std::string WriteRemoteText(const RemoteSettingsRecord& s);

// Remote.ini of the current directory into RemoteSettings; a missing or
// unreadable file gives the defaults; one warning per bad value. A file
// that others may read (one made by hand) is made the owner's only, and
// one warning says so.
void LoadRemoteSettings();
// RemoteSettings into Remote.ini, mode 0600; false (and a warning) when the
// file could not be written, the old one then kept whole.
bool SaveRemoteSettings();

// A new key: 32 bytes from the system's random source, as 64 hex digits;
// empty when the source fails.
std::string NewRemoteKey();
// A key as Remote.ini may hold it: empty, or 64 hex digits.
bool IsRemoteKey(std::string_view key);
// A broker's host as Remote.ini may hold it: a name or an address, no blanks.
bool IsBrokerHost(std::string_view host);
// The user, password or CA file as Remote.ini may hold them and the broker
// gets them: no control characters, at most 1024 bytes.
bool IsMqttText(std::string_view text);
// A topic root the station may publish under: no wildcards, no empty level
// at either end, no control characters.
bool IsTopicRoot(std::string_view topic);
// An address the panel may listen on: an IPv4 or IPv6 literal.
bool IsListenAddress(std::string_view address);
