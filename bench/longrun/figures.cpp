/*
 * Gathers the figures of a run and turns them into a printed summary and a verdict. During the run
 * the episode calls set which kind is under way, Tick charges timing and readings to that kind,
 * and TakeSample records memory and row counts. EndRun must come before MeasureGraphRows and
 * CalibrateRows, because those cut the live history and add message rows. Summary comes last: it
 * subtracts the row costs they measured from the growth between the warm-up sample and the final
 * one, and judges what is left.
 */
#include "figures.h"

#include <malloc.h>
#include <sys/stat.h>

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Controls.h"
#include "platform/SerialPort.h"
#include "records/Log.h"
#include "watch/Graph.h"
#include "windows/GraphPlot.h"
#include "windows/MainForm.h"
#include "windows/WinFunct.h"

namespace longrun {

namespace {

namespace fs = std::filesystem;

constexpr int64_t MissedGapUs = 2'000'000;  // a tick later than this was missed
constexpr int ProgressEveryS = 60;
constexpr int CalibrationRows = 3000;
constexpr double StableTempS = 3.0;  // a reading must show a temperature set this long ago
// Verdict limits for memory the message rows do not explain (after warm-up).
constexpr double HeapLimitBytes = 128 * 1024.0;
constexpr double RssLimitBytes = 1024 * 1024.0;

// Finds the program's entry for an emulated device by its id, or null when the program has none.
// It is looked up afresh at each check and not kept.
SensorParam* Live(const Device& d)
{
    for (SensorParam& s : ProgVar.Sensors.Sensor)
        if (s.ID() == d.id) return &s;
    return nullptr;
}

// Both signs of trouble must be absent: a single counted error is enough to make the reading bad,
// even without the flag.
bool Good(const SensorParam& s) { return s.CountErr == 0 && !(s.Flag & FlagError); }

}  // namespace

int64_t NowUs() { return MonotonicUs(); }

std::string Fmt(const char* f, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, f);
    // Text beyond 1023 characters is cut off, not overrun.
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

ProcMem ReadProcMem(pid_t pid)
{
    ProcMem m;
    // pid 0 stands for this process. If the file cannot be opened, the loop reads nothing and both
    // figures stay 0.
    std::ifstream f(pid ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
    std::string line;
    while (std::getline(f, line)) {
        // atoll skips the blanks after the label and stops at the unit, so "VmRSS:   5120 kB"
        // gives 5120.
        if (line.rfind("VmRSS:", 0) == 0) m.rssKb = std::atoll(line.c_str() + 6);
        if (line.rfind("VmHWM:", 0) == 0) m.hwmKb = std::atoll(line.c_str() + 6);
    }
    return m;
}

int64_t HeapInUse()
{
    const struct mallinfo2 mi = mallinfo2();
    // Blocks mapped on their own are not part of uordblks, so the two are added. Memory already
    // freed but still held by the allocator is in neither, which is why this can fall while RSS
    // stays.
    return static_cast<int64_t>(mi.uordblks + mi.hblkhd);
}

int64_t FileSize(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

QTreeWidget* MessageList() { return Control<QTreeWidget>(WinMainNo, MainMessageList); }
int MessageRows() { return MessageList() ? MessageList()->topLevelItemCount() : 0; }

// Works on its own copy, since it has to sort, and picks the nearest existing value without
// interpolating. With five values the median index is 0.5 * 4 + 0.5 = 2.5, cut to 2, the third;
// for p99 it is 4.46, cut to 4, the largest. An empty list gives zeros.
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

// Sums the products of the distances from both means. For x 0, 1, 2 and y 0, 2, 4 that is 4 over
// 2, a slope of 2. Fewer than two points, or points all at one x, give 0 instead of a division by
// zero. y must be as long as x.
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

// ---- the run's figures --------------------------------------------------------

Figures::Figures(int seconds, const std::vector<Device>& devices, bool everySample, bool noFaults)
    : dev_(devices), everySample_(everySample), noFaults_(noFaults)
{
    // The bench's own records must not grow while it measures.
    gapsMs_.reserve(size_t(seconds) + 600);
    ticksMs_.reserve(size_t(seconds) + 600);
    samples_.reserve(size_t(seconds) / SampleEveryS + 600);
}

// Sets the zero of Elapsed, so it has to come before anything that prints or stores a time.
void Figures::Start(int64_t nowUs) { startUs_ = nowUs; }

void Figures::EpisodeBegins(const std::string& kind)
{
    // A recovery still open is closed here and charged to the earlier kind; otherwise the new
    // episode's disturbance would lengthen it.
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

void Figures::EpisodeEnds(bool busFault)
{
    // The name outlives the episode, so that recovery and bad values seen in the pause can still
    // be charged to it.
    lastKind_ = current_;
    current_.clear();
    if (busFault) {
        recovering_ = true;
        recoverFromUs_ = NowUs();
    }
}

void Figures::Tick(int64_t start, int64_t end)
{
    // 0 means no tick yet: the first one has no gap to measure.
    if (prevTickUs_) {
        // Measured from start to start, so the time MainTick itself took is included. Starts at
        // 5.0 s and 7.4 s give 2400 ms, one missed tick; a gap of 5 s also counts as one.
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
    ++ticks_;
    // Comes after the counter has gone up, since CheckReadings goes by it to leave out the first
    // two ticks.
    CheckReadings(end);
}

// Compares what the program shows for each role sensor with the emulated device behind it. It
// feeds three things: the share of good ticks, the wrong and stale counts, and the end of a
// recovery.
void Figures::CheckReadings(int64_t now)
{
    bool allGood = true;
    for (const Device& d : dev_) {
        // A device without a role, or one taken off the bus, neither counts as bad nor holds up a
        // recovery.
        if (d.role == RoleNone || !d.onBus) continue;
        SensorParam* s = Live(d);
        if (!s) {
            allGood = false;
            continue;
        }
        // Without an open port a sensor may still look free of errors from its last reading, so
        // the port is part of the test.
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
            // In a pause the value is charged to the episode before it. Ahead of the first episode
            // both names are empty, and only the totals count it.
            const std::string& k = current_.empty() ? lastKind_ : current_;
            (stale ? stale_ : wrong_) += 1;
            if (!k.empty()) (stale ? kinds_[k].stale : kinds_[k].wrong) += 1;
            // Printing stops after 10 stale and 20 wrong readings, so a lasting fault does not
            // flood the output; counting goes on.
            if ((stale ? stale_ : wrong_) <= (stale ? 10 : 20))
                Out(Fmt("t=%.1f %s reading: %s shows %d, bus has %d (episode %s)", Elapsed(), stale ? "stale" : "wrong",
                        owsim::RomText(d.rom).c_str(), s->Termo, d.tenths, k.c_str()));
        }
    }
    // The first tick with all role sensors good ends the recovery. An episode that ended at 100.0
    // s and a good tick finishing at 102.5 s give 2.5 s. EpisodeBegins clears the flag, so this
    // measures pauses only.
    if (recovering_ && allGood) {
        recovering_ = false;
        kinds_[lastKind_].recoveryS.push_back((now - recoverFromUs_) / 1e6);
    }
}

void Figures::TakeSample()
{
    Sample s;
    s.t = Elapsed();
    s.mem = ReadProcMem();
    s.heap = HeapInUse();
    s.rows = MessageRows();
    s.graphRows = int64_t(TheGraphHistory().rows.size());
    s.logBytes = FileSize(ProgVar.LogInfo_FileName);
    samples_.push_back(s);
    // A run without faults has no tour of episodes to end its warm-up, so the first sample that is
    // late enough and finds the graph's view full takes that place. warm_.t at 0 means that no
    // warm-up sample is set yet.
    if (warm_.t == 0 && noFaults_ && s.t >= MinWarmupS && GraphViewAtItsBound()) warm_ = s;
    // Prints once in each new minute: 59 / 60 is 0 and 60 / 60 is 1. lastProgress_ starts at -1,
    // so the first sample is printed too.
    if (everySample_ || static_cast<int>(s.t) / ProgressEveryS != lastProgress_) {
        lastProgress_ = static_cast<int>(s.t) / ProgressEveryS;
        const Stat g = Percentiles(gapsMs_);
        Out(Fmt("t=%5.0f s  ticks %6lld  missed %d  max gap %6.0f ms  rss %7.1f MiB  hwm %7.1f MiB  heap %8.3f MiB  rows %5d  graph %6lld  log %8lld B",
                s.t, static_cast<long long>(ticks_), missed_, g.max, s.mem.rssKb / 1024.0, s.mem.hwmKb / 1024.0,
                s.heap / 1048576.0, s.rows, static_cast<long long>(s.graphRows), static_cast<long long>(s.logBytes)));
    }
}

bool Figures::GraphViewAtItsBound()
{
    const GraphPlot* plot = TheGraphPlot();
    // Without a plot there is nothing to wait for. A plot 600 columns wide needs at least 1203
    // rows, about 20 minutes at one row a second.
    return !plot || int64_t(TheGraphHistory().rows.size()) > 2 * int64_t(plot->axisRect()->width()) + 2;
}

// Takes a sample of its own, so that the baseline is the state at this moment and not one up to a
// sampling interval old.
void Figures::EndWarmup()
{
    TakeSample();
    warm_ = samples_.back();
}

// Fixes the end state before the measurements that follow change the rows, the history and the
// heap.
void Figures::EndRun()
{
    TakeSample();
    final_ = samples_.back();
}

void Figures::MeasureGraphRows()
{
    // A full copy, because the keeping time is overwritten below and has to be put back at the
    // end.
    const GraphSettings saved = ProgSetting.Graph;
    graphKeepS_ = GraphKeepSeconds(saved.StoreHour, saved.StoreMin);
    // What a row of the kept history costs: a history as long as the
    // keeping time allows (at least an hour's rows), built apart.
    {
        // A long history spreads fixed costs, such as the GraphHistory object itself, thinly over
        // the rows. A keeping time of 10 minutes still builds 3600 rows.
        const int64_t rows = std::max<int64_t>(graphKeepS_, 3600);
        const int64_t before = HeapInUse();
        auto* h = new GraphHistory;
        GraphRow row;
        for (int64_t i = 0; i < rows; ++i) {
            row.time = i;
            row.value[0] = static_cast<int16_t>(i % 1000);
            GraphAppend(*h, row, rows);
        }
        // Read while the history is still alive; after the delete the difference would no longer
        // hold its rows.
        graphRowHeap_ = double(HeapInUse() - before) / double(rows);
        delete h;
    }
    // The live history gives its memory back when its keeping time shrinks,
    // the settings window's way.
    QApplication::processEvents();
    // Waiting events have been handled just before, so that their allocations do not fall into the
    // difference. The same is done before the second reading.
    const int64_t h0 = HeapInUse();
    const auto g0 = int64_t(TheGraphHistory().rows.size());
    ProgSetting.Graph.StoreHour = 0;
    ProgSetting.Graph.StoreMin = 1;
    ApplyGraphSettings();
    QApplication::processEvents();
    // Both differences are positive when something was given back. Summary prints the freed bytes
    // beside graphCut_ times the cost of a row, so that the two can be compared.
    graphCut_ = g0 - int64_t(TheGraphHistory().rows.size());
    graphCutFreed_ = h0 - HeapInUse();
    ProgSetting.Graph = saved;
    ApplyGraphSettings();
}

// Returns at once and works from timers. The context must live until done is called, as it owns
// the timer and both callbacks are tied to it, and this object must live as long.
void Figures::CalibrateRows(QObject* context, std::function<void()> done)
{
    Out(Fmt("t=%.1f run over; calibrating the cost of a message row (%d rows)", Elapsed(), CalibrationRows));
    // Rows only: the file would take the lines otherwise.
    savedLog_ = ProgSetting.Log;
    ProgSetting.Log.InfoFile = ProgSetting.Log.WarnFile = ProgSetting.Log.ErrFile = 0;
    QApplication::processEvents();
    // The state before the first added row; the cost is the difference from it, so nothing else
    // should be adding rows meanwhile.
    calMem_ = ReadProcMem();
    calHeap_ = HeapInUse();
    calRows_ = MessageRows();
    calLeft_ = CalibrationRows;
    // One row per turn of the event loop, as the real ones come: the list
    // lays out and paints between them.
    auto* t = new QTimer(context);
    t->setInterval(0);
    QObject::connect(t, &QTimer::timeout, context, [this, t, context, done = std::move(done)] {
        // Tested before it is lowered: 3000 gives exactly 3000 rows, and the timeout after the
        // last one goes on to stop the timer. In the body the count already stands one lower, and
        // its parity alternates the two messages.
        if (calLeft_-- > 0) {
            AddMessage(calLeft_ % 2 ? "Не удалось открыть порт COM1" : "Найдено 10  '1-Wire' устройств",
                       calLeft_ % 2 ? MsgError : MsgInfo);
            return;
        }
        t->stop();
        // The log settings go back as soon as the last row is in, ahead of the wait, so later
        // messages are treated as usual again.
        ProgSetting.Log = savedLog_;
        // The 3 s leave the list time to finish its layout and painting, which belong to the cost
        // of its rows.
        QTimer::singleShot(3000, context, [this, done] {
            QApplication::processEvents();
            const ProcMem m1 = ReadProcMem();
            const int64_t h1 = HeapInUse();
            const int added = MessageRows() - calRows_;
            // Divided by the rows that really appeared, not by the number asked for. 1,200,000 B
            // over 3000 rows make 400 B each; with no new row the cost is 0.
            rowHeap_ = added > 0 ? double(h1 - calHeap_) / added : 0;
            rowRss_ = added > 0 ? double(m1.rssKb - calMem_.rssKb) * 1024 / added : 0;
            done();
        });
    });
    t->start();
}

bool Figures::Summary(const std::string& commandLine, const OperatorCounts& op, Owsim& sim, int simErrors)
{
    const Stat gap = Percentiles(gapsMs_);
    const Stat dur = Percentiles(ticksMs_);
    const double runS = final_.t;
    Out("");
    Out("==== long run summary ====");
    Out("command: " + commandLine);
    const bool warmedUp = warm_.t > 0;
    if (!warmedUp) {
        Out("warm-up (every kind of episode once) not over: growth figures from the first sample, no memory verdict");
        // The first sample stands in as the baseline. There is at least one, since EndRun takes
        // its own.
        warm_ = samples_.front();
    }
    const GraphPlot* plot = TheGraphPlot();
    Out(Fmt("run: %.0f s on the emulator (UART timing), 10 thermometers (6 DS18B20, 4 DS18S20), roles on 5; warm-up %.0f s "
            "(every kind of episode once, and the graph's history over twice its %d columns)",
            runS, warm_.t, plot ? plot->axisRect()->width() : 0));
    Out(Fmt("ticks: %lld (expected about %.0f)  missed (gap > 2000 ms): %d", static_cast<long long>(ticks_), runS, missed_));
    Out(Fmt("tick gap ms:       p50 %7.1f  p99 %7.1f  max %7.1f", gap.p50, gap.p99, gap.max));
    Out(Fmt("MainTick ms:       p50 %7.1f  p99 %7.1f  max %7.1f", dur.p50, dur.p99, dur.max));
    // The samples end with EndRun, so a peak reached during the calibration is not in this figure.
    int64_t peakHwm = 0;
    for (const Sample& s : samples_) peakHwm = std::max(peakHwm, s.mem.hwmKb);
    Out(Fmt("memory: RSS after warm-up %.1f MiB, final %.1f MiB, peak (VmHWM) %.1f MiB; heap in use after warm-up %.3f MiB, final %.3f MiB",
            warm_.mem.rssKb / 1024.0, final_.mem.rssKb / 1024.0, peakHwm / 1024.0, warm_.heap / 1048576.0,
            final_.heap / 1048576.0));
    Out(Fmt("message list rows: %d at the end (%d after warm-up); from searches %d",
            final_.rows, warm_.rows, op.searchRows));
    int failRows = 0;
    std::map<std::string, int> byText;
    // The calibration has made the list longer since the final sample, so the walk stops at
    // final_.rows.
    if (QTreeWidget* list = MessageList())
        for (int i = 0; i < final_.rows && i < list->topLevelItemCount(); ++i) {
            const std::string t = list->topLevelItem(i)->text(0).toStdString();
            // The part up to the bracket is cut off, so that rows differing only there count as
            // one text: "[x]  abc" becomes "abc". A row without the mark is taken whole.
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
            op.settingsOpened, op.settingsMissing, op.modalClosed));
    // The emulator must still be running here; if no reply comes, the line shows no counters.
    const std::string counters = sim.Command("counters");
    Out("emulator: " + counters + (simErrors ? Fmt("  (%d commands failed)", simErrors) : std::string()));
    Out(Fmt("emulator process RSS at the end: %.1f MiB", ReadProcMem(sim.Pid()).rssKb / 1024.0));

    // Memory that the new message rows and the graph's new history rows do
    // not explain. The history's rows cost RSS as they cost heap: each is
    // written when it is added.
    const int newRows = final_.rows - warm_.rows;
    const int64_t newGraphRows = final_.graphRows - warm_.graphRows;
    // A negative measured cost would turn new rows into extra unexplained growth, so it is raised
    // to 0.
    const double rowRss = std::max(rowRss_, 0.0), graphRow = std::max(graphRowHeap_, 0.0);
    const double heapGrowth = double(final_.heap - warm_.heap);
    const double rssGrowth = double(final_.mem.rssKb - warm_.mem.rssKb) * 1024;
    // For example, 1,000,000 B of growth with 2000 new rows at 400 B and 1000 graph rows at 100 B
    // leaves 100,000 B, under the limit of 131,072.
    const double heapLeft = heapGrowth - newRows * rowHeap_ - double(newGraphRows) * graphRow;
    const double rssLeft = rssGrowth - newRows * rowRss - double(newGraphRows) * graphRow;
    std::vector<double> xs, yh, yr;
    // Each sample is relieved of its own rows before the fit, so a list that grows steadily does
    // not show as a trend. Time is in hours, which makes the slope bytes per hour. Samples from
    // the warm-up are left out, as they would tilt the line.
    for (const Sample& s : samples_)
        if (s.t >= warm_.t && s.t <= final_.t) {
            xs.push_back(s.t / 3600.0);
            yh.push_back(s.heap - s.rows * rowHeap_ - double(s.graphRows) * graphRow);
            yr.push_back(s.mem.rssKb * 1024.0 - s.rows * rowRss - double(s.graphRows) * graphRow);
        }
    Out(Fmt("row cost (calibration, %d rows): heap %.0f B/row, RSS %.0f B/row", CalibrationRows, rowHeap_, rowRss_));
    Out(Fmt("kept graph history: %lld rows after warm-up, %lld at the end (one a second; keeping time %lld s, so at most %lld rows); "
            "heap %.1f B/row (a history built apart); cutting the live one by %lld rows freed %lld B (%.0f expected)",
            static_cast<long long>(warm_.graphRows), static_cast<long long>(final_.graphRows),
            static_cast<long long>(graphKeepS_), static_cast<long long>(graphKeepS_), graphRowHeap_,
            static_cast<long long>(graphCut_), static_cast<long long>(graphCutFreed_), double(graphCut_) * graphRowHeap_));
    Out(Fmt("growth after warm-up: %d new rows, %lld new graph rows; heap %+.0f B (rows explain %+.0f, graph %+.0f, left %+.0f); "
            "RSS %+.0f B (rows explain %+.0f, graph %+.0f, left %+.0f)",
            newRows, static_cast<long long>(newGraphRows), heapGrowth, newRows * rowHeap_, double(newGraphRows) * graphRow,
            heapLeft, rssGrowth, newRows * rowRss, double(newGraphRows) * graphRow, rssLeft));
    Out(Fmt("trend after warm-up without the rows and the graph history (least squares over %zu samples): heap %+.0f B/hour, RSS %+.0f B/hour",
            xs.size(), Slope(xs, yh), Slope(xs, yr)));
    // Only what is left at the end is judged; the trend is printed but decides nothing. Without a
    // warm-up the memory part passes, so such a run can still succeed on its ticks and readings.
    const bool memOk = !warmedUp || (heapLeft <= HeapLimitBytes && rssLeft <= RssLimitBytes);
    const bool ticksOk = missed_ == 0;
    // Stale values are reported above but do not fail the run.
    const bool readOk = wrong_ == 0;
    Out(Fmt("verdict: memory %s (left after them: heap %.0f B <= %.0f, RSS %.0f B <= %.0f); ticks %s; readings %s",
            !warmedUp ? "not judged"
            : memOk   ? "does not grow apart from the message rows and the graph history"
                      : "GROWS apart from the message rows and the graph history",
            heapLeft, HeapLimitBytes,
            rssLeft, RssLimitBytes, ticksOk ? "none missed" : "MISSED", readOk ? "no wrong value believed" : "WRONG VALUES BELIEVED"));
    return memOk && ticksOk && readOk;
}

}  // namespace longrun
