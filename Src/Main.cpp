#include "Main.h"

#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "logic.h"
#include "ProgramStart.h"
#include "bus/OWire_Module.h"
#include "bus/Sensor.h"
#include "control/ControlStage.h"
#include "control/Outputs.h"
#include "platform/CloseSignals.h"
#include "platform/Controls.h"
#include "platform/ProgramPath.h"
#include "platform/Resources.h"
#include "records/Crash.h"
#include "records/Log.h"
#include "records/Settings.h"
#include "remote/Mqtt.h"
#include "remote/RemoteSettings.h"
#include "remote/WebPanel.h"
#include "windows/GraphPlot.h"
#include "windows/RunDisplay.h"
#include "windows/WinFunct_Main.h"
#include "windows/WinNumbers.h"

namespace {

constexpr int MainTickMs = 1000;
constexpr int FastTickMs = 100;
// The failed run starts this copy from its fault handler and ends right
// after: the wait lets it be gone (its bus port closed, its last log line
// written) before this run appends to the same log file and opens the port,
// which the failed run held exclusively.
constexpr int RestartMessageDelayMs = 400;

void requestMainClose() { PostEvent(WinEvent{EventKind::Close, WinMainNo, -1}); }

void startTimers(QWidget* owner)
{
    auto* t0 = new QTimer(owner);
    t0->setObjectName(QStringLiteral("timer0"));
    // The coarse default timer may drift by up to 5 %; the one-second rhythm
    // of polling and autosave should not.
    t0->setTimerType(Qt::PreciseTimer);
    t0->setInterval(MainTickMs);
    QObject::connect(t0, &QTimer::timeout, t0, [] { MainTick(); });
    t0->start();

    auto* t1 = new QTimer(owner);
    t1->setObjectName(QStringLiteral("timer1"));
    t1->setInterval(FastTickMs);
    QObject::connect(t1, &QTimer::timeout, t1, [] { FastTick(); });
    t1->start();
}

// Release: the bus port first, then the windows (owned by window 0).
void releasePlatform()
{
    OW_CloseAll();
    RemoveCloseSignals();
    // Each window leaves the registry from its own destructor.
    delete WindowByNumber(WinMainNo);
}

}  // namespace

void MakeSharedResources()
{
    InstallFonts();
    InstallQtTranslations();
    MakeImages();  // 0..2 lamps, 3..5 message levels
    MakeFont0();
}

