/*
 * Turns one line of text into an action on the emulator and answers with one line, "ok" with an
 * optional result or "err" with the reason. Emulator::Command splits the line, checks the
 * arguments with the small parsers above it and passes the values to the bus, the port server, the
 * relay board or the column model. A start description goes in through LoadDescription: LoadJson
 * checks and applies the JSON form, while plain text runs line by line through the same Command.
 */
#include "OwSimControl.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>
#include <sstream>
#include <vector>

namespace owsim {

namespace {

// Tenths of a degree, -55.0 to 125.0. A value outside is refused here, while the column model's
// readings are cut to the same limits.
constexpr int MinTenths = -550;  // the sensors' range
constexpr int MaxTenths = 1250;

std::vector<std::string> Split(std::string_view line)
{
    std::vector<std::string> words;
    std::istringstream in{std::string(line)};
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// Reads a whole decimal or 0x number with an optional sign. Sign and prefix are taken off by hand
// because from_chars accepts neither a plus nor 0x; -0x10 gives -16. *value is written only on
// success.
bool ParseInt(std::string_view text, int* value)
{
    int base = 10;
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    // The magnitude is tested before the sign goes back on, so -2147483648 is refused although an
    // int can hold it.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > 0x7FFFFFFFL)
        return false;
    *value = int(negative ? -v : v);
    return true;
}

bool ParseTenths(std::string_view text, int* tenths, std::string* error)
{
    if (!ParseInt(text, tenths)) {
        *error = "bad temperature '" + std::string(text) + "' (tenths of a degree)";
        return false;
    }
    if (*tenths < MinTenths || *tenths > MaxTenths) {
        *error = "temperature " + std::string(text) + " outside -550..1250 tenths";
        return false;
    }
    return true;
}

// Takes a 16-bit word in signed or unsigned spelling, so -1 and 0xFFFF are both allowed; callers
// that store it in a DeviceSpec cast it to int16_t, where the two become the same.
bool ParseRaw(std::string_view text, int* raw, std::string* error)
{
    if (!ParseInt(text, raw) || *raw < -32768 || *raw > 0xFFFF) {
        *error = "bad raw word '" + std::string(text) + "'";
        return false;
    }
    return true;
}

bool ParseOnOff(const std::string& word, int* value)
{
    if (word == "on" || word == "1") {
        *value = 1;
        return true;
    }
    if (word == "off" || word == "0") {
        *value = 0;
        return true;
    }
    return false;
}

bool ParseRomArg(const std::string& word, Rom* rom, std::string* error)
{
    auto r = ParseRom(word);
    if (!r) {
        *error = "bad ROM code '" + word + "' (14 or 16 hex digits)";
        return false;
    }
    *rom = *r;
    return true;
}

std::string Ok(const std::string& rest = "") { return rest.empty() ? "ok" : "ok " + rest; }
std::string Err(const std::string& why) { return "err " + why; }

// Options appear only when set, in the words ParseDeviceLine reads, and a width of 12 bits goes
// without mention.
std::string DeviceText(const DeviceSpec& d)
{
    std::string s = RomText(d.rom) + " " + std::to_string(d.tenths);
    if (d.raw) {
        char buf[16];
        // Through uint16_t a negative word prints as four digits: -1 gives 0xFFFF, not 0xFFFFFFFF.
        std::snprintf(buf, sizeof buf, " raw=0x%04X", unsigned(uint16_t(*d.raw)));
        s += buf;
    }
    if (d.badScratchpadCrc)
        s += " scratchcrc";
    if (d.powerOnValue)
        s += " poweron";
    if (d.flakyEvery)
        s += " flaky=" + std::to_string(d.flakyEvery);
    if (d.startBits != 12)
        s += " bits=" + std::to_string(d.startBits);
    if (d.ignoresConfig)
        s += " noconfig";
    if (d.parasite)
        s += " parasite";
    return s;
}

std::string Counts(const Counters& c)
{
    std::ostringstream o;
    o << "exchanges=" << c.exchanges << " bytes=" << c.bytes << " echoes=" << c.echoes
      << " resets=" << c.resets << " presences=" << c.presences << " slots=" << c.slots
      << " searches=" << c.searches << " matches=" << c.matches << " converts=" << c.converts
      << " scratchpads=" << c.scratchpadReads << " writes=" << c.scratchpadWrites << " copies=" << c.copies
      << " powerreads=" << c.powerReads;
    return o.str();
}

// Works in two passes. The whole description is read and checked into a local list first, so a
// malformed one changes nothing on the bus; after that the devices are added and the settings
// applied. Keys it does not know are passed over.
bool LoadJson(Emulator& emu, const std::string& text, std::string* error)
{
    // The last argument turns exceptions off; a syntax error comes back as a discarded value
    // instead.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        *error = "description is not a JSON object";
        return false;
    }
    std::vector<DeviceSpec> devices;
    if (j.contains("devices")) {
        if (!j["devices"].is_array()) {
            *error = "\"devices\" must be an array";
            return false;
        }
        int index = 0;
        for (const auto& d : j["devices"]) {
            const std::string where = "device " + std::to_string(index++) + ": ";
            if (!d.is_object() || !d.contains("rom") || !d["rom"].is_string()) {
                *error = where + "needs a \"rom\" string";
                return false;
            }
            DeviceSpec desc;
            if (!ParseRomArg(d["rom"].get<std::string>(), &desc.rom, error)) {
                *error = where + *error;
                return false;
            }
            if (d.contains("tenths")) {
                // The number goes through its text form so that ParseTenths applies the same
                // limits as for a command. Read as 64 bits, 5000000000 is refused instead of
                // wrapping into range.
                if (!d["tenths"].is_number_integer() ||
                    !ParseTenths(std::to_string(d["tenths"].get<int64_t>()), &desc.tenths, error)) {
                    *error = where + (d["tenths"].is_number_integer() ? *error : "\"tenths\" must be an integer");
                    return false;
                }
            }
            if (d.contains("raw")) {
                int raw = 0;
                const auto& r = d["raw"];
                // JSON has no hex numbers, so a word such as "0x0191" may come as a string. The
                // comma expression in the last case sets the message and yields false.
                bool ok = r.is_number_integer() ? ParseRaw(std::to_string(r.get<int64_t>()), &raw, error)
                          : r.is_string()       ? ParseRaw(r.get<std::string>(), &raw, error)
                                                : (*error = "\"raw\" must be a number or a string", false);
                if (!ok) {
                    *error = where + *error;
                    return false;
                }
                desc.raw = int16_t(uint16_t(raw));
            }
            // The pointers lead into this round's desc, so the table has to be built anew for each
            // device and used before desc is copied into the list.
            const std::pair<const char*, bool*> flags[] = {{"scratchcrc", &desc.badScratchpadCrc},
                                                           {"poweron", &desc.powerOnValue},
                                                           {"noconfig", &desc.ignoresConfig},
                                                           {"parasite", &desc.parasite}};
            for (const auto& [key, flag] : flags) {
                if (!d.contains(key))
                    continue;
                if (!d[key].is_boolean()) {
                    *error = where + "\"" + key + "\" must be true or false";
                    return false;
                }
                *flag = d[key].get<bool>();
            }
            if (d.contains("bits")) {
                if (!d["bits"].is_number_integer() || d["bits"].get<int64_t>() < 9 || d["bits"].get<int64_t>() > 12) {
                    *error = where + "\"bits\" must be 9 to 12";
                    return false;
                }
                desc.startBits = int(d["bits"].get<int64_t>());
            }
            if (d.contains("flaky")) {
                if (!d["flaky"].is_number_unsigned()) {
                    *error = where + "\"flaky\" must be a count of 0 or more";
                    return false;
                }
                // Cut to a million before narrowing, since the 64-bit count might not fit an int.
                desc.flakyEvery = int(std::min<uint64_t>(d["flaky"].get<uint64_t>(), 1000000));
            }
            devices.push_back(desc);
        }
    }
    // Both settings are checked here but applied after the devices, so that a wrong type is found
    // before the bus is touched.
    if (j.contains("timing") && !j["timing"].is_boolean()) {
        *error = "\"timing\" must be true or false";
        return false;
    }
    if (j.contains("conversion_ms") && !j["conversion_ms"].is_number_unsigned()) {
        *error = "\"conversion_ms\" must be a count of 0 or more";
        return false;
    }
    // A ROM code given twice shows up only now, through AddDevice; the devices added before it
    // stay, and the settings below are not reached.
    for (const DeviceSpec& d : devices)
        if (!emu.bus.AddDevice(d)) {
            *error = "duplicate ROM code " + RomText(d.rom);
            return false;
        }
    if (j.contains("timing"))
        emu.server.SetUartTiming(j["timing"].get<bool>());
    // Larger values are cut to 10000 ms, where the `convtime` command refuses them.
    if (j.contains("conversion_ms"))
        emu.bus.SetConversionMs(int(std::min<uint64_t>(j["conversion_ms"].get<uint64_t>(), 10000)));
    return true;
}

}  // namespace

// Reads a ROM code, then an optional temperature as the second word, then options in any order.
// "785 flaky=3 bits=10" after the code means 78.5 degrees, a flaky count of 3 and 10 bits. An
// option given twice keeps the later value, and *out is written only if the entire line is
// accepted.
bool ParseDeviceLine(std::string_view line, DeviceSpec* out, std::string* error)
{
    std::vector<std::string> words = Split(line);
    if (words.empty()) {
        *error = "empty device line";
        return false;
    }
    DeviceSpec desc;
    if (!ParseRomArg(words[0], &desc.rom, error))
        return false;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "scratchcrc") {
            desc.badScratchpadCrc = true;
        } else if (w == "poweron") {
            desc.powerOnValue = true;
        } else if (w == "noconfig") {
            desc.ignoresConfig = true;
        } else if (w == "parasite") {
            desc.parasite = true;
        } else if (w.rfind("bits=", 0) == 0) {
            if (!ParseInt(w.substr(5), &desc.startBits) || desc.startBits < 9 || desc.startBits > 12) {
                *error = "bad " + w + " (9 to 12)";
                return false;
            }
        } else if (w.rfind("flaky=", 0) == 0) {
            if (!ParseInt(w.substr(6), &desc.flakyEvery) || desc.flakyEvery < 0) {
                *error = "bad " + w;
                return false;
            }
        } else if (w.rfind("raw=", 0) == 0) {
            int raw;
            if (!ParseRaw(w.substr(4), &raw, error))
                return false;
            desc.raw = int16_t(uint16_t(raw));
        } else if (i == 1) {
            // Tested after the known options, so the temperature can be left out and an option
            // stand second. An unknown word in this place is therefore reported as a bad
            // temperature.
            if (!ParseTenths(w, &desc.tenths, error))
                return false;
        } else {
            *error = "unknown device option '" + w + "'";
            return false;
        }
    }
    *out = desc;
    return true;
}

