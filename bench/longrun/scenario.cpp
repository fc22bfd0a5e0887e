#include "scenario.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "Main.h"
#include "platform/Controls.h"
#include "windows/WinFunct.h"

namespace longrun {

LongRun::LongRun(const Options& options, Owsim& sim, std::vector<Device>& devices, std::string commandLine)
    : options_(options), rng_(options.seed), sim_(sim), dev_(devices), commandLine_(std::move(commandLine)),
      figures_(options.seconds, devices, options.everySample, options.noFaults)
{
    tour_ = WarmupTour();
    // The same seed gives the same tour. Later draws from rng_ interleave with the timers, so
    // their order also depends on timing.
    std::shuffle(tour_.begin(), tour_.end(), rng_);
}

LongRun::~LongRun()
{
    // A std::thread destroyed while joinable ends the process, and this one reads members of the
    // object. The join waits for about one 500 ms sleep at most.
    stopWatch_ = true;
    if (watchdog_.joinable()) watchdog_.join();
}

bool LongRun::Begin()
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
        // If an episode is under way, its EndEpisode schedules Finish instead, so Finish is
        // scheduled once either way.
        finishing_ = true;
        if (figures_.Episode().empty()) After(3000, [this] { Finish(); });
    });

    watchdog_ = std::thread([this] { Watch(); });
    return true;
}

bool LongRun::eventFilter(QObject* o, QEvent* e)
{
    if (o == timer0_ && e->type() == QEvent::Timer) tickStartUs_ = NowUs();
    // Returning true would swallow the event, and MainTick would not run.
    return false;
}

void LongRun::After(int ms, std::function<void()> f)
{
    QTimer::singleShot(ms, this, [this, f = std::move(f)] {
        if (!stopped_) f();
    });
}

// Both ends are included: Rand(5, 12) adds 0 to 7 to 5. hi must not be below lo.
int LongRun::Rand(int lo, int hi) { return lo + static_cast<int>(rng_() % uint32_t(hi - lo + 1)); }

std::string LongRun::Sim(const std::string& cmd)
{
    const std::string reply = sim_.Command(cmd);
    if (reply.rfind("ok", 0) != 0) {
        ++simErrors_;
        Out(Fmt("t=%.1f emulator: %s -> %s", figures_.Elapsed(), cmd.c_str(), reply.empty() ? "(no reply)" : reply.c_str()));
    }
    return reply;
}

void LongRun::TickEnd()
{
    if (stopped_) return;  // the calibration after the run is no tick of it
    const int64_t end = NowUs();
    const int64_t start = tickStartUs_ ? tickStartUs_ : end;
    lastTickUs_.store(end);
    figures_.Tick(start, end);
}

void LongRun::Drift()
{
    const int n = Rand(1, 3);
    for (int i = 0; i < n; ++i) {
        Device& d = dev_[size_t(Rand(0, int(dev_.size()) - 1))];
        // Multiples of half a degree: both families show them exactly.
        d.Set(std::clamp(d.tenths + 5 * Rand(-4, 4), 150, 750));
        if (d.onBus) Sim("temp " + owsim::RomText(d.rom) + " " + std::to_string(d.tenths));
        // Stamped after the command, and even when the value came out unchanged, so that
        // CheckReadings waits the full StableTempS from the moment the emulator was told.
        d.changedUs = NowUs();
    }
}

// A modal box (a sensor search that found nothing) would hold the run:
// the operator closes it.
void LongRun::CloseModalBoxes()
{
    if (QWidget* w = QApplication::activeModalWidget()) {
        ++op_.modalClosed;
        w->close();
    }
}

void LongRun::BeginEpisode(const std::string& kind) { figures_.EpisodeBegins(kind); }

void LongRun::EndEpisode(bool busFault)
{
    figures_.EpisodeEnds(busFault);
    if (finishing_)
        After(3000, [this] { Finish(); });
    else
        After(Rand(5, 12) * 1000, [this] { NextEpisode(); });
}

void LongRun::NextEpisode()
{
    if (finishing_) return;  // Finish is on its way
    if (!figures_.WarmedUp() && tour_.empty() && figures_.Elapsed() >= MinWarmupS && Figures::GraphViewAtItsBound())
        figures_.EndWarmup();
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

void LongRun::Watch()
{
    bool reported = false;
    while (!stopWatch_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const int64_t stale = NowUs() - lastTickUs_.load();
        // Reports once per stall: one of 12 s prints a single line soon after 5 s, and renewed
        // ticks rearm it.
        if (stale > 5'000'000 && !reported) {
            std::fprintf(stdout, "watchdog: no tick for %.1f s\n", stale / 1e6);
            std::fflush(stdout);
            reported = true;
        } else if (stale < 2'000'000) {
            reported = false;
        }
    }
}

void LongRun::Finish()
{
    stopped_ = true;
    figures_.EndRun();
    if (options_.quickExit) {
        // Nothing freed: a heap profiler lists all the station holds now
        // as never freed, so that two run lengths tell what grows.
        Out("quick exit after the run: no calibration, no summary");
        std::fflush(nullptr);
        // Neither the emulator nor the program folder is left behind.
        if (sim_.Pid() > 0) kill(sim_.Pid(), SIGKILL);
        std::error_code ec;
        if (!options_.keep) std::filesystem::remove_all(ProgramFolder(), ec);
        _exit(0);
    }
    figures_.MeasureGraphRows();
    figures_.CalibrateRows(this, [this] {
        passed_ = figures_.Summary(commandLine_, op_, sim_, simErrors_);
        LeaveEventLoop();
    });
}

}  // namespace longrun
