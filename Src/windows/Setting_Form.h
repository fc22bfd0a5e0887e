// Window 1 "Основные настройки программы": its layout table and how its
// digits-only fields read; the operations on it are in WinFunct_Settings.h,
// its tab "Сеть" in NetworkTab.h.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Controls.h"

inline const QString SettingsTitle = QStringLiteral("Основные настройки программы");
constexpr int SettingsWidth = 436;
constexpr int SettingsHeight = 284;

// Control numbers the window's code refers to.
enum : int {
    SetTabs = 63,
    SetPerformance = 65,
    SetTimeStable = 68,
    SetValve1Pwm = 71,
    SetValve2Stable = 73,
    SetValve3Pwm = 76,
    SetValve3Termo = 78,
    SetInfoShow = 82,
    SetInfoFile = 83,
    SetWarnShow = 86,
    SetWarnFile = 87,
    SetErrShow = 90,
    SetErrFile = 91,
    SetColourList = 93,
    SetSwatch = 94,
    SetStoreHour = 96,
    SetStoreMin = 98,
    SetWebEnabled = 135,
    SetWebAccess = 136,
    SetWebPort = 138,
    SetWebAddress = 139,
    SetWebCopy = 140,
    SetWebNewKey = 141,
    SetWebQr = 142,
    SetMqttFrame = 143,
    SetMqttEnabled = 144,
    SetMqttHost = 146,
    SetMqttPort = 148,
    SetMqttTls = 149,
    SetMqttUser = 151,
    SetMqttPassword = 153,
    SetMqttTopic = 155,
    SetMqttCaFile = 157,
    SetMqttStatus = 158,
    SetOk = 100,
    SetCancel = 101,
    SetApply = 102,
};

// Tabs of panel 63
enum : int { SetTabSetup = 0, SetTabLog = 1, SetTabGraph = 2, SetTabNetwork = 3 };

extern const ControlDef SettingsControls[];
extern const size_t SettingsControlCount;

struct SpinRange {
    int control;
    int min, max;
};
extern const SpinRange SettingsSpinRanges[];
extern const size_t SettingsSpinRangeCount;

// Items of the colour list 93; item i carries Graph.Color index i.
constexpr int ColourItemCount = 8;
extern const char* const ColourItemNames[ColourItemCount];

// Builds window 1 hidden, owned by and centred on owner (may be null).
FormWindow* CreateSettingsForm(QWidget* owner);

// The items of the access choice 136.
inline constexpr const char* WebAccessItems[] = {"Только этот компьютер", "Домашняя сеть"};

// A digits-only field's text as a number: an optional sign, then decimal
// digits up to the first other character; no digits give 0. Longer numbers
// keep their low 32 bits, the width of the settings they feed.
int32_t DecimalFieldValue(const std::string& text);
