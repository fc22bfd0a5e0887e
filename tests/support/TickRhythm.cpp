/*
 * Stamps the moment a timer event reaches a QTimer and checks a list of tick times against limits,
 * as gtest expectations plus summary figures. TickStart supplies start times through an event
 * filter; the caller pairs them with end times for ExpectRhythm. Stamps are in microseconds,
 * figures in whole milliseconds.
 */
#include "TickRhythm.h"

#include <gtest/gtest.h>

#include <QTimerEvent>
#include <algorithm>
#include <chrono>

int64_t SteadyNowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

TickStart::TickStart(QTimer* timer) : QObject(timer), timer_(timer) { timer->installEventFilter(this); }

bool TickStart::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees the timer event before QTimer turns it into timeout().
    if (watched == timer_ && event->type() == QEvent::Timer &&
        static_cast<QTimerEvent*>(event)->timerId() == timer_->timerId())
        lastUs_ = SteadyNowUs();
    // False lets the event go on to the timer, so timeout() still fires.
    return false;
}

RhythmFigures ExpectRhythm(const std::vector<TickTimes>& ticks, size_t from, const RhythmLimits& limits)
{
    const int64_t periodUs = int64_t(limits.periodMs) * 1000;
    const int64_t marginUs = int64_t(limits.marginMs) * 1000;
    const auto work = [&](size_t k) { return ticks[k].endUs - ticks[k].startUs; };
    // How late tick k started because the one before ran into its period.
    const auto late = [&](size_t k) { return k == 0 ? int64_t(0) : std::max<int64_t>(0, work(k - 1) - periodUs); };

    RhythmFigures f;
    if (from >= ticks.size()) return f;
    f.ticks = ticks.size() - from;
    f.shortestGapMs = INT64_MAX;
    for (size_t i = from; i < ticks.size(); ++i) {
        f.longestTickMs = std::max(f.longestTickMs, work(i) / 1000);
        EXPECT_LE(work(i), int64_t(limits.longestTickMs) * 1000 + marginUs) << "tick " << i << " took too long";
        if (i == 0) continue;
        const int64_t gap = ticks[i].startUs - ticks[i - 1].startUs;
        f.shortestGapMs = std::min(f.shortestGapMs, gap / 1000);
        f.longestGapMs = std::max(f.longestGapMs, gap / 1000);
        EXPECT_LE(gap, std::max(periodUs, work(i - 1)) + marginUs) << "tick " << i << " came late";
        // With a 1000 ms period, a tick that works 1300 ms makes the next start 300 ms late; the
        // one after is due back on schedule, so its gap may be 700 ms less the margin.
        EXPECT_GE(gap, periodUs - late(i - 1) - marginUs) << "tick " << i << " came early";
    }
    if (f.shortestGapMs == INT64_MAX) f.shortestGapMs = 0;
    const size_t anchor = from > 0 ? from - 1 : 0;
    const size_t last = ticks.size() - 1;
    if (last > anchor) {
        const int64_t span = ticks[last].startUs - ticks[anchor].startUs;
        // With a 200 ms margin, gaps of 950 ms pass one by one, but ten of them span 9500 ms,
        // under the 9800 ms required.
        EXPECT_GE(span, int64_t(last - anchor) * periodUs - late(anchor) - marginUs)
            << last - anchor << " gaps took less than their periods";
    }
    return f;
}
