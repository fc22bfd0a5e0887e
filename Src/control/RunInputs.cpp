/*
 * Turns the shown fields into the plain readings the runs take, words the reason a start is
 * refused, and formats a duration.
 */
#include "control/RunInputs.h"

RunReadings RunReadingsOfShown()
{
    RunReadings r;
    // Roles count from 1; slot 0 keeps its default invalid reading, which of() gives for a number
    // above RoleCount.
    for (uint8_t role = 1; role <= RoleCount; ++role) {
        const RoleShown& shown = ShownOfRole(role);
        r.role[role] = RunReading{shown.shows == FieldShows::Value, shown.tenths};
    }
    return r;
}

std::string StartRefusal(const RunContext& ctx, const RunReadings& r, const uint8_t* roles, int roleCount)
{
    if (!ctx.deviceReady)
        return "Устройство вывода не выбрано или не отвечает: выберите его в окне \"LPT порт\".";
    if (ctx.emergency) return "Активна авария: запуск возможен после её окончания.";
    for (int i = 0; i < roleCount; ++i) {
        if (r.of(roles[i]).valid) continue;
        const RoleDef* def = RoleDefOf(roles[i]);
        return std::string("Нет показаний датчика \"") + (def ? def->label : "?") + "\": запуск невозможен.";
    }
    return "";
}

std::string MinutesSeconds(int64_t ms)
{
    // 101500 ms gives 102 s, "1:42"; a last 1 ms still shows "0:01".
    const int64_t seconds = (ms + 999) / 1000;  // a remaining time counts up to the whole second
    const int64_t s = seconds % 60;
    return std::to_string(seconds / 60) + (s < 10 ? ":0" : ":") + std::to_string(s);
}
