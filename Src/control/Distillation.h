// The distillation run: the heater on until the still passes its
// threshold, and the wash band: the wash kept between its two thresholds.
// Pure steps, like the rectification's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "control/RunInputs.h"

struct DistState {
    bool on = false;         // under way
    bool emergency = false;  // stopped by an emergency; "Пуск" resumes
    bool hold = false;       // the still's sensor is blind: heater off until it reads
    int64_t lastReadMs = -1;  // the last step with a reading of the needed role
    FunctionMask out = 0;
    bool operator==(const DistState&) const = default;
};

struct StartStop {
    bool start = false, stop = false;
};

struct DistStep {
    FunctionMask on = 0;
    std::vector<RunNote> notes;
    std::string refusal;
    bool chime = false;
};

extern const uint8_t DistNeededRoles[3];

// stillLimit: WinMain.d4_Limit. otherRun: a rectification is under way.
DistStep DistillationStep(DistState& s, const RunReadings& r, int16_t stillLimit, const StartStop& b,
                          const RunContext& ctx, bool otherRun);

struct WashState {
    bool on = false;
    bool heating = false;  // "Брага, нижний порог" on
    bool cooling = false;  // "Брага, верхний порог" on
    bool hold = false;
    int64_t lastReadMs = -1;  // the last step with a reading of the needed role
    bool operator==(const WashState&) const = default;
};

struct WashResult {
    FunctionMask on = 0;
    std::vector<RunNote> notes;
    std::string refusal;
};

// lowTenths, highTenths: WinMain.d5_LimitMin and d5_LimitMax. Below the
// lower one the heater runs up to the middle of the band, above the upper
// one the cooler down to the middle; never both.
WashResult WashBandStep(WashState& s, const RunReadings& r, int16_t lowTenths, int16_t highTenths,
                        const StartStop& b, const RunContext& ctx);
