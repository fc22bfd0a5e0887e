#include "records/TermoLog.h"

#include <cstdio>
#include <fstream>
#include <sys/stat.h>

#include <tuple>

// The phase of the tick's row: the record reads the control stage's state.
#include "control/ControlStage.h"
#include "DegreeText.h"

namespace {

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";
constexpr const char* LineTimePattern = "%dd.%mm.%yyyy %hh:%ii:%ss";
constexpr size_t LineTimeLength = 19;  // "DD.MM.YYYY hh:mm:ss"

// Run state: lines start with the run's first reading, and a run of failed
// lines is reported once.
bool started = false;
bool failing = false;

bool Digits(std::string_view s, size_t at, size_t n, int& out)
{
    if (at + n > s.size()) return false;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

bool ParseTime(std::string_view s, LogTime& t)
{
    if (s.size() != LineTimeLength || s[2] != '.' || s[5] != '.' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
        return false;
    return Digits(s, 0, 2, t.Day) && Digits(s, 3, 2, t.Month) && Digits(s, 6, 4, t.Year) &&
           Digits(s, 11, 2, t.Hour) && Digits(s, 14, 2, t.Minute) && Digits(s, 17, 2, t.Second) && t.Day >= 1 &&
           t.Day <= 31 && t.Month >= 1 && t.Month <= 12 && t.Hour <= 23 && t.Minute <= 59 && t.Second <= 60;
}

// "78.3", "-0.5": a sign, whole degrees, a point and exactly one decimal.
bool ParseCell(std::string_view s, std::optional<int16_t>& value)
{
    if (s.empty()) {
        value.reset();
        return true;
    }
    size_t i = 0;
    const bool negative = s[0] == '-';
    if (negative) ++i;
    const size_t point = s.find('.', i);
    if (point == std::string_view::npos || point == i || point + 2 != s.size()) return false;
    long v = 0;
    for (size_t k = i; k < point; ++k) {
        if (s[k] < '0' || s[k] > '9' || v > 100000) return false;
        v = v * 10 + (s[k] - '0');
    }
    if (s[point + 1] < '0' || s[point + 1] > '9') return false;
    v = v * 10 + (s[point + 1] - '0');
    if (negative) v = -v;
    if (v < INT16_MIN || v > INT16_MAX) return false;
    value = static_cast<int16_t>(v);
    return true;
}

// Whatever a name may hold but the separator and line ends.
bool PhaseCellOk(std::string_view s)
{
    return !s.empty() && s.size() <= TermoPhaseMaxBytes && s.find_first_of(";\r\n") == std::string_view::npos;
}

bool FileEmptyOrMissing(const std::string& fileName)
{
    struct stat st {};
    return stat(fileName.c_str(), &st) != 0 || st.st_size == 0;
}

}  // namespace

bool TermoRow::operator==(const TermoRow& o) const
{
    const auto key = [](const LogTime& t) { return std::tuple(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second); };
    if (key(time) != key(o.time)) return false;
    for (int i = 0; i < RoleCount; ++i)
        if (value[i] != o.value[i]) return false;
    return phase == o.phase;
}

std::string RunPhaseName(const RunsState& runs)
{
    if (runs.rect.phase != RectPhase::Idle) return runs.rect.emergency ? "Авария" : RectPhaseName(runs.rect.phase);
    if (runs.dist.on) return runs.dist.emergency ? "Авария" : "Дистиляция";
    return "";
}

std::string TermoLogHeader()
{
    std::string s = "Время";
    for (const RoleDef& d : RoleDefs) s += std::string(";") + d.label;
    return s + ";Этап";
}

std::string TermoCellText(int16_t tenths) { return TenthsText(tenths); }

std::string TermoLineText(const TermoRow& row)
{
    std::string s = FormatLogTime(row.time, LineTimePattern);
    for (const auto& v : row.value) {
        s += ';';
        if (v) s += TermoCellText(*v);
    }
    // A name that could break the line is not written.
    if (PhaseCellOk(row.phase)) s += ';' + row.phase;
    return s;
}

bool ParseTermoLine(std::string_view line, TermoRow& row)
{
    TermoRow r;
    size_t at = line.find(';');
    if (at == std::string_view::npos || !ParseTime(line.substr(0, at), r.time)) return false;
    for (int i = 0; i < RoleCount; ++i) {
        const size_t next = line.find(';', at + 1);
        const bool last = i == RoleCount - 1;
        if (!last && next == std::string_view::npos) return false;  // five cells
        const std::string_view cell = line.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
        if (!ParseCell(cell, r.value[i])) return false;
        at = next;
    }
    if (at != std::string_view::npos) {  // the phase
        const std::string_view phase = line.substr(at + 1);
        if (!PhaseCellOk(phase)) return false;
        r.phase = std::string(phase);
    }
    row = r;
    return true;
}

size_t ReadTermoText(std::string_view text, const std::function<void(const TermoRow&)>& take)
{
    if (text.substr(0, Utf8Bom.size()) == Utf8Bom) text.remove_prefix(Utf8Bom.size());
    size_t rows = 0;
    TermoRow row;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (ParseTermoLine(line, row)) {
            take(row);
            ++rows;
        }
    }
    return rows;
}

bool ReadTermoFile(const std::string& fileName, const std::function<void(const TermoRow&)>& take,
                   uint64_t tailBytes)
{
    std::ifstream in(fileName, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    const bool tail = uint64_t(size) > tailBytes;
    const std::streamoff start = tail ? size - std::streamoff(tailBytes) : 0;
    in.seekg(start);
    std::string text(size_t(size - start), '\0');
    if (!in.read(text.data(), std::streamsize(text.size()))) return false;
    std::string_view view(text);
    if (tail) {
        // The first line was cut by the start: it is not taken.
        const size_t end = view.find('\n');
        view.remove_prefix(end == std::string_view::npos ? view.size() : end + 1);
    }
    ReadTermoText(view, take);
    return true;
}

TermoRow TermoRowOfShown(const LogTime& now)
{
    TermoRow row;
    row.time = now;
    for (int i = 0; i < RoleCount; ++i) {
        const RoleShown& shown = ShownOfRole(RoleDefs[i].role);
        if (shown.shows == FieldShows::Value) row.value[i] = shown.tenths;
    }
    row.phase = RunPhaseName(CurrentRuns());
    return row;
}

void TermoLogTick(const LogTime& now)
{
    const std::string& fileName = ProgVar.LogTermo_FileName;
    if (fileName.empty()) return;  // no record for this run (a crash record without the path)
    const TermoRow row = TermoRowOfShown(now);
    if (!started) {
        bool any = false;
        for (const auto& v : row.value) any = any || v.has_value();
        if (!any) return;  // a run that never has a reading leaves no file
        started = true;
    }
    // Header and first line go out in one write: the file never holds a
    // header without its line, nor half of either.
    const auto write = [&] {
        if (!OwnTermoLogFile()) return false;  // the name may take a suffix here
        std::string text = TermoLineText(row);
        if (FileEmptyOrMissing(fileName)) text = TermoLogHeader() + "\r\n" + text;
        return WriteLogLine(fileName, text);
    };
    if (write()) {
        failing = false;
    } else if (!failing) {
        failing = true;
        AddMessage(LogWriteFailedText, MsgWarning);
    }
}

void ResetTermoLog()
{
    started = false;
    failing = false;
}
