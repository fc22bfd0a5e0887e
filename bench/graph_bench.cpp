// The graph at its longest keeping time, 99 h 59 min at one row a second
// (359 940 rows x 5 curves), on the offscreen platform:
//   - the per-second work (one row appended, the view following the present
//     fed and replotted), median and p99, beside the same work for the empty
//     graph of a run just started;
//   - a repaint of the whole kept range (replot and the widget's paint);
//   - the heap the kept history takes;
//   - the reload of a 100-hour temperature record from disk;
//   - MainTick with five sensors on the emulator (UART timing on: the
//     physical bus), with the full history and with an empty one.
// For the choice of the library the same per-second work is timed with the
// library as it comes: QCustomPlot's QCPGraph holding every point (its own
// adaptive sampling), and, when it was found at build time, Qt Charts'
// QLineSeries holding every point.
//
//   QT_QPA_PLATFORM=offscreen build/bench/graph_bench [ticks]
#include <malloc.h>
#include <unistd.h>

// The emulator's headers first: its counters have a member named like Qt's
// `slots` macro.
#include "OwSimControl.h"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "logic.h"
#include "Main.h"
#include "bus/OWire_Module.h"
#include "bus/Sensor.h"
#include "platform/Controls.h"
#include "records/TermoLog.h"
#include "windows/GraphPlot.h"
#include "windows/WinFunct.h"
#include "windows/WinFunct_Main.h"

#ifdef SELVAR_BENCH_QTCHARTS
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#endif

namespace {

constexpr int64_t FullRows = 99 * 3600 + 59 * 60;  // 359 940
const int64_t Start = GraphSecondOf(LogTime{2026, 12, 20, 8, 0, 0});

double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

struct Stats {
    double median = 0, p99 = 0, max = 0;
};
Stats Of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    Stats s;
    if (v.empty()) return s;
    s.median = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    s.max = v.back();
    return s;
}
std::vector<double> Time(int n, const std::function<void(int)>& work)
{
    std::vector<double> ms;
    ms.reserve(n);
    for (int i = 0; i < n; ++i) {
        const double t0 = NowMs();
        work(i);
        ms.push_back(NowMs() - t0);
    }
    return ms;
}

