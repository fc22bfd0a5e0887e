// What the long run measures and prints: tick gaps and MainTick durations,
// memory samples, readings against the emulated temperatures, the figures of
// each kind of episode, the cost of a message row, and the summary with its
// verdict.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ConstStruct.h"
#include "devices.h"
#include "emulator.h"

class QObject;
class QTreeWidget;

namespace longrun {

constexpr int SampleEveryS = 10;
constexpr int MinWarmupS = 60;

int64_t NowUs();
std::string Fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// One line on standard output, flushed: a run cut short keeps what it printed.
void Out(const std::string& line);

struct ProcMem {
    int64_t rssKb = 0, hwmKb = 0;
};
ProcMem ReadProcMem(pid_t pid = 0);
// Bytes the allocator hands out now (all arenas, mmapped chunks included).
int64_t HeapInUse();
int64_t FileSize(const std::string& path);
QTreeWidget* MessageList();
int MessageRows();

struct Stat {
    double p50 = 0, p99 = 0, max = 0;
};
Stat Percentiles(std::vector<double> v);
// Least-squares slope of y over x.
double Slope(const std::vector<double>& x, const std::vector<double>& y);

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
    int64_t graphRows = 0;  // rows of the graph's kept history
    int64_t logBytes = 0;
};

// What the operator's side of the run did.
struct OperatorCounts {
    int settingsOpened = 0, settingsMissing = 0, modalClosed = 0;
    int searchRows = 0;  // message rows the searches added
};

class Figures {
public:
    Figures(int seconds, const std::vector<Device>& devices, bool everySample, bool noFaults);

    void Start(int64_t nowUs);
    double Elapsed() const { return (NowUs() - startUs_) / 1e6; }

    // The episode under way ("" between two) and the one before it, whose
    // recovery the ticks after it measure.
    void EpisodeBegins(const std::string& kind);
    void EpisodeEnds(bool busFault);
    const std::string& Episode() const { return current_; }

    // One tick of timer 0, from its timer event to the end of MainTick.
    void Tick(int64_t startUs, int64_t endUs);

    void TakeSample();
    // The warm-up ends in a pause between episodes: no fault on, no window open.
    void EndWarmup();
    // The graph's view holds its most points: the history has more rows than
    // twice the plot's columns, so the view's buffers no longer grow with it.
    static bool GraphViewAtItsBound();
    bool WarmedUp() const { return warm_.t != 0; }
    void EndRun();

    // The heap a row of the graph's kept history costs, measured on a
    // history built apart; then the live history cut to a minute, to see
    // it give that memory back, and the keeping time put back.
    void MeasureGraphRows();
    // Adds rows one per turn of the event loop and measures what they cost,
    // then calls done.
    void CalibrateRows(QObject* context, std::function<void()> done);

    // Prints the summary; true when no tick was missed, no wrong value was
    // believed and memory did not grow apart from the rows.
    bool Summary(const std::string& commandLine, const OperatorCounts& op, Owsim& sim, int simErrors);

private:
    void CheckReadings(int64_t now);

    const std::vector<Device>& dev_;
    const bool everySample_, noFaults_;

    int64_t startUs_ = 0, prevTickUs_ = 0;
    int64_t ticks_ = 0;
    int missed_ = 0;
    std::vector<double> gapsMs_, ticksMs_;

    std::string current_, lastKind_;
    std::map<std::string, KindStats> kinds_;
    bool recovering_ = false;
    int64_t recoverFromUs_ = 0;
    int64_t sensorTicks_ = 0, goodTicks_ = 0;
    int wrong_ = 0, stale_ = 0;

    std::vector<Sample> samples_;
    Sample warm_, final_;
    int lastProgress_ = -1;
    double rowHeap_ = 0, rowRss_ = 0;
    double graphRowHeap_ = 0;
    int64_t graphCut_ = 0, graphCutFreed_ = 0, graphKeepS_ = 0;
    LogSettings savedLog_;
    ProcMem calMem_;
    int64_t calHeap_ = 0;
    int calRows_ = 0, calLeft_ = 0;
};

}  // namespace longrun
