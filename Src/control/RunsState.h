// The three runs' state together: what the control stage keeps, the crash
// record carries and the records and remote watchers read.
#pragma once

#include "control/Distillation.h"
#include "control/Rectification.h"

struct RunsState {
    RectState rect;
    DistState dist;
    WashState wash;
};
