// What the web panel and the hub's client send, formed from what the tick
// has shown: the state of the roles, thresholds, alarms and messages, and
// the kept history.
#pragma once

#include <cstdint>
#include <string>

// The state of the tick now (time, roles, thresholds, alarms, messages).
std::string FormWebState();

// The sources of the state and the history (the alarms, the graph).
bool WebRoleAlarm(uint8_t role);
bool WebEmergencyAlarm();
// The kept history after a Unix time: {"t":[...],"s":[[...] x5],"colors":[8],"keep":seconds}.
std::string WebHistoryJson(int64_t since);
