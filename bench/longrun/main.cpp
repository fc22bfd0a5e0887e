// Long run of the station on the emulator: the program's real start-up and
// event loop in this process, for a given time, against build/owsim (a child
// process, UART timing on) with 10 thermometers, while a driver with a fixed
// seed drifts their temperatures and injects one fault after another: bad
// scratchpad CRCs, dropped and extra echoes, echoes delayed within and beyond
// the driver's time limits, no presence, no adapter, flaky and power-on
// devices, a device removed and added back, the port vanishing and returning
// (the program opens it again by itself),
// the settings window opened and closed, sensor searches, the sensors window
// open (all 10 sensors polled).
//
// Figures: tick gaps and MainTick durations (ticks missed: gap over 2000 ms),
// memory (VmRSS, VmHWM, heap in use) every 10 s, message list rows, log file
// size, readings (wrong or stale values believed, recovery after each fault).
// Memory growth after the warm-up (every kind of episode once) is set against
// what the new message rows explain, at a cost per row measured at the end by
// adding rows one per turn of the event loop.
//
//   build/bench/longrun_bench [seconds=3600] [--seed N] [--owsim PATH] [--keep]
//                             [--every-sample] [--no-faults] [--only KIND] [--quick-exit]
//
// --every-sample prints each sample and each episode, --no-faults runs the
// bus clean, --only repeats one kind of episode (to find what grows),
// --quick-exit ends the process right after the run without freeing
// anything (under heaptrack: what the station holds at that moment).
//
// devices: the thermometers and their Setting.ini; emulator: owsim as a
// child process; faults: the episodes; figures: what is measured and
// printed; scenario: the run's course.
#include "devices.h"  // first: see there

#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "ConstStruct.h"
#include "emulator.h"
#include "faults.h"
#include "figures.h"
#include "Main.h"
#include "scenario.h"
#include "bus/OWire_Module.h"
#include "platform/SerialPort.h"

using namespace longrun;

int main(int argc, char** argv)
{
    Options options;
    std::string only;
    std::string owsimExe = DefaultOwsim();
    std::string commandLine = argv[0];
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        commandLine += " " + a;
        if (a == "--seed" && i + 1 < argc) {
            options.seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
            commandLine += std::string(" ") + argv[i];
        } else if (a == "--owsim" && i + 1 < argc) {
            owsimExe = argv[++i];
            commandLine += std::string(" ") + argv[i];
        } else if (a == "--keep") {
            options.keep = true;
        } else if (a == "--every-sample") {
            options.everySample = true;
        } else if (a == "--no-faults") {
            options.noFaults = true;
        } else if (a == "--quick-exit") {
            options.quickExit = true;
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
            commandLine += " " + only;
        } else if (std::atoi(a.c_str()) > 0) {
            options.seconds = std::atoi(a.c_str());
        } else {
            std::fprintf(stderr,
                         "usage: %s [seconds=3600] [--seed N] [--owsim PATH] [--keep] [--every-sample] [--no-faults] [--only KIND] [--quick-exit]\n",
                         argv[0]);
            return 2;
        }
    }
    options.onlyPick = only.empty() ? -1 : PickOf(only);
    Out("command: " + commandLine + Fmt("  (seed %u)", options.seed));

    // The program folder: Setting.ini, the COM1 link, the Log folder.
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/selvar_longrun_XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = tmpl + "/";
    Out("program folder: " + folder);

    std::vector<Device> devices = TenThermometers();
    {
        std::ofstream ini(folder + "Setting.ini", std::ios::binary);
        ini << SettingIni(devices);
    }

    int rc = 1;
    {
        Owsim sim;
        std::string error;
        if (!sim.Start(owsimExe, OwsimArgs(devices, folder + "COM1"), &error)) {
            Out("emulator: " + error);
        } else {
            Out("emulator: " + owsimExe + " on " + sim.Path());
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
            int qtArgc = 1;
            char* qtArgv[] = {argv[0], nullptr};
            QApplication app(qtArgc, qtArgv);
            QApplication::setQuitOnLastWindowClosed(false);

            // The program's own start-up, in the temporary program folder.
            if (chdir(folder.c_str()) != 0) std::perror("chdir");
            SetProgramFolder(folder);
            OW_Init();
            SetPortFolderSource(ProgramFolder);
            MakeSharedResources();
            InitProgram();
            if (ProgVar.Sensors.PortID == 0) {
                Out("start-up could not open COM1");
            } else {
                LongRun run(options, sim, devices, commandLine + Fmt("  (seed %u)", options.seed));
                if (run.Begin()) {
                    QApplication::exec();
                    rc = run.Passed() ? 0 : 3;
                }
            }
            ExitProgram();
            OW_CloseAll();
        }
    }
    std::error_code ec;
    if (!options.keep) std::filesystem::remove_all(folder, ec);
    return rc;
}
