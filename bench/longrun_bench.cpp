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
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "longrun/devices.h"  // first: see there

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstdarg>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConstStruct.h"
#include "Controls.h"
#include "Log.h"
#include "Main.h"
#include "MainForm.h"
#include "OWire_Module.h"
#include "Sensor.h"
#include "SerialPort.h"
#include "Setting_Form.h"
#include "WinFunct.h"
#include "longrun/emulator.h"

using namespace longrun;

namespace {

namespace fs = std::filesystem;

constexpr int64_t MissedGapUs = 2'000'000;  // a tick later than this was missed
constexpr int SampleEveryS = 10;
constexpr int ProgressEveryS = 60;
constexpr int CalibrationRows = 3000;
constexpr double StableTempS = 3.0;  // a reading must show a temperature set this long ago
constexpr int MinWarmupS = 60;
// Verdict limits for memory the message rows do not explain (after warm-up).
constexpr double HeapLimitBytes = 128 * 1024.0;
constexpr double RssLimitBytes = 1024 * 1024.0;

int64_t NowUs() { return MonotonicUs(); }

std::string Fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* f, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

void Out(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// ---- process figures -------------------------------------------------------

struct ProcMem {
    int64_t rssKb = 0, hwmKb = 0;
};

ProcMem ReadProcMem(pid_t pid = 0)
{
    ProcMem m;
    std::ifstream f(pid ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("VmRSS:", 0) == 0) m.rssKb = std::atoll(line.c_str() + 6);
        if (line.rfind("VmHWM:", 0) == 0) m.hwmKb = std::atoll(line.c_str() + 6);
    }
    return m;
}

// Bytes the allocator hands out now (all arenas, mmapped chunks included).
int64_t HeapInUse()
{
    const struct mallinfo2 mi = mallinfo2();
    return static_cast<int64_t>(mi.uordblks + mi.hblkhd);
}

int64_t FileSize(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

QTreeWidget* MessageList() { return Control<QTreeWidget>(WinMainNo, MainMessageList); }
int MessageRows() { return MessageList() ? MessageList()->topLevelItemCount() : 0; }

struct Stat {
    double p50 = 0, p99 = 0, max = 0;
};
Stat Percentiles(std::vector<double> v)
{
    Stat s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))]; };
    s.p50 = at(0.50);
    s.p99 = at(0.99);
    s.max = v.back();
    return s;
}

// Least-squares slope of y over x.
double Slope(const std::vector<double>& x, const std::vector<double>& y)
{
    const size_t n = x.size();
    if (n < 2) return 0;
    double mx = 0, my = 0;
    for (size_t i = 0; i < n; ++i) mx += x[i], my += y[i];
    mx /= n, my /= n;
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < n; ++i) sxy += (x[i] - mx) * (y[i] - my), sxx += (x[i] - mx) * (x[i] - mx);
    return sxx > 0 ? sxy / sxx : 0;
}

// ---- the run ------------------------------------------------------------------

struct KindStats {
    int episodes = 0;
    int64_t sensorTicks = 0, goodTicks = 0;  // role sensors on the bus, during the episode
    std::vector<double> recoveryS;
    int notRecovered = 0;
    int wrong = 0;  // values the device never had, believed during or right after the episode
    int stale = 0;  // earlier temperatures of the device shown as current
    double maxTickMs = 0;  // longest MainTick during the episode
};

struct Sample {
    double t = 0;
    ProcMem mem;
    int64_t heap = 0;
    int rows = 0;
    int64_t logBytes = 0;
};

class LongRun : public QObject {
public:
    LongRun(int seconds, uint32_t seed, Owsim& sim, std::vector<Device>& devices, std::string commandLine)
        : seconds_(seconds), rng_(seed), sim_(sim), dev_(devices), commandLine_(std::move(commandLine))
    {
        // The bench's own records must not grow while it measures.
        gapsMs_.reserve(size_t(seconds) + 600);
        ticksMs_.reserve(size_t(seconds) + 600);
        samples_.reserve(size_t(seconds) / SampleEveryS + 600);
        // Warm-up: every kind of episode once (the settings window twice, for
        // both of its buttons), so that what a first time builds for good
        // (styles, fonts, the window's caches) is in the baseline.
        tour_ = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15};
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

