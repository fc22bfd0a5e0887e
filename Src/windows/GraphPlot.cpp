#include "windows/GraphPlot.h"

#include <QMouseEvent>
#include <cmath>
#include <ctime>

#include "SensorRoles.h"
#include "bus/Sensor.h"
#include "platform/Controls.h"
#include "windows/WinNumbers.h"

namespace {

// The view spans at least five minutes, so the first seconds of a run are
// not stretched over the whole width.
constexpr int64_t MinViewSeconds = 300;
// The temperature axis reaches this much beyond the visible readings.
constexpr double MinMarginDegrees = 0.5;
constexpr double MarginShare = 0.05;
// Thin and crisp: a wide or antialiased line costs the raster engine
// several times more per replot (measured in the graph benchmark).
constexpr double CurveWidth = 1;
constexpr int ThresholdCount = 6;

QVector<double> ToQVector(const std::vector<double>& v) { return QVector<double>(v.begin(), v.end()); }

// The kept history is the graph model's; the widget draws it.
GraphHistory& history = KeptGraphHistory();
bool started = false;  // this run has had a reading
QPointer<GraphPlot> plot;

int64_t KeepFromSettings() { return GraphKeepSeconds(ProgSetting.Graph.StoreHour, ProgSetting.Graph.StoreMin); }

void ThresholdValues(int16_t out[ThresholdCount])
{
    for (int i = 0; i < ThresholdCount; ++i) out[i] = ProgSetting.WinMain.*(ThresholdDefs[i].value);
}

// Shows the widget over the placeholder while there is something to draw.
void ShowPlotIfData()
{
    if (!plot) return;
    const bool show = KeepFromSettings() > 0 && !history.rows.empty();
    // isHidden: its own state, also while the main window is not shown yet.
    if (show == !plot->isHidden()) return;
    if (show) {
        plot->followPresent();
        plot->show();
    } else {
        plot->hide();
    }
}

void UpdatePlot()
{
    if (!plot) return;
    bool withSensor[RoleCount];
    for (int i = 0; i < RoleCount; ++i) withSensor[i] = FindSensorByRole(RoleDefs[i].role) != nullptr;
    plot->setRolesWithSensor(withSensor);
    int16_t limits[ThresholdCount];
    ThresholdValues(limits);
    plot->setThresholds(limits);
    ShowPlotIfData();
    plot->refresh();
}

}  // namespace

