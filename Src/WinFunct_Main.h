// Main window pieces that start-up calls besides those in WinFunct.h.
#pragma once

#include <QColor>
#include <QPainterPath>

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

// What the alarms show on the main window.
// A lamp: image 1 (red) or image 0 (grey); unchanged when it shows it already.
void SetLampImage(int lamp, int image);
// A temperature field's text in red while its role is in alarm, else in
// the fields' own RGB(0, 128, 192).
void SetTemperatureFieldAlarm(int field, bool alarm);
QColor AlarmTextColour();
// The title with its alarm prefix while an emergency alarm is active.
void SetMainTitleAlarm(bool emergency);