        startUs_ = NowUs();
        lastTickUs_.store(startUs_);
        auto every = [this](int ms, std::function<void()> f) {
            auto* t = new QTimer(this);
            t->setInterval(ms);
            connect(t, &QTimer::timeout, this, [this, f = std::move(f)] {
                if (!stopped_) f();
            });
            t->start();
        };
        every(SampleEveryS * 1000, [this] { TakeSample(); });
        every(3000, [this] { Drift(); });
        every(500, [this] { CloseModalBoxes(); });
        TakeSample();
        if (onlyPick_ >= 0) tour_.clear();
        if (!noFaults_) After(5000, [this] { NextEpisode(); });
        // At the end the episode under way is let finish, so that the final
        // figures see a clean bus and no window open.
        QTimer::singleShot(seconds_ * 1000, this, [this] {
            finishing_ = true;
            if (current_.empty()) After(3000, [this] { Finish(); });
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
    double Elapsed() const { return (NowUs() - startUs_) / 1e6; }

    void After(int ms, std::function<void()> f)
    {
        QTimer::singleShot(ms, this, [this, f = std::move(f)] {
            if (!stopped_) f();
        });
    }

    int Rand(int lo, int hi) { return lo + static_cast<int>(rng_() % uint32_t(hi - lo + 1)); }

    std::string Sim(const std::string& cmd)
    {
        const std::string reply = sim_.Command(cmd);
        if (reply.rfind("ok", 0) != 0) {
            ++simErrors_;
            Out(Fmt("t=%.1f emulator: %s -> %s", Elapsed(), cmd.c_str(), reply.empty() ? "(no reply)" : reply.c_str()));
        }
        return reply;
    }

    // ---- ticks

    void TickEnd()
    {
        if (stopped_) return;  // the calibration after the run is no tick of it
        const int64_t end = NowUs();
        const int64_t start = tickStartUs_ ? tickStartUs_ : end;
        if (prevTickUs_) {
            const int64_t gap = start - prevTickUs_;
            gapsMs_.push_back(gap / 1000.0);
            if (gap > MissedGapUs) {
                ++missed_;
                Out(Fmt("t=%.1f tick gap %.0f ms (episode %s)", Elapsed(), gap / 1000.0, current_.c_str()));
            }
        }
        prevTickUs_ = start;
        ticksMs_.push_back((end - start) / 1000.0);
        if (!current_.empty()) {
            double& m = kinds_[current_].maxTickMs;
            m = std::max(m, ticksMs_.back());
        }
        lastTickUs_.store(end);
        ++ticks_;
        CheckReadings(end);
    }

    SensorParam* Live(const Device& d)
    {
        for (SensorParam& s : ProgVar.Sensors.Sensor)
            if (s.ID() == d.id) return &s;
        return nullptr;
    }

    static bool Good(const SensorParam& s) { return s.CountErr == 0 && !(s.Flag & FlagError); }

    void CheckReadings(int64_t now)
    {
        bool allGood = true;
        for (Device& d : dev_) {
            if (d.role == RoleNone || !d.onBus) continue;
            SensorParam* s = Live(d);
            if (!s) {
                allGood = false;
                continue;
            }
            const bool good = Good(*s) && ProgVar.Sensors.PortID != 0;
            allGood = allGood && good;
            if (!current_.empty()) {
                ++kinds_[current_].sensorTicks;
                if (good) ++kinds_[current_].goodTicks;
            }
            ++sensorTicks_;
            if (good) ++goodTicks_;
            // The first ticks have started conversions but read nothing yet.
            if (good && ticks_ > 2 && (now - d.changedUs) / 1e6 >= StableTempS && s->Termo != d.tenths) {
                // Stale: a temperature the device did have, from a conversion
                // that never reached it (a missed reset before Convert T
                // leaves its last result in the scratchpad, CRC and all).
                // Wrong: a value it never had.
                const bool stale = d.Had(s->Termo);
                const std::string& k = current_.empty() ? lastKind_ : current_;
                (stale ? stale_ : wrong_) += 1;
                if (!k.empty()) (stale ? kinds_[k].stale : kinds_[k].wrong) += 1;
                if ((stale ? stale_ : wrong_) <= (stale ? 10 : 20))
                    Out(Fmt("t=%.1f %s reading: %s shows %d, bus has %d (episode %s)", Elapsed(), stale ? "stale" : "wrong",
                            owsim::RomText(d.rom).c_str(), s->Termo, d.tenths, k.c_str()));
            }
        }
        if (recovering_ && allGood) {
            recovering_ = false;
            kinds_[lastKind_].recoveryS.push_back((now - recoverFromUs_) / 1e6);
        }
    }

    // ---- driver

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
            ++modalClosed_;
            w->close();
        }
    }

