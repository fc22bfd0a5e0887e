#include "records/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/FileWrite.h"
#include "platform/ProgramPath.h"
#include "records/IniText.h"
#include "records/Log.h"

namespace {

constexpr const char* SaveFailedText = "Не удалось сохранить настройки в файле";
constexpr const char* PinClashText = "Одному или более выводу LPT порта назначено несколько функций!";

const char* const ColorKeys[8] = {"Color0", "Color1", "Color2", "Color3",
                                  "Color4", "Color5", "Color6", "Color7"};
const char* const PinKeys[LptFunctionCount] = {"Pin0", "Pin1", "Pin2", "Pin3",
                                               "Pin4", "Pin5", "Pin6", "Pin7"};

// A value wider than its field keeps its low-order bits (modular since C++20).
int32_t Read32(const IniDocument& ini, const char* group, const char* key, int32_t def)
{
    return static_cast<int32_t>(IniReadInteger(ini, group, key, def));
}
int16_t ReadS16(const IniDocument& ini, const char* group, const char* key, int16_t def)
{
    return static_cast<int16_t>(IniReadInteger(ini, group, key, def));
}
uint16_t ReadU16(const IniDocument& ini, const char* group, const char* key, uint16_t def)
{
    return static_cast<uint16_t>(IniReadInteger(ini, group, key, def));
}
uint8_t ReadU8(const IniDocument& ini, const char* group, const char* key, uint8_t def)
{
    return static_cast<uint8_t>(IniReadInteger(ini, group, key, def));
}
// Booleans are read as 32-bit integers: anything but 0 is 1.
uint8_t ReadBool(const IniDocument& ini, const char* group, const char* key, bool def)
{
    return Read32(ini, group, key, def) != 0 ? 1 : 0;
}

// n of a key "id_" + n, written the way the entries are numbered (decimal,
// no leading zero, no sign), within 1..count; 0 for any other key.
int32_t SensorKeyNumber(const std::string& lowerKey, int32_t count)
{
    constexpr std::string_view prefix = "id_";
    if (lowerKey.size() <= prefix.size() || lowerKey.compare(0, prefix.size(), prefix) != 0) return 0;
    const std::string_view digits = std::string_view(lowerKey).substr(prefix.size());
    if (digits.size() > 10 || digits.front() == '0') return 0;
    int64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n <= count ? static_cast<int32_t>(n) : 0;
}

// Entries 1..SensorsCount in number order. Only numbers that have an ID_ key
// are visited: a hand-edited count of 2147483647 costs no more than the keys
// in the file, and a number without a key adds nothing anyway.
void ReadSensorTable(const IniDocument& ini, std::vector<SensorSetting>& table)
{
    const int32_t count = Read32(ini, "Sensor", "SensorsCount", 0);
    const auto* group = IniGroup(ini, "Sensor");
    if (count <= 0 || !group) return;

    std::vector<std::pair<int32_t, const std::string*>> ids;
    for (const auto& [key, value] : *group)
        if (const int32_t n = SensorKeyNumber(key, count)) ids.emplace_back(n, &value);
    std::sort(ids.begin(), ids.end());

    for (const auto& [n, value] : ids) {
        const int64_t id = ParseIniInteger(*value);
        if (id == 0) continue;  // uses up its number; its Use_ is not read
        SensorSetting e;
        e.Use = ReadU8(ini, "Sensor", ("Use_" + std::to_string(n)).c_str(), 0);
        e.ID = id;
        table.push_back(e);
    }
}

bool ReadWholeFile(const char* fileName, std::string& out)
{
    const int fd = open(fileName, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ok = false;  // a folder named Setting.ini, an I/O error
            break;
        }
    }
    close(fd);
    return ok;
}

bool ReadAllFrom(int fd, std::string& out)
{
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<size_t>(n));
        else if (n == 0) return true;
        else if (errno != EINTR) return false;
    }
}