// Takes a text whose first non-blank character is a brace as JSON, anything else as lines of
// commands. Unlike the JSON form, lines take effect as they are read, so those before a bad one
// stay in force. An empty text is accepted and changes nothing.
bool LoadDescription(Emulator& emu, const std::string& text, std::string* error)
{
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text[first] == '{')
        return LoadJson(emu, text, error);
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // A # starts a comment anywhere in the line. Blank lines are skipped but still counted, so
        // that the number in an error matches the text.
        if (size_t hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::vector<std::string> words = Split(line);
        if (words.empty())
            continue;
        std::string reply;
        // A line that opens with a ROM code is short for `add`; other lines may be whatever
        // Command understands, such as `timing off`.
        if (ParseRom(words[0]))
            reply = emu.Command("add " + line);
        else
            reply = emu.Command(line);
        if (reply.rfind("ok", 0) != 0) {
            *error = "line " + std::to_string(number) + ": " + reply.substr(reply.find(' ') + 1);
            return false;
        }
    }
    return true;
}

namespace {

// "board": the states, relay 1 first, then each relay with the stamp of its
// last change ("2:on@<ns>"; none for a relay that never changed);
// "board path"; the rest is the board's own language.
std::string BoardCommand(RelayBoard& board, const std::vector<std::string>& w)
{
    if (w.size() == 1) {
        const uint8_t states = board.States();
        std::string bits, stamps;
        // Indexed by relay number from 1, so slot 0 stays unused, and -1 marks a relay without a
        // change. Later entries overwrite earlier ones, which gives the last change as long as
        // History runs from old to new.
        std::vector<int64_t> last(size_t(board.Relays()) + 1, -1);
        for (const RelayBoard::Change& c : board.History())
            last[size_t(c.relay)] = c.ns;
        for (int r = 1; r <= board.Relays(); ++r) {
            // Relay r is bit r - 1. With two relays and the byte 0x02 the reply starts "ok 01
            // 1:off 2:on".
            const bool on = (states & (1u << (r - 1))) != 0;
            bits += on ? '1' : '0';
            stamps += " " + std::to_string(r) + ":" + (on ? "on" : "off");
            if (last[size_t(r)] >= 0)
                stamps += "@" + std::to_string(last[size_t(r)]);
        }
        return Ok(bits + stamps);
    }
    if (w.size() == 2 && w[1] == "path")
        return board.Vanished() ? Err("vanished") : Ok(board.Path());
    if (w.size() == 2 && (w[1] == "states" || w[1] == "history" || w[1] == "frames" || w[1] == "vanish" ||
                          w[1] == "back"))
        return RelayCommand(board, w[1]);
    return Err("usage: board [states|history|frames|path|vanish|back]");
}

}  // namespace