    void BeginEpisode(const std::string& kind)
    {
        if (recovering_) {
            recovering_ = false;
            ++kinds_[lastKind_].notRecovered;
            Out(Fmt("t=%.1f not recovered after %s within the pause", Elapsed(), lastKind_.c_str()));
        }
        current_ = kind;
        ++kinds_[kind].episodes;
        if (everySample_)
            Out(Fmt("t=%.1f episode %s  heap %lld  rss %lld kB  rows %d", Elapsed(), kind.c_str(),
                    static_cast<long long>(HeapInUse()), static_cast<long long>(ReadProcMem().rssKb), MessageRows()));
    }

    void EndEpisode(bool busFault)
    {
        lastKind_ = current_;
        current_.clear();
        if (busFault) {
            recovering_ = true;
            recoverFromUs_ = NowUs();
        }
        if (finishing_)
            After(3000, [this] { Finish(); });
        else
            After(Rand(5, 12) * 1000, [this] { NextEpisode(); });
    }

    Device& AnyDevice() { return dev_[size_t(Rand(0, int(dev_.size()) - 1))]; }

    void NextEpisode()
    {
        if (finishing_) return;  // Finish is on its way
        // The warm-up ends in a pause between episodes: no fault on, no
        // window open.
        if (warm_.t == 0 && tour_.empty() && Elapsed() >= MinWarmupS) {
            TakeSample();
            warm_ = samples_.back();
        }
        int pick;
        if (onlyPick_ >= 0) {
            pick = onlyPick_;
        } else if (!tour_.empty()) {
            pick = tour_.back();
            tour_.pop_back();
        } else {
            pick = Rand(0, 15);
        }
        switch (pick) {
        case 0: {
            Device& d = AnyDevice();
            const std::string rom = owsim::RomText(d.rom);
            BeginEpisode("scratchcrc");
            Sim("fault scratchcrc " + rom + " on");
            After(Rand(5, 20) * 1000, [this, rom] {
                Sim("fault scratchcrc " + rom + " off");
                EndEpisode(true);
            });
            break;
        }
        case 1:
            BeginEpisode("dropecho");
            Sim("fault dropecho " + std::to_string(Rand(1, 8)));
            After(3000, [this] { EndEpisode(true); });
            break;
        case 2:
            BeginEpisode("extraecho");
            Sim("fault extraecho " + std::to_string(Rand(1, 8)));
            After(3000, [this] { EndEpisode(true); });
            break;
        case 3:
            BeginEpisode("delay-within");
            Sim("fault delay " + std::to_string(Rand(5, 20)));
            After(Rand(10, 30) * 1000, [this] {
                Sim("fault delay 0");
                EndEpisode(true);
            });
            break;
        case 4:
            BeginEpisode("delay-beyond");
            Sim("fault delay " + std::to_string(Rand(40, 100)));
            After(Rand(5, 15) * 1000, [this] {
                Sim("fault delay 0");
                EndEpisode(true);
            });
            break;
        case 5:
            BeginEpisode("nopresence");
            Sim("fault nopresence on");
            After(Rand(5, 20) * 1000, [this] {
                Sim("fault nopresence off");
                EndEpisode(true);
            });
            break;
        case 6:
            BeginEpisode("noadapter");
            Sim("fault noadapter on");
            After(Rand(5, 30) * 1000, [this] {
                Sim("fault noadapter off");
                EndEpisode(true);
            });
            break;
        case 7: {
            Device& d = AnyDevice();
            BeginEpisode("remove-add");
            Sim("remove " + owsim::RomText(d.rom));
            d.onBus = false;
            After(Rand(10, 40) * 1000, [this, &d] {
                Sim("add " + owsim::RomText(d.rom) + " " + std::to_string(d.tenths));
                d.onBus = true;
                d.changedUs = NowUs();  // back with its power-on value
                EndEpisode(true);
            });
            break;
        }
        case 8: {
            BeginEpisode("vanish");
            Sim("vanish");
            const int back = Rand(4, 20);
            // Nobody touches the port: the program opens it again by itself
            // once the adapter is back.
            After(back * 1000, [this] {
                Sim("return");
                EndEpisode(true);
            });
            break;
        }
        case 9: {
            Device& d = AnyDevice();
            const std::string rom = owsim::RomText(d.rom);
            BeginEpisode("flaky");
            Sim("fault flaky " + rom + " " + std::to_string(Rand(2, 5)));
            After(Rand(10, 30) * 1000, [this, rom] {
                Sim("fault flaky " + rom + " 0");
                EndEpisode(true);
            });
            break;
        }
        case 10: {
            Device& d = AnyDevice();
            const std::string rom = owsim::RomText(d.rom);
            BeginEpisode("poweron");
            Sim("fault poweron " + rom + " on");
            After(Rand(5, 20) * 1000, [this, rom] {
                Sim("fault poweron " + rom + " off");
                EndEpisode(true);
            });
            break;
        }
        case 11:
        case 12: {
            BeginEpisode("settings-window");
            OpenSettingsWindow(-1);
            const bool ok = (++settingsOpened_ % 2) == 0;
            After(Rand(2, 6) * 1000, [this, ok] {
                if (auto* b = qobject_cast<QAbstractButton*>(ControlByNumber(WinSettingsNo, ok ? SetOk : SetCancel)))
                    b->click();
                else
                    ++settingsMissing_;
                EndEpisode(false);
            });
            break;
        }
        case 13:
        case 14: {
            BeginEpisode("search");
            const int before = MessageRows();
            SearchSensors();
            searchRows_ += MessageRows() - before;
            After(1000, [this] { EndEpisode(false); });
            break;
        }
        default: {
            // Sensors without a role are polled only while that window is
            // open; the window's own unit may still be a stub, then its flag
            // stands in for it.
            BeginEpisode("sensors-window");
            OpenSensorsWindow();
            QWidget* w = WindowByNumber(WinSensorsNo);
            if (!w) ProgSetting.SensorsWindowOpen = 1;
            After(Rand(10, 30) * 1000, [this, w] {
                if (w && WindowByNumber(WinSensorsNo) == w)
                    w->close();
                else
                    ProgSetting.SensorsWindowOpen = 0;
                EndEpisode(false);
            });
            break;
        }
        }
    }

