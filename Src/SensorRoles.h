// The five roles of the column's sensors: how the main window shows each
// (label, temperature field, threshold spins), what its field shows now, and
// the live sensor that has it. The alarms, the history and the remote
// watchers read these without a window.
#pragma once

#include <cstdint>

#include "ConstStruct.h"
// The fields' and spins' numbers: a role is named by where window 0 shows it.
#include "windows/MainControls.h"

// First sensor of the live set whose Use equals role, or nullptr.
SensorParam* FindSensorByRole(uint8_t role);

// The five roles as the main window shows them: the label of each, its
// temperature field and its threshold spins, in display order.
struct RoleDef {
    uint8_t role;
    const char* label;  // UTF-8, as the window's label reads
    int field;
};
inline constexpr RoleDef RoleDefs[] = {
    {RoleVent, "ав. ТСА", MainVentTemp},
    {RoleCondenser, "ав. Конденсатор", MainCondenserTemp},
    {RoleColumn, "д. Колонна", MainColumnTemp},
    {RoleStill, "д. Куб", MainStillTemp},
    {RoleWash, "д. браги", MainWashTemp},
};
constexpr int RoleCount = 5;
// The definition of a role 1..5, or nullptr.
const RoleDef* RoleDefOf(uint8_t role);

// The six thresholds: the spin that edits each, the WinMain value it keeps,
// the role it watches and on which side of it a reading is out of range.
struct ThresholdDef {
    int spin;
    int16_t WinMainSettings::*value;
    uint8_t role;
    bool above;  // true: readings above the value; false: below it
};
inline constexpr ThresholdDef ThresholdDefs[] = {
    {MainVentLimit, &WinMainSettings::d1_Limit, RoleVent, true},
    {MainCondenserLimit, &WinMainSettings::d2_Limit, RoleCondenser, true},
    {MainColumnLimit, &WinMainSettings::d3_Limit, RoleColumn, true},
    {MainStillLimit, &WinMainSettings::d4_Limit, RoleStill, true},
    {MainWashLimitMax, &WinMainSettings::d5_LimitMax, RoleWash, true},
    {MainWashLimitMin, &WinMainSettings::d5_LimitMin, RoleWash, false},
};
const ThresholdDef* ThresholdDefOfSpin(int spin);

// What a role's temperature field shows, as the display left it at the end
// of the tick: every consumer after the display reads this, never the
// sensors' flags (the display clears FlagNewTermo).
enum class FieldShows : uint8_t {
    Nothing,    // the field is still empty
    NoData,     // "Нет данных": no bus port open
    NotChosen,  // "Не выбран": no sensor has the role
    Error,      // "Ошибка"
    Value,      // a reading
};
struct RoleShown {
    FieldShows shows = FieldShows::Nothing;
    int16_t tenths = 0;      // the reading shown, when shows == Value
    uint32_t readCount = 0;  // ReadCount of the sensor at that reading
    int64_t readAtMs = 0;    // its LastGoodMs
};
// What the field of a role 1..5 shows; a role outside that range shows Nothing.
const RoleShown& ShownOfRole(uint8_t role);
// Set by the display only.
void SetShownOfRole(uint8_t role, const RoleShown& shown);
// Back to an empty display (start-up, tests).
void ResetShownRoles();