std::string LogTimeText(const std::tm& t)
{
    const LogTime lt{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
    return FormatLogTime(lt, "%dd_%mm_%yyyy__%hh_%ii_%ss");
}

void FormLogPaths(const std::string& folder, const std::tm& t)
{
    const std::string stamp = LogTimeText(t);
    ProgVar.LogInfo_FileName = folder + "Log/" + stamp + ".log";
    ProgVar.LogTermo_FileName = folder + "Log/Termo_" + stamp + ".log";
}

void FormMissingLogPaths(const std::string& folder)
{
    if (!ProgVar.LogInfo_FileName.empty() && !ProgVar.LogTermo_FileName.empty()) return;
    const std::string info = ProgVar.LogInfo_FileName;
    const std::string termo = ProgVar.LogTermo_FileName;
    const std::time_t now = std::time(nullptr);  // one reading for both paths
    std::tm local = {};
    localtime_r(&now, &local);
    FormLogPaths(folder, local);
    if (!info.empty()) ProgVar.LogInfo_FileName = info;
    if (!termo.empty()) ProgVar.LogTermo_FileName = termo;
}

std::string NoDisplayText(int argc, char** argv)
{
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM")) return {};
    // Qt's own options (-platform, -display) never get this far: the
    // command line takes no parameters.
    (void)argc;
    (void)argv;
    // In a Wayland session Qt looks for the compositor's default socket first.
    const char* session = std::getenv("XDG_SESSION_TYPE");
    if (session && std::strcmp(session, "wayland") == 0) return {};
    return "selvar: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set); "
           "start it in a desktop session or with ssh -X, or without a window with QT_QPA_PLATFORM=offscreen";
}

void CopySensorTable()
{
    for (const SensorSetting& entry : ProgSetting.Sensor.Table) {
        if (entry.ID == 0) continue;
        SensorParam s;
        s.SetID(entry.ID);
        s.Use = entry.Use;
        s.Termo = 0;
        s.CountErr = 0;
        s.Flag = 0;
        if (IsThermometer(&s.SN)) s.Flag |= FlagThermometer;
        ProgVar.Sensors.Sensor.push_back(s);
    }
}

void InitProgram()
{
    const std::string folder = ProgramFolder();
    BuildMainWindow();  // hidden, at (0, 0)
    PrepareMessageList();
    CreatePopupMenus();
    LoadSettings();

    // Log paths, live sensors and Crash.Count stay as a record brought them:
    // the restarted run goes on with the log file of the failed one. What a
    // record did not bring (the rescue path's minimal one has no sensors) is
    // made as on a normal start.
    const bool restarted = CheckCrashFile();
    // The runs go on where the failed run left them, or begin idle.
    if (RestartRuns()) {
        RestoreRuns(*RestartRuns());
        ShowRunHand();
    } else
        ResetRuns();
    if (!restarted) {
        ProgVar.LogInfo_FileName.clear();
        ProgVar.LogTermo_FileName.clear();
    }
    FormMissingLogPaths(folder);
    if (!restarted || ProgVar.Sensors.Sensor.empty()) CopySensorTable();
    CrashRefresh();
    if (restarted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(RestartMessageDelayMs));
        AddMessage("Программа была перезапущена. Подробности ошибки; " + ProgVar.Crash.Err, MsgWarning);
    }

    // Before anything else is written anywhere: every output off. A
    // restarted copy comes here after the failed run has gone, which held
    // the device exclusively.
    StartOutputs();

    // Also after a restart: a handle carried over from the failed run is
    // never used.
    ProgVar.Sensors.PortID = 0;
    if (ProgSetting.Sensor.NumPort > 0) {
        ProgVar.Sensors.PortID = OpenSensorPort(ProgSetting.Sensor.NumPort);
        if (!BusPortOpen())
            AddMessage("Не удалось открыть порт COM" + std::to_string(ProgSetting.Sensor.NumPort), MsgError);
    }

    // Watching from elsewhere: off unless Remote.ini switches it on.
    LoadRemoteSettings();
    ApplyWebPanel();
    ApplyMqtt();

    ProgSetting.SaveCounter = NoSavePending;
    FillLimits();
    DrawPlaceholder();
    BuildGraph();  // over the placeholder, hidden until there is a reading
    if (restarted) GraphReloadRecord();  // the operator's curves survive the fault
    QWidget* main = WindowByNumber(WinMainNo);
    if (main) main->show();
    startTimers(main);
}

void ExitProgram()
{
    ResetRuns();    // no run asks for a function again
    StopOutputs();  // the heater and the valves off before anything that could fail
    if (ProgSetting.SaveCounter <= SaveDueAt) SaveThresholds();  // a change not saved yet
    StopWebPanel();
    StopMqtt();
}

int ProgramEntry(int argc, char** argv)
{
    int earlyExit = 0;
    if (!PrepareProgramStart(argc, argv, earlyExit)) return earlyExit;
    InstallCrashHandler(argc, argv);  // its files follow the program folder
    // Without a display Qt aborts while the application object is made. That
    // is no fault to restart from: say what is missing and end.
    const std::string noDisplay = NoDisplayText(argc, argv);
    if (!noDisplay.empty()) {
        std::fprintf(stderr, "%s\n", noDisplay.c_str());
        return 1;
    }
    InstallCloseSignals(requestMainClose);
    QApplication app(argc, argv);
    // Wayland finds the menu entry, and so the icon, by this name.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopEntryId));
    WatchCloseSignals();
    // Only the close request of window 0 ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    SetProgramArgs(argc, argv);  // as Qt left them, without its own options

    // Setting.ini is opened by its bare name and so lies in the program folder,
    // whatever folder the program was started from.
    const std::string folder = ProgramFolder();
    if (!folder.empty() && chdir(folder.c_str()) != 0)
        std::fprintf(stderr, "selvar: cannot change to the program folder %s\n", folder.c_str());

    OW_Init();
    MakeSharedResources();
    InitProgram();
    QApplication::exec();
    ExitProgram();
    releasePlatform();
    return 0;
}
