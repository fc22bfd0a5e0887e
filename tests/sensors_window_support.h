// Helpers of the sensors window and sensor search tests: a program folder
// whose COM links lead to emulator ptys, an answerer for message boxes and
// popup menus that runs inside their own event loops (and runs MainTick
// there first, as the one-second timer would), the message list, and a
// fixture on the real main window.
#pragma once

// The emulator's headers come before Qt's: Qt defines "slots" as a macro.
#include "SimMemoryPort.h"
#include "SimPty.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "logic.h"
#include "Main.h"
#include "MainWindowFixture.h"
#include "ScratchFolder.h"
#include "bus/OWire_Module.h"
#include "platform/SerialPort.h"
#include "windows/MainForm.h"
#include "windows/sForm_Sensors.h"
#include "windows/WinFunct.h"

namespace sensorstest {

// A program folder in which COM1..COM10 are links: to the ptys given, the
// others to nothing (so that no test ever opens a real /dev/ttyS port).
class PortFolder {
public:
    explicit PortFolder(const std::map<int, std::string>& ports)
    {
        for (int n = 1; n <= 10; ++n) {
            auto it = ports.find(n);
            const std::string target = it != ports.end() ? it->second : dir_.File("nothing");
            if (symlink(target.c_str(), dir_.File("COM" + std::to_string(n)).c_str()) != 0)
                ADD_FAILURE() << "symlink COM" << n;
        }
        SetProgramFolder(dir_.Path());  // its COM links with it
    }
    ~PortFolder() { SetPortFolderSource(nullptr); }

private:
    SimTempDir dir_;
};

// What an answered box or menu showed.
struct Seen {
    QString title;
    QString text;           // box text
    std::vector<int> ticks;  // menu: numbers of the ticked items
    std::vector<int> items;  // menu: numbers of all items
};

// Answers, in order, the message boxes and popup menus that come up while
// it lives. Before each answer it runs MainTick, which polls the bus and
// refreshes the sensor table in the middle of the handler's wait; `during`
// runs after that (a test may change the world there). A box or menu that
// no step expects is dismissed and reported.
class Modals {
public:
    Modals()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
        timer_.start(5);
    }
    ~Modals()
    {
        timer_.stop();
        EXPECT_TRUE(steps_.empty()) << steps_.size() << " expected box or menu never came up";
    }
    // A message box; answered with `button`.
    Modals& Box(QMessageBox::StandardButton button, std::function<void()> during = {})
    {
        steps_.push_back(Step{false, button, -1, std::move(during)});
        return *this;
    }
    // A popup menu; the item whose command is `item` is clicked, -1 closes it.
    Modals& Menu(int item, std::function<void()> during = {})
    {
        steps_.push_back(Step{true, QMessageBox::NoButton, item, std::move(during)});
        return *this;
    }
    const std::vector<Seen>& seen() const { return seen_; }
    int unexpected() const { return unexpected_; }

private:
    struct Step {
        bool menu;
        QMessageBox::StandardButton button;
        int item;
        std::function<void()> during;
    };

    void Look()
    {
        if (busy_) return;
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        auto* box = menu ? nullptr : qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if ((!menu || !menu->isVisible()) && (!box || !box->isVisible())) return;
        busy_ = true;
        if (steps_.empty() || steps_.front().menu != (menu != nullptr)) {
            ++unexpected_;
            ADD_FAILURE() << "unexpected " << (menu ? "menu" : "box: ") << (box ? box->text().toStdString() : "");
            if (menu) menu->close();
            if (box) box->reject();
            busy_ = false;
            return;
        }
        Step step = steps_.front();
        steps_.pop_front();
        MainTick();
        if (step.during) step.during();
        Seen s;
        if (menu) {
            QAction* chosen = nullptr;
            for (QAction* a : menu->actions()) {
                if (!a->data().isValid()) continue;
                s.items.push_back(a->data().toInt());
                if (a->isChecked()) s.ticks.push_back(a->data().toInt());
                if (a->data().toInt() == step.item) chosen = a;
            }
            seen_.push_back(s);
            if (chosen)
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
            else
                menu->close();
        } else {
            s.title = box->windowTitle();
            s.text = box->text();
            seen_.push_back(s);
            QAbstractButton* b = box->button(step.button);
            if (b)
                b->click();
            else
                box->reject();
        }
        busy_ = false;
    }

    QTimer timer_;
    std::deque<Step> steps_;
    std::vector<Seen> seen_;
    int unexpected_ = 0;
    bool busy_ = false;
};

