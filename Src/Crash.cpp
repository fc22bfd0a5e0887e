#include "Crash.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "FatalHook.h"
#include "Log.h"
#include "OWire_Module.h"

using nlohmann::json;

// Record <-> JSON. Members are named as the fields. SensorParam holds its ROM
// code as bytes, so "SN" and "ID" are written by hand; "ID" is read after
// "SN" and decides when the two disagree.

inline void to_json(json& j, const OW_SN& sn)
{
    j = json{{"Type", sn.Type}, {"Number", sn.Number}, {"CRC", sn.CRC}};
}

inline void from_json(const json& j, OW_SN& sn)
{
    OW_SN out;
    out.Type = j.value("Type", out.Type);
    out.CRC = j.value("CRC", out.CRC);
    if (j.contains("Number"))
        for (int i = 0; i < 6; ++i) out.Number[i] = j.at("Number").at(i).get<uint8_t>();
    sn = out;
}

inline void to_json(json& j, const SensorParam& p)
{
    j = json{{"SN", p.SN}, {"ID", p.ID()}, {"Use", p.Use}, {"Termo", p.Termo}, {"CountErr", p.CountErr}, {"Flag", p.Flag}};
}

inline void from_json(const json& j, SensorParam& p)
{
    SensorParam out;
    if (j.contains("SN")) out.SN = j.at("SN").get<OW_SN>();
    if (j.contains("ID")) out.SetID(j.at("ID").get<int64_t>());
    out.Use = j.value("Use", out.Use);
    out.Termo = j.value("Termo", out.Termo);
    out.CountErr = j.value("CountErr", out.CountErr);
    out.Flag = j.value("Flag", out.Flag);
    p = out;
}

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CrashProg, Count, Err)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Sensors, Sensor, CurrentSensor, Flags, PortID)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ProgVarRecord, LogInfo_FileName, LogTermo_FileName, Sensors, Crash)

namespace {

const char Bom[] = "\xEF\xBB\xBF";

// Progress of the handler, read by the rescue path.
enum : int { StageNone, StageCounted, StageSaved, StageDone, StageLimit };
volatile sig_atomic_t g_stage = StageNone;
uint8_t g_count = 0;
char g_err[1200] = "";
char g_recordPath[PATH_MAX + 32] = "";

time_t LocalClock() { return time(nullptr); }

void Post(const std::string& text, uint8_t level)
{
    if (CrashEnv().Message) CrashEnv().Message(text, level);
}

// Small fixed-buffer text building: the rescue path must not allocate.
struct TextBuf {
    char* dst;
    size_t size;
    size_t n = 0;
    void Add(const char* s)
    {
        while (s && *s && n + 1 < size) dst[n++] = *s++;
        dst[n] = 0;
    }
    void AddInt(int64_t v)
    {
        char digits[24];
        int k = 0;
        uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        do digits[k++] = static_cast<char>('0' + u % 10); while ((u /= 10) != 0);
        if (v < 0) digits[k++] = '-';
        char out[24];
        for (int i = 0; i < k; ++i) out[i] = digits[k - 1 - i];
        out[k] = 0;
        Add(out);
    }
};

const char* BaseName(const char* path)
{
    if (!path) return "";
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void ComposeError(char* dst, size_t size, int line, const char* file, const char* message)
{
    TextBuf t{dst, size};
    t.Add("Билд: ");
    t.AddInt(BuildNumber);
    t.Add("; Строка: ");
    t.AddInt(line);
    t.Add("; Файл '");
    t.Add(BaseName(file));
    t.Add("'; Ошибка: ");
    t.Add(message);
}

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Creates or truncates path for writing. A read-only file or a symlink under
// that name is removed first, so the new content always lands in a plain file
// of that name. Async-signal-safe.
int OpenReplacing(const char* path)
{
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
    int fd = open(path, flags, 0666);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == ELOOP) && unlink(path) == 0)
        fd = open(path, flags, 0666);
    return fd;
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t w = write(fd, data, size);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

bool WriteFileReplacing(const std::string& path, const std::string& content)
{
    const int fd = OpenReplacing(path.c_str());
    if (fd < 0) return false;
    bool ok = WriteAll(fd, content.data(), content.size());
    if (close(fd) != 0) ok = false;
    return ok;
}

// -1 for a missing name, -2 for anything but a regular file.
int64_t FileSize(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) return -2;
    return st.st_size;
}

// The allocation-free JSON writer of the rescue path. Member order and
// escapes follow nlohmann::json's dump(), so both paths give the same text.
struct RawWriter {
    explicit RawWriter(int out) : fd(out) {}
    int fd;
    char buf[4096];
    size_t n = 0;
    bool ok = true;

