// A rectification on the simulated column, in this process: five
// thermometers on the bus emulator (COM1) read the column model, whose
// relays follow the emulated 8-relay board (COM2), the program's output
// device. The run is started with the main window's own "Пуск" and goes
// through heating, stabilisation and heads into the body; then
//   - the tick's time (wall and CPU of the thread that runs MainTick) with
//     the body running against the station idle on the same bus, in
//     alternating blocks of the same run: idle is the runs' state put aside
//     (nothing on, as before "Пуск"), running is that state put back, as a
//     restarted copy takes it over;
//   - from the tick that sees the column past the working temperature plus
//     the margin to the spirit valve's closing frame (A0 04 00 A4) on the
//     board's pty; the column's thermometer is set on the emulator (taken
//     off the model for this part), the rest of the plant stays the model's.
// The program's clock of the runs and the outputs is this program's: a
// second a tick, the model stepped a second after each tick. The tick is
// judged against the quiet idle station (no alarm: the cheaper of the two
// idle kinds, see below) by the median of the rounds' ratios.
//
//   QT_QPA_PLATFORM=offscreen build/bench/runs_bench [rounds] [closings] [margin, tenths]
#include <fcntl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

// The emulators' headers first: the bus emulator's counters have a member
// named like Qt's `slots` macro.
#include "OwSimControl.h"
#include "OwSimServer.h"
#include "RelayBoard.h"
#include "BoardBench.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Main.h"
#include "ProgramContext.h"
#include "bus/OWire_Module.h"
#include "bus/Sensor.h"
#include "control/ControlSettings.h"
#include "control/ControlStage.h"
#include "control/Outputs.h"
#include "logic.h"
#include "platform/Controls.h"
#include "watch/Alarm.h"
#include "windows/MainControls.h"
#include "windows/RunDisplay.h"
#include "windows/WinNumbers.h"