    // ---- figures

    void TakeSample()
    {
        Sample s;
        s.t = Elapsed();
        s.mem = ReadProcMem();
        s.heap = HeapInUse();
        s.rows = MessageRows();
        s.logBytes = FileSize(ProgVar.LogInfo_FileName);
        samples_.push_back(s);
        if (warm_.t == 0 && noFaults_ && s.t >= MinWarmupS) warm_ = s;
        if (everySample_ || static_cast<int>(s.t) / ProgressEveryS != lastProgress_) {
            lastProgress_ = static_cast<int>(s.t) / ProgressEveryS;
            const Stat g = Percentiles(gapsMs_);
            Out(Fmt("t=%5.0f s  ticks %6lld  missed %d  max gap %6.0f ms  rss %7.1f MiB  hwm %7.1f MiB  heap %8.3f MiB  rows %5d  log %8lld B",
                    s.t, static_cast<long long>(ticks_), missed_, g.max, s.mem.rssKb / 1024.0, s.mem.hwmKb / 1024.0,
                    s.heap / 1048576.0, s.rows, static_cast<long long>(s.logBytes)));
        }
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
        TakeSample();
        final_ = samples_.back();
        Out(Fmt("t=%.1f run over; calibrating the cost of a message row (%d rows)", Elapsed(), CalibrationRows));
        // Rows only: the file would take the lines otherwise.
        savedLog_ = ProgSetting.Log;
        ProgSetting.Log.InfoFile = ProgSetting.Log.WarnFile = ProgSetting.Log.ErrFile = 0;
        QApplication::processEvents();
        calMem_ = ReadProcMem();
        calHeap_ = HeapInUse();
        calRows_ = MessageRows();
        calLeft_ = CalibrationRows;
        // One row per turn of the event loop, as the real ones come: the list
        // lays out and paints between them.
        auto* t = new QTimer(this);
        t->setInterval(0);
        connect(t, &QTimer::timeout, this, [this, t] {
            if (calLeft_-- > 0) {
                AddMessage(calLeft_ % 2 ? "Не удалось открыть порт COM1" : "Найдено 10  '1-Wire' устройств",
                           calLeft_ % 2 ? MsgError : MsgInfo);
                return;
            }
            t->stop();
            ProgSetting.Log = savedLog_;
            QTimer::singleShot(3000, this, [this] {
                QApplication::processEvents();
                const ProcMem m1 = ReadProcMem();
                const int64_t h1 = HeapInUse();
                const int added = MessageRows() - calRows_;
                rowHeap_ = added > 0 ? double(h1 - calHeap_) / added : 0;
                rowRss_ = added > 0 ? double(m1.rssKb - calMem_.rssKb) * 1024 / added : 0;
                Summary();
                LeaveEventLoop();
            });
        });
        t->start();
    }

