// Window 2 "Настроки LPT порта": its layout table; the operations on it are
// in WinFunct_Lpt.h.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

#include "ConstStruct.h"
#include "platform/Controls.h"

inline const QString LptTitle = QStringLiteral("Настроки LPT порта");
constexpr int LptWidth = 272;
// One row more than the pin table's window: the output device.
constexpr int LptHeight = 364;

enum : int {
    LptAddress = 104,
    LptInstallDriver = 105,
    LptRemoveDriver = 106,
    LptFirstSpin = 109,  // spin of function i: 109 + 2 i
    LptOk = 124,
    LptCancel = 125,
    LptDeviceLabel = 126,
    LptDevice = 127,
};
constexpr int LptPinSpin(int function) { return LptFirstSpin + 2 * function; }
constexpr int LptPinMin = 1;
constexpr int LptPinMax = 8;

// The device list: "Нет", "LPT порт", then the relay board on COM1 to COM10
// (a port above COM10 from Control.ini is added for itself).
constexpr int LptDeviceNone = 0;
constexpr int LptDeviceParallel = 1;
constexpr int LptDeviceFirstRelay = 2;  // "Реле USB (COM1)"
constexpr int LptRelayPortsListed = 10;
QString LptRelayItemText(int port);

inline const QString LptDuplicateText =
    QStringLiteral("Одному или более выводу LPT порта назначено несколько функций!");

extern const ControlDef LptControls[];
extern const size_t LptControlCount;

// Builds window 2 hidden, owned by and centred on owner (may be null).
FormWindow* CreateLptForm(QWidget* owner);
