// Window 3 "Настройки датчиков температуры": its layout table and its
// texts; the operations on it are in WinFunct_Sensors.h.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

#include "ConstStruct.h"
#include "platform/Controls.h"

inline const QString SensorsTitle = QStringLiteral("Настройки датчиков температуры");
constexpr int SensorsWidth = 472;
constexpr int SensorsHeight = 272;

enum : int {
    SensPortLabel = 126,
    SensPort = 127,
    SensSearch = 128,
    SensRemove = 129,
    SensTable = 130,
    SensSerial = 131,
    SensOk = 132,
    SensCancel = 133,
    SensApply = 134,
};

// Items of the port selector: index 0 "Не выбран", index n "COM" + n.
constexpr int SensPortItemCount = 11;

// Columns of the sensor table
// Columns of the sensor table: the three of the layout, then the sensor's
// correction (edited in place, applied with the window) and what the sensor
// has been doing since the program started. The table scrolls sideways.
enum : int {
    SensColumnId = 0,
    SensColumnRole = 1,
    SensColumnReading = 2,
    SensColumnCorrection = 3,
    SensColumnReads = 4,
    SensColumnCrc = 5,
    SensColumnNoAnswer = 6,
    SensColumnPowerOn = 7,
    SensColumnAge = 8,
    SensColumnCount = 9,
};
extern const char* const SensColumnHeaders[SensColumnCount];
extern const int SensColumnWidths[SensColumnCount];

extern const ControlDef SensorsControls[];
extern const size_t SensorsControlCount;

// Texts of the table and of the questions.
inline const QString NotFoundText = QStringLiteral("Датчик не найден");
inline const QString NotThermometerText =
    QStringLiteral("Не является датчиком температуры или несовместим с DS18B20");
inline const QString ReadErrorText = QStringLiteral("Ошибка чтения данных");
inline const QString RoleTakenQuestion =
    QStringLiteral("Эта функция назначена другому датчику.\r\nПереназначить?");
inline const QString RemoveQuestion = QStringLiteral("Удалить не найденные датчики?");

// A correction in tenths as its cell shows it: "+1.2 °C", "-0.5 °C", "0.0 °C".
QString CorrectionText(int tenths);
// The hint of a corrected reading: the sensor's own value.
QString RawReadingHint(int16_t rawTenths);

// Label of a pending role in column 1; values outside 1..5 read "Не используется".
QString RoleLabel(int role);

// Builds window 3 hidden, owned by and centred on owner (may be null), with
// the columns of the sensor table, its cell tooltips and its grid.
FormWindow* CreateSensorsForm(QWidget* owner);

// Tooltips with the whole text of a table cell that its column cuts off.
void SwitchOnCellTooltips();