// A column heating up over 100 hours, with the sensors' noise of a tenth.
int16_t Tenths(int curve, int64_t s)
{
    const double base[] = {200, 180, 200, 165, 180};
    const double top[] = {230, 350, 783, 915, 930};
    const double rise = std::min(1.0, double(s) / (3600.0 * (2 + curve)));
    return int16_t(std::lround(base[curve] + (top[curve] - base[curve]) * rise) + (s * 7 + curve) % 3 - 1);
}
GraphRow RowAt(int64_t s)
{
    GraphRow r;
    r.time = Start + s;
    for (int c = 0; c < RoleCount; ++c) r.value[c] = Tenths(c, s);
    // A sensor fault now and then: a gap of a minute in the still's curve.
    if (s % 7200 < 60) r.value[3] = GraphNoValue;
    return r;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

void Line(const char* what, const Stats& s, const char* goal)
{
    std::printf("  %-46s median %7.3f ms  p99 %7.3f ms  max %7.3f ms   %s\n", what, s.median, s.p99, s.max, goal);
}

// The per-second work of the program's graph: the row, then the widget.
Stats ProgramTicks(GraphHistory& h, GraphPlot& plot, int64_t& next, int n)
{
    return Of(Time(n, [&](int) {
        GraphAppend(h, RowAt(next++), FullRows);
        plot.refresh();
    }));
}

// QCPGraph holding every point, as the library does it by itself.
Stats LibraryGraphTicks(int n, double* fullRepaintMs)
{
    QCustomPlot plot;
    plot.resize(486, 586);
    plot.show();
    QCPGraph* g[RoleCount];
    for (int c = 0; c < RoleCount; ++c) {
        g[c] = plot.addGraph();
        g[c]->setPen(QPen(QColor::fromHsv(c * 60, 200, 200), 2));
        QVector<QCPGraphData> data(FullRows);
        for (int64_t s = 0; s < FullRows; ++s) {
            const GraphRow r = RowAt(s);
            data[s] = QCPGraphData(double(r.time), r.value[c] == GraphNoValue ? qQNaN() : r.value[c] / 10.0);
        }
        g[c]->data()->set(data, true);
    }
    plot.yAxis->setRange(10, 100);
    int64_t next = FullRows;
    const double t0 = NowMs();
    plot.xAxis->setRange(double(Start + next - FullRows), double(Start + next - 1));
    plot.replot();
    *fullRepaintMs = NowMs() - t0;
    return Of(Time(n, [&](int) {
        const GraphRow r = RowAt(next++);
        for (int c = 0; c < RoleCount; ++c) {
            g[c]->addData(double(r.time), r.value[c] == GraphNoValue ? qQNaN() : r.value[c] / 10.0);
            g[c]->data()->removeBefore(double(r.time - FullRows + 1));
        }
        plot.xAxis->setRange(double(r.time - FullRows + 1), double(r.time));
        plot.replot();
    }));
}

#ifdef SELVAR_BENCH_QTCHARTS
Stats ChartsTicks(int n, double* fullRepaintMs)
{
    auto* chart = new QChart;
    QLineSeries* series[RoleCount];
    auto* x = new QValueAxis, *y = new QValueAxis;
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    for (int c = 0; c < RoleCount; ++c) {
        series[c] = new QLineSeries;
        QList<QPointF> points;
        points.reserve(FullRows);
        for (int64_t s = 0; s < FullRows; ++s) {
            const GraphRow r = RowAt(s);
            if (r.value[c] != GraphNoValue) points.append(QPointF(double(r.time), r.value[c] / 10.0));
        }
        series[c]->replace(points);
        chart->addSeries(series[c]);
        series[c]->attachAxis(x);
        series[c]->attachAxis(y);
    }
    y->setRange(10, 100);
    QChartView view(chart);
    view.resize(486, 586);
    view.show();
    int64_t next = FullRows;
    x->setRange(double(Start), double(Start + next - 1));
    const double t0 = NowMs();
    view.grab();
    *fullRepaintMs = NowMs() - t0;
    return Of(Time(n, [&](int) {
        const GraphRow r = RowAt(next++);
        for (int c = 0; c < RoleCount; ++c) {
            series[c]->remove(0);
            series[c]->append(double(r.time), r.value[c] / 10.0);
        }
        x->setRange(double(r.time - FullRows + 1), double(r.time));
        view.grab();
    }));
}
#endif

// The tick's clock: one second after the other, from the record's end on.
int64_t tickSecond = 0;
LogTime TickClock() { return GraphTimeOf(tickSecond++); }

// MainTick with five sensors on the emulator, the bus at its physical speed.
Stats MainTicks(int n)
{
    for (int i = 0; i < 3; ++i) MainTick();  // past the restart step
    return Of(Time(n, [](int) { MainTick(); }));
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int ticks = argc > 1 ? std::max(20, std::atoi(argv[1])) : 300;
    std::printf("command: QT_QPA_PLATFORM=offscreen %s %d\n", argv[0], ticks);
    std::printf("kept history: %lld rows x %d curves (99 h 59 min, one row a second)\n", (long long)FullRows,
                RoleCount);

    // The main window and its graph, as start-up builds them.
    MakeSharedResources();
    BuildMainWindow();
    DrawPlaceholder();
    BuildGraph();
    WindowByNumber(WinMainNo)->show();
    QApplication::processEvents();
    GraphPlot& plot = *TheGraphPlot();
    plot.setKeepSeconds(FullRows);

    // Heap of the kept history.
    const size_t heap0 = HeapInUse();
    auto* full = new GraphHistory;
    for (int64_t s = 0; s < FullRows; ++s) GraphAppend(*full, RowAt(s), FullRows);
    const double heapMiB = double(HeapInUse() - heap0) / (1024.0 * 1024.0);

    // The program's graph: the widget over the full history and over the
    // empty graph of a run just started (ten rows), in the same run.
    GraphPlot fullPlot(*full);
    fullPlot.resize(plot.size());
    fullPlot.show();
    fullPlot.setKeepSeconds(FullRows);
    double t0 = NowMs();
    fullPlot.followPresent();
    fullPlot.refresh();
    fullPlot.repaint();
    const double fullRepaintMs = NowMs() - t0;
    int64_t next = FullRows;
    const Stats fullTicks = ProgramTicks(*full, fullPlot, next, ticks);

    GraphHistory small;
    for (int64_t s = 0; s < 10; ++s) GraphAppend(small, RowAt(s), FullRows);
    GraphPlot smallPlot(small);
    smallPlot.resize(plot.size());
    smallPlot.show();
    smallPlot.setKeepSeconds(FullRows);
    int64_t nextSmall = 10;
    const Stats emptyTicks = ProgramTicks(small, smallPlot, nextSmall, ticks);

    // The zoomed-out repaint again, timed many times: replot and paint.
    fullPlot.followPresent();
    const Stats repaint = Of(Time(ticks / 3, [&](int) {
        fullPlot.refresh();
        fullPlot.repaint();
    }));

    std::printf("\nthe program's graph (QCustomPlot, curves fed at screen resolution):\n");
    Line("per-second work, full history", fullTicks, "goal: median < 2 ms, p99 < 8 ms");
    Line("per-second work, empty graph", emptyTicks, "reference");
    std::printf("  %-46s %.2f x the empty graph's median\n", "", fullTicks.median / std::max(emptyTicks.median, 1e-6));
    std::printf("  %-46s first %.3f ms\n", "repaint of the whole kept range", fullRepaintMs);
    Line("repaint of the whole kept range", repaint, "goal: < 16 ms");
    std::printf("  %-46s %.2f MiB (%.1f bytes a row)   goal: < 32 MiB\n", "heap of the kept history", heapMiB,
                heapMiB * 1024 * 1024 / double(FullRows));
    std::printf("  %-46s %.3f %% of a core at one tick a second\n", "cost", fullTicks.median / 10.0);
    delete full;

    // Reload: a 100-hour record written as the program writes it.
    const std::string folder = std::filesystem::temp_directory_path().string() + "/selvar-graph-bench-" +
                               std::to_string(getpid()) + "/";
    std::filesystem::create_directories(folder);
    const std::string record = folder + "Termo_bench.log";
    {
        std::ofstream out(record, std::ios::binary);
        out << "\xEF\xBB\xBF" << TermoLogHeader() << "\r\n";
        for (int64_t s = 0; s < 100 * 3600; ++s) {
            const GraphRow r = RowAt(s);
            TermoRow t;
            t.time = GraphTimeOf(r.time);
            for (int c = 0; c < RoleCount; ++c)
                if (r.value[c] != GraphNoValue) t.value[c] = r.value[c];
            out << TermoLineText(t) << "\r\n";
        }
    }
    const auto recordBytes = std::filesystem::file_size(record);
    ProgSetting.Graph.StoreHour = 99;
    ProgSetting.Graph.StoreMin = 59;
    ProgVar.LogTermo_FileName = record;
    std::vector<double> reloads;
    for (int i = 0; i < 3; ++i) {
        ResetGraph();
        t0 = NowMs();
        GraphReloadRecord();  // into the program's graph, shown at once
        reloads.push_back(NowMs() - t0);
    }
    std::printf("\nreload of a 100-hour record (%.1f MiB, %d lines): %.0f ms median of 3, %zu rows kept   goal: < 1000 ms\n",
                double(recordBytes) / (1024.0 * 1024.0), 100 * 3600, Of(reloads).median, TheGraphHistory().rows.size());

    // MainTick on the emulator, with the reloaded full history and empty.
    owsim::Emulator emu;
    emu.server.SetUartTiming(true);
    for (int i = 0; i < 5; ++i) {
        owsim::DeviceSpec d;
        d.rom = owsim::MakeRom(i == 0 ? 0x10 : 0x28, 0x4000 + uint64_t(i) * 0x10203);
        d.tenths = int16_t(200 + 100 * i);
        emu.bus.AddDevice(d);
    }
    std::string error;
    if (!emu.server.Start(&error)) {
        std::fprintf(stderr, "emulator: %s\n", error.c_str());
        return 1;
    }
    OW_Init();
    ProgVar.Sensors.PortID = OW_Open(emu.server.Path().c_str(), OW_SensorPortId);
    if (!ProgVar.Sensors.PortID) {
        std::fprintf(stderr, "cannot open %s\n", emu.server.Path().c_str());
        return 1;
    }
    ProgVar.Sensors.Sensor.clear();
    int role = 1;
    for (const owsim::DeviceSpec& d : emu.bus.Devices()) {
        SensorParam s;
        s.SN.Type = d.rom[0];
        for (int k = 0; k < 6; ++k) s.SN.Number[k] = d.rom[1 + k];
        s.SN.CRC = d.rom[7];
        s.Use = uint8_t(role++);
        s.Flag = FlagThermometer;
        ProgVar.Sensors.Sensor.push_back(s);
    }
    ProgVar.Sensors.Flags |= RestartCycle;
    ProgVar.LogTermo_FileName = folder + "Termo_tick.log";
    ProgSetting.SaveCounter = 100;
    // The clock goes on where the reloaded record ends.
    tickSecond = Start + 100 * 3600;
    SetLogClock(TickClock);
    const Stats tickFull = MainTicks(ticks / 5);
    ResetGraph();
    const Stats tickEmpty = MainTicks(ticks / 5);
    std::printf("\nMainTick, five sensors on the emulator (UART timing on):\n");
    Line("with the full history", tickFull, "");
    Line("with an empty history", tickEmpty, "");
    std::printf("  %-46s %+.1f %% (median)   goal: within 5 %%\n", "full against empty",
                100.0 * (tickFull.median / tickEmpty.median - 1));
    OW_CloseAll();
    emu.server.Stop();

    std::printf("\nthe library as it comes, every point held by the plot:\n");
    double libFull = 0;
    const Stats lib = LibraryGraphTicks(ticks / 10, &libFull);
    Line("QCustomPlot QCPGraph, per-second work", lib, "");
    std::printf("  %-46s %.3f ms (first)\n", "QCustomPlot QCPGraph, repaint of the whole range", libFull);
#ifdef SELVAR_BENCH_QTCHARTS
    double chartsFull = 0;
    const Stats charts = ChartsTicks(std::max(3, ticks / 30), &chartsFull);
    Line("Qt Charts QLineSeries, per-second work", charts, "");
    std::printf("  %-46s %.3f ms (first)\n", "Qt Charts QLineSeries, repaint of the whole range", chartsFull);
#else
    std::printf("  Qt Charts: not found at build time (qt6-charts-dev), not measured\n");
#endif
    std::filesystem::remove_all(folder);
    return 0;
}