    void Summary()
    {
        const Stat gap = Percentiles(gapsMs_);
        const Stat dur = Percentiles(ticksMs_);
        const double runS = final_.t;
        Out("");
        Out("==== long run summary ====");
        Out("command: " + commandLine_);
        const bool warmedUp = warm_.t > 0;
        if (!warmedUp) {
            Out("warm-up (every kind of episode once) not over: growth figures from the first sample, no memory verdict");
            warm_ = samples_.front();
        }
        Out(Fmt("run: %.0f s on the emulator (UART timing), 10 thermometers (6 DS18B20, 4 DS18S20), roles on 5; warm-up %.0f s (every kind of episode once)",
                runS, warm_.t));
        Out(Fmt("ticks: %lld (expected about %.0f)  missed (gap > 2000 ms): %d", static_cast<long long>(ticks_), runS, missed_));
        Out(Fmt("tick gap ms:       p50 %7.1f  p99 %7.1f  max %7.1f", gap.p50, gap.p99, gap.max));
        Out(Fmt("MainTick ms:       p50 %7.1f  p99 %7.1f  max %7.1f", dur.p50, dur.p99, dur.max));
        int64_t peakHwm = 0;
        for (const Sample& s : samples_) peakHwm = std::max(peakHwm, s.mem.hwmKb);
        Out(Fmt("memory: RSS after warm-up %.1f MiB, final %.1f MiB, peak (VmHWM) %.1f MiB; heap in use after warm-up %.3f MiB, final %.3f MiB",
                warm_.mem.rssKb / 1024.0, final_.mem.rssKb / 1024.0, peakHwm / 1024.0, warm_.heap / 1048576.0,
                final_.heap / 1048576.0));
        Out(Fmt("message list rows: %d at the end (%d after warm-up); from searches %d",
                final_.rows, warm_.rows, searchRows_));
        int failRows = 0;
        std::map<std::string, int> byText;
        if (QTreeWidget* list = MessageList())
            for (int i = 0; i < final_.rows && i < list->topLevelItemCount(); ++i) {
                const std::string t = list->topLevelItem(i)->text(0).toStdString();
                const size_t cut = t.find("]  ");
                const std::string body = cut == std::string::npos ? t : t.substr(cut + 3);
                ++byText[body];
                if (body == LogWriteFailedText) ++failRows;
            }
        for (const auto& [text, n] : byText) Out(Fmt("    %5d x %s", n, text.c_str()));
        Out(Fmt("log file: %lld bytes (%s); write-failure rows: %d", static_cast<long long>(final_.logBytes),
                fs::path(ProgVar.LogInfo_FileName).filename().c_str(), failRows));

        Out(Fmt("readings: %lld role-sensor ticks, %.2f %% good; wrong values believed: %d; stale values (an earlier temperature of the device): %d",
                static_cast<long long>(sensorTicks_), sensorTicks_ ? 100.0 * goodTicks_ / sensorTicks_ : 0.0, wrong_, stale_));
        Out("episodes (one at a time, 5-12 s apart): kind, count, good role-sensor ticks during it, longest MainTick during it,");
        Out("    recovery after it (s, median/max: until all role sensors read again), not recovered in the pause, wrong and stale role-sensor ticks");
        for (const auto& [kind, k] : kinds_) {
            const Stat r = Percentiles(k.recoveryS);
            Out(Fmt("    %-16s %4d  good %6.2f %% of %5lld  tick max %5.0f ms  recovery %4.1f/%4.1f  not recovered %d  wrong %d  stale %d",
                    kind.c_str(), k.episodes, k.sensorTicks ? 100.0 * k.goodTicks / k.sensorTicks : 100.0,
                    static_cast<long long>(k.sensorTicks), k.maxTickMs, r.p50, r.max, k.notRecovered, k.wrong, k.stale));
        }
        Out(Fmt("operator: settings window opened %d times (buttons missing %d), modal boxes closed %d",
                settingsOpened_, settingsMissing_, modalClosed_));
        const std::string counters = sim_.Command("counters");
        Out("emulator: " + counters + (simErrors_ ? Fmt("  (%d commands failed)", simErrors_) : std::string()));
        Out(Fmt("emulator process RSS at the end: %.1f MiB", ReadProcMem(sim_.Pid()).rssKb / 1024.0));

        // Memory that the new rows do not explain.
        const int newRows = final_.rows - warm_.rows;
        const double heapGrowth = double(final_.heap - warm_.heap);
        const double rssGrowth = double(final_.mem.rssKb - warm_.mem.rssKb) * 1024;
        const double heapLeft = heapGrowth - newRows * rowHeap_;
        const double rssLeft = rssGrowth - newRows * std::max(rowRss_, 0.0);
        std::vector<double> xs, yh, yr;
        for (const Sample& s : samples_)
            if (s.t >= warm_.t && s.t <= final_.t) {
                xs.push_back(s.t / 3600.0);
                yh.push_back(s.heap - s.rows * rowHeap_);
                yr.push_back(s.mem.rssKb * 1024.0 - s.rows * std::max(rowRss_, 0.0));
            }
        Out(Fmt("row cost (calibration, %d rows): heap %.0f B/row, RSS %.0f B/row", CalibrationRows, rowHeap_, rowRss_));
        Out(Fmt("growth after warm-up: %d new rows; heap %+.0f B (rows explain %+.0f, left %+.0f); RSS %+.0f B (rows explain %+.0f, left %+.0f)",
                newRows, heapGrowth, newRows * rowHeap_, heapLeft, rssGrowth, newRows * std::max(rowRss_, 0.0), rssLeft));
        Out(Fmt("trend after warm-up without the rows (least squares over %zu samples): heap %+.0f B/hour, RSS %+.0f B/hour",
                xs.size(), Slope(xs, yh), Slope(xs, yr)));
        const bool memOk = !warmedUp || (heapLeft <= HeapLimitBytes && rssLeft <= RssLimitBytes);
        const bool ticksOk = missed_ == 0;
        const bool readOk = wrong_ == 0;
        passed_ = memOk && ticksOk && readOk;
        Out(Fmt("verdict: memory %s (left after the rows: heap %.0f B <= %.0f, RSS %.0f B <= %.0f); ticks %s; readings %s",
                !warmedUp ? "not judged" : memOk ? "does not grow apart from the message rows" : "GROWS apart from the message rows",
                heapLeft, HeapLimitBytes,
                rssLeft, RssLimitBytes, ticksOk ? "none missed" : "MISSED", readOk ? "no wrong value believed" : "WRONG VALUES BELIEVED"));
    }

public:
    bool everySample_ = false, noFaults_ = false;
    int onlyPick_ = -1;  // one kind of episode only (diagnosis)