    void Put(const char* s, size_t len)
    {
        for (size_t i = 0; i < len; ++i) {
            if (n == sizeof buf) Flush();
            buf[n++] = s[i];
        }
    }
    void Put(const char* s) { Put(s, strlen(s)); }
    void Int(int64_t v)
    {
        char text[24];
        TextBuf t{text, sizeof text};
        t.AddInt(v);
        Put(text, t.n);
    }
    void Str(const char* s, size_t len)
    {
        static const char hex[] = "0123456789abcdef";
        Put("\"");
        for (size_t i = 0; i < len; ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            switch (c) {
            case '"': Put("\\\""); break;
            case '\\': Put("\\\\"); break;
            case '\b': Put("\\b"); break;
            case '\f': Put("\\f"); break;
            case '\n': Put("\\n"); break;
            case '\r': Put("\\r"); break;
            case '\t': Put("\\t"); break;
            default:
                if (c < 0x20) {
                    const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                    Put(esc, sizeof esc);
                } else {
                    Put(reinterpret_cast<const char*>(&c), 1);
                }
            }
        }
        Put("\"");
    }
    void Str(const char* s) { Str(s, strlen(s)); }
    void Str(const std::string& s) { Str(s.data(), s.size()); }
    bool Flush()
    {
        if (ok && n > 0) ok = WriteAll(fd, buf, n);
        n = 0;
        return ok;
    }
};

void WriteCrashMember(RawWriter& w, uint8_t count, const char* err)
{
    w.Put("\"Crash\":{\"Count\":");
    w.Int(count);
    w.Put(",\"Err\":");
    w.Str(err ? err : "");
    w.Put("}");
}

void WriteSensor(RawWriter& w, const SensorParam& p)
{
    w.Put("{\"CountErr\":");
    w.Int(p.CountErr);
    w.Put(",\"Flag\":");
    w.Int(p.Flag);
    w.Put(",\"ID\":");
    w.Int(p.ID());
    w.Put(",\"SN\":{\"CRC\":");
    w.Int(p.SN.CRC);
    w.Put(",\"Number\":[");
    for (int i = 0; i < 6; ++i) {
        if (i) w.Put(",");
        w.Int(p.SN.Number[i]);
    }
    w.Put("],\"Type\":");
    w.Int(p.SN.Type);
    w.Put("},\"Termo\":");
    w.Int(p.Termo);
    w.Put(",\"Use\":");
    w.Int(p.Use);
    w.Put("}");
}

// Shape of a crash record: every member that is present has its JSON type and
// fits its field. nlohmann would narrow 300 into a uint8_t and read true as 1.
bool IntIn(const json& v, int64_t lo, int64_t hi)
{
    if (v.is_number_unsigned()) return hi >= 0 && v.get<uint64_t>() <= static_cast<uint64_t>(hi);
    if (v.is_number_integer()) return lo <= v.get<int64_t>() && v.get<int64_t>() <= hi;
    return false;
}

template <typename T>
bool FitsMember(const json& obj, const char* key)
{
    const auto it = obj.find(key);
    return it == obj.end() ||
           IntIn(*it, std::numeric_limits<T>::min(), static_cast<int64_t>(std::numeric_limits<T>::max()));
}

bool StringMember(const json& obj, const char* key)
{
    const auto it = obj.find(key);
    return it == obj.end() || it->is_string();
}

bool SnShapeOk(const json& sn)
{
    if (!sn.is_object() || !FitsMember<uint8_t>(sn, "Type") || !FitsMember<uint8_t>(sn, "CRC")) return false;
    const auto it = sn.find("Number");
    if (it == sn.end()) return true;
    if (!it->is_array() || it->size() != 6) return false;
    for (const auto& b : *it)
        if (!IntIn(b, 0, 255)) return false;
    return true;
}

bool SensorShapeOk(const json& s)
{
    if (!s.is_object()) return false;
    const auto sn = s.find("SN");
    return (sn == s.end() || SnShapeOk(*sn)) && FitsMember<int64_t>(s, "ID") && FitsMember<uint8_t>(s, "Use") &&
           FitsMember<int16_t>(s, "Termo") && FitsMember<uint8_t>(s, "CountErr") && FitsMember<uint8_t>(s, "Flag");
}

bool SensorsShapeOk(const json& s)
{
    if (!s.is_object()) return false;
    const auto list = s.find("Sensor");
    if (list != s.end()) {
        if (!list->is_array()) return false;
        for (const auto& one : *list)
            if (!SensorShapeOk(one)) return false;
    }
    return FitsMember<int32_t>(s, "CurrentSensor") && FitsMember<uint8_t>(s, "Flags") && FitsMember<intptr_t>(s, "PortID");
}

