// The one-second tick's rhythm as the whole program keeps it: each tick of
// the main window's timer stamped when its timer event arrives (before
// MainTick) and when MainTick is done, and the checks of those stamps.
//
// The gaps are taken from start to start. Taken after MainTick, a gap holds
// the difference of two ticks' work, so a bound on it must leave room for a
// whole tick either way and can no longer tell a doubled tick from a slow
// one. The program's timer is a precise one: it keeps its schedule, so a
// tick starts one period after the one before, or right after it when that
// one ran longer than a period; the tick after such a one comes early by as
// much.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <vector>

int64_t SteadyNowUs();

struct TickTimes {
    int64_t startUs = 0;  // the timer event arrived
    int64_t endUs = 0;    // MainTick was done
};

// Stamps the start of each tick of `timer`. Take the end from a slot
// connected after the program's own: it runs right after MainTick.
class TickStart : public QObject {
public:
    explicit TickStart(QTimer* timer);
    int64_t lastUs() const { return lastUs_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTimer* timer_;
    int64_t lastUs_ = 0;
};

struct RhythmLimits {
    int periodMs;       // the timer's period
    int longestTickMs;  // the longest one tick may take (what the bus may cost)
    int marginMs;       // scheduling on a shared machine, running tests in parallel
};

struct RhythmFigures {
    size_t ticks = 0;
    int64_t shortestGapMs = 0, longestGapMs = 0, longestTickMs = 0;
};

// Checks ticks[from..] against the limits (the first gap is from the tick
// before `from`, when there is one):
// - no tick takes longer than longestTickMs (+ margin);
// - each starts at most a period after the one before, or its length when
//   that one ran longer (a stalled tick, a blocked event loop breaks this);
// - none starts earlier than a period after the one before, less what that
//   one came late (a doubled or faster tick breaks this);
// - together they span their number of periods (a tick a little too fast
//   breaks this, where a single gap is within the margin).
RhythmFigures ExpectRhythm(const std::vector<TickTimes>& ticks, size_t from, const RhythmLimits& limits);
