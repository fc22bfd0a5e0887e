// The tab "Сеть" of window 1: filled from RemoteSettings when the window
// opens; "ОК" and "Применить" write Remote.ini and start, restart or stop
// the web panel and the hub's client at once.
#pragma once

struct WinEvent;

void FillNetworkTab();
void ApplyNetworkTab();
// A click or choice on the tab; false when the control is not the tab's.
bool NetworkTabEvent(const WinEvent& e);