bool RecordShapeOk(const json& root)
{
    if (!root.is_object() || !StringMember(root, "LogInfo_FileName") || !StringMember(root, "LogTermo_FileName"))
        return false;
    const auto sensors = root.find("Sensors");
    if (sensors != root.end() && !SensorsShapeOk(*sensors)) return false;
    const auto crash = root.find("Crash");
    if (crash == root.end()) return true;
    return crash->is_object() && FitsMember<uint8_t>(*crash, "Count") && StringMember(*crash, "Err");
}

// Nesting of arrays and objects, counted on the text before parsing so that a
// deep document is refused without building it.
bool NestingWithin(const std::string& text, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// The whole file, when it is a regular file of at most limit bytes.
bool ReadSmallFile(const std::string& path, size_t limit, std::string& out)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
              static_cast<uint64_t>(st.st_size) <= limit;
    if (ok) {
        out.clear();
        char chunk[65536];
        for (;;) {
            const ssize_t r = read(fd, chunk, sizeof chunk);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) ok = false;
            if (r <= 0) break;
            out.append(chunk, static_cast<size_t>(r));
            if (out.size() > limit) {  // grew since fstat
                ok = false;
                break;
            }
        }
    }
    close(fd);
    return ok;
}

// Only the program's own record is read and deleted: a mistyped or planted
// path must not make the program delete someone's file.
bool IsOwnRecord(const char* path, const std::string& own)
{
    struct stat st;
    if (lstat(own.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char a[PATH_MAX];
    char b[PATH_MAX];
    return realpath(path, a) && realpath(own.c_str(), b) && strcmp(a, b) == 0;
}

// Rescue path: the handler hung (watchdog) or faulted. Writes the record
// without allocating, if the handler did not get that far, and restarts.
void CrashEmergency(int level)
{
    if (g_stage == StageLimit || g_stage == StageDone) return;
    if (g_stage == StageNone) {
        if (ProgVar.Crash.Count >= MaxCrashRestarts) return;
        ComposeError(g_err, sizeof g_err, FatalErrorLine(), FatalErrorFile(), FatalErrorMessage());
        g_count = static_cast<uint8_t>(ProgVar.Crash.Count + 1);
        g_stage = StageCounted;
    }
    if (g_stage == StageCounted) {
        TextBuf path{g_recordPath, sizeof g_recordPath};
        path.Add(CrashEnv().Folder.c_str());
        path.Add(CrashRecordName);
        const int fd = OpenReplacing(g_recordPath);
        if (fd < 0) return;
        // A second rescue means reading ProgVar faulted: save the count alone.
        bool ok = WriteCrashRecordRaw(fd, ProgVar, g_count, g_err, level >= 2);
        if (close(fd) != 0) ok = false;
        if (!ok) return;
        g_stage = StageSaved;
    }
    g_stage = StageDone;
    FatalCloseFiles();  // the bus port among them: the new run opens it
    if (CrashEnv().Restart) CrashEnv().Restart();
}

}  // namespace

CrashEnvironment& CrashEnv()
{
    static CrashEnvironment env{std::string(), LocalClock, FatalRestartProgram, AddMessage};
    return env;
}

void InstallCrashHandler()
{
    FatalHookInstall(CrashHandler, CrashEmergency);
    CrashEnvironment& env = CrashEnv();
    env.Folder = FatalProgramFolder();
    FatalPrepareRestart(env.Folder + CrashRecordName);
}

void CrashHandler() { CrashCapture(FatalErrorLine(), FatalErrorFile(), FatalErrorMessage()); }

std::string CrashErrorText(int line, const char* file, const char* message)
{
    char text[sizeof g_err];
    ComposeError(text, sizeof text, line, file, message);
    return text;
}

std::string CrashTimeText(time_t t)
{
    struct tm tm {};
    localtime_r(&t, &tm);
    char text[40];
    snprintf(text, sizeof text, "%02d_%02d_%04d__%02d_%02d_%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::string CrashTextFileName(const std::string& folder, const std::string& timeText)
{
    const std::string first = folder + "Crash__" + timeText + ".txt";
    if (!Exists(first)) return first;
    std::string name;
    for (int n = 1; n <= 10; ++n) {
        name = folder + "Crash_" + std::to_string(n) + "__" + timeText + ".txt";
        if (!Exists(name)) break;
    }
    return name;  // all ten taken: the tenth is overwritten
}

std::string CrashRecordText(const ProgVarRecord& record)
{
    const json doc = record;
    // A path that is not valid UTF-8 still gets saved, with U+FFFD in place.
    return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool CrashRecordParse(const std::string& text, ProgVarRecord& record)
{
    if (text.size() > CrashRecordMaxBytes || !NestingWithin(text, CrashRecordMaxDepth)) return false;
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !RecordShapeOk(doc)) return false;
    try {
        ProgVarRecord fresh = doc.get<ProgVarRecord>();
        record = std::move(fresh);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool WriteCrashRecordRaw(int fd, const ProgVarRecord& record, uint8_t count, const char* err, bool minimal)
{
    RawWriter w(fd);
    w.Put("{");
    WriteCrashMember(w, count, err);
    if (!minimal) {
        w.Put(",\"LogInfo_FileName\":");
        w.Str(record.LogInfo_FileName);
        w.Put(",\"LogTermo_FileName\":");
        w.Str(record.LogTermo_FileName);
        w.Put(",\"Sensors\":{\"CurrentSensor\":");
        w.Int(record.Sensors.CurrentSensor);
        w.Put(",\"Flags\":");
        w.Int(record.Sensors.Flags);
        // The port is closed before the restart.
        w.Put(",\"PortID\":0,\"Sensor\":[");
        const size_t count = record.Sensors.Sensor.size();
        for (size_t i = 0; i < count && i < 65536; ++i) {
            if (i) w.Put(",");
            WriteSensor(w, record.Sensors.Sensor[i]);
        }
        w.Put("]}");
    }
    w.Put("}");
    return w.Flush();
}

CrashOutcome CrashCapture(int line, const char* file, const char* message)
{
    CrashEnvironment& env = CrashEnv();
    g_stage = StageNone;
    if (ProgVar.Crash.Count >= MaxCrashRestarts) {
        g_stage = StageLimit;
        Post("Превышено число перезапусков. Программа не была перезапущена!", MsgError);
        return CrashOutcome::LimitReached;
    }
    ComposeError(g_err, sizeof g_err, line, file, message);
    g_count = static_cast<uint8_t>(ProgVar.Crash.Count + 1);
    ProgVar.Crash.Count = g_count;
    g_stage = StageCounted;
    ProgVar.Crash.Err = g_err;
    Post("В программе обнаружена ошибка и она будет перезапущена. Подробности - " + ProgVar.Crash.Err, MsgError);

    OW_CloseAll();
    ProgVar.Sensors.PortID = 0;

    const std::string& folder = env.Folder;
    const std::string timeText = CrashTimeText(env.Clock ? env.Clock() : time(nullptr));
    const std::string recordPath = folder + CrashRecordName;

    std::string recordText;
    try {
        recordText = CrashRecordText(ProgVar);
    } catch (const std::exception&) {
        recordText.clear();
    }
    // Only a record saved now counts: a stale one must not start the next run.
    const bool saved = !recordText.empty() && WriteFileReplacing(recordPath, recordText);
    if (saved) g_stage = StageSaved;

    const std::string textName = CrashTextFileName(folder, timeText);
    const std::string content = Bom + ProgVar.Crash.Err + "\r\n" + "\r\n\r\n" + recordText;
    if (!WriteFileReplacing(textName, content))
        Post("Не удалось сохранить файл " + std::string(BaseName(textName.c_str())), MsgError);

    if (saved && FileSize(recordPath) > 0) {
        g_stage = StageDone;  // from here a rescue must not start a second copy
        if (env.Restart && env.Restart()) return CrashOutcome::Restarted;
        Post("Не удалось запустить программу. Программа не была перезапущена!", MsgError);
        return CrashOutcome::NotRestarted;
    }
    g_stage = StageDone;
    Post("Не удалось сохранить файл " + std::string(CrashRecordName) + "  Программа не была презапущена!", MsgError);
    return CrashOutcome::NotRestarted;
}

bool CheckCrashFileArgs(int argc, char** argv, const std::string& folder)
{
    if (argc < 3 || !argv || !argv[1] || !argv[2]) return false;
    if (strcmp(argv[1], "/CrashFile") != 0) return false;
    const std::string own = folder + CrashRecordName;
    if (!IsOwnRecord(argv[2], own)) return false;
    if (FileSize(own) <= 0) return false;  // missing or empty: left alone

    bool taken = false;
    std::string text;
    if (ReadSmallFile(own, CrashRecordMaxBytes, text)) {
        ProgVarRecord fresh;
        if (CrashRecordParse(text, fresh)) {
            ProgVar = std::move(fresh);
            taken = true;
        }
    }
    unlink(own.c_str());  // also read-only: unlink asks only the folder
    return taken;
}
