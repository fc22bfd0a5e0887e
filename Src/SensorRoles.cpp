/*
 * Finds roles, thresholds and sensors by linear scan, the first match winning, and keeps what each
 * role's field shows in one array shared by the whole program.
 */
#include "SensorRoles.h"

namespace {
// Indexed by the role number itself, so slot 0 is never read.
RoleShown Shown[RoleCount + 1];
}  // namespace

const RoleDef* RoleDefOf(uint8_t role)
{
    for (const auto& d : RoleDefs)
        if (d.role == role) return &d;
    return nullptr;
}

const ThresholdDef* ThresholdDefOfSpin(int spin)
{
    for (const auto& t : ThresholdDefs)
        if (t.spin == spin) return &t;
    return nullptr;
}

const RoleShown& ShownOfRole(uint8_t role)
{
    // Static because the function returns a reference.
    static const RoleShown none;
    return role >= 1 && role <= RoleCount ? Shown[role] : none;
}

void SetShownOfRole(uint8_t role, const RoleShown& shown)
{
    if (role >= 1 && role <= RoleCount) Shown[role] = shown;
}

void ResetShownRoles()
{
    for (auto& s : Shown) s = RoleShown{};
}

SensorParam* FindSensorByRole(uint8_t role)
{
    for (auto& s : ProgVar.Sensors.Sensor)
        if (s.Use == role) return &s;
    return nullptr;
}
