// Crash record reader on arbitrary bytes: the bytes are the program folder's
// Crash.json and the command line names it. No crash; a non-empty record is
// always deleted, an empty one left; the result is the parser's verdict;
// a refused record leaves ProgVar alone; a taken one writes back (by both
// writers) to a text that reads back the same. The bytes as a path give the
// same text from both writers, one that reads back.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "FuzzCheck.h"
#include "records/Crash.h"
#include "records/CrashRecord.h"

namespace crash_fuzz {

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// What the rescue path writes for record, read back through a memory file.
bool RawText(const ProgVarRecord& record, bool minimal, std::string& out, const RunsState* runs = nullptr)
{
    const int fd = memfd_create("crash_record", MFD_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = minimal ? WriteMinimalCrashRecordRaw(fd, record.Crash.Count, record.Crash.Err.c_str(), record.LogInfo_FileName.c_str(), record.LogTermo_FileName.c_str(), runs) : WriteCrashRecordRaw(fd, record, record.Crash.Count, record.Crash.Err.c_str(), runs);
    out.clear();
    char buf[65536];
    ssize_t n;
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fd);
    return ok;
}

ProgVarRecord Sentinel()
{
    ProgVarRecord r;
    r.LogInfo_FileName = "sentinel-info";
    r.Crash.Count = 3;
    r.Crash.Err = "sentinel";
    r.Sensors.Sensor.resize(2);
    r.Sensors.Sensor[1].SetID(-5);
    return r;
}

// folder ends with "/".
void Run(const std::string& folder, const uint8_t* data, size_t size)
{
    const std::string own = folder + CrashRecordName;
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The same bytes as a path (a folder named in another code page): both
    // writers give the same text, and the restarted run can read it.
    {
        ProgVarRecord named;
        named.LogInfo_FileName = text;
        std::string raw;
        FUZZ_CHECK(RawText(named, false, raw));
        FUZZ_CHECK(raw == CrashRecordText(named));
        ProgVarRecord back;
        FUZZ_CHECK(CrashRecordParse(raw, back));
    }
    FILE* f = std::fopen(own.c_str(), "wb");
    if (!f) return;
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) return;
    // Every third record is read-only: it must go all the same.
    if (size % 3 == 0) chmod(own.c_str(), 0444);

    const ProgVarRecord sentinel = Sentinel();
    ProgVar = sentinel;
    const RunsState idle;
    std::string arg0 = "selvar", arg1 = "/CrashFile", arg2 = own;
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    const bool taken = CheckCrashFileArgs(3, argv, folder);
    const ProgVarRecord after = ProgVar;
    ProgVar = ProgVarRecord{};  // no path from the input stays in the record

    if (size == 0) {
        FUZZ_CHECK(!taken);
        FUZZ_CHECK(Exists(own));  // an empty record is left alone
        unlink(own.c_str());
    } else {
        FUZZ_CHECK(!Exists(own));
        unlink(own.c_str());
    }

    const RunsState restored = RestartRuns() ? *RestartRuns() : RunsState{};
    ProgVarRecord parsed;
    std::optional<RunsState> runs;
    const bool parses = CrashRecordParse(text, parsed, &runs);
    FUZZ_CHECK(taken == (parses && size > 0));
    if (!taken) {
        FUZZ_CHECK(CrashRecordText(after) == CrashRecordText(sentinel));
        FUZZ_CHECK(CrashRecordText(ProgVarRecord{}, &restored) == CrashRecordText(ProgVarRecord{}, &idle));
        return;
    }
    // The runs the record carries are the runs taken over, and both writers
    // give them back the same.
    const RunsState expected = runs ? *runs : RunsState{};
    FUZZ_CHECK(CrashRecordText(ProgVarRecord{}, &restored) == CrashRecordText(ProgVarRecord{}, &expected));
    if (runs) {
        const std::string withRuns = CrashRecordText(ProgVarRecord{}, &*runs);
        std::string raw;
        FUZZ_CHECK(RawText(ProgVarRecord{}, false, raw, &*runs));
        FUZZ_CHECK(raw == withRuns);
        ProgVarRecord none;
        std::optional<RunsState> again;
        FUZZ_CHECK(CrashRecordParse(withRuns, none, &again) && again.has_value());
        FUZZ_CHECK(CrashRecordText(ProgVarRecord{}, &*again) == withRuns);
    }
    const std::string t1 = CrashRecordText(after);
    FUZZ_CHECK(t1 == CrashRecordText(parsed));
    ProgVarRecord again;
    FUZZ_CHECK(CrashRecordParse(t1, again));
    FUZZ_CHECK(CrashRecordText(again) == t1);

    // The allocation-free writer gives the same text (it always writes
    // PortID 0, and takes the error as a C string).
    ProgVarRecord rescue = after;
    rescue.Sensors.PortID = 0;
    rescue.Crash.Err = rescue.Crash.Err.c_str();
    if (rescue.Sensors.Sensor.size() <= 65536) {
        std::string raw;
        FUZZ_CHECK(RawText(rescue, false, raw));
        FUZZ_CHECK(raw == CrashRecordText(rescue));
    }
    std::string minimal;
    FUZZ_CHECK(RawText(rescue, true, minimal));
    ProgVarRecord counted;
    FUZZ_CHECK(CrashRecordParse(minimal, counted));
    FUZZ_CHECK(counted.Crash.Count == rescue.Crash.Count && counted.Crash.Err == rescue.Crash.Err);
    FUZZ_CHECK(counted.Sensors.Sensor.empty() && counted.LogInfo_FileName == rescue.LogInfo_FileName &&
               counted.LogTermo_FileName == rescue.LogTermo_FileName);
}

}  // namespace crash_fuzz

#ifndef SELVAR_FUZZ_NO_ENTRY
namespace {
std::string g_folder;
void RemoveFolder()
{
    unlink((g_folder + CrashRecordName).c_str());
    rmdir(g_folder.c_str());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_folder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/selvar_fuzz_crash_XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        g_folder = tmpl + "/";
        std::atexit(RemoveFolder);
    }
    crash_fuzz::Run(g_folder, data, size);
    return 0;
}
#endif