GraphPlot::GraphPlot(const GraphHistory& h, QWidget* parent) : QCustomPlot(parent), history_(h)
{
    setObjectName(QStringLiteral("graphPlot"));
    for (int i = 0; i < RoleCount; ++i) {
        curves_[i] = addGraph();
        curves_[i]->setName(QString::fromUtf8(RoleDefs[i].label));
        curves_[i]->setLineStyle(QCPGraph::lsLine);
        // The curves come already reduced to the screen's columns.
        curves_[i]->setAdaptiveSampling(false);
        curves_[i]->setAntialiased(false);
    }
    // The threshold lines lie under the curves: a reading at its threshold
    // stays in sight. The cursor and its read-out stay on top.
    addLayer(QStringLiteral("thresholds"), layer(QStringLiteral("main")), limBelow);
    for (int i = 0; i < ThresholdCount; ++i) {
        thresholds_[i] = new QCPItemStraightLine(this);
        thresholds_[i]->setLayer(QStringLiteral("thresholds"));
        thresholds_[i]->setVisible(false);  // until its role has a sensor
        thresholds_[i]->setSelectable(false);
        // Crisp: a thin dashed line keeps its colour on every pixel.
        thresholds_[i]->setAntialiased(false);
    }
    cursor_ = new QCPItemStraightLine(this);
    cursor_->setVisible(false);
    cursor_->setAntialiased(false);
    cursor_->setSelectable(false);
    readout_ = new QCPItemText(this);
    readout_->setVisible(false);
    readout_->setSelectable(false);
    readout_->position->setType(QCPItemPosition::ptAxisRectRatio);
    readout_->position->setCoords(0.98, 0.02);
    readout_->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
    readout_->setTextAlignment(Qt::AlignLeft);
    readout_->setPadding(QMargins(4, 2, 4, 2));

    // Keys are Unix seconds; the labels name them by the local clock.
    ticker_ = QSharedPointer<QCPAxisTickerDateTime>::create();
    ticker_->setDateTimeSpec(Qt::LocalTime);
    ticker_->setDateTimeFormat(QStringLiteral("hh:mm"));
    ticker_->setTickCount(5);
    xAxis->setTicker(ticker_);
    yAxis->ticker()->setTickCount(6);
    yAxis->setLabel(QStringLiteral("°C"));
    xAxis->grid()->setSubGridVisible(false);
    yAxis->grid()->setSubGridVisible(false);

    legend->setVisible(true);
    axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignLeft | Qt::AlignTop);

    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    axisRect()->setRangeDrag(Qt::Horizontal);
    axisRect()->setRangeZoom(Qt::Horizontal);
    setMouseTracking(true);

    connect(xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this](const QCPRange& r) {
        if (!settingRange_) userRangeChanged(r);
    });
    connect(this, &QCustomPlot::mousePress, this, [](QMouseEvent* e) {
        if (e->button() == Qt::RightButton) PostEvent(WinEvent{EventKind::RightClick, WinMainNo, MainGraph});
    });
    connect(this, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent* e) {
        if (e->button() == Qt::LeftButton) {
            followPresent();
            refresh(true);
        }
    });
    connect(this, &QCustomPlot::mouseMove, this, [this](QMouseEvent* e) {
        showCursorAt(qRound(e->position().x()));
        replot(rpQueuedReplot);
    });
    setColours(GraphDefaultColours());
}

void GraphPlot::setColours(const GraphColours& c)
{
    const QColor bg = ColourToQColor(c.background), grid = ColourToQColor(c.grid), text = ColourToQColor(c.text);
    setBackground(QBrush(bg));
    axisRect()->setBackground(QBrush(bg));
    for (QCPAxis* a : axisRect()->axes()) {
        a->setBasePen(QPen(text));
        a->setTickPen(QPen(text));
        a->setSubTickPen(QPen(text));
        a->setTickLabelColor(text);
        a->setLabelColor(text);
        a->grid()->setPen(QPen(grid, 1));
        a->grid()->setZeroLinePen(Qt::NoPen);
    }
    legend->setBrush(QBrush(bg));
    legend->setBorderPen(QPen(grid));
    legend->setTextColor(text);
    for (int i = 0; i < RoleCount; ++i) curves_[i]->setPen(QPen(ColourToQColor(c.curve[i]), CurveWidth));
    markColour_ = text;  // the marks are the operator's notes: in the text's colour
    for (int i = 0; i < ThresholdCount; ++i) {
        const int role = ThresholdDefs[i].role - 1;
        thresholds_[i]->setPen(QPen(ColourToQColor(c.curve[role]), 1, Qt::DashLine));
    }
    cursor_->setPen(QPen(text, 1));
    readout_->setColor(text);
    readout_->setBrush(QBrush(bg));
    readout_->setPen(QPen(grid));
}

void GraphPlot::setKeepSeconds(int64_t keep) { keep_ = keep; }

void GraphPlot::followPresent()
{
    following_ = true;
    pinned_ = false;
}

void GraphPlot::setRolesWithSensor(const bool shown[RoleCount])
{
    for (int i = 0; i < ThresholdCount; ++i) thresholds_[i]->setVisible(shown[ThresholdDefs[i].role - 1]);
    bool same = true;
    for (int i = 0; i < RoleCount; ++i) same = same && legend->hasItemWithPlottable(curves_[i]) == shown[i];
    if (same) return;
    // Rebuilt as a whole: the roles keep their own order.
    for (QCPGraph* c : curves_) c->removeFromLegend();
    for (int i = 0; i < RoleCount; ++i)
        if (shown[i]) curves_[i]->addToLegend();
}

