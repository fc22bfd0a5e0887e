// The temperature record: one line per tick with what the five fields show,
// in a file a spreadsheet opens as a table, and the reader that brings such
// a file back (the graph reloads its kept span with it after a restart).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "SensorRoles.h"
#include "control/RunsState.h"
#include "records/Log.h"

// First line of every record file.
std::string TermoLogHeader();

// One line: the tick's local time, the reading of each role 1..5
// (value[0] is RoleVent; an empty value is an empty cell) and, while a run
// is under way, its phase in a sixth cell at the end (idle lines are as they
// always were, and a record of before reads the same).
struct TermoRow {
    LogTime time;
    std::optional<int16_t> value[RoleCount];
    std::string phase;
    bool operator==(const TermoRow& o) const;
};

// The phase as the record, the graph and the remote watchers name it:
// RectPhaseName, "Дистиляция", "Авария" while an emergency stopped the run,
// "" when neither rectification nor distillation is under way (the wash
// band runs beside them and has no phases).
std::string RunPhaseName(const RunsState& runs);
// A phase cell is a name, never longer than this, without ';' or a line end.
constexpr size_t TermoPhaseMaxBytes = 40;

// 783 -> "78.3", -5 -> "-0.5", 0 -> "0.0".
std::string TermoCellText(int16_t tenths);
// "25.12.2026 10:21:15;23.1;25.4;78.4;;91.2", without the line end;
// "...;91.2;Спирт" with a phase.
std::string TermoLineText(const TermoRow& row);
// The reverse of TermoLineText; false for the header and for anything that
// is not such a line (a row of another form is never half taken).
bool ParseTermoLine(std::string_view line, TermoRow& row);
// Every record line of a file's text in order (byte-order mark, header,
// CR LF or LF line ends and lines of another form are passed over).
// Returns the number of rows handed to take.
size_t ReadTermoText(std::string_view text, const std::function<void(const TermoRow&)>& take);
// The same for a file; false when it cannot be read. With tailBytes, only
// the whole lines of its last tailBytes bytes are read.
bool ReadTermoFile(const std::string& fileName, const std::function<void(const TermoRow&)>& take,
                   uint64_t tailBytes = UINT64_MAX);
// No record line is longer: the time, five cells of at most "-3276.8", the
// phase, the separators and CR LF.
constexpr uint64_t TermoLineMaxBytes = 19 + 5 * 8 + 1 + TermoPhaseMaxBytes + 2;

// The row of this instant as the fields show it (ShownOfRole), with the
// phase of the runs (CurrentRuns).
TermoRow TermoRowOfShown(const LogTime& now);

// One tick of the record: from the run's first reading on, appends the row
// to ProgVar.LogTermo_FileName (the header first into a new file; the first
// line makes the file the run's own, see OwnTermoLogFile). A line that
// cannot be written is reported once per run of failures.
void TermoLogTick(const LogTime& now);
// Forgets the run's state: no reading seen, no failure pending (start-up, tests).
void ResetTermoLog();
