// The crash record: ProgVar as one compact JSON object, members named as the
// fields, in UTF-8 without a byte-order mark. Written by the fatal-error
// handler, read back by the restarted run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ConstStruct.h"
// The runs' state is a plain record of the control stage, carried whole.
#include "control/RunsState.h"

// Far beyond any real record (a hundred sensors take at most 24 KB); the bounds
// keep a damaged or planted file from exhausting memory at start-up.
constexpr size_t CrashRecordMaxBytes = size_t{16} * 1024 * 1024;
constexpr int CrashRecordMaxDepth = 16;  // a well-formed record nests 6 deep

// The record as compact JSON text. With runs, the member "Runs" carries the
// runs' state; an older record has none.
std::string CrashRecordText(const ProgVarRecord& record, const RunsState* runs = nullptr);

// Zero state, then the record's members; record and runs are unchanged when
// the text is not a crash record (bad JSON, too deep, members of the wrong
// type or range, "Runs" among them). runs is set when the record has "Runs",
// reset when it has none.
bool CrashRecordParse(const std::string& text, ProgVarRecord& record, std::optional<RunsState>* runs = nullptr);

// The same text as CrashRecordText, written without allocating, for the
// handler and the rescue path; count and err stand in for record.Crash.
// False when writing fails.
bool WriteCrashRecordRaw(int fd, const ProgVarRecord& record, uint8_t count, const char* err,
                         const RunsState* runs = nullptr);
// The record of a run whose state cannot be trusted (a fault on another
// thread, or reading ProgVar faulted): "Crash" and the two log paths, no
// "Sensors"; the restarted run takes its sensors from Setting.ini. The runs'
// state comes from the copy published whole, so it may go in all the same.
bool WriteMinimalCrashRecordRaw(int fd, uint8_t count, const char* err, const char* logInfo, const char* logTermo,
                                const RunsState* runs = nullptr);

// Volumes go into the record as whole microlitres, as every number in it is
// an integer; beyond this they are refused.
constexpr int64_t CrashRecordMaxMicrolitres = int64_t{1000000000000};

// A string as it reads back from a record: invalid UTF-8 comes back with
// U+FFFD in its place.
std::string CrashRecordString(const std::string& text);

// Async-signal-safe pieces, shared with the handler.
// Decimal text of value into out, NUL-terminated; returns its length.
size_t FormatDecimal(int64_t value, char (&out)[24]);
