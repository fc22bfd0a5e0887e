// Placeholder of the control stage: only the runs' state, kept in a static,
// so that the records and the restart can be built and tested. The tick and
// the operator's presses come with the stage itself.
#include "control/ControlStage.h"

namespace {
RunsState g_runs;
}  // namespace

const RunsState& CurrentRuns() { return g_runs; }

void ResetRuns() { g_runs = RunsState{}; }

void RestoreRuns(const RunsState& runs) { g_runs = runs; }
