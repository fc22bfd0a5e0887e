// The three runs' state together: what the control stage keeps, the crash
// record carries and the records and remote watchers read.
#pragma once

#include "control/Distillation.h"
#include "control/Rectification.h"

// The rectification's inputs as the window has them: the toggles pressed
// and the two targets. The record carries them, so a restarted copy shows
// and runs what the operator had set.
struct RunHand {
    bool heads = false, spirit = false, tails = false;  // toggles 24, 27, 29 pressed
    int headsTensOfMl = 0;                              // spin 23
    int32_t spiritMl = 0;                               // field 26
    bool operator==(const RunHand&) const = default;
};

struct RunsState {
    RectState rect;
    DistState dist;
    WashState wash;
    RunHand hand;
};