    static int PickOf(const std::string& kind)
    {
        static const char* const names[] = {"scratchcrc", "dropecho", "extraecho", "delay-within", "delay-beyond", "nopresence",
                                             "noadapter", "remove-add", "vanish", "flaky", "poweron", "settings-window",
                                             "settings-window", "search", "search", "sensors-window"};
        for (int i = 0; i < int(std::size(names)); ++i)
            if (kind == names[i]) return i;
        return -1;
    }

private:
    int seconds_;
    std::vector<int> tour_;
    std::mt19937 rng_;
    Owsim& sim_;
    std::vector<Device>& dev_;
    std::string commandLine_;
    QTimer* timer0_ = nullptr;
    bool stopped_ = false, finishing_ = false;
    bool passed_ = false;

    int64_t startUs_ = 0, tickStartUs_ = 0, prevTickUs_ = 0;
    std::atomic<int64_t> lastTickUs_{0};
    std::atomic<bool> stopWatch_{false};
    std::thread watchdog_;
    int64_t ticks_ = 0;
    int missed_ = 0;
    std::vector<double> gapsMs_, ticksMs_;

    std::string current_, lastKind_;
    std::map<std::string, KindStats> kinds_;
    bool recovering_ = false;
    int64_t recoverFromUs_ = 0;
    int64_t sensorTicks_ = 0, goodTicks_ = 0;
    int wrong_ = 0, stale_ = 0;
    int simErrors_ = 0, settingsOpened_ = 0, settingsMissing_ = 0, modalClosed_ = 0;
    int searchRows_ = 0;

