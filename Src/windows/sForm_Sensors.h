// Window 3 "Настройки датчиков температуры": its layout table and its
// texts; the operations on it are in WinFunct_Sensors.h.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

#include "ConstStruct.h"
#include "platform/Controls.h"

inline const QString SensorsTitle = QStringLiteral("Настройки датчиков температуры");
// Wider and taller than the first layout: the four columns fit the table
// without a sideways scroll, and a box below it tells what the selected
// sensor has been doing.
constexpr int SensorsWidth = 552;
constexpr int SensorsHeight = 356;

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
    // The box of the selected sensor: a caption and a value per fact, and
    // the 12-bit button.
    SensDetails = 135,
    SensReadsLabel = 136,
    SensReads = 137,
    SensCrcLabel = 138,
    SensCrc = 139,
    SensNoAnswerLabel = 140,
    SensNoAnswer = 141,
    SensPowerOnLabel = 142,
    SensPowerOn = 143,
    SensAgeLabel = 144,
    SensAge = 145,
    SensResolutionLabel = 146,
    SensResolution = 147,
    SensPowerLabel = 148,
    SensPower = 149,
    SensSet12 = 150,
};

// Items of the port selector: index 0 "Не выбран", index n "COM" + n.
constexpr int SensPortItemCount = 11;

// Columns of the sensor table: the three of the layout, then the sensor's
// correction (edited in place, applied with the window). What the sensor
// has been doing is in the box below the table.
enum : int {
    SensColumnId = 0,
    SensColumnRole = 1,
    SensColumnReading = 2,
    SensColumnCorrection = 3,
    SensColumnCount = 4,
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
// The details box with no sensor selected, or a fact not known.
inline const QString NoFactText = QStringLiteral("-");
inline const QString ParasiteText = QStringLiteral("паразитное");
inline const QString OwnSupplyText = QStringLiteral("внешнее");

// A correction in tenths as its cell shows it: "+1.2 °C", "-0.5 °C", "0.0 °C".
QString CorrectionText(int tenths);
// The hint of a corrected reading: the sensor's own value.
QString RawReadingHint(int16_t rawTenths);

// A resolution as the details box shows it: "10 бит", "-" for none (a
// DS18S20, or no reading yet).
QString ResolutionText(int bits);

// Label of a pending role in column 1; values outside 1..5 read "Не используется".
QString RoleLabel(int role);

// Builds window 3 hidden, owned by and centred on owner (may be null), with
// the columns of the sensor table, its cell tooltips and its grid.
FormWindow* CreateSensorsForm(QWidget* owner);

// Tooltips with the whole text of a table cell that its column cuts off.
void SwitchOnCellTooltips();