// For commands such as `temp` or `link` the word count is part of the match, so a wrong count
// falls through to "unknown command" at the end. `add`, `board` and the column commands are passed
// on whatever their length and answer for themselves.
std::string Emulator::Command(const std::string& line)
{
    std::vector<std::string> w = Split(line);
    if (w.empty())
        return Err("empty command");
    const std::string& cmd = w[0];
    std::string error;
    Rom rom{};

    if (cmd == "add") {
        DeviceSpec desc;
        std::string rest = line.substr(line.find("add") + 3);
        if (!ParseDeviceLine(rest, &desc, &error))
            return Err(error);
        return bus.AddDevice(desc) ? Ok() : Err("ROM code " + RomText(desc.rom) + " already on the bus");
    }
    if (cmd == "remove" && w.size() == 2) {
        if (w[1] == "all") {
            bus.RemoveAll();
            return Ok();
        }
        if (!ParseRomArg(w[1], &rom, &error))
            return Err(error);
        return bus.RemoveDevice(rom) ? Ok() : Err("no device " + RomText(rom));
    }
    if (cmd == "temp" && w.size() == 3) {
        int tenths;
        if (!ParseRomArg(w[1], &rom, &error) || !ParseTenths(w[2], &tenths, &error))
            return Err(error);
        return bus.SetTemperature(rom, tenths) ? Ok() : Err("no device " + RomText(rom));
    }
    if (cmd == "raw" && w.size() == 3) {
        int raw;
        if (!ParseRomArg(w[1], &rom, &error) || !ParseRaw(w[2], &raw, &error))
            return Err(error);
        return bus.SetRaw(rom, raw) ? Ok() : Err("no device " + RomText(rom));
    }
    if (cmd == "fault" && w.size() >= 2) {
        const std::string& name = w[1];
        // A copy of the present faults: one field is changed and the whole written back, so the
        // other faults stay as they were.
        BusFaults f = bus.Faults();
        int value = 0;
        if (name == "clear" && w.size() == 2) {
            bus.SetFaults(BusFaults{});
            return Ok();
        }
        // The chained conditional below picks the field itself, not its value, so the assignment
        // goes into f.
        if ((name == "noadapter" || name == "nopresence" || name == "holdlow") && w.size() == 3) {
            if (!ParseOnOff(w[2], &value))
                return Err("expected on or off");
            (name == "noadapter" ? f.noAdapter : name == "nopresence" ? f.noPresence : f.holdLow) = value != 0;
            bus.SetFaults(f);
            return Ok();
        }
        if ((name == "dropecho" || name == "extraecho" || name == "delay") && w.size() == 3) {
            if (!ParseInt(w[2], &value) || value < 0)
                return Err("expected a count of 0 or more");
            (name == "dropecho" ? f.dropEchoes : name == "extraecho" ? f.extraEchoes : f.delayMs) = value;
            bus.SetFaults(f);
            return Ok();
        }
        if ((name == "scratchcrc" || name == "poweron" || name == "flaky" || name == "noconfig" ||
             name == "parasite") &&
            w.size() == 4) {
            if (!ParseRomArg(w[2], &rom, &error))
                return Err(error);
            // `flaky` takes a count, the others on or off, which arrive as 1 or 0; `fault flaky
            // ROM 3` sends 3.
            bool ok = name == "flaky" ? ParseInt(w[3], &value) && value >= 0 : ParseOnOff(w[3], &value);
            if (!ok)
                return Err(name == "flaky" ? "expected a count of 0 or more" : "expected on or off");
            return bus.SetDeviceFault(rom, name, value) ? Ok() : Err("no device " + RomText(rom));
        }
        return Err("unknown fault command: " + line);
    }
    if (cmd == "timing" && w.size() == 2) {
        int value;
        if (!ParseOnOff(w[1], &value))
            return Err("expected on or off");
        server.SetUartTiming(value != 0);
        return Ok();
    }
    if (cmd == "usb" && w.size() == 2) {
        int ms;
        if (!ParseInt(w[1], &ms) || ms < 0 || ms > 1000)
            return Err("expected a frame of 0..1000 ms");
        server.SetUsbFrameMs(ms);
        return Ok();
    }
    if (cmd == "convtime" && w.size() == 2) {
        int ms;
        if (!ParseInt(w[1], &ms) || ms < 0 || ms > 10000)
            return Err("expected milliseconds 0..10000");
        bus.SetConversionMs(ms);
        return Ok();
    }
    if (cmd == "vanish" && w.size() == 1)
        return server.Vanish() ? Ok() : Err("port is not there");
    if (cmd == "return" && w.size() == 1)
        return server.Return(&error) ? Ok(server.Path()) : Err(error.empty() ? "port is there" : error);
    if (cmd == "link" && w.size() == 2)
        return server.SetLink(w[1], &error) ? Ok() : Err(error);
    if (cmd == "path" && w.size() == 1)
        return server.Vanished() ? Err("vanished") : Ok(server.Path());
    if (cmd == "list" && w.size() == 1) {
        // The count comes first, then the devices, each behind a semicolon: "2; ROM 785; ROM 640
        // parasite".
        std::string out = std::to_string(bus.Devices().size());
        for (const DeviceSpec& d : bus.Devices())
            out += "; " + DeviceText(d);
        return Ok(out);
    }
    if (cmd == "copies" && w.size() == 2) {
        if (!ParseRomArg(w[1], &rom, &error))
            return Err(error);
        const std::optional<DeviceState> st = bus.State(rom);
        if (!st)
            return Err("no device " + RomText(rom));
        char text[64];
        std::snprintf(text, sizeof text, "%lld config=0x%02X eeprom=0x%02X", static_cast<long long>(st->copies),
                      st->config, st->eeConfig);
        return Ok(text);
    }
    if (cmd == "counters" && w.size() == 1)
        return Ok(Counts(bus.GetCounters()));
    // board and column are pointers that may be null, so they are tested before use, and the reply
    // then names the start option that is needed.
    if (cmd == "board")
        return board ? BoardCommand(*board, w) : Err("no relay board (start with --relay-link)");
    if (cmd == "column" || cmd == "relays" || cmd == "relay" || cmd == "cooling")
        return column ? column->Command(w) : Err("no column model (start with --column)");
    if (cmd == "clearlog" && w.size() == 1) {
        bus.ClearLog();
        return Ok();
    }
    return Err("unknown command: " + line);
}

}  // namespace owsim
