// Sensor search of the sensors window: list the bus, mark known sensors
// found or missing, append new devices.
#include <QApplication>
#include <QCursor>
#include <QWidget>
#include <algorithm>

#include "Controls.h"
#include "Log.h"
#include "OWire_Module.h"
#include "Sensor.h"
#include "WinFunct.h"
#include "sForm_Sensors.h"

namespace {

// The search runs in the event-loop thread and takes a second a device on a
// slow USB adapter. No events are processed meanwhile (a tick would poll the
// bus in the middle of a pass, and no input is to be taken), so the window
// is painted by hand: the count found so far in its title, a wait cursor
// over every window of the station.
int SearchFound = 0;

QString SearchTitle(int found)
{
    return SensorsTitle + QStringLiteral(" - поиск, найдено: ") + QString::number(found);
}

void PaintSearchProgress()
{
    QWidget* window = WindowByNumber(WinSensorsNo);
    if (!window) return;
    const QString title = SearchTitle(SearchFound);
    if (window->windowTitle() != title) window->setWindowTitle(title);
    window->repaint();
}

void NoteSearchFound(int found)
{
    SearchFound = found;
    PaintSearchProgress();
}

// For the length of one ScanBus: cursor, progress hook, title put back.
class SearchProgressScope {
public:
    SearchProgressScope()
    {
        SearchFound = 0;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        OW_SetSearchProgress(PaintSearchProgress);
    }
    ~SearchProgressScope()
    {
        OW_SetSearchProgress(nullptr);
        if (QWidget* window = WindowByNumber(WinSensorsNo)) window->setWindowTitle(SensorsTitle);
        QApplication::restoreOverrideCursor();
    }
    SearchProgressScope(const SearchProgressScope&) = delete;
    SearchProgressScope& operator=(const SearchProgressScope&) = delete;
};

void SetThermometerFlag(SensorParam& s)
{
    if (IsThermometer(&s.SN))
        s.Flag |= FlagThermometer;
    else
        s.Flag &= static_cast<uint8_t>(~FlagThermometer);
}

}  // namespace

std::string PluralForm(int32_t count, const std::string& one, const std::string& few, const std::string& many)
{
    const int32_t m = count % 100;  // C++ remainder keeps the sign of count
    if (m > 10 && m < 20) return many;
    const int32_t d = m % 10;
    if (d > 1 && d < 5) return few;
    if (d == 1) return one;
    return many;
}

void SearchSensors()
{
    struct Sensors& live = ProgVar.Sensors;
    if (!BusPortOpen()) {
        SensorsNotice(QStringLiteral("Нет открытого COM порта"));
        return;
    }
    std::vector<OW_SN> found;
    {
        SearchProgressScope progress;
        ScanBus(found, NoteSearchFound);
    }
    const int n = static_cast<int>(found.size());
    AddMessage("Найдено " + std::to_string(n) + "  '1-Wire' " +
                   PluralForm(n, "устройство", "устройства", "устройств"),
               MsgInfo);
    if (n == 0)
        SensorsNotice(QStringLiteral("Датчики не найдены"));
    else
        live.Flags |= RestartCycle;

    // The message box above runs the event loop, so a tick may have polled
    // meanwhile; the walk below takes the live set as it is now.
    for (SensorParam& s : live.Sensor) {
        const int64_t id = s.ID();
        const auto before = found.size();
        std::erase_if(found, [id](const OW_SN& c) { return SnToId(c) == id; });
        if (found.size() != before)
            s.Flag &= static_cast<uint8_t>(~FlagMissing);
        else
            s.Flag |= FlagMissing;
        SetThermometerFlag(s);
    }
    for (const OW_SN& code : found) {
        SensorParam s;
        s.SN = code;
        SetThermometerFlag(s);
        live.Sensor.push_back(s);
    }
}
