// The graph widget in the main window's graph area (61), on QCustomPlot,
// and the program's one kept history behind it. The widget lies over the
// placeholder drawing and is shown only while the graph is on and has data.
#pragma once

#include <qcustomplot.h>

#include <vector>

#include "watch/Graph.h"

// The colours of Setting.ini (Graph.Color) are red + 256 * green + 65536 * blue.
QColor ColourToQColor(int32_t colour);
int32_t QColorToColour(const QColor& c);

class GraphPlot : public QCustomPlot {
    Q_OBJECT
public:
    explicit GraphPlot(const GraphHistory& history, QWidget* parent = nullptr);

    void setColours(const GraphColours& c);
    // Seconds the whole view spans while it follows the present.
    void setKeepSeconds(int64_t keep);
    // The whole kept range, the newest second at the right edge.
    void followPresent();
    bool following() const { return following_; }
    // Feeds the visible range and replots (queued: coalesced with others).
    void refresh(bool queued = false);
    // The roles that have a sensor are named in the legend and have their
    // threshold lines drawn.
    void setRolesWithSensor(const bool shown[RoleCount]);
    // The six threshold lines from the WinMain values, under the curves.
    void setThresholds(const int16_t tenths[6]);
    // Hover read-out at a widget position; hidden for an x outside the plot.
    void showCursorAt(int x);
    void hideCursor();
    QString cursorText() const;

    QCPGraph* curve(int i) const { return curves_[i]; }
    QCPItemStraightLine* thresholdLine(int i) const { return thresholds_[i]; }
    // The phase marks as drawn: a line and its name each, in time order.
    struct PhaseMark {
        QCPItemStraightLine* line;
        QCPItemText* name;
    };
    const std::vector<PhaseMark>& phaseMarks() const { return marks_; }

protected:
    void leaveEvent(QEvent* e) override;

private:
    void feed();
    void feedMarks();
    void userRangeChanged(const QCPRange& r);
    const GraphHistory& history_;
    QCPGraph* curves_[RoleCount] = {};
    QCPItemStraightLine* thresholds_[6] = {};
    QCPItemStraightLine* cursor_ = nullptr;
    QCPItemText* readout_ = nullptr;
    std::vector<PhaseMark> marks_;
    QColor markColour_ = Qt::black;
    QSharedPointer<QCPAxisTickerDateTime> ticker_;
    GraphCurves feed_;
    GraphColumnCache columns_;
    int64_t keep_ = 0;
    bool following_ = true;  // the whole kept range, ending at the present
    bool pinned_ = false;    // the operator's width, ending at the present
    bool settingRange_ = false;
    int cursorX_ = -1;  // the read-out's x while it is shown
};

// The program's graph: start-up builds it (hidden), every tick adds a row.
void BuildGraph();
// After a restart from a crash: the kept span from the temperature record.
void GraphReloadRecord();
// One tick: the row of what the fields show, from the run's first reading on.
void GraphTick(const LogTime& now);
// "ОК"/"Применить" of the settings window: colours and keeping time.
void ApplyGraphSettings();
// A threshold spin moved.
void GraphThresholdsChanged();
// Back to nothing kept and no reading seen (tests).
void ResetGraph();

GraphPlot* TheGraphPlot();  // nullptr before BuildGraph or without window 0
