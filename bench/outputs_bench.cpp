// The outputs on the emulated relay board, in the program's own tick, in
// this process (thermometers behind COM1, the board behind COM2):
//   - from the start of the tick that sees an emergency (the vent tube over
//     its threshold) to the heater's off frame on the board's pty, and to
//     the last of the still's five off frames; beside the pty's own
//     transport of one frame (a write to the board's stamp), measured the
//     same way in the same run;
//   - the tick's time with the relay board and the pulse against no output
//     device, in alternating blocks of the same run, each tick with its
//     refresh (the outputs' clock steps a second a tick).
//
//   QT_QPA_PLATFORM=offscreen build/bench/outputs_bench [emergencies] [rounds]
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

// The emulators' headers first: the bus emulator's counters have a member
// named like Qt's `slots` macro.
#include "OwSimControl.h"
#include "OwSimServer.h"
#include "RelayBoard.h"
#include "BoardBench.h"

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Main.h"
#include "ProgramContext.h"
#include "bus/OWire_Module.h"
#include "bus/Sensor.h"
#include "control/ControlSettings.h"
#include "control/Outputs.h"
#include "logic.h"
#include "platform/Controls.h"
#include "platform/SerialPort.h"
#include "watch/Alarm.h"
#include "windows/WinNumbers.h"

