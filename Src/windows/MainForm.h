// Layout of the main window (window 0): its controls 0 to 62, its menu bar
// and the popup menus made at start-up.
#pragma once

#include <cstddef>
#include <span>

#include "platform/Controls.h"

// Inner size below the menu bar.
constexpr int MainClientWidth = 1004;
constexpr int MainClientHeight = 682;

#include "windows/MainControls.h"

constexpr int ThresholdMin = -550;  // -55.0 °C
constexpr int ThresholdMax = 1250;  // 125.0 °C

// Menu and popup commands
enum MainCommand : int {
    CmdGraphSettings = 0,  // popup 10
    CmdLogSettings = 1,    // popup 11
    CmdRoleFirst = 2,      // popup 12: command c is SensorRole c - 2
    CmdRoleLast = 7,
    CmdSettings = 8,
    CmdLpt = 9,
    CmdSensors = 10,
};

enum : int { PopupGraph = 10, PopupLog = 11, PopupRole = 12 };

// Message list: its one column
constexpr int MessageColumnWidth = 458;

struct MenuItemDef {
    int command;       // -1: separator
    const char* text;  // UTF-8
};

struct MenuDef {
    int number;        // popup menu number; 0 for the menu bar's menu
    const char* title;
    std::span<const MenuItemDef> items;
};

// Names that assistive technology reads for the fields and spins, each
// after the label in front of it (a threshold also after its sensor's).
struct AccessibleNameDef {
    int control;
    const char* name;  // UTF-8
};

std::span<const ControlDef> MainFormControls();
std::span<const AccessibleNameDef> MainAccessibleNames();
const MenuDef& MainMenuBar();            // the menu "Настроки"
std::span<const MenuDef> MainPopupMenus();  // popups 10, 11, 12
