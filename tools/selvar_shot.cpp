// Renders each numbered window of the program to a PNG, without a display:
//   selvar_shot [--sample] [--folder DIR] [--record FILE] OUTDIR
// The program's own start-up runs in DIR (a fresh temporary folder when not
// given), so a Setting.ini there is loaded as the program would load it.
// Window 0 is written as main-window.png; the set-up windows, when they
// exist, as settings-window.png (and its other two tabs as
// settings-window-log.png and settings-window-graph.png), lpt-window.png and
// sensors-window.png.
// --sample shows made-up readings in the temperature fields and sample
// thresholds in the spins.
// --record loads a temperature record into the graph, as a restarted copy
// does, and also writes the graph area alone as graph.png, the pointer's
// read-out shown at two thirds of its width.
//   selvar_shot --grab WINDOW FILE
// instead copies a window that a running program shows on the X display of
// $DISPLAY (its id as xdotool gives it) into FILE: the demo's pictures of a
// run under way.
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Main.h"
#include "platform/Controls.h"
#include "windows/GraphPlot.h"
#include "windows/WinFunct.h"

namespace {

void settle()
{
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

bool shoot(int window, const QDir& out, const char* name)
{
    QWidget* w = WindowByNumber(window);
    if (!w) {
        std::fprintf(stderr, "window %d does not exist; no %s\n", window, name);
        return true;
    }
    w->show();
    w->raise();
    settle();
    const QString path = out.filePath(QString::fromLatin1(name));
    if (!w->grab().save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Readings of one sensor per role, one of them failing, as the polling cycle
// would leave them.
void sampleReadings()
{
    const struct {
        uint8_t role;
        int16_t termo;
        uint8_t flag;
    } sensors[] = {{RoleVent, 231, FlagNewTermo},    {RoleCondenser, 254, FlagNewTermo},
                   {RoleColumn, 784, FlagNewTermo},  {RoleStill, 0, FlagError},
                   {RoleWash, 912, FlagNewTermo}};
    ProgVar.Sensors.Sensor.clear();
    for (const auto& s : sensors) {
        SensorParam p;
        p.SetID(0x28 + 0x100 * s.role);
        p.Use = s.role;
        p.Termo = s.termo;
        p.Flag = s.flag | FlagThermometer;
        ProgVar.Sensors.Sensor.push_back(p);
    }
    const int16_t limits[] = {900, 750, 785, 980, 350, 280};
    int16_t* fields[] = {&ProgSetting.WinMain.d1_Limit,    &ProgSetting.WinMain.d2_Limit,
                         &ProgSetting.WinMain.d3_Limit,    &ProgSetting.WinMain.d4_Limit,
                         &ProgSetting.WinMain.d5_LimitMax, &ProgSetting.WinMain.d5_LimitMin};
    for (int i = 0; i < 6; ++i) *fields[i] = limits[i];
    FillLimits();
    const intptr_t port = ProgVar.Sensors.PortID;
    ProgVar.Sensors.PortID = 1;  // for the display only; no bus work runs here
    ShowTemperatures();
    ProgVar.Sensors.PortID = port;
}

}  // namespace

// The X window with that id as the display shows it now.
int grabWindow(int argc, char** argv, const char* id, const char* file)
{
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QGuiApplication app(argc, argv);
    bool ok = false;
    const WId window = QString::fromLatin1(id).toULongLong(&ok, 0);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!ok || !screen) {
        std::fprintf(stderr, "no window %s on this display\n", id);
        return 1;
    }
    const QPixmap picture = screen->grabWindow(window);
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(file), "PNG")) {
        std::fprintf(stderr, "cannot write %s from window %s\n", file, id);
        return 1;
    }
    std::printf("%s\n", file);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--grab") == 0) return grabWindow(argc, argv, argv[2], argv[3]);
    bool sample = false;
    std::string folder;
    std::string outDir;
    std::string record;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sample") == 0)
            sample = true;
        else if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc)
            folder = argv[++i];
        else if (std::strcmp(argv[i], "--record") == 0 && i + 1 < argc)
            record = QDir(QString::fromLocal8Bit(argv[++i])).absolutePath().toStdString();
        else if (outDir.empty() && argv[i][0] != '-')
            outDir = argv[i];
        else {
            outDir.clear();
            break;
        }
    }
    if (outDir.empty()) {
        std::fprintf(stderr, "usage: %s [--sample] [--folder DIR] [--record FILE] OUTDIR\n"
                     "       %s --grab WINDOW FILE\n",
                     argv[0], argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    // Absolute now: the start-up below changes the working folder.
    const QDir out(QDir(QString::fromLocal8Bit(outDir.c_str())).absolutePath());
    if (!out.exists() && !QDir().mkpath(out.absolutePath())) {
        std::fprintf(stderr, "cannot create %s\n", outDir.c_str());
        return 1;
    }
    QTemporaryDir scratch;
    if (folder.empty()) folder = scratch.path().toStdString();
    folder = QDir(QString::fromStdString(folder)).absolutePath().toStdString() + "/";
    if (chdir(folder.c_str()) != 0) {
        std::fprintf(stderr, "cannot change to %s\n", folder.c_str());
        return 1;
    }
    SetProgramFolder(folder);

    MakeSharedResources();
    InitProgram();
    // The pictures show the state right after start-up and the first tick;
    // the timers would only repeat it.
    for (QTimer* t : WindowByNumber(WinMainNo)->findChildren<QTimer*>()) t->stop();
    ShowTemperatures();
    if (sample) sampleReadings();
    if (!record.empty()) {
        ProgVar.LogTermo_FileName = record;
        GraphReloadRecord();
        GraphThresholdsChanged();
        if (GraphPlot* plot = TheGraphPlot()) plot->showCursorAt(plot->width() * 2 / 3);
    }
    settle();

    bool ok = shoot(WinMainNo, out, "main-window.png");
    if (!record.empty()) {
        const QString path = out.filePath(QStringLiteral("graph.png"));
        if (!ControlByNumber(WinMainNo, MainGraph)->grab().save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ok = false;
        } else {
            std::printf("%s\n", qPrintable(path));
        }
    }
    OpenSettingsWindow(-1);
    ok = shoot(WinSettingsNo, out, "settings-window.png") && ok;
    OpenSettingsWindow(1);  // tab "Лог"
    ok = shoot(WinSettingsNo, out, "settings-window-log.png") && ok;
    OpenSettingsWindow(2);  // tab "График"
    ok = shoot(WinSettingsNo, out, "settings-window-graph.png") && ok;
    OpenLptWindow();
    ok = shoot(WinLptNo, out, "lpt-window.png") && ok;
    OpenSensorsWindow();
    ok = shoot(WinSensorsNo, out, "sensors-window.png") && ok;
    return ok ? 0 : 1;
}
