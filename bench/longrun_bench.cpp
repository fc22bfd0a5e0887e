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
//                             [--every-sample] [--no-faults] [--only KIND]
//
// --every-sample prints each sample and each episode, --no-faults runs the
// bus clean, --only repeats one kind of episode (to find what grows).
#include <unistd.h>

#include "longrun/devices.h"  // first: see there

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ConstStruct.h"
#include "Controls.h"
#include "Main.h"
#include "OWire_Module.h"
#include "SerialPort.h"
#include "WinFunct.h"
#include "longrun/emulator.h"
#include "longrun/faults.h"
#include "longrun/figures.h"

using namespace longrun;

namespace {

struct Options {
    int seconds = 3600;
    uint32_t seed = 1;
    bool everySample = false;  // print each sample and each episode
    bool noFaults = false;     // the bus clean, no episodes
    int onlyPick = -1;         // one kind of episode only (diagnosis)
};

class LongRun : public QObject, private EpisodeHost {
public:
    LongRun(const Options& options, Owsim& sim, std::vector<Device>& devices, std::string commandLine)
        : options_(options), rng_(options.seed), sim_(sim), dev_(devices), commandLine_(std::move(commandLine)),
          figures_(options.seconds, devices, options.everySample, options.noFaults)
    {
        tour_ = WarmupTour();
        std::shuffle(tour_.begin(), tour_.end(), rng_);
    }

    bool Begin()
    {
        QWidget* main = WindowByNumber(WinMainNo);
        timer0_ = main ? main->findChild<QTimer*>(QStringLiteral("timer0")) : nullptr;
        if (!timer0_) {
            Out("start-up left no timer0");
            return false;
        }
        // The filter sees the timer event before MainTick runs; the slot
        // connected now runs right after it.
        timer0_->installEventFilter(this);
        connect(timer0_, &QTimer::timeout, this, [this] { TickEnd(); });

        const int64_t startUs = NowUs();
        figures_.Start(startUs);
        lastTickUs_.store(startUs);
        auto every = [this](int ms, std::function<void()> f) {
            auto* t = new QTimer(this);
            t->setInterval(ms);
            connect(t, &QTimer::timeout, this, [this, f = std::move(f)] {
                if (!stopped_) f();
            });
            t->start();
        };
        every(SampleEveryS * 1000, [this] { figures_.TakeSample(); });
        every(3000, [this] { Drift(); });
        every(500, [this] { CloseModalBoxes(); });
        figures_.TakeSample();
        if (options_.onlyPick >= 0) tour_.clear();
        if (!options_.noFaults) After(5000, [this] { NextEpisode(); });
        // At the end the episode under way is let finish, so that the final
        // figures see a clean bus and no window open.
        QTimer::singleShot(options_.seconds * 1000, this, [this] {
            finishing_ = true;
            if (figures_.Episode().empty()) After(3000, [this] { Finish(); });
        });

        watchdog_ = std::thread([this] { Watch(); });
        return true;
    }

    ~LongRun() override
    {
        stopWatch_ = true;
        if (watchdog_.joinable()) watchdog_.join();
    }

    bool Passed() const { return passed_; }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o == timer0_ && e->type() == QEvent::Timer) tickStartUs_ = NowUs();
        return false;
    }

