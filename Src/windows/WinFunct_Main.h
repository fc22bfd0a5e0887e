// Window 0, the main window: building it, its handler, the thresholds and
// temperatures it shows, and the pieces start-up calls.
#pragma once

#include <QPainterPath>

struct WinEvent;

// Builds window 0 hidden, at (0, 0), and registers it.
void BuildMainWindow();
void MainWindowHandler(const WinEvent& e);
// The six threshold spins from the WinMain values.
void FillLimits();
// The temperature fields from the live set: the display, first consumer of
// each tick's readings (see ShownOfRole).
void ShowTemperatures();

// Start-up step for the message list (62): no column header, tooltips for
// row texts that the column cuts off.
void PrepareMessageList();

// Popup menus 10, 11 and 12, owned by the main window. A menu that cannot
// be made is left out.
void CreatePopupMenus();

// The zigzag of the graph placeholder, corners rounded to radius 20.
QPainterPath PlaceholderPath();
// Draws the placeholder on the graph area (61); skipped when the canvas
// cannot be painted on.
void DrawPlaceholder();