void GraphPlot::setThresholds(const int16_t tenths[ThresholdCount])
{
    for (int i = 0; i < ThresholdCount; ++i) {
        const double v = tenths[i] / 10.0;
        thresholds_[i]->point1->setCoords(0, v);
        thresholds_[i]->point2->setCoords(1, v);
    }
}

void GraphPlot::refresh(bool queued)
{
    if (!history_.rows.empty() && (following_ || pinned_)) {
        const int64_t newest = history_.rows.back().time;
        int64_t span = pinned_ ? int64_t(std::llround(xAxis->range().size())) + 1
                               : std::max<int64_t>(newest - history_.rows.front().time + 1, MinViewSeconds);
        if (!pinned_ && keep_ > 0) span = std::min(span, keep_);
        settingRange_ = true;
        xAxis->setRange(double(newest - span + 1), double(newest));
        settingRange_ = false;
        // Ticks on whole minutes and hours of the local clock, not of UTC
        // (a zone half an hour off, several hours apart).
        ticker_->setTickOrigin(-double(GraphOffsetAt(newest)));
    }
    feed();
    // A read-out under a pointer that stays put follows the view under it.
    if (cursorX_ >= 0) showCursorAt(cursorX_);
    replot(queued ? rpQueuedReplot : rpRefreshHint);
}

void GraphPlot::feed()
{
    const QCPRange r = xAxis->range();
    GraphCurvesFor(history_, int64_t(std::floor(r.lower)), int64_t(std::ceil(r.upper)),
                   std::max(axisRect()->width(), 1), feed_, &columns_);
    for (int i = 0; i < RoleCount; ++i) curves_[i]->setData(ToQVector(feed_.key[i]), ToQVector(feed_.value[i]), true);
    feedMarks();
    if (feed_.any) {
        const double margin = std::max(MinMarginDegrees, (feed_.high - feed_.low) * MarginShare);
        yAxis->setRange(feed_.low - margin, feed_.high + margin);
    }
}

// One line and one name per phase change, reused from tick to tick; the name
// stands at the top of the plot, to the right of its line.
void GraphPlot::feedMarks()
{
    const auto& marks = history_.marks;
    while (marks_.size() < marks.size()) {
        auto* line = new QCPItemStraightLine(this);
        line->setLayer(QStringLiteral("thresholds"));  // under the curves
        line->setSelectable(false);
        line->setAntialiased(false);
        line->point1->setTypeY(QCPItemPosition::ptAxisRectRatio);
        line->point2->setTypeY(QCPItemPosition::ptAxisRectRatio);
        auto* name = new QCPItemText(this);
        name->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        name->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
        name->setPadding(QMargins(3, 2, 3, 2));
        name->setClipToAxisRect(true);
        name->setSelectable(false);
        marks_.push_back({line, name});
    }
    while (marks_.size() > marks.size()) {
        removeItem(marks_.back().line);
        removeItem(marks_.back().name);
        marks_.pop_back();
    }
    for (size_t i = 0; i < marks.size(); ++i) {
        const double x = double(marks[i].time);
        marks_[i].line->point1->setCoords(x, 0);
        marks_[i].line->point2->setCoords(x, 1);
        marks_[i].line->setPen(QPen(markColour_, 1, Qt::DashLine));
        marks_[i].name->position->setCoords(x, 0);
        marks_[i].name->setText(QString::fromStdString(marks[i].name));
        marks_[i].name->setColor(markColour_);
    }
}

void GraphPlot::userRangeChanged(const QCPRange& r)
{
    following_ = false;
    pinned_ = !history_.rows.empty() && r.upper >= double(history_.rows.back().time);
    feed();
    replot(rpQueuedReplot);
}