private:
    void After(int ms, std::function<void()> f) override
    {
        QTimer::singleShot(ms, this, [this, f = std::move(f)] {
            if (!stopped_) f();
        });
    }

    int Rand(int lo, int hi) override { return lo + static_cast<int>(rng_() % uint32_t(hi - lo + 1)); }

    std::string Sim(const std::string& cmd) override
    {
        const std::string reply = sim_.Command(cmd);
        if (reply.rfind("ok", 0) != 0) {
            ++simErrors_;
            Out(Fmt("t=%.1f emulator: %s -> %s", figures_.Elapsed(), cmd.c_str(), reply.empty() ? "(no reply)" : reply.c_str()));
        }
        return reply;
    }

    void TickEnd()
    {
        if (stopped_) return;  // the calibration after the run is no tick of it
        const int64_t end = NowUs();
        const int64_t start = tickStartUs_ ? tickStartUs_ : end;
        lastTickUs_.store(end);
        figures_.Tick(start, end);
    }

    void Drift()
    {
        const int n = Rand(1, 3);
        for (int i = 0; i < n; ++i) {
            Device& d = dev_[size_t(Rand(0, int(dev_.size()) - 1))];
            // Multiples of half a degree: both families show them exactly.
            d.Set(std::clamp(d.tenths + 5 * Rand(-4, 4), 150, 750));
            if (d.onBus) Sim("temp " + owsim::RomText(d.rom) + " " + std::to_string(d.tenths));
            d.changedUs = NowUs();
        }
    }

    // A modal box (a sensor search that found nothing) would hold the run:
    // the operator closes it.
    void CloseModalBoxes()
    {
        if (QWidget* w = QApplication::activeModalWidget()) {
            ++op_.modalClosed;
            w->close();
        }
    }

    void BeginEpisode(const std::string& kind) override { figures_.EpisodeBegins(kind); }

    void EndEpisode(bool busFault) override
    {
        figures_.EpisodeEnds(busFault);
        if (finishing_)
            After(3000, [this] { Finish(); });
        else
            After(Rand(5, 12) * 1000, [this] { NextEpisode(); });
    }

    void NextEpisode()
    {
        if (finishing_) return;  // Finish is on its way
        if (!figures_.WarmedUp() && tour_.empty() && figures_.Elapsed() >= MinWarmupS) figures_.EndWarmup();
        int pick;
        if (options_.onlyPick >= 0) {
            pick = options_.onlyPick;
        } else if (!tour_.empty()) {
            pick = tour_.back();
            tour_.pop_back();
        } else {
            pick = Rand(0, EpisodePicks - 1);
        }
        StartEpisode(pick, *this, dev_, op_);
    }

    void Watch()
    {
        bool reported = false;
        while (!stopWatch_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const int64_t stale = NowUs() - lastTickUs_.load();
            if (stale > 5'000'000 && !reported) {
                std::fprintf(stdout, "watchdog: no tick for %.1f s\n", stale / 1e6);
                std::fflush(stdout);
                reported = true;
            } else if (stale < 2'000'000) {
                reported = false;
            }
        }
    }

    void Finish()
    {
        stopped_ = true;
        figures_.EndRun();
        figures_.CalibrateRows(this, [this] {
            passed_ = figures_.Summary(commandLine_, op_, sim_, simErrors_);
            LeaveEventLoop();
        });
    }

    const Options options_;
    std::vector<int> tour_;
    std::mt19937 rng_;
    Owsim& sim_;
    std::vector<Device>& dev_;
    std::string commandLine_;
    Figures figures_;
    OperatorCounts op_;
    int simErrors_ = 0;
    QTimer* timer0_ = nullptr;
    bool stopped_ = false, finishing_ = false;
    bool passed_ = false;

    int64_t tickStartUs_ = 0;
    std::atomic<int64_t> lastTickUs_{0};
    std::atomic<bool> stopWatch_{false};
    std::thread watchdog_;
};

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    bool keep = false;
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
            keep = true;
        } else if (a == "--every-sample") {
            options.everySample = true;
        } else if (a == "--no-faults") {
            options.noFaults = true;
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
            commandLine += " " + only;
        } else if (std::atoi(a.c_str()) > 0) {
            options.seconds = std::atoi(a.c_str());
        } else {
            std::fprintf(stderr,
                         "usage: %s [seconds=3600] [--seed N] [--owsim PATH] [--keep] [--every-sample] [--no-faults] [--only KIND]\n",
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
    if (!keep) std::filesystem::remove_all(folder, ec);
    return rc;
}