namespace {

using Board = owsim::RelayBoard;
using bench::IdOf;
using bench::Max;
using bench::Median;

// Five thermometers, one for each role; the vent tube's is role 1.
const owsim::Rom Roms[5] = {owsim::MakeRom(0x28, 0xB1B1B1000001), owsim::MakeRom(0x28, 0xB1B1B1000002),
                            owsim::MakeRom(0x28, 0xB1B1B1000003), owsim::MakeRom(0x10, 0xB1B1B1000004),
                            owsim::MakeRom(0x28, 0xB1B1B1000005)};


void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The outputs' clock: a second a tick, as the program's timer gives it.
int64_t fakeMs = 0;
int64_t FakeClock() { return fakeMs; }

void Tick()
{
    fakeMs += 1000;
    MainTick();
}

// The index of the first frame from `from` on that puts `relay` off.
size_t OffFrame(const std::vector<Board::Event>& e, size_t from, int relay)
{
    for (size_t i = from; i < e.size(); ++i)
        if (e[i].kind == Board::EventKind::Frame && e[i].frame[1] == relay && e[i].frame[2] == 0) return i;
    return e.size();
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("PULSE_SERVER", "unix:/nonexistent/selvar-no-sound", 1);
    QApplication app(argc, argv);
    const int emergencies = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    constexpr int BlockTicks = 20;

    char tmpl[] = "/tmp/selvar-outputs-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string folder = std::string(tmpl) + "/";

    owsim::Emulator emu;
    const std::string vent = owsim::RomText(Roms[0]);
    std::string description = vent + " 300\n";
    for (int i = 1; i < 5; ++i) description += owsim::RomText(Roms[i]) + " 250\n";
    std::string error;
    if (!owsim::LoadDescription(emu, description, &error) || !emu.server.Start(&error) ||
        !emu.server.SetLink(folder + "COM1", &error)) {
        std::fprintf(stderr, "emulator: %s\n", error.c_str());
        return 1;
    }
    Board board(8);
    board.SetLog([](const std::string&) {});
    if (!board.Start(&error) || !board.SetLink(folder + "COM2", &error)) {
        std::fprintf(stderr, "relay board: %s\n", error.c_str());
        return 1;
    }

    std::string ini = "\xEF\xBB\xBF\r\n[Log]\r\nInfoShow = 0\r\nInfoFile = 0\r\nWarnShow = 1\r\nWarnFile = 0\r\n"
                      "ErrShow = 1\r\nErrFile = 0\r\n[WinMain]\r\nd1_Limit = 500\r\nd2_Limit = 1250\r\n"
                      "d3_Limit = 1250\r\nd4_Limit = 1250\r\nd5_LimitMax = 1250\r\nd5_LimitMin = -550\r\n"
                      "[Sensor]\r\nNumPort = 1\r\nSerial = 0\r\nSensorsCount = 5\r\n";
    for (int i = 0; i < 5; ++i)
        ini += "ID_" + std::to_string(i + 1) + " = " + std::to_string(IdOf(Roms[i])) + "\r\nUse_" +
               std::to_string(i + 1) + " = " + std::to_string(i + 1) + "\r\n";
    WriteFile(folder + "Setting.ini", ini);
    WriteFile(folder + "Control.ini", "[Output]\r\nDevice = 2\r\nPort = 2\r\n");
    if (chdir(folder.c_str()) != 0) return 1;
    SetProgramFolder(folder);
    SetOutputClock(FakeClock);
    OW_Init();
    MakeSharedResources();
    InitProgram();
    // The ticks are this program's to make.
    if (QWidget* w = WindowByNumber(WinMainNo))
        for (QTimer* t : w->findChildren<QTimer*>()) t->stop();
    for (int i = 0; i < 3; ++i) Tick();

    // The pty's own share: a frame written straight to a second board.
    const std::vector<double> transportMs = bench::FrameTransportMs(2, emergencies);

    std::vector<double> heaterMs, lastMs;
    int ticksToSee = 0;
    for (int n = 0; n < emergencies; ++n) {
        emu.Command("temp " + vent + " 300");
        for (int i = 0; i < 10 && EmergencyActive(CurrentAlarms()); ++i) Tick();
        for (LptFunction f : {LptRectification, LptValveHeads, LptValveSpirit, LptValveTails, LptDistillation})
            SetRunFunction(f, true);
        board.WaitUntil([](const Board& b) { return (b.States() & 0x3E) == 0x3E; }, 2000);
        const size_t from = board.Events().size();
        emu.Command("temp " + vent + " 600");
        int64_t tickStartUs = 0;
        for (int i = 0; i < 10 && !tickStartUs; ++i) {
            const int64_t start = MonotonicUs();
            Tick();
            ++ticksToSee;
            if (EmergencyActive(CurrentAlarms())) tickStartUs = start;
        }
        if (!tickStartUs) {
            std::fprintf(stderr, "no emergency within ten ticks\n");
            return 1;
        }
        board.WaitUntil([](const Board& b) { return (b.States() & 0x3E) == 0; }, 2000);
        const auto e = board.Events();
        const size_t heater = OffFrame(e, from, 2);
        size_t last = from;
        for (int relay = 2; relay <= 6; ++relay) last = std::max(last, OffFrame(e, from, relay));
        if (heater >= e.size() || last >= e.size()) {
            std::fprintf(stderr, "an off frame is missing\n");
            return 1;
        }
        heaterMs.push_back(double(e[heater].ns / 1000 - tickStartUs) / 1000.0);
        lastMs.push_back(double(e[last].ns / 1000 - tickStartUs) / 1000.0);
    }
    emu.Command("temp " + vent + " 300");
    for (int i = 0; i < 10 && EmergencyActive(CurrentAlarms()); ++i) Tick();
    for (int f = 1; f < LptFunctionCount; ++f) SetRunFunction(static_cast<LptFunction>(f), false);

    // The tick with and without the board, block by block; and the
    // outputs' own steps of the tick (ControlTick, OutputTick) timed alone.
    std::vector<double> withBoard, without, roundRatios, shareWith, shareWithout;
    const size_t framesBefore = board.Count(Board::EventKind::Frame);
    size_t boardTicks = 0;
    const auto msSince = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    for (int r = 0; r < rounds; ++r) {
        std::vector<double> block[2];
        for (const bool relay : {false, true}) {
            ControlSettings.Output.Device = relay ? OutputKind::UsbRelay : OutputKind::None;
            ApplyOutputChoice();
            Tick();  // the first tick after a choice is not a block's
            for (int i = 0; i < BlockTicks; ++i) {
                auto start = std::chrono::steady_clock::now();
                Tick();
                block[relay].push_back(msSince(start));
                (relay ? withBoard : without).push_back(block[relay].back());
                boardTicks += relay;
                fakeMs += 1000;
                start = std::chrono::steady_clock::now();
                ControlTick();
                OutputTick();
                (relay ? shareWith : shareWithout).push_back(msSince(start));
            }
        }
        roundRatios.push_back(Median(block[1]) / Median(block[0]));
    }
    board.WaitUntil([&](const Board& b) { return b.Count(Board::EventKind::Frame) > framesBefore; }, 1000);
    const size_t frames = board.Count(Board::EventKind::Frame) - framesBefore;
    StopOutputs();
    OW_CloseAll();

    std::printf("command: QT_QPA_PLATFORM=offscreen %s %d %d\n", argv[0], emergencies, rounds);
    std::printf("emergency to the off frame on the board's pty, %d emergencies (%.1f ticks each to see the reading):\n",
                emergencies, double(ticksToSee) / emergencies);
    std::printf("  the heater's (output 2, the first frame): median %.3f ms, max %.3f ms\n", Median(heaterMs),
                Max(heaterMs));
    std::printf("  the last of the still's five:              median %.3f ms, max %.3f ms\n", Median(lastMs), Max(lastMs));
    std::printf("  the pty's own transport of one frame:       median %.3f ms, max %.3f ms\n", Median(transportMs),
                Max(transportMs));
    std::printf("  goal: under 20 ms; on a real board's wire each frame takes 4.17 ms at 9600 baud more,\n"
                "  the heaters' two frames go first: 8.3 ms, all five 20.8 ms\n");
    std::printf("tick time, %d rounds of %d ticks each way, alternating:\n", rounds, BlockTicks);
    std::printf("  no output device:         median %.3f ms, max %.3f ms\n", Median(without), Max(without));
    std::printf("  relay board and pulse:    median %.3f ms, max %.3f ms (%zu frames in %zu ticks)\n", Median(withBoard),
                Max(withBoard), frames, boardTicks);
    std::printf("  ratio of the medians:     %.4f; median of the %d rounds' ratios %.4f (goal: within 2 %%)\n",
                Median(withBoard) / Median(without), rounds, Median(roundRatios));
    std::printf("  the outputs' own steps (control and output tick, each a refresh): median %.4f ms without a\n"
                "  device, %.4f ms with the board: %.3f %% of the tick\n",
                Median(shareWithout), Median(shareWith), 100.0 * (Median(shareWith) - Median(shareWithout)) / Median(without));
    board.Stop();
    emu.server.Stop();
    std::string rm = "rm -rf '" + folder + "'";
    if (std::system(rm.c_str()) != 0) return 1;
    return 0;
}
