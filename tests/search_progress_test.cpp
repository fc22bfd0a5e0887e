// The sensors window while "Поиск датчиков" runs on a slow USB adapter (the
// in-memory port with 16 ms frames, on its virtual clock): a wait cursor, the
// window repainted at least once a second of bus time with the count found
// so far in its title, and everything as before once the search is done.
#include "sensors_window_support.h"

#include <QCursor>
#include <QEvent>

#include "bus/Sensor.h"

namespace {

using namespace sensorstest;

struct Paint {
    int64_t atUs;
    QString title;
    bool waitCursor;
};

// Notes every paint of the window with the bus clock, its title and cursor.
class PaintLog : public QObject {
public:
    PaintLog(QWidget* window, const SimMemoryBus& mem) : window_(window), mem_(mem) { window->installEventFilter(this); }
    ~PaintLog() override
    {
        if (window_) window_->removeEventFilter(this);
    }
    std::vector<Paint> paints;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::Paint) {
            const QCursor* c = QApplication::overrideCursor();
            paints.push_back({mem_.nowUs, window_->windowTitle(), c && c->shape() == Qt::WaitCursor});
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
    const SimMemoryBus& mem_;
};

int FoundIn(const QString& title)
{
    const int at = title.lastIndexOf(QStringLiteral("найдено: "));
    return at < 0 ? -1 : title.mid(at + 9).toInt();
}

class SearchProgress : public SensorsFixture {};

TEST_F(SearchProgress, SlowAdapterShowsAWaitCursorAndTheCountAtLeastOnceASecond)
{
    SimMemoryBus mem;
    mem.frameUs = 16000;  // an FTDI chip at its default latency timer
    std::vector<owsim::Rom> roms;
    for (uint64_t i = 1; i <= 20; ++i) {
        owsim::DeviceSpec d;
        d.rom = owsim::MakeRom(0x28, 0x51D0000 + i * 0x1357);
        ASSERT_TRUE(mem.bus.AddDevice(d));
        roms.push_back(d.rom);
    }
    ProgVar.Sensors.PortID = OpenSensorPort(1);
    ASSERT_NE(ProgVar.Sensors.PortID, 0);
    OpenSensorsWindow();
    ASSERT_TRUE(Win());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Win()));  // as it is when the operator clicks
    PaintLog log(Win(), mem);
    const int64_t start = mem.nowUs;

    Click(SensSearch);
    const int64_t end = mem.nowUs;

    ASSERT_EQ(ProgVar.Sensors.Sensor.size(), 20u);
    // 20 passes of 66 exchanges at a frame each: the adapter is slow indeed.
    EXPECT_GT(end - start, 20 * 1000000);
    // The paints of the search (those with a count in the title; the window
    // may have painted before the click was handled): none more than a
    // second of bus time apart from the start to the end, each under the
    // wait cursor, with a count that only grows, up to all twenty.
    std::vector<Paint> during;
    for (const Paint& p : log.paints)
        if (FoundIn(p.title) >= 0 || !during.empty()) during.push_back(p);
    ASSERT_GE(during.size(), 20u);
    int64_t last = start;
    int found = 0;
    for (const Paint& p : during) {
        EXPECT_LE(p.atUs - last, 1000000) << p.title.toStdString();
        EXPECT_TRUE(p.waitCursor) << p.title.toStdString();
        EXPECT_TRUE(p.title.startsWith(SensorsTitle)) << p.title.toStdString();
        const int n = FoundIn(p.title);
        EXPECT_GE(n, found) << p.title.toStdString();
        found = n;
        last = p.atUs;
    }
    EXPECT_LE(end - last, 1000000);
    EXPECT_EQ(FoundIn(during.front().title), 0);
    EXPECT_EQ(found, 20);
    // Done: the title and the cursor are back, the table shows every device.
    EXPECT_EQ(Win()->windowTitle(), SensorsTitle);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(Rows(), 20);
}

TEST_F(SearchProgress, NothingFoundStillRestoresTitleAndCursorBeforeTheBox)
{
    SimMemoryBus mem;
    ProgVar.Sensors.PortID = OpenSensorPort(1);
    ASSERT_NE(ProgVar.Sensors.PortID, 0);
    OpenSensorsWindow();
    Modals modals;
    modals.Box(QMessageBox::Ok, [] {
        // The box "Датчики не найдены" is titled with the window's own title.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    });
    Click(SensSearch);
    ASSERT_EQ(modals.seen().size(), 1u);
    EXPECT_EQ(modals.seen()[0].title, SensorsTitle);
    EXPECT_EQ(modals.seen()[0].text, QStringLiteral("Датчики не найдены"));
    EXPECT_EQ(Win()->windowTitle(), SensorsTitle);
}

}  // namespace