// Texts of the message list rows added after row `from`, without their time.
inline std::vector<std::string> MessagesFrom(int from)
{
    std::vector<std::string> out;
    auto* list = Control<QTreeWidget>(WinMainNo, MainMessageList);
    if (!list) return out;
    for (int i = from; i < list->topLevelItemCount(); ++i) {
        const std::string row = list->topLevelItem(i)->text(0).toStdString();
        out.push_back(row.size() > 12 ? row.substr(12) : row);  // "[hh:ii:ss]  "
    }
    return out;
}

inline int MessageCount()
{
    auto* list = Control<QTreeWidget>(WinMainNo, MainMessageList);
    return list ? list->topLevelItemCount() : 0;
}

// A live sensor of the emulator's code (or any code).
inline SensorParam Live(const owsim::Rom& rom, uint8_t use, uint8_t flag = 0, int16_t termo = 0)
{
    SensorParam s;
    s.SN = SimSn(rom);
    s.Use = use;
    s.Flag = flag | (IsThermometer(&s.SN) ? FlagThermometer : 0);
    s.Termo = termo;
    return s;
}

inline std::string DeviceLine(const owsim::Rom& rom, int tenths = 250)
{
    return owsim::RomText(rom) + " " + std::to_string(tenths) + "\n";
}

// Codes in the order the ROM search meets them.
inline std::vector<owsim::Rom> SearchOrder(std::vector<owsim::Rom> roms)
{
    std::sort(roms.begin(), roms.end(),
              [](const owsim::Rom& a, const owsim::Rom& b) { return SimTreeKey(a) < SimTreeKey(b); });
    return roms;
}

// The real main window (popup menus included), Setting.ini in a scratch
// folder, every level of message shown, no port open, and COM1..COM10
// leading nowhere until a test links them to the emulator.
class SensorsFixture : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        OW_CloseAll();
        ProgSetting.Sensor = {};
        ProgSetting.SensorsWindowOpen = 0;
        ProgSetting.Log = {1, 0, 1, 0, 1, 0};
        ProgVar.LogInfo_FileName.clear();
        scratch_ = std::make_unique<ScratchFolder>(true);
        Ports({});
    }
    void TearDown() override
    {
        if (WindowByNumber(WinSensorsNo)) PostEvent(WinEvent{EventKind::Close, WinSensorsNo, -1});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        OW_CloseAll();
        ProgVar.Sensors = {};
        ports_.reset();
        scratch_.reset();
    }

    // COM links of the program folder; the ports not named lead nowhere.
    void Ports(const std::map<int, std::string>& ports)
    {
        ports_.reset();  // one folder at a time: the old one's end resets the source
        ports_ = std::make_unique<PortFolder>(ports);
    }

    static QWidget* Win() { return WindowByNumber(WinSensorsNo); }
    template <class T> static T* Ctl(int n) { return Control<T>(WinSensorsNo, n); }
    static QTreeWidget* Table() { return Ctl<QTreeWidget>(SensTable); }
    static int Rows() { return Table() ? Table()->topLevelItemCount() : -1; }
    static QString Cell(int row, int column)
    {
        QTreeWidgetItem* it = Table() ? Table()->topLevelItem(row) : nullptr;
        return it ? it->text(column) : QStringLiteral("<no row>");
    }
    static void Click(int control) { QTest::mouseClick(Ctl<QWidget>(control), Qt::LeftButton); }
    // A right click on row `row` of the table, through the window as a
    // mouse would (this is what opens the role menu).
    static void RightClickRow(int row)
    {
        QTreeWidget* t = Table();
        ASSERT_NE(t, nullptr);
        QTreeWidgetItem* it = t->topLevelItem(row);
        ASSERT_NE(it, nullptr);
        // A window not yet exposed drops the click.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(t->window()));
        // On its role cell: the whole row is wider than the view.
        const QPoint p = t->viewport()->mapTo(t->window(), t->visualRect(t->model()->index(row, SensColumnRole)).center());
        QTest::mouseClick(t->window()->windowHandle(), Qt::RightButton, {}, p);
    }
    // Opens the role menu on `row` and clicks `item` (-1 closes the menu);
    // for a menu that no other step waits before.
    static Seen ChooseRole(int row, int item, Modals& modals)
    {
        const size_t before = modals.seen().size();
        modals.Menu(item);
        RightClickRow(row);
        return modals.seen().size() > before ? modals.seen()[before] : Seen{};
    }
    // Ticks of the one-second timer, as MainTick runs them.
    static void Ticks(int n)
    {
        for (int i = 0; i < n; ++i) MainTick();
    }

    std::unique_ptr<ScratchFolder> scratch_;
    std::unique_ptr<PortFolder> ports_;
};

}  // namespace sensorstest