namespace {

using Board = owsim::RelayBoard;
using bench::IdOf;
using bench::Max;
using bench::Median;
using bench::MonoNs;
using bench::P95;
using owsim::ColumnPlace;

// One thermometer a role, as the demo has them: the vent tube's a DS18S20.
const owsim::Rom Roms[5] = {owsim::MakeRom(0x10, 0xC1C1C1000001), owsim::MakeRom(0x28, 0xC1C1C1000002),
                            owsim::MakeRom(0x28, 0xC1C1C1000003), owsim::MakeRom(0x28, 0xC1C1C1000004),
                            owsim::MakeRom(0x28, 0xC1C1C1000005)};
const owsim::Rom& ColumnRom = Roms[2];

constexpr int SpiritRelay = 4;  // output 4 on the default pin table
constexpr uint8_t SpiritBit = 1u << (SpiritRelay - 1);
constexpr double TickGoalPercent = 3;
constexpr double ClosingGoalMs = 20;


int64_t ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The runs' and the outputs' clock.
int64_t fakeMs = 1'000'000;
int64_t FakeClock() { return fakeMs; }

owsim::Emulator* emu = nullptr;
Board* board = nullptr;

struct TickTime {
    double wallMs, cpuMs;
};

// One tick `stepMs` after the last, the event loop's turn after it (the
// window's repaints, outside the tick as in the program), then the model a
// second on with the relays as the board has them.
TickTime Tick(int64_t stepMs = 1000, double modelS = 1)
{
    fakeMs += stepMs;
    const int64_t wall = MonoNs(), cpu = ThreadCpuNs();
    MainTick();
    const TickTime t{double(MonoNs() - wall) / 1e6, double(ThreadCpuNs() - cpu) / 1e6};
    // The frames of the tick reach the board's thread before the model reads it.
    board->WaitUntil([](const Board& b) { return b.States() == OutputState(); }, 50);
    QCoreApplication::processEvents();
    emu->column->Advance(modelS);
    return t;
}

RectPhase Phase() { return CurrentRuns().rect.phase; }

std::string Settings()
{
    // The demo's plant: 1000 ml/h, 10 minutes of stabilisation, heads at
    // full duty, 4 minutes of start-stop, tails at half duty to 90.0; the
    // emergencies at 40.0 (vent tube) and 50.0 (condenser); heating ends
    // with the column past 70.0.
    std::string ini = "\xEF\xBB\xBF\r\n[Logic]\r\nPerformance = 1000\r\nTimeStable = 10\r\nValve1_PWM = 100\r\n"
                      "Valve2_Stable = 4\r\nValve3_PWM = 50\r\nValve3_Termo = 900\r\n"
                      "[Log]\r\nInfoShow = 1\r\nInfoFile = 1\r\nWarnShow = 1\r\nWarnFile = 1\r\n"
                      "ErrShow = 1\r\nErrFile = 1\r\n[WinMain]\r\nd1_Limit = 400\r\nd2_Limit = 500\r\n"
                      "d3_Limit = 700\r\nd4_Limit = 960\r\nd5_LimitMax = 280\r\nd5_LimitMin = 240\r\n"
                      "[Sensor]\r\nNumPort = 1\r\nSerial = 0\r\nSensorsCount = 5\r\n";
    for (int i = 0; i < 5; ++i)
        ini += "ID_" + std::to_string(i + 1) + " = " + std::to_string(IdOf(Roms[i])) + "\r\nUse_" +
               std::to_string(i + 1) + " = " + std::to_string(i + 1) + "\r\n";
    return ini;
}

// The time of each row the message list takes, with its text.
struct Row {
    int64_t ns;
    QString text;
};
std::vector<Row> rows;

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("PULSE_SERVER", "unix:/nonexistent/selvar-no-sound", 1);
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const int closings = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    const int marginArg = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 50) : 2;
    constexpr int BlockTicks = 10;

    char tmpl[] = "/tmp/selvar-runs-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string folder = std::string(tmpl) + "/";

    owsim::Emulator emulator;
    emu = &emulator;
    std::string description;
    for (const owsim::Rom& rom : Roms) description += owsim::RomText(rom) + " 200\n";
    std::string error;
    if (!owsim::LoadDescription(emulator, description, &error)) {
        std::fprintf(stderr, "emulator: %s\n", error.c_str());
        return 1;
    }
    owsim::ColumnOptions options;
    options.params.throughputMlH = 1000;
    options.params.headsMl = 100;
    options.params.tankStartC = 25;  // inside the wash band: no wash alarm idle
    for (int p = 0; p < owsim::ColumnPlaceCount; ++p) options.roles[size_t(p)] = Roms[p];
    emulator.EnableColumn(options);
    Board& relays = emulator.EnableBoard(8);
    board = &relays;
    relays.SetLog([](const std::string&) {});
    if (!emulator.server.Start(&error) || !emulator.server.SetLink(folder + "COM1", &error) ||
        !relays.Start(&error) || !relays.SetLink(folder + "COM2", &error)) {
        std::fprintf(stderr, "emulator: %s\n", error.c_str());
        return 1;
    }
    WriteFile(folder + "Setting.ini", Settings());
    // The program's default margin of 0.2 °C unless told.
    WriteFile(folder + "Control.ini",
              "\xEF\xBB\xBF\r\n[Output]\r\nDevice = 2\r\nPort = 2\r\nRelays = 8\r\n[Run]\r\nMargin = " + std::to_string(marginArg) + "\r\n");
    if (chdir(folder.c_str()) != 0) return 1;
    SetProgramFolder(folder);
    SetOutputClock(FakeClock);
    SetRunClock(FakeClock);
    OW_Init();
    MakeSharedResources();
    InitProgram();
    // The ticks are this program's to make.
    QWidget* mainWindow = WindowByNumber(WinMainNo);
    if (!mainWindow) return 1;
    for (QTimer* t : mainWindow->findChildren<QTimer*>()) t->stop();
    auto* list = Control<QTreeWidget>(WinMainNo, MainMessageList);
    if (!list) return 1;
    QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, list,
                     [list](const QModelIndex&, int first, int last) {
                         const int64_t ns = MonoNs();
                         for (int i = first; i <= last; ++i) rows.push_back({ns, list->topLevelItem(i)->text(0)});
                     });
    for (int i = 0; i < 3; ++i) Tick();

    // "Пуск" with 100 ml of heads in spin 23 and field 26 empty (the body
    // until the tails). A refusal would bring up its box: told and closed.
    Control<QSpinBox>(WinMainNo, RunHeadsSpin)->setValue(10);
    QString refusal;
    QTimer::singleShot(200, [&refusal] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            refusal = box->text();
            box->reject();
        }
    });
    Control<QPushButton>(WinMainNo, RunRectStart)->click();
    if (Phase() != RectPhase::Heating) {
        std::fprintf(stderr, "\"Пуск\" refused: %s\n", refusal.toStdString().c_str());
        return 1;
    }

    // To the body, ten model seconds a tick.
    std::vector<std::pair<RectPhase, double>> phases{{RectPhase::Heating, 0}};
    const double startS = emulator.column->State().timeS;
    for (int i = 0; i < 3000 && Phase() != RectPhase::Spirit; ++i) {
        Tick(10000, 10);
        if (Phase() != phases.back().first) phases.push_back({Phase(), emulator.column->State().timeS - startS});
    }
    if (Phase() != RectPhase::Spirit) {
        std::fprintf(stderr, "no body within 3000 ticks: phase %s\n", RectPhaseName(Phase()));
        return 1;
    }
    const owsim::ColumnState atBody = emulator.column->State();
    const int16_t working = CurrentRuns().rect.workingTenths;
    const int margin = ControlSettings.Run.Margin;

    // The tick, idle and running, block by block; each round turns the
    // order round so that a drift favours none. Idle comes two ways: as the
    // station shows this hot column when no run holds it (the column over
    // its threshold, 70.0: the threshold alarm), and quiet (the threshold
    // put above the column for the block): the run is judged against that
    // one, the cheaper.
    enum Kind { Quiet, Alarmed, Running, KindCount };
    const char* const kindName[KindCount] = {"idle, no alarm", "idle, column alarm", "rectification"};
    const int16_t columnLimit = ProgSetting.WinMain.d3_Limit;
    std::vector<double> wall[KindCount], cpu[KindCount], share[KindCount];
    std::vector<double> roundWall[KindCount], roundCpu[KindCount];  // to the quiet block of the round
    RunsState putAside = CurrentRuns();
    int wrongState = 0, openTicks = 0, closedTicks = 0;
    double columnLow = 1000, columnHigh = -1000;
    const size_t rowsBefore = rows.size();
    for (int r = 0; r < rounds; ++r) {
        std::vector<double> blockWall[KindCount], blockCpu[KindCount];
        for (int k = 0; k < KindCount; ++k) {
            const Kind kind = Kind((r + k) % KindCount);
            const bool running = kind == Running;
            const bool nowRunning = RectUnderWay(CurrentRuns().rect);
            if (running && !nowRunning) RestoreRuns(putAside);
            if (!running && nowRunning) {
                putAside = CurrentRuns();
                ResetRuns();
            }
            ProgSetting.WinMain.d3_Limit = kind == Quiet ? int16_t(900) : columnLimit;
            // Idle, the model stands where the run left it: with its heater
            // off the column's head would fall by degrees within a block.
            const double modelS = running ? 1 : 0;
            Tick(1000, modelS);  // the first tick after the change switches the outputs: not a block's
            for (int i = 0; i < BlockTicks; ++i) {
                const TickTime t = Tick(1000, modelS);
                const double c = emulator.column->State().tempC[size_t(ColumnPlace::Column)];
                columnLow = std::min(columnLow, c);
                columnHigh = std::max(columnHigh, c);
                if (RectUnderWay(CurrentRuns().rect) != running ||
                    RoleAlarmed(CurrentAlarms(), RoleColumn) != (kind == Alarmed))
                    ++wrongState;
                if (running) ++(Phase() == RectPhase::Spirit ? openTicks : closedTicks);
                blockWall[kind].push_back(t.wallMs);
                blockCpu[kind].push_back(t.cpuMs);
                wall[kind].push_back(t.wallMs);
                cpu[kind].push_back(t.cpuMs);
                // The control stage's own steps once more at the same
                // instant (no time passes for the runs or the outputs).
                const int64_t start = ThreadCpuNs();
                RunsTick();
                ShowRuns();
                ControlTick();
                OutputTick();
                share[kind].push_back(double(ThreadCpuNs() - start) / 1e6);
            }
        }
        for (int k = 0; k < KindCount; ++k) {
            roundWall[k].push_back(Median(blockWall[k]) / Median(blockWall[Quiet]));
            roundCpu[k].push_back(Median(blockCpu[k]) / Median(blockCpu[Quiet]));
        }
    }
    ProgSetting.WinMain.d3_Limit = columnLimit;
    if (!RectUnderWay(CurrentRuns().rect)) RestoreRuns(putAside);
    Tick();
    if (Phase() != RectPhase::Spirit && Phase() != RectPhase::SpiritPause) {
        std::fprintf(stderr, "the body ended during the ticks: phase %s\n", RectPhaseName(Phase()));
        return 1;
    }
    const size_t tickRows = rows.size() - rowsBefore;
    int closingsSeen = 0;
    for (size_t i = rowsBefore; i < rows.size(); ++i) closingsSeen += rows[i].text.contains(QStringLiteral("пауза спирта"));
    if (wrongState) {
        std::fprintf(stderr, "%d ticks of a block were not what the block is\n", wrongState);
        return 1;
    }
    const RectPhase afterTicks = Phase();

    // Start-stop closings: the column's thermometer off the model, set here.
    emulator.column->SetRole(ColumnPlace::Column, std::nullopt);
    emulator.bus.SetTemperature(ColumnRom, working);
    std::vector<double> fromTick, fromDecision, decisionInTick;
    int ticksToSee = 0, missing = 0;
    std::string problem;
    for (int n = 0; n < closings && problem.empty(); ++n) {
        // Open, and long enough open (past Valve2_Stable) that a closing is
        // the first in a row, not the body's end.
        for (int i = 0; i < 40 && Phase() != RectPhase::Spirit; ++i) Tick(30000);
        for (int i = 0; i < 9; ++i) Tick(30000);
        if (Phase() != RectPhase::Spirit || !relays.WaitUntil([](const Board& b) { return b.States() & SpiritBit; }, 1000)) {
            problem = std::string("the spirit valve did not open again: phase ") + RectPhaseName(Phase());
            break;
        }
        const size_t from = relays.Events().size();
        rows.clear();
        emulator.bus.SetTemperature(ColumnRom, working + margin + 3);
        int64_t tickStart = 0;
        for (int i = 0; i < 10 && !tickStart; ++i) {
            const int64_t start = MonoNs();
            Tick();
            ++ticksToSee;
            if (Phase() == RectPhase::SpiritPause) tickStart = start;
        }
        if (!tickStart) {
            problem = std::string("no closing within ten ticks: phase ") + RectPhaseName(Phase());
            break;
        }
        relays.WaitUntil([](const Board& b) { return !(b.States() & SpiritBit); }, 2000);
        const auto events = relays.Events();
        int64_t frameNs = 0;
        for (size_t i = from; i < events.size() && !frameNs; ++i)
            if (events[i].kind == Board::EventKind::Frame && events[i].frame[1] == SpiritRelay && events[i].frame[2] == 0)
                frameNs = events[i].ns;
        int64_t decided = 0;
        for (const Row& row : rows)
            if (!decided && row.ns >= tickStart && row.text.contains(QStringLiteral("пауза спирта"))) decided = row.ns;
        if (!frameNs) {
            ++missing;
        } else {
            fromTick.push_back(double(frameNs - tickStart) / 1e6);
            if (decided) {
                fromDecision.push_back(double(frameNs - decided) / 1e6);
                decisionInTick.push_back(double(decided - tickStart) / 1e6);
            }
        }
        emulator.bus.SetTemperature(ColumnRom, working);
    }
    const int done = int(fromTick.size());

    // The pty's own share: frames written straight to a second board.
    const std::vector<double> transportMs = bench::FrameTransportMs(SpiritRelay, std::max(closings, 20));
    StopOutputs();
    OW_CloseAll();

    std::printf("command: QT_QPA_PLATFORM=offscreen %s %d %d %d\n", argv[0], rounds, closings, marginArg);
    std::printf("the run to the body (model time from \"Пуск\"):");
    for (const auto& [phase, s] : phases) std::printf(" %s %.0f min;", RectPhaseName(phase), s / 60);
    std::printf("\n  working temperature %.1f, margin %.1f; at the body: column %.2f, still %.2f, vent %.2f,"
                " condenser %.2f °C\n",
                working / 10.0, margin / 10.0, atBody.tempC[size_t(ColumnPlace::Column)],
                atBody.tempC[size_t(ColumnPlace::Still)], atBody.tempC[size_t(ColumnPlace::Vent)],
                atBody.tempC[size_t(ColumnPlace::Condenser)]);
    std::printf("tick time, %d rounds of %d ticks each kind, in turn (%d start-stop closings and %zu messages\n"
                "  in those ticks; running, the valve open %d ticks, closed %d; the model's column %.2f to %.2f °C;\n"
                "  phase after them: %s):\n",
                rounds, BlockTicks, closingsSeen, tickRows, openTicks, closedTicks, columnLow, columnHigh,
                RectPhaseName(afterTicks));
    std::printf("                       wall median   wall p95    cpu median    cpu p95   to idle, no alarm:"
                " wall, cpu (rounds)\n");
    for (int k = 0; k < KindCount; ++k)
        std::printf("  %-19s %9.3f ms %8.3f ms %9.3f ms %8.3f ms   %.4f, %.4f (%.4f, %.4f)\n", kindName[k],
                    Median(wall[k]), P95(wall[k]), Median(cpu[k]), P95(cpu[k]), Median(wall[k]) / Median(wall[Quiet]),
                    Median(cpu[k]) / Median(cpu[Quiet]), Median(roundWall[k]), Median(roundCpu[k]));
    std::printf("  (the last two: the ratios of the medians of all ticks; in brackets the median of the %d rounds'\n"
                "  ratios, each of its blocks' medians)\n",
                rounds);
    std::printf("  the control stage's own steps (runs, display, control, output) once more, cpu median:\n"
                "  %.4f ms idle, %.4f ms with the column alarm, %.4f ms running: %.2f %% of the quiet tick's cpu\n",
                Median(share[Quiet]), Median(share[Alarmed]), Median(share[Running]),
                100.0 * (Median(share[Running]) - Median(share[Quiet])) / Median(cpu[Quiet]));
    // The machine is shared: its load moves the tick by a factor of three
    // within seconds, so the goal is judged on the rounds' own ratios (the
    // blocks of a round lie within a tenth of a second).
    const double wallRatio = Median(roundWall[Running]), cpuRatio = Median(roundCpu[Running]);
    const auto within = [](double ratio) { return ratio <= 1 + TickGoalPercent / 100; };
    std::printf("goal tick time within %.0f %% of idle (median of the rounds' ratios): wall %s (%+.2f %%), cpu %s"
                " (%+.2f %%)\n",
                TickGoalPercent, within(wallRatio) ? "met" : "missed", 100 * (wallRatio - 1),
                within(cpuRatio) ? "met" : "missed", 100 * (cpuRatio - 1));
    if (!problem.empty()) std::printf("closings stopped early: %s\n", problem.c_str());
    std::printf("start-stop closing, %d of %d closings (%.1f ticks each to see the reading, %d without a frame):\n",
                done, closings, closings ? double(ticksToSee) / closings : 0.0, missing);
    std::printf("                                     median      p95       max\n");
    std::printf("  tick start to the closing frame  %7.3f ms %7.3f ms %7.3f ms\n", Median(fromTick), P95(fromTick),
                Max(fromTick));
    std::printf("  tick start to the step's message %7.3f ms %7.3f ms %7.3f ms\n", Median(decisionInTick),
                P95(decisionInTick), Max(decisionInTick));
    std::printf("  the step's message to the frame  %7.3f ms %7.3f ms %7.3f ms\n", Median(fromDecision),
                P95(fromDecision), Max(fromDecision));
    std::printf("  the pty's own transport of a frame %5.3f ms %7.3f ms %7.3f ms\n", Median(transportMs),
                P95(transportMs), Max(transportMs));
    std::printf("  on a real board's wire a frame takes 4.17 ms more at 9600 baud\n");
    std::printf("goal closing frame under %.0f ms from the tick's start: %s (max %.3f ms)\n", ClosingGoalMs,
                done == closings && Max(fromTick) < ClosingGoalMs ? "met" : "missed", Max(fromTick));
    relays.Stop();
    emulator.server.Stop();
    std::string rm = "rm -rf '" + folder + "'";
    if (std::system(rm.c_str()) != 0) return 1;
    return 0;
}
