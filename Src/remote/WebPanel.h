// The read-only web panel: a small HTTP server in the event-loop thread that
// serves the station's page, its state and its history to a phone on the
// home network. Every answer comes from what the tick has already formed;
// nothing a request says can change the station.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "remote/RemoteSettings.h"

// Starts, restarts or stops the server as RemoteSettings.Web says (a missing
// key is made and saved first). Posts "Веб-панель: http://ADDRESS:PORT/"
// when it listens, or one message when the port cannot be taken.
void ApplyWebPanel();
// Stops the server and drops every client (exit, tests).
void StopWebPanel();
bool WebPanelRunning();
// The port it listens on (the chosen one, or the one the system gave for 0).
uint16_t WebPanelPort();
// The page's address with its key, as the settings window shows it; empty
// while the panel is off.
std::string WebPanelAddress();

// The page's address with its key for settings that are not applied yet.
std::string WebPanelAddressFor(const WebSettings& w);

// From MainTick, after the alarms: forms the state once and pushes it to the
// page's sockets.
void WebPanelTick();
// The state as the last tick formed it (the /api/state answer; WebState.h
// forms it).
const std::string& WebPanelState();

// Limits of the server.
constexpr int WebMaxClients = 16;
constexpr int WebMaxClientsPerHost = 4;
constexpr int WebMaxHeaderBytes = 8 * 1024;
constexpr int WebHeadMs = 10 * 1000;
constexpr int WebIdleMs = 60 * 1000;
constexpr int WebMaxPageMessage = 4 * 1024;
// Tests shorten the idle time and the head's deadline; 0 restores the
// default. They take effect for connections made after it.
void SetWebPanelIdleMs(int ms);
void SetWebPanelHeadMs(int ms);
constexpr int64_t WebMaxSocketQueue = int64_t{1024} * 1024;
// Connections open now (HTTP and sockets), for tests.
int WebPanelConnections();
// Bytes received and held, not yet answered, over every connection.
int64_t WebPanelBufferedBytes();

// One IPv4 address of a network interface, as the system lists them.
struct WebInterfaceAddress {
    std::string interface;
    std::string address;
    bool loopback = false;
};
// The address shown for "every network": that of the interface the default
// route leaves by (routeTable: the text of /proc/net/route), else the first
// that is not the loopback one, else 127.0.0.1.
std::string ShownAddressOf(const std::string& routeTable, const std::vector<WebInterfaceAddress>& addresses);
