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
