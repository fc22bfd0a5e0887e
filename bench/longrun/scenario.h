// The long run's course: the program's timer 0 watched tick by tick, the
// temperatures drifted every 3 s, one episode after another (each kind once
// during the warm-up, then at random), and at the end the calibration of a
// message row and the summary.
#pragma once

#include "devices.h"  // first: see there

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "emulator.h"
#include "faults.h"
#include "figures.h"

class QTimer;

namespace longrun {

struct Options {
    int seconds = 3600;
    uint32_t seed = 1;
    bool everySample = false;  // print each sample and each episode
    bool noFaults = false;     // the bus clean, no episodes
    bool quickExit = false;    // _exit right after the run (for a heap profiler)
    bool keep = false;         // the program folder is left in place
    int onlyPick = -1;         // one kind of episode only (diagnosis)
};

class LongRun : public QObject, private EpisodeHost {
public:
    LongRun(const Options& options, Owsim& sim, std::vector<Device>& devices, std::string commandLine);
    ~LongRun() override;

    // Hooks into the program's timer 0 and sets the run going; false when
    // the start-up left no timer.
    bool Begin();
    bool Passed() const { return passed_; }

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    int Rand(int lo, int hi) override;
    std::string Sim(const std::string& cmd) override;
    void After(int ms, std::function<void()> f) override;
    void BeginEpisode(const std::string& kind) override;
    void EndEpisode(bool busFault) override;

    void TickEnd();
    void Drift();
    void CloseModalBoxes();
    void NextEpisode();
    void Watch();
    void Finish();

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

}  // namespace longrun
