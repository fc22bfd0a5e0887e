/*
 * Holds the main window's layout as constant tables: its controls, the names for accessibility,
 * the menu bar and the popup menus. The functions at the end are the only way to them from
 * outside, and they hand out views of the tables, not copies. The control number ties everything
 * together: the parent column, the accessible names and the MainControl constants all refer to it,
 * so a control that changes its number has to change it in all of these places.
 */
#include "windows/MainForm.h"

namespace {

using K = ControlKind;

// Rows without a font leave the flags out or set others: images have CtlNone, and the separator
// (19) has only its grey back.
constexpr unsigned F0 = CtlFont0;
// Font 0 as well as the blue text, so a row takes either F0 or Blue, not both. The sections are
// stacked with 4 pixels between them: panel 12 starts at 120 and is 272 high, so it ends at 392
// and panel 40 starts at 396. Field 16 at y 32 in panel 12 therefore stands at 152 in the window.
constexpr unsigned Blue = CtlFont0 | CtlBlueText;

// Sections are borderless panels; their controls' positions are relative to
// the panel. Every text, field, spin and button uses font 0.
//  No  kind          text                   x    y    w    h  parent  page tip flags  image
const ControlDef Table[] = {
    {0, K::Panel, "", 0, 0, 516, 116},  // emergency section
    {1, K::Text, "ав. ТСА", 4, 4, 156, 28, 0, 0, "", F0},
    {2, K::Field, "", 200, 4, 96, 28, 0, 0, "", Blue},  // RoleVent
    {3, K::LimitSpin, "", 372, 4, 96, 28, 0, 0, "", Blue},  // WinMain.d1_Limit
    {4, K::TextRight, "Порог", 300, 4, 68, 28, 0, 0, "", F0},
    {5, K::Text, "ав. Конденсатор", 4, 44, 192, 28, 0, 0, "", F0},
    {6, K::Field, "", 200, 44, 96, 28, 0, 0, "", Blue},  // RoleCondenser
    {7, K::LimitSpin, "", 372, 44, 96, 28, 0, 0, "", Blue},  // WinMain.d2_Limit
    {8, K::TextRight, "Порог", 300, 44, 68, 28, 0, 0, "", F0},
    {9, K::Text, "Пульсирующий сигнал", 4, 84, 320, 28, 0, 0, "", F0},
    {10, K::Image, "", 480, 24, 24, 24, 0, 0, "", CtlNone, 1},
    {11, K::Image, "", 480, 84, 24, 24, 0, 0, "", CtlNone, 2},
    {12, K::Panel, "", 0, 120, 516, 272},  // rectification section
    {13, K::Image, "", 480, 32, 24, 24, 12, 0, "", CtlNone, 0},
    {14, K::Header, "Ректификация", 0, 0, 516, 28, 12, 0, "", F0},
    {15, K::Text, "д. Колонна", 4, 36, 164, 28, 12, 0, "", F0},
    {16, K::Field, "", 200, 32, 96, 28, 12, 0, "", Blue},  // RoleColumn
    {17, K::LimitSpin, "", 376, 32, 96, 28, 12, 0, "", Blue},  // WinMain.d3_Limit
    {18, K::TextRight, "Порог", 304, 32, 68, 28, 12, 0, "", F0},
    {19, K::Text, "", 0, 64, 600, 4, 12, 0, "", CtlGreyBack},  // separator, clipped by the panel
    {20, K::Text, "ШИМ", 4, 72, 160, 28, 12, 0, "", F0},
    {21, K::Field, "100%", 200, 72, 96, 28, 12, 0, "", F0},
    {22, K::Text, "Кл. Г. Фракция", 4, 112, 172, 28, 12, 0, "", F0},
    {23, K::Spin, "", 200, 112, 88, 28, 12, 0, "", F0},  // 0 to 100, typed
    {24, K::Toggle, "Закр.", 376, 112, 96, 28, 12, 0, "", F0},
    {25, K::Text, "Кл. Спирт", 4, 152, 172, 28, 12, 0, "", F0},
    {26, K::DigitsEdit, "", 200, 152, 88, 28, 12, 0, "", Blue},
    {27, K::Toggle, "Закр.", 376, 152, 96, 28, 12, 0, "", F0},
    {28, K::Text, "Кл. Т. Фракция", 4, 192, 172, 28, 12, 0, "", F0},
    {29, K::Toggle, "Закр.", 376, 192, 96, 28, 12, 0, "", F0},
    {30, K::Button, "Пуск", 4, 232, 120, 36, 12, 0, "", F0},
    {31, K::Button, "Пауза", 132, 232, 120, 36, 12, 0, "", F0},
    {32, K::Button, "Стоп", 260, 232, 120, 36, 12, 0, "", F0},
    {33, K::Button, "Пропуск", 388, 232, 120, 36, 12, 0, "", F0},
    {34, K::Text, "Об.", 296, 112, 60, 28, 12, 0, "", F0},
    {35, K::Text, "Об.", 296, 152, 52, 28, 12, 0, "", F0},
    {36, K::Text, "", 304, 72, 188, 28, 12, 0, "", F0},
    {37, K::Image, "", 480, 112, 24, 28, 12, 0, "", CtlNone, 0},
    {38, K::Image, "", 480, 152, 24, 28, 12, 0, "", CtlNone, 0},
    {39, K::Image, "", 480, 192, 24, 20, 12, 0, "", CtlNone, 0},
    {40, K::Panel, "", 0, 396, 516, 116},  // distillation section
    {41, K::Header, "Дистиляция", 0, 0, 516, 28, 40, 0, "", F0},
    {42, K::Text, "д. Куб", 4, 36, 104, 28, 40, 0, "", F0},
    {43, K::Field, "", 200, 36, 96, 28, 40, 0, "", Blue},  // RoleStill
    {44, K::LimitSpin, "", 376, 36, 96, 28, 40, 0, "", Blue},  // WinMain.d4_Limit
    {45, K::TextRight, "Порог", 300, 36, 72, 28, 40, 0, "", F0},
    {46, K::Button, "Пуск", 60, 76, 120, 36, 40, 0, "", F0},
    {47, K::Button, "Стоп", 304, 76, 120, 36, 40, 0, "", F0},
    {48, K::Image, "", 480, 36, 24, 24, 40, 0, "", CtlNone, 0},
    {49, K::Panel, "", 0, 516, 516, 148},  // wash section
    {50, K::Text, "Верхний порог", 200, 40, 172, 28, 49, 0, "", F0},
    {51, K::Field, "", 112, 56, 84, 28, 49, 0, "", Blue},  // RoleWash
    {52, K::LimitSpin, "", 376, 40, 96, 28, 49, 0, "", Blue},  // WinMain.d5_LimitMax
    {53, K::Text, "Нижний порог", 200, 76, 172, 28, 49, 0, "", F0},
    {54, K::LimitSpin, "", 376, 76, 96, 28, 49, 0, "", Blue},  // WinMain.d5_LimitMin
    {55, K::Header, "Температура браги", 0, 0, 516, 28, 49, 0, "", F0},
    {56, K::Button, "Пуск", 60, 108, 124, 36, 49, 0, "", F0},
    {57, K::Button, "Стоп", 304, 108, 120, 36, 49, 0, "", F0},
    {58, K::Text, "д. браги", 4, 56, 104, 28, 49, 0, "", F0},
    {59, K::Image, "", 480, 40, 24, 24, 49, 0, "", CtlNone, 0},
    {60, K::Image, "", 480, 76, 24, 24, 49, 0, "", CtlNone, 0},
    {61, K::Canvas, "", 516, 0, 488, 588},   // graph area
    {62, K::ListView, "", 516, 588, 488, 74},  // message list
};
// The numbers run from 0 to 62, which makes 63 rows. A row added to the table needs
// MainControlCount raised with it. Only the count is compared here: that a row's number is the one
// its MainControl constant has must be kept by hand, for instance 61 for both the canvas and
// MainGraph.
static_assert(std::size(Table) == MainControlCount);

// Fields and spins whose caption is a separate text control, or that show only a value, get their
// name here by control number. A limit's name also carries its sensor, since the caption "Порог"
// alone stands in the window four times.
const AccessibleNameDef Names[] = {
    {2, "ав. ТСА"},
    {3, "Порог ав. ТСА"},
    {6, "ав. Конденсатор"},
    {7, "Порог ав. Конденсатор"},
    {16, "д. Колонна"},
    {17, "Порог д. Колонна"},
    {21, "ШИМ"},
    {23, "Кл. Г. Фракция"},
    {26, "Кл. Спирт"},
    {43, "д. Куб"},
    {44, "Порог д. Куб"},
    {51, "д. браги"},
    {52, "Верхний порог д. браги"},
    {54, "Нижний порог д. браги"},
};

const MenuItemDef SettingsMenu[] = {
    {CmdSettings, "Основные"},
    {CmdLpt, "LPT порт"},
    {CmdSensors, "Датчики"},
};

// The graph and the log have the same item text; the command number tells the two apart.
const MenuItemDef GraphPopup[] = {{CmdGraphSettings, "Настройки"}};
const MenuItemDef LogPopup[] = {{CmdLogSettings, "Настройки"}};
// These numbers are the menu's own and not control numbers: 2 is "Не назначено" here, but the
// field of RoleVent in the table. 3 to 7 name the five roles in the order in which the window
// shows their fields from top to bottom. The entry with -1 has no text and parts the first choice
// from the roles.
const MenuItemDef RolePopup[] = {
    {2, "Не назначено"}, {-1, ""},           {3, "ав. ТСА"}, {4, "ав. Конденсатор"},
    {5, "д. Колонна"},   {6, "д. Куб"},      {7, "д. браги"},
};

// The bar has this one menu; its items are those of SettingsMenu, so an entry added there needs no
// change here.
const MenuDef MenuBar = {0, "Настроки", SettingsMenu};

// A popup is told by its number; the caption stays empty, as only the bar's menu has one.
const MenuDef Popups[] = {
    {PopupGraph, "", GraphPopup},
    {PopupLog, "", LogPopup},
    {PopupRole, "", RolePopup},
};

}  // namespace

// The span takes its length from the array and stays valid for the whole run, as the tables are
// static.
std::span<const ControlDef> MainFormControls() { return Table; }
std::span<const AccessibleNameDef> MainAccessibleNames() { return Names; }
const MenuDef& MainMenuBar() { return MenuBar; }
std::span<const MenuDef> MainPopupMenus() { return Popups; }
