// The station in a home-automation hub: temperatures, alarms and the state
// published to an MQTT broker, with the hub's discovery records. The network
// work runs in a thread of its own that touches nothing of the program's
// records; it hands queued copies of its events to the event-loop thread,
// which alone reads the records and publishes. Nothing here can delay the
// one-second tick.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "remote/RemoteSettings.h"

// The keep-alive asked of the broker: it gives the station's will
// ("offline") within one and a half of these after the station is gone.
constexpr int MqttKeepAliveSeconds = 10;
// Reconnection waits this long at first, twice as long after each failure,
// at most MqttMaxDelaySeconds.
constexpr int MqttFirstDelaySeconds = 1;
constexpr int MqttMaxDelaySeconds = 60;

constexpr const char* MqttLostText = "Нет связи с брокером MQTT";
constexpr const char* MqttBackText = "Связь с брокером MQTT восстановлена";
constexpr const char* MqttConnectedStatus = "Подключено";

// Starts, restarts or stops the client as RemoteSettings.Mqtt says.
void ApplyMqtt();
// Says "offline" (when connected) and stops the client (exit, tests).
void StopMqtt();
bool MqttRunning();
// Connected to the broker and publishing.
bool MqttConnected();
// "Подключено", "Нет связи с брокером: ...", or empty while off.
std::string MqttStatus();

// Called in the event-loop thread whenever MqttStatus() changes (the
// settings window's tab shows it); nullptr: nobody.
using MqttStatusWatcher = void (*)();
void SetMqttStatusWatcher(MqttStatusWatcher watcher);

// From MainTick, after the web panel: this tick's values, and the retained
// states that changed. Does nothing while not connected (missed ticks are
// dropped; the retained states go out again at the next connection).
void MqttTick();

// The id the hub knows the station by: from the program folder, so two
// stations on one broker differ and one station keeps its id.
std::string MqttStationId();
// The topic root as a discovery object id: only [A-Za-z0-9_-].
std::string MqttObjectId(const std::string& topic);
// The retained discovery records, as (topic, JSON payload) pairs.
struct MqttRecord {
    std::string topic, payload;
};
std::vector<MqttRecord> MqttDiscovery(const MqttSettings& m);
// A reading in tenths as the hub gets it: one decimal and a point.
std::string MqttTemperatureText(int16_t tenths);