    std::vector<Sample> samples_;
    Sample warm_, final_;
    int lastProgress_ = -1;
    double rowHeap_ = 0, rowRss_ = 0;
    LogSettings savedLog_;
    ProcMem calMem_;
    int64_t calHeap_ = 0;
    int calRows_ = 0, calLeft_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    int seconds = 3600;
    uint32_t seed = 1;
    bool keep = false, everySample = false, noFaults = false;
    std::string only;
    std::string owsimExe = DefaultOwsim();
    std::string commandLine = argv[0];
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        commandLine += " " + a;
        if (a == "--seed" && i + 1 < argc) {
            seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
            commandLine += std::string(" ") + argv[i];
        } else if (a == "--owsim" && i + 1 < argc) {
            owsimExe = argv[++i];
            commandLine += std::string(" ") + argv[i];
        } else if (a == "--keep") {
            keep = true;
        } else if (a == "--every-sample") {
            everySample = true;
        } else if (a == "--no-faults") {
            noFaults = true;
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
            commandLine += " " + only;
        } else if (std::atoi(a.c_str()) > 0) {
            seconds = std::atoi(a.c_str());
        } else {
            std::fprintf(stderr,
                         "usage: %s [seconds=3600] [--seed N] [--owsim PATH] [--keep] [--every-sample] [--no-faults] [--only KIND]\n",
                         argv[0]);
            return 2;
        }
    }
    Out("command: " + commandLine + Fmt("  (seed %u)", seed));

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
                LongRun run(seconds, seed, sim, devices, commandLine + Fmt("  (seed %u)", seed));
                run.everySample_ = everySample;
                run.noFaults_ = noFaults;
                run.onlyPick_ = only.empty() ? -1 : LongRun::PickOf(only);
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
    if (!keep) fs::remove_all(folder, ec);
    return rc;
}