// For a folder that refuses new files while Setting.ini itself may be
// written (a shared install): the file is rewritten through its own inode.
// A failed save leaves the old bytes: the room for a longer text is taken
// before the first byte changes, and a write that still fails midway puts
// the old text back and cuts the file to its old length. Only a power cut
// in the middle of the few writes can leave a mix; the replacing rename is
// the only cure for that, and this folder does not allow it.
bool RewriteInPlace(const std::string& target, std::string_view content)
{
    const int fd = open(target.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    std::string old;
    bool ok = ReadAllFrom(fd, old);
    if (ok && content.size() > old.size() &&
        fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(content.size())) != 0) {
        // No room: give up before touching the file. Any other refusal (a
        // file system without reservations) leaves it to the restore.
        ok = errno != ENOSPC && errno != EDQUOT && errno != EFBIG;
    }
    if (ok) {
        const bool written = WriteAllBytesAt(fd, content.data(), content.size(), 0) &&
                             ftruncate(fd, static_cast<off_t>(content.size())) == 0 && fsync(fd) == 0;
        if (!written) {
            // The old text fits where it stood, so this needs no new room.
            if (WriteAllBytesAt(fd, old.data(), old.size(), 0)) {
                if (ftruncate(fd, static_cast<off_t>(old.size())) == 0) fsync(fd);
            }
            ok = false;
        }
    }
    return close(fd) == 0 && ok;
}

// Best effort: makes the rename itself survive a power cut.
void SyncFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

void ReadSettingsText(std::string_view text, ProgSettingRecord& s)
{
    const IniDocument ini = ParseIniText(text);

    s.Logic.Performance = Read32(ini, "Logic", "Performance", 10);
    s.Logic.TimeStable = Read32(ini, "Logic", "TimeStable", 2);
    s.Logic.Valve1_PWM = ReadU8(ini, "Logic", "Valve1_PWM", 100);
    s.Logic.Valve2_Stable = Read32(ini, "Logic", "Valve2_Stable", 4);
    s.Logic.Valve3_PWM = ReadU8(ini, "Logic", "Valve3_PWM", 50);
    s.Logic.Valve3_Termo = ReadS16(ini, "Logic", "Valve3_Termo", 900);

    s.Log.InfoShow = ReadBool(ini, "Log", "InfoShow", true);
    s.Log.InfoFile = ReadBool(ini, "Log", "InfoFile", false);
    s.Log.WarnShow = ReadBool(ini, "Log", "WarnShow", true);
    s.Log.WarnFile = ReadBool(ini, "Log", "WarnFile", true);
    s.Log.ErrShow = ReadBool(ini, "Log", "ErrShow", true);
    s.Log.ErrFile = ReadBool(ini, "Log", "ErrFile", true);

    for (int i = 0; i < 8; ++i) s.Graph.Color[i] = Read32(ini, "Graph", ColorKeys[i], 0);
    s.Graph.StoreHour = ReadU8(ini, "Graph", "StoreHour", 10);
    s.Graph.StoreMin = ReadU8(ini, "Graph", "StoreMin", 0);

    s.LPT.Adr = ReadU16(ini, "LPT", "Adr", 888);
    for (int i = 0; i < LptFunctionCount; ++i)
        s.LPT.Pin[i] = ReadU8(ini, "LPT", PinKeys[i], static_cast<uint8_t>(i + 1));

    s.Sensor.NumPort = ReadU8(ini, "Sensor", "NumPort", 0);
    s.Sensor.Serial = ReadBool(ini, "Sensor", "Serial", false);
    ReadSensorTable(ini, s.Sensor.Table);

    s.WinMain.d1_Limit = ReadS16(ini, "WinMain", "d1_Limit", 900);
    s.WinMain.d2_Limit = ReadS16(ini, "WinMain", "d2_Limit", 900);
    s.WinMain.d3_Limit = ReadS16(ini, "WinMain", "d3_Limit", 900);
    s.WinMain.d4_Limit = ReadS16(ini, "WinMain", "d4_Limit", 900);
    s.WinMain.d5_LimitMax = ReadS16(ini, "WinMain", "d5_LimitMax", 900);
    s.WinMain.d5_LimitMin = ReadS16(ini, "WinMain", "d5_LimitMin", 900);
}

