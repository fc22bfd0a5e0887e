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
// The network thread keeps the link alive by itself, so a hung event loop
// would never let the will out: the event loop beats every
// MqttHeartbeatMs, and the thread drops the link (without a clean
// disconnect, which would cancel the will) once the last beat is older
// than MqttHeartbeatLimitMs. A tick takes about 130 ms of bus time: five
// seconds without a beat is a loop that is stuck, or held by a search of
// the bus on a slow adapter, while which the station reads nothing either.
constexpr int MqttHeartbeatMs = 500;
constexpr int MqttHeartbeatLimitMs = 5000;
// The hub drops a temperature that has not come for this long: ten ticks
// missed, twice the heartbeat's limit.
constexpr int MqttExpireSeconds = 10;
// Stopping waits at most this long for the network thread's clean end
// ("offline", then a disconnect: a few of its 100 ms slices), and not at
// all for a thread in the name lookup of its connect, which may take tens
// of seconds: such a thread ends by itself, with its share of the link.
constexpr int MqttStopWaitMs = 1000;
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

// Network threads not ended yet, stopped ones still held in a name lookup
// included (tests).
int MqttNetworkThreads();

// The id the hub and the broker know the station by (its client id, its
// discovery records, its device): from the machine's id and the program
// folder, so that two stations on one broker differ, installed alike or
// not, and one station keeps its id across restarts. The machine's id is
// not to be shown as it is (machine-id(5)): the id is a keyed hash of it.
std::string MqttStationId();
constexpr const char* MqttMachineIdFile = "/etc/machine-id";
// Where the machine's id is read (tests); without one, the host's name
// stands in.
void SetMqttMachineIdFile(const std::string& path);
// The topic root as a discovery object id, as earlier versions made their
// records' ids: only [A-Za-z0-9_-]. Those records are cleared at connection.
std::string MqttObjectId(const std::string& topic);
// The retained discovery records, as (topic, JSON payload) pairs.
struct MqttRecord {
    std::string topic, payload;
};
std::vector<MqttRecord> MqttDiscovery(const MqttSettings& m);
// A reading in tenths as the hub gets it: one decimal and a point.
std::string MqttTemperatureText(int16_t tenths);