void GraphPlot::showCursorAt(int x)
{
    const QRect area = axisRect()->rect();
    if (x < area.left() || x > area.right() || history_.rows.empty()) {
        hideCursor();
        return;
    }
    cursorX_ = x;
    const auto second = int64_t(std::llround(xAxis->pixelToCoord(x)));
    cursor_->point1->setCoords(double(second), 0);
    cursor_->point2->setCoords(double(second), 1);
    cursor_->setVisible(true);
    const LogTime t = GraphTimeOf(second);
    QString text = QString::fromStdString(FormatLogTime(t, "%hh:%ii:%ss"));
    const GraphRow* row = GraphRowAt(history_, second);
    for (int i = 0; i < RoleCount; ++i) {
        const int16_t v = row ? row->value[i] : GraphNoValue;
        text += QStringLiteral("\n") + QString::fromUtf8(RoleDefs[i].label) + QStringLiteral(": ") +
                (v == GraphNoValue ? QStringLiteral("—") : QString::fromStdString(TermoCellText(v)));
    }
    readout_->setText(text);
    readout_->setVisible(true);
}

void GraphPlot::hideCursor()
{
    cursorX_ = -1;
    cursor_->setVisible(false);
    cursor_->setAntialiased(false);
    readout_->setVisible(false);
}

QString GraphPlot::cursorText() const { return readout_->visible() ? readout_->text() : QString(); }

void GraphPlot::leaveEvent(QEvent* e)
{
    hideCursor();
    replot(rpQueuedReplot);
    QCustomPlot::leaveEvent(e);
}

void BuildGraph()
{
    ResetGraph();  // a normal start begins empty
    auto* canvas = Control<CanvasWidget>(WinMainNo, MainGraph);
    if (!canvas) return;
    plot = new GraphPlot(history, canvas);
    plot->setGeometry(canvas->contentsRect());
    plot->hide();
    plot->setColours(GraphColoursOf(ProgSetting.Graph.Color));
    plot->setKeepSeconds(KeepFromSettings());
    int16_t limits[ThresholdCount];
    ThresholdValues(limits);
    plot->setThresholds(limits);
}

void GraphReloadRecord()
{
    const int64_t keep = KeepFromSettings();
    if (keep <= 0 || ProgVar.LogTermo_FileName.empty()) return;
    GraphLoadRecord(history, ProgVar.LogTermo_FileName, keep);
    if (!history.rows.empty()) UpdatePlot();
}

void GraphTick(const LogTime& now)
{
    const int64_t keep = KeepFromSettings();
    if (keep <= 0) return;  // off: the placeholder stays
    // The tick's local time read near the newest row, so the hour repeated
    // at the end of summer time follows the one before; the run's first
    // row near the machine's clock.
    const std::optional<int64_t> near = history.rows.empty() ? int64_t(std::time(nullptr)) : GraphNewest(history);
    const TermoRow shown = TermoRowOfShown(now);
    const GraphRow row = GraphRowOf(shown, near);
    if (!started) {
        if (!row.AnyValue()) return;
        started = true;
    }
    GraphAppend(history, row, keep, shown.phase);
    UpdatePlot();
}

void ApplyGraphSettings()
{
    const int64_t keep = KeepFromSettings();
    GraphTrim(history, keep);
    if (keep <= 0) started = false;
    if (!plot) return;
    plot->setColours(GraphColoursOf(ProgSetting.Graph.Color));
    plot->setKeepSeconds(keep);
    UpdatePlot();
}

void GraphThresholdsChanged()
{
    if (!plot) return;
    int16_t limits[ThresholdCount];
    ThresholdValues(limits);
    plot->setThresholds(limits);
    plot->replot();
}

void ResetGraph()
{
    GraphClear(history);
    started = false;
}

GraphPlot* TheGraphPlot() { return plot; }

QColor ColourToQColor(int32_t colour)
{
    const auto c = static_cast<uint32_t>(colour);
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

int32_t QColorToColour(const QColor& c)
{
    const QColor rgb = c.toRgb();
    return rgb.red() + 256 * rgb.green() + 65536 * rgb.blue();
}