std::string WriteSettingsText(const ProgSettingRecord& s)
{
    std::string out;
    IniBeginText(out);

    IniWriteGroup(out, "Logic");
    IniWriteValue(out, "Performance", s.Logic.Performance);
    IniWriteValue(out, "TimeStable", s.Logic.TimeStable);
    IniWriteValue(out, "Valve1_PWM", s.Logic.Valve1_PWM);
    IniWriteValue(out, "Valve2_Stable", s.Logic.Valve2_Stable);
    IniWriteValue(out, "Valve3_PWM", s.Logic.Valve3_PWM);
    IniWriteValue(out, "Valve3_Termo", s.Logic.Valve3_Termo);

    IniWriteGroup(out, "Log");
    IniWriteValue(out, "InfoShow", s.Log.InfoShow != 0);
    IniWriteValue(out, "InfoFile", s.Log.InfoFile != 0);
    IniWriteValue(out, "WarnShow", s.Log.WarnShow != 0);
    IniWriteValue(out, "WarnFile", s.Log.WarnFile != 0);
    IniWriteValue(out, "ErrShow", s.Log.ErrShow != 0);
    IniWriteValue(out, "ErrFile", s.Log.ErrFile != 0);

    IniWriteGroup(out, "Graph");
    for (int i = 0; i < 8; ++i) IniWriteValue(out, ColorKeys[i], s.Graph.Color[i]);
    IniWriteValue(out, "StoreHour", s.Graph.StoreHour);
    IniWriteValue(out, "StoreMin", s.Graph.StoreMin);

    IniWriteGroup(out, "LPT");
    IniWriteValue(out, "Adr", s.LPT.Adr);
    for (int i = 0; i < LptFunctionCount; ++i) IniWriteValue(out, PinKeys[i], s.LPT.Pin[i]);

    IniWriteGroup(out, "Sensor");
    IniWriteValue(out, "NumPort", s.Sensor.NumPort);
    IniWriteValue(out, "Serial", s.Sensor.Serial != 0);
    IniWriteValue(out, "SensorsCount", static_cast<int64_t>(s.Sensor.Table.size()));
    int64_t n = 0;
    for (const SensorSetting& e : s.Sensor.Table) {
        ++n;  // an entry with ID 0 uses up its number without keys
        if (e.ID == 0) continue;
        IniWriteValue(out, "ID_" + std::to_string(n), e.ID);
        IniWriteValue(out, "Use_" + std::to_string(n), e.Use);
    }

    IniWriteGroup(out, "WinMain");
    IniWriteValue(out, "d1_Limit", s.WinMain.d1_Limit);
    IniWriteValue(out, "d2_Limit", s.WinMain.d2_Limit);
    IniWriteValue(out, "d3_Limit", s.WinMain.d3_Limit);
    IniWriteValue(out, "d4_Limit", s.WinMain.d4_Limit);
    IniWriteValue(out, "d5_LimitMax", s.WinMain.d5_LimitMax);
    IniWriteValue(out, "d5_LimitMin", s.WinMain.d5_LimitMin);
    return out;
}

bool ReplaceFileContent(const std::string& fileName, std::string_view content)
{
    // A symbolic link stays a link: the file it points to is replaced.
    std::string target = fileName;
    struct stat st {};
    if (lstat(fileName.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(fileName.c_str(), nullptr)) {
            target = real;
            free(real);
        }
    }

    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists) {
        if (!S_ISREG(st.st_mode)) return false;
        // The rename would go through a read-only file whenever the folder
        // is writable (and for root always), so honour the file's own mode.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(target.c_str(), W_OK) != 0)
            return false;
    }

    std::string temp = target + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return exists && RewriteInPlace(target, content);

    // mkostemp makes the file 0600; give the new one the old file's mode
    // and owner, or for a first save the mode a plain create would give.
    if (exists) {
        fchmod(fd, st.st_mode & 07777);
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Only root can give a file away; the mode is what matters.
        }
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }

    bool ok = WriteAllBytes(fd, content.data(), content.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    SyncFolder(FolderToOpen(target));
    return true;
}

void LoadSettings()
{
    std::string text;
    if (!ReadWholeFile(SettingsFileName, text)) text.clear();
    ReadSettingsText(text, ProgSetting);
    if (!CheckPinsUnique(ProgSetting.LPT.Pin)) AddMessage(PinClashText, MsgError);
}

void SaveSettings()
{
    if (!ReplaceFileContent(SettingsFileName, WriteSettingsText(ProgSetting)))
        AddMessage(SaveFailedText, MsgWarning);
}
