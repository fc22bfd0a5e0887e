// Window 3 "Настройки датчиков температуры" on the real widgets: layout,
// opening, the table, the role menu and its question, the removal of
// not-found sensors. Bus work (search, port choice, apply and cancel) is in
// sensors_window_bus_test.cpp.
#include "sensors_window_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>

#include "bus/Sensor.h"
#include "control/ControlSettings.h"
#include "platform/Resources.h"

namespace {

using namespace sensorstest;

// Gives these tests a suite name of their own. The shared fixture starts each one with no port
// open, an empty ProgSetting.Sensor and COM1 to COM10 leading nowhere, so a test fills
// ProgVar.Sensors and the links itself.
class SensorsWindow : public SensorsFixture {};

// Most codes share family 0x28 and C has 0x10, so the tests that use C also show that the table
// and the removal treat both families alike. Each code has its own serial number, which lets a
// test tell by ID which row or sensor it is looking at.
const owsim::Rom A = owsim::MakeRom(0x28, 0x0A0101);
const owsim::Rom B = owsim::MakeRom(0x28, 0x0B0202);
const owsim::Rom C = owsim::MakeRom(0x10, 0x0C0303);
const owsim::Rom D = owsim::MakeRom(0x28, 0x0D0404);
const owsim::Rom E = owsim::MakeRom(0x28, 0x0E0505);

// The expected text comes from the program's own RoleLabel, so a comparison with it proves which
// role a row shows but not the wording. The wording is held by the literals in the tests of the
// role question and of the live set.
QString Label(int role) { return RoleLabel(role); }
// Role menu item of a role.
constexpr int Item(int role) { return CmdRoleFirst + role; }

// The loop compares the built widgets with SensorsControls, so a wrong text in that table would
// pass it. The list of literals at the end therefore checks the main texts and tooltips a second
// time, independently of the table.
TEST_F(SensorsWindow, ControlsMatchTheLayoutTable)
{
    OpenSensorsWindow();
    QWidget* win = Win();
    ASSERT_NE(win, nullptr);
    ASSERT_EQ(SensorsControlCount, 25u);
    for (size_t i = 0; i < SensorsControlCount; ++i) {
        const ControlDef& d = SensorsControls[i];
        SCOPED_TRACE(d.number);
        EXPECT_EQ(d.number, 126 + int(i));  // every number, in creation order
        QWidget* c = ControlByNumber(WinSensorsNo, d.number);
        ASSERT_NE(c, nullptr);
        // geometry() counts from the parent widget, so x and y of a control inside SensDetails are
        // offsets within that box and not within the window.
        EXPECT_EQ(c->geometry(), QRect(d.x, d.y, d.w, d.h));
        // The window's own, or the selected sensor's box.
        EXPECT_EQ(d.parent, d.number > SensDetails ? SensDetails : -1);
        EXPECT_EQ(c->parentWidget(), d.parent < 0 ? win : ControlByNumber(WinSensorsNo, d.parent));
        EXPECT_EQ(c->toolTip(), QString::fromUtf8(d.tooltip));
        if (auto* l = qobject_cast<QLabel*>(c)) {
            EXPECT_EQ(l->text(), QString::fromUtf8(d.text));
        }
        if (auto* b = qobject_cast<QAbstractButton*>(c)) {
            EXPECT_EQ(b->text(), QString::fromUtf8(d.text));
        }
    }
    // Tab order is creation order.
    for (int n = 127; n < 134; ++n) {
        // The focus chain also runs through inner widgets of composite controls, such as the
        // viewport of the table. Their parent is not the window, so they are stepped over until
        // the next direct child comes up.
        QWidget* next = ControlByNumber(WinSensorsNo, n)->nextInFocusChain();
        while (next && next->parentWidget() != win) next = next->nextInFocusChain();
        EXPECT_EQ(next, ControlByNumber(WinSensorsNo, n + 1)) << n;
    }
    // The 25 controls start at 126, so the last is 126 + 24 = 150. 125 and 151 are the numbers
    // just outside the range and must stay unknown.
    EXPECT_FALSE(HasControl(WinSensorsNo, 125));
    EXPECT_FALSE(HasControl(WinSensorsNo, 151));
    // Every control inside the window, every fact inside its box.
    for (size_t i = 0; i < SensorsControlCount; ++i) {
        QWidget* c = ControlByNumber(WinSensorsNo, SensorsControls[i].number);
        EXPECT_TRUE(c->parentWidget()->rect().contains(c->geometry())) << SensorsControls[i].number;
    }

    struct {
        int control;
        const char* text;
        const char* tooltip;
    } texts[] = {
        {126, "Порт:", ""},
        {128, "Поиск датчиков", "Поиск датчиков температуры на выбранном COM порте"},
        {129, "Удалить не найденные", "Удалить все не найденные датчики из таблицы"},
        {131, "Последовательный опрос датчиков",
         "Последовательный опрос позволяет снизить энергопотребление датчиков, но время опроса увеличится"},
        {132, "\u041E\u041A", ""},  // Cyrillic О and К
        {133, "Отмена", ""},
        {134, "Применить", ""},
        {150, "Установить 12 бит", "Записать в датчик разрешение 12 бит (в его EEPROM, один раз)"},
    };
    for (const auto& t : texts) {
        // The list may name only labels and buttons (a check box counts as a button): what is not
        // a QLabel is cast to QAbstractButton and used without a check.
        QWidget* c = ControlByNumber(WinSensorsNo, t.control);
        const QString shown = qobject_cast<QLabel*>(c) ? qobject_cast<QLabel*>(c)->text()
                                                       : qobject_cast<QAbstractButton*>(c)->text();
        EXPECT_EQ(shown, QString::fromUtf8(t.text)) << t.control;
        EXPECT_EQ(c->toolTip(), QString::fromUtf8(t.tooltip)) << t.control;
    }
}

TEST_F(SensorsWindow, ShapeOwnerSelectorAndColumns)
{
    OpenSensorsWindow();
    QWidget* win = Win();
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->windowTitle(), "Настройки датчиков температуры");
    EXPECT_EQ(win->size(), QSize(552, 356));
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    EXPECT_EQ(win->minimumSize(), win->maximumSize());
    const Qt::WindowFlags f = win->windowFlags();
    EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(f & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(win->isWindow());
    EXPECT_TRUE(win->isVisible());
    EXPECT_EQ(win->windowModality(), Qt::NonModal);
    EXPECT_EQ(win->parentWidget(), mainWindow());
    // Centred over the main window. Centres are whole pixels, so halving an odd size can move them
    // by one on each axis, hence the tolerance of 2 for both together.
    const QPoint d = win->geometry().center() - mainWindow()->geometry().center();
    EXPECT_LE(d.manhattanLength(), 2);

    auto* port = Ctl<QComboBox>(SensPort);
    // One item for "no port" and ten for COM1 to COM10, so that the index of an item is the port
    // number itself and 0 means none. Other tests compare the index with NumPort directly.
    ASSERT_EQ(port->count(), 11);
    EXPECT_EQ(port->itemText(0), "Не выбран");
    for (int n = 1; n <= 10; ++n) EXPECT_EQ(port->itemText(n), QStringLiteral("COM%1").arg(n));
    EXPECT_FALSE(port->isEditable());

    QTreeWidget* t = Table();
    ASSERT_EQ(t->columnCount(), 4);
    const char* headers[] = {"Идентификатор", "Назначение", "Текущая температура", "Поправка"};
    // Written out here rather than taken from SensColumnWidths, so that a change of the program's
    // table has to be made knowingly in both places.
    const int widths[] = {130, 150, 150, 72};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(t->headerItem()->text(c), QString::fromUtf8(headers[c])) << c;
        EXPECT_EQ(t->columnWidth(c), widths[c]) << c;
    }
    // "Поправка" in sight without a sideways scroll, with a full table's
    // vertical scroll bar beside it.
    for (int i = 0; i < 20; ++i) ProgVar.Sensors.Sensor.push_back(Live(owsim::MakeRom(0x28, 0x100 + i), RoleNone));
    // The twenty sensors were added after the window opened, so their rows appear only with this
    // refresh. They are enough to overflow the view and bring up the vertical scroll bar, which
    // narrows the viewport measured below.
    RefreshSensorTable();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win));
    QCoreApplication::processEvents();  // the view lays out its scroll bars
    EXPECT_TRUE(t->verticalScrollBar()->isVisible());
    // With the columns in their order the last one starts at 130 + 150 + 150 = 430 and ends at 430
    // + 72 = 502. That right edge has to lie inside the viewport that is left beside the scroll
    // bar.
    EXPECT_LE(t->header()->sectionViewportPosition(SensColumnCorrection) + widths[3], t->viewport()->width());
    EXPECT_EQ(t->horizontalScrollBar()->maximum(), 0) << "nothing to scroll sideways to";
    EXPECT_FALSE(t->header()->isHidden());
    EXPECT_EQ(t->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(t->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_FALSE(t->rootIsDecorated());
    // The selection looks the same with and without the focus.
    EXPECT_EQ(t->palette().color(QPalette::Inactive, QPalette::Highlight),
              t->palette().color(QPalette::Active, QPalette::Highlight));
}

// A stray wheel notch over the selector would close the bus port and open
// another.
TEST_F(SensorsWindow, PortSelectorIgnoresTheWheel)
{
    OpenSensorsWindow();
    auto* port = Ctl<QComboBox>(SensPort);
    ASSERT_EQ(port->currentIndex(), 0);
    // Counted before the wheel turns, so that an attempt to open a port which leaves only a line
    // in the message list is noticed too.
    const int messages = MessageCount();
    Modals modals;  // a box ("Не удалось открыть порт COM1") would be unexpected
    for (bool focused : {false, true}) {
        if (focused) port->setFocus();
        // 120 is one notch of an ordinary wheel, and a negative angle moves a combo box towards
        // its next item. From index 0 a turn of -120 would therefore choose COM1 if the selector
        // took the event. Both focus states are tried because a widget may treat the wheel
        // differently once it has the focus.
        for (int notch : {-120, -360, 120}) {
            QWheelEvent wheel(QPointF(10, 10), port->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, notch),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(port, &wheel);
            EXPECT_EQ(port->currentIndex(), 0) << "wheel " << notch << (focused ? " with focus" : "");
        }
    }
    // The index alone would not show a port that was opened and then given up, so the bus port and
    // the message list are checked as well.
    EXPECT_EQ(ProgVar.Sensors.PortID, 0);
    EXPECT_EQ(MessageCount(), messages);
}

TEST_F(SensorsWindow, EveryTextFitsItsControlInWineTahoma)
{
    if (!TahomaAvailable()) GTEST_SKIP() << "no Tahoma on this machine; the layout was drawn for it";
    OpenSensorsWindow();
    for (size_t i = 0; i < SensorsControlCount; ++i) {
        const ControlDef& d = SensorsControls[i];
        const QString text = QString::fromUtf8(d.text);
        if (text.isEmpty()) continue;
        QWidget* w = ControlByNumber(WinSensorsNo, d.number);
        // QFontInfo tells the font really used and not the one asked for. If another font had been
        // substituted, the widths measured below would say nothing about the layout.
        EXPECT_EQ(QFontInfo(w->font()).family(), QStringLiteral("Tahoma")) << d.number;
        const QFontMetrics fm(w->font());
        // Button bevels and the check box's square take room from the text.
        const int padding = d.kind == ControlKind::Button ? 8 : d.kind == ControlKind::CheckBox ? 18 : 0;
        EXPECT_LE(fm.horizontalAdvance(text) + padding, d.w) << d.number;
        EXPECT_LE(fm.height(), d.h) << d.number;
    }
    // The header has a font of its own, so its texts are measured apart from the controls, with 8
    // pixels set aside for the margins of a header cell.
    const QFontMetrics fm(Table()->header()->font());
    for (int c = 0; c < SensColumnCount; ++c)
        EXPECT_LE(fm.horizontalAdvance(QString::fromUtf8(SensColumnHeaders[c])) + 8, SensColumnWidths[c]) << c;
}

TEST_F(SensorsWindow, BuiltHiddenThenFilledAndShown)
{
    // Building and opening are separate steps: the form alone is neither visible nor marked open
    // in SensorsWindowOpen. OpenSensorsWindow does both, as the second half of the test shows.
    FormWindow* form = CreateSensorsForm(mainWindow());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->parentWidget(), mainWindow());
    // Unregistered before the delete, so that no lookup by WinSensorsNo can reach the deleted form
    // and OpenSensorsWindow below builds its own.
    UnregisterWindow(WinSensorsNo);
    delete form;
    EXPECT_EQ(ProgSetting.SensorsWindowOpen, 0);

    // One sensor flagged missing is what enables the remove button;
    // EmptySetGivesEmptyTableAndDisabledRemoveButton shows the opposite case.
    ProgVar.Sensors.Sensor = {Live(A, RoleStill), Live(B, RoleNone, FlagMissing)};
    // COM7 leads nowhere in this folder. The selector must still show it, since the stored choice
    // is displayed without an attempt to open the port.
    ProgSetting.Sensor.NumPort = 7;
    ProgSetting.Sensor.Serial = 1;
    OpenSensorsWindow();
    EXPECT_EQ(ProgSetting.SensorsWindowOpen, 1);
    EXPECT_EQ(Ctl<QComboBox>(SensPort)->currentIndex(), 7);
    EXPECT_TRUE(Ctl<QCheckBox>(SensSerial)->isChecked());
    EXPECT_TRUE(Ctl<QPushButton>(SensRemove)->isEnabled());
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Cell(0, 1), Label(RoleStill));
    EXPECT_EQ(PendingRole(0), RoleStill);
    EXPECT_EQ(PendingRole(1), RoleNone);
    EXPECT_EQ(ProgVar.Sensors.PortID, 0) << "filling the selector opens no port";
}

TEST_F(SensorsWindow, EmptySetGivesEmptyTableAndDisabledRemoveButton)
{
    // Set by hand, so that the unticked box does not rest on the default value of Serial.
    ProgSetting.Sensor.Serial = 0;
    OpenSensorsWindow();
    EXPECT_EQ(Rows(), 0);
    EXPECT_FALSE(Ctl<QPushButton>(SensRemove)->isEnabled());
    EXPECT_FALSE(Ctl<QCheckBox>(SensSerial)->isChecked());
    EXPECT_EQ(Ctl<QComboBox>(SensPort)->currentIndex(), 0);
}

TEST_F(SensorsWindow, MenuCommandOpensAndReopeningKeepsPendingRoles)
{
    ProgVar.Sensors.Sensor = {Live(A, RoleVent), Live(B, RoleNone)};
    auto* bar = mainWindow()->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    QAction* sensors = nullptr;
    // The command is found by the number kept in its data and not by its place or text, so
    // reordering the first menu does not break the test.
    for (QAction* a : bar->actions()[0]->menu()->actions())
        if (a->data().toInt() == CmdSensors) sensors = a;
    ASSERT_NE(sensors, nullptr);
    EXPECT_EQ(sensors->text(), "Датчики");
    sensors->trigger();
    QWidget* first = Win();
    ASSERT_NE(first, nullptr);

    {
        Modals modals;
        ChooseRole(1, Item(RoleWash), modals);
    }
    EXPECT_EQ(Cell(1, 1), Label(RoleWash));
    // The second trigger has to bring back this same window. A newly built one would fill its rows
    // from the live set, where B still has RoleNone, and the pending RoleWash would be lost.
    first->showMinimized();
    sensors->trigger();
    EXPECT_EQ(Win(), first);
    EXPECT_FALSE(first->windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(PendingRole(1), RoleWash);
    EXPECT_EQ(Cell(1, 1), Label(RoleWash));
    EXPECT_EQ(ProgVar.Sensors.Sensor[1].Use, RoleNone) << "pending until applied";
}

// The bytes stand in ROM order: family, six number bytes, CRC. The number is printed from its last
// byte to its first, so FF 4C 60 91 16 04 becomes 041691604CFF while family and CRC stay at the
// ends. All zeros and all FF show that leading zeros are kept and no digit is cut off.
TEST(SensorIdText, FamilyNumberFromItsLastByteCrc)
{
    struct {
        uint8_t bytes[8];
        const char* text;
    } cases[] = {
        {{0x28, 0xFF, 0x4C, 0x60, 0x91, 0x16, 0x04, 0x9A}, "28-041691604CFF-9A"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "00-000000000000-00"},
        {{0x10, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0F}, "10-060504030201-0F"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "FF-FFFFFFFFFFFF-FF"},
    };
    for (const auto& c : cases) {
        OW_SN sn;
        sn.Type = c.bytes[0];
        for (int i = 0; i < 6; ++i) sn.Number[i] = c.bytes[1 + i];
        sn.CRC = c.bytes[7];
        EXPECT_EQ(SensorIdText(sn), c.text);
        // Two digits, a dash, twelve digits, a dash and two digits: 2 + 1 + 12 + 1 + 2 = 18
        // characters for any code.
        EXPECT_EQ(SensorIdText(sn).size(), 18u);
    }
}

TEST_F(SensorsWindow, ReadingColumnTellsTheFirstCaseThatApplies)
{
    const owsim::Rom other = owsim::MakeRom(0x22, 0x0F0606);
    // The cases go down the order of precedence. No port or a missing sensor beats the wrong
    // family, the wrong family beats a read error, and an error beats a value. A value is shown
    // only if ReadCount is above 0. Termo is in tenths, so 253 gives 25.3, and -5 checks that the
    // minus survives although the whole part is 0.
    struct {
        intptr_t port;
        owsim::Rom rom;
        uint8_t flag;
        int16_t termo;
        uint32_t reads;  // good readings so far
        const char* text;
    } cases[] = {
        {0, A, FlagNewTermo, 253, 1, "Датчик не найден"},
        {1, A, FlagMissing | FlagError, 253, 1, "Датчик не найден"},
        {1, other, 0, 253, 0, "Не является датчиком температуры или несовместим с DS18B20"},
        {1, other, FlagError, 253, 0, "Не является датчиком температуры или несовместим с DS18B20"},
        {1, A, FlagError | FlagNewTermo, 253, 1, "Ошибка чтения данных"},
        {1, A, FlagError, 0, 0, "Ошибка чтения данных"},
        {1, A, FlagNewTermo, 253, 1, "25.3 °C"},
        {1, A, 0, 253, 7, "25.3 °C"},  // shown whether or not FlagNewTermo is set
        {1, A, 0, -55, 1, "-5.5 °C"},
        {1, A, 0, -5, 1, "-0.5 °C"},
        {1, A, 0, 0, 1, "0.0 °C"},
        {1, A, 0, 1250, 1, "125.0 °C"},
        {1, A, 0, -550, 1, "-55.0 °C"},
        {1, A, 0, 0, 0, ""},      // never read: no value to show
        {1, A, 0, 253, 0, ""},    // a Termo without a reading behind it
    };
    OpenSensorsWindow();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ProgVar.Sensors.PortID = c.port;  // only read by the table here; no tick runs
        SensorParam s = Live(c.rom, RoleNone, c.flag, c.termo);
        // Live leaves ReadCount alone, so it is set here. Without it the rows that expect a value
        // would show an empty cell.
        s.ReadCount = c.reads;
        ProgVar.Sensors.Sensor = {s};
        RefreshSensorTable();
        ASSERT_EQ(Rows(), 1);
        EXPECT_EQ(Cell(0, 0), QString::fromStdString(SensorIdText(SimSn(c.rom))));
        EXPECT_EQ(Cell(0, 2), QString::fromUtf8(c.text));
    }
    // The made-up port number is taken back before any tick could poll through it.
    ProgVar.Sensors.PortID = 0;
}

// A sensor shows no temperature until the polling step has believed one:
// neither when it is new (as a search appends it) nor while its readings
// are the power-on 85.0 that the polling step refuses.
TEST_F(SensorsWindow, ReadingCellStaysEmptyUntilTheFirstGoodReading)
{
    // The emulator gives A 21.5 and B 85.0 degrees, in tenths as DeviceLine writes them.
    SimPty sim(DeviceLine(A, 215) + DeviceLine(B, 850));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    // The link has to lead to the pty before OpenSensorPort(1) follows it; until now COM1 led to
    // nothing.
    Ports({{1, sim.Path()}});
    ProgSetting.Sensor.NumPort = 1;
    ProgVar.Sensors.PortID = OpenSensorPort(1);
    ASSERT_NE(ProgVar.Sensors.PortID, 0);
    sim.Command("fault poweron " + owsim::RomText(B) + " on");
    ProgVar.Sensors.Sensor = {Live(A, RoleNone), Live(B, RoleNone)};
    OpenSensorsWindow();
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Cell(0, SensColumnReading), "") << "not read yet";
    EXPECT_EQ(Cell(1, SensColumnReading), "");
    Ticks(3);
    EXPECT_EQ(Cell(0, SensColumnReading), "21.5 °C");
    EXPECT_EQ(Cell(1, SensColumnReading), "") << "85.0 from power-on is no reading";
    sim.Command("fault poweron " + owsim::RomText(B) + " off");
    // A value other than 850 is chosen, so that the text expected next can only come from a new
    // reading and not from the refused power-on value.
    sim.Command("temp " + owsim::RomText(B) + " 843");
    Ticks(2);
    EXPECT_EQ(Cell(1, SensColumnReading), "84.3 °C");
    // The port is let go while sim still lives. sim ends with the test body, before TearDown gets
    // to close the ports.
    ProgVar.Sensors.PortID = OpenSensorPort(0);
}

TEST_F(SensorsWindow, RowsFollowTheLiveSetAndKeepTheirPendingRoles)
{
    ProgVar.Sensors.Sensor = {Live(A, RoleVent), Live(B, RoleCondenser)};
    OpenSensorsWindow();
    {
        Modals modals;
        ChooseRole(0, Item(RoleNone), modals);
    }
    ASSERT_EQ(Rows(), 2);
    ProgVar.Sensors.Sensor.push_back(Live(C, RoleStill));
    ProgVar.Sensors.Sensor.push_back(Live(D, 9));  // out of range: a hand-edited file
    RefreshSensorTable();
    ASSERT_EQ(Rows(), 4);
    // Row 0 keeps its pending RoleNone although the live sensor still has RoleVent. The rows added
    // later start from the Use of their sensors. The 9 is kept as it came and not turned into
    // RoleNone; only its label is that of an unused sensor.
    const int pending[] = {RoleNone, RoleCondenser, RoleStill, 9};
    const QString labels[] = {Label(0), "Датчик 2 (ав. Конденсатор)", "Датчик 4 (д. Куб)", "Не используется"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(PendingRole(i), pending[i]) << i;
        EXPECT_EQ(Cell(i, 1), labels[i]) << i;
        EXPECT_EQ(Cell(i, 0), QString::fromStdString(SensorIdText(ProgVar.Sensors.Sensor[i].SN))) << i;
    }
    // Rows go from the end, and row 0 keeps its own pending role. Had the table been filled again
    // from the live set, it would show RoleVent here.
    ProgVar.Sensors.Sensor.resize(1);
    RefreshSensorTable();
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(PendingRole(0), RoleNone);
    ProgVar.Sensors.Sensor.clear();
    RefreshSensorTable();
    EXPECT_EQ(Rows(), 0);
}

TEST_F(SensorsWindow, RefreshWithoutTheWindowDoesNothing)
{
    // The live set is not empty, so a refresh that did not check for the window first would have a
    // row to write.
    ProgVar.Sensors.Sensor = {Live(A, RoleVent)};
    RefreshSensorTable();
    EXPECT_EQ(Win(), nullptr);
    EXPECT_EQ(ControlByNumber(WinSensorsNo, SensTable), nullptr);
    ProgSetting.SensorsWindowOpen = 0;
    MainTick();  // no window: nothing to refresh
    EXPECT_EQ(Win(), nullptr);
}

// Pixels in front of each item's text (the check column), while the menu is up.
std::map<int, bool> CheckColumnInked()
{
    std::map<int, bool> inked;
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // Without an open menu the map is empty, and the caller's check for six entries fails instead
    // of passing on nothing.
    if (!menu) return inked;
    // The painted picture is examined because an empty check box drawn by the style would not show
    // in the state of the actions.
    const QImage img = menu->grab().toImage();
    const QColor back = menu->palette().color(QPalette::Window);
    for (QAction* a : menu->actions()) {
        if (!a->data().isValid()) continue;
        const QRect r = menu->actionGeometry(a);
        const int textLeft = r.left() + QFontMetrics(menu->font()).height() + 4;  // the check column is about that wide
        bool ink = false;
        // Two pixels at the edges are left out, so that a frame or a separator line of the menu
        // does not count as ink.
        for (int y = r.top() + 2; y < r.bottom() - 1; ++y)
            for (int x = r.left() + 2; x < textLeft && x < r.right(); ++x) {
                const QColor c = img.pixelColor(x, y);
                // A difference of more than 40 on the lightness scale of 0 to 255 is taken as a
                // drawn stroke; fainter shading is ignored.
                if (std::abs(c.lightness() - back.lightness()) > 40) ink = true;
            }
        inked[a->data().toInt()] = ink;
    }
    return inked;
}

TEST_F(SensorsWindow, RoleMenuTicksThePendingRole)
{
    // 9 has no item in the menu, so it stands for a pending role with which nothing at all may be
    // ticked.
    const int roles[] = {RoleNone, RoleVent, RoleCondenser, RoleColumn, RoleStill, RoleWash, 9};
    for (int role : roles) {
        SCOPED_TRACE(role);
        ProgVar.Sensors.Sensor = {Live(A, static_cast<uint8_t>(role))};
        OpenSensorsWindow();
        std::map<int, bool> inked;
        std::vector<int> checkable;
        Modals modals;
        // The hook runs inside the menu's own event loop, while the menu is still on the screen.
        // After RightClickRow returns there would be nothing left to grab.
        modals.Menu(-1, [&] {  // looked at, then closed
            inked = CheckColumnInked();
            for (QAction* a : PopupMenu(PopupRole)->actions())
                if (a->isCheckable()) checkable.push_back(a->data().toInt());
        });
        RightClickRow(0);
        ASSERT_EQ(modals.seen().size(), 1u);
        const Seen& menu = modals.seen()[0];
        EXPECT_EQ(menu.items, (std::vector<int>{2, 3, 4, 5, 6, 7}));
        // Items are numbered from 2, so a role has the item role + 2: RoleNone gives 2 and
        // RoleWash gives 7. Role 9 would need 11, which does not exist, hence the empty list.
        const std::vector<int> current = role <= RoleWash ? std::vector<int>{role + 2} : std::vector<int>{};
        EXPECT_EQ(menu.ticks, current);
        // Only the ticked item has anything in front of its text: no empty boxes.
        EXPECT_EQ(checkable, current);
        ASSERT_EQ(inked.size(), 6u);
        for (const auto& [item, ink] : inked) EXPECT_EQ(ink, item == role + 2) << "item " << item;
        EXPECT_EQ(PendingRole(0), role) << "a closed menu changes nothing";
        Click(SensCancel);
        // Deferred deletes wait for the event loop, so they are carried out here. The old window
        // is then gone before the next round opens one with another role.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(SensorsWindow, RoleMenuTextsAndSeparator)
{
    QMenu* menu = PopupMenu(PopupRole);
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 7);
    const char* texts[] = {"Не назначено", "", "ав. ТСА", "ав. Конденсатор", "д. Колонна", "д. Куб", "д. браги"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(actions[i]->isSeparator(), i == 1) << i;
        if (i != 1) {
            EXPECT_EQ(actions[i]->text(), QString::fromUtf8(texts[i])) << i;
            // The separator at index 1 takes a place but no number: index 0 has 2, index 2 has 3
            // and index 6 has 7.
            EXPECT_EQ(actions[i]->data().toInt(), i == 0 ? 2 : i + 1) << i;
        }
    }
}

TEST_F(SensorsWindow, RightClickSelectsItsRowAndEmptySpaceOpensNothing)
{
    ProgVar.Sensors.Sensor = {Live(A, RoleVent), Live(B, RoleNone), Live(C, RoleNone)};
    OpenSensorsWindow();
    // Row 0 is made current first, so that a menu working on the selected row instead of the
    // clicked one would change the wrong role.
    Table()->setCurrentItem(Table()->topLevelItem(0));
    {
        Modals modals;
        ChooseRole(2, Item(RoleColumn), modals);  // row 2, not the selected row 0
    }
    EXPECT_EQ(Table()->indexOfTopLevelItem(Table()->currentItem()), 2);
    EXPECT_EQ(PendingRole(2), RoleColumn);
    EXPECT_EQ(PendingRole(0), RoleVent);

    Modals none;  // any menu here would be a failure
    QTreeWidget* t = Table();
    // Three rows leave the lower part of the view empty, so a point 5 pixels above its bottom edge
    // belongs to no item.
    const QPoint below = t->viewport()->mapTo(t->window(), QPoint(20, t->viewport()->height() - 5));
    QTest::mouseClick(t->window()->windowHandle(), Qt::RightButton, {}, below);
    // Gives the 5 ms timer of Modals several turns to find a menu that came up after all; without
    // this wait the count below could be read too early.
    QTest::qWait(30);
    // A click beside the rows also clears the selection, so no row seems to be meant by it.
    EXPECT_TRUE(t->selectedItems().isEmpty());
    EXPECT_EQ(none.unexpected(), 0);
}

TEST_F(SensorsWindow, RoleHeldByAnotherRowAsksAndNoKeepsBoth)
{
    ProgVar.Sensors.Sensor = {Live(A, RoleVent), Live(B, RoleCondenser), Live(C, RoleNone)};
    OpenSensorsWindow();
    Modals modals;
    // Both answers are queued before the click, because the menu and the question run their own
    // event loops inside RightClickRow. It returns only when both are closed.
    modals.Menu(Item(RoleVent)).Box(QMessageBox::No);
    RightClickRow(2);
    ASSERT_EQ(modals.seen().size(), 2u);
    EXPECT_EQ(modals.seen()[1].title, "Настройки датчиков температуры");
    EXPECT_EQ(modals.seen()[1].text, "Эта функция назначена другому датчику.\r\nПереназначить?");
    EXPECT_EQ(PendingRole(0), RoleVent);
    EXPECT_EQ(PendingRole(2), RoleNone);
    EXPECT_EQ(Cell(0, 1), "Датчик 1 (ав. ТСА)");
    EXPECT_EQ(Cell(2, 1), "Не используется");
}

TEST_F(SensorsWindow, RoleHeldByAnotherRowYesMovesIt)
{
    ProgVar.Sensors.Sensor = {Live(A, RoleVent), Live(B, RoleCondenser), Live(C, RoleNone)};
    OpenSensorsWindow();
    {
        // The block ends the life of this Modals before the next one starts. Two at once would
        // both answer the same box, and the destructor also reports an answer that was not used.
        Modals modals;
        modals.Menu(Item(RoleVent)).Box(QMessageBox::Yes);
        RightClickRow(2);
        EXPECT_EQ(modals.seen().size(), 2u);
    }
    EXPECT_EQ(PendingRole(0), RoleNone);
    EXPECT_EQ(PendingRole(1), RoleCondenser);
    EXPECT_EQ(PendingRole(2), RoleVent);
    EXPECT_EQ(Cell(0, 1), "Не используется");
    EXPECT_EQ(Cell(2, 1), "Датчик 1 (ав. ТСА)");
    // Giving a row the role it already holds asks nothing.
    {
        Modals modals;
        // No box is queued here, so a question would be reported as unexpected.
        ChooseRole(2, Item(RoleVent), modals);
    }
    EXPECT_EQ(PendingRole(2), RoleVent);
    // Applied, the live set takes the pending roles.
    Click(SensApply);
    EXPECT_EQ(ProgVar.Sensors.Sensor[0].Use, RoleNone);
    EXPECT_EQ(ProgVar.Sensors.Sensor[2].Use, RoleVent);
}

TEST_F(SensorsWindow, NotAssignedNeverAsks)
{
    // Two rows on one role can only come from a hand-edited file.
    ProgVar.Sensors.Sensor = {Live(A, RoleColumn), Live(B, RoleColumn), Live(C, RoleNone)};
    OpenSensorsWindow();
    // Row 2 goes first and already has RoleNone. When row 1 and then row 0 are cleared, another
    // row thus holds RoleNone already, and that must not count as a role taken by another sensor.
    for (int row : {2, 1, 0}) {
        Modals modals;  // a question would be an unexpected box
        ChooseRole(row, Item(RoleNone), modals);
        EXPECT_EQ(modals.unexpected(), 0);
        EXPECT_EQ(PendingRole(row), RoleNone) << row;
        EXPECT_EQ(Cell(row, 1), "Не используется");
    }
}

TEST_F(SensorsWindow, RowGoneWhileTheQuestionWaitsIsLeftAlone)
{
    ProgVar.Sensors.Sensor = {Live(A, RoleVent), Live(B, RoleNone), Live(C, RoleNone)};
    OpenSensorsWindow();
    Modals modals;
    // While the question is up the live set loses its last sensor and the
    // tick drops its row: the answer must not write past the table.
    modals.Menu(Item(RoleVent)).Box(QMessageBox::Yes, [] {
        // Modals has run its own MainTick before this hook, when the sensor was still there. The
        // row therefore goes only with the tick made here, and the click on Yes comes after it.
        ProgVar.Sensors.Sensor.pop_back();
        MainTick();
    });
    RightClickRow(2);
    EXPECT_EQ(modals.seen().size(), 2u);
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(PendingRole(0), RoleVent) << "nothing moved for a row that is gone";
    EXPECT_EQ(PendingRole(1), RoleNone);
}

TEST_F(SensorsWindow, RemovingFromTheMiddleKeepsEachRowsOwnRole)
{
    // The missing sensors stand at 1 and 3, between the others, so every kept row after the first
    // has to move up.
    ProgVar.Sensors.Sensor = {Live(A, RoleVent),           Live(B, RoleCondenser, FlagMissing),
                              Live(C, RoleColumn),         Live(D, RoleStill, FlagMissing),
                              Live(E, RoleWash)};
    OpenSensorsWindow();
    ASSERT_TRUE(Ctl<QPushButton>(SensRemove)->isEnabled());
    {
        Modals modals;
        ChooseRole(2, Item(RoleNone), modals);  // C: pending role changed, not applied
    }
    {
        // The question is first answered with No, which must leave rows, live set and button as
        // they were; only the second pass removes anything.
        Modals modals;
        modals.Box(QMessageBox::No);
        Click(SensRemove);
        ASSERT_EQ(modals.seen().size(), 1u);
        EXPECT_EQ(modals.seen()[0].text, "Удалить не найденные датчики?");
        EXPECT_EQ(modals.seen()[0].title, "Настройки датчиков температуры");
    }
    EXPECT_EQ(Rows(), 5);
    EXPECT_EQ(ProgVar.Sensors.Sensor.size(), 5u);
    EXPECT_TRUE(Ctl<QPushButton>(SensRemove)->isEnabled());
    {
        Modals modals;
        modals.Box(QMessageBox::Yes);
        Click(SensRemove);
    }
    ASSERT_EQ(ProgVar.Sensors.Sensor.size(), 3u);
    ASSERT_EQ(Rows(), 3);
    const owsim::Rom kept[] = {A, C, E};
    // Without rows 1 and 3, C moves from 2 to 1 and E from 4 to 2, each with its own pending role.
    // If the pending roles stayed at their old indexes, C would show RoleCondenser here and E
    // RoleNone.
    const int pending[] = {RoleVent, RoleNone, RoleWash};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ProgVar.Sensors.Sensor[i].ID(), SnToId(SimSn(kept[i]))) << i;
        EXPECT_EQ(Cell(i, 0), QString::fromStdString(SensorIdText(SimSn(kept[i])))) << i;
        EXPECT_EQ(PendingRole(i), pending[i]) << i;
        EXPECT_EQ(Cell(i, 1), Label(pending[i])) << i;
    }
    EXPECT_EQ(ProgVar.Sensors.Sensor[1].Use, RoleColumn) << "the live set changes roles on apply only";
    EXPECT_FALSE(Ctl<QPushButton>(SensRemove)->isEnabled());
    Click(SensApply);
    EXPECT_EQ(ProgVar.Sensors.Sensor[1].Use, RoleNone);
    // Apply also copies the live set into the stored table, which thus holds the three kept
    // sensors in the same order.
    ASSERT_EQ(ProgSetting.Sensor.Table.size(), 3u);
    EXPECT_EQ(ProgSetting.Sensor.Table[2].ID, SnToId(SimSn(E)));
    EXPECT_EQ(ProgSetting.Sensor.Table[2].Use, RoleWash);
}

TEST_F(SensorsWindow, CutOffCellShowsItsWholeTextAsTooltip)
{
    const owsim::Rom other = owsim::MakeRom(0x22, 0x0F0606);
    ProgVar.Sensors.Sensor = {Live(other, RoleNone)};
    // With PortID 0 the cell would say that the sensor is not found. A nonzero value leads to the
    // longer text about the wrong family, which does not fit into a column of 150 pixels.
    ProgVar.Sensors.PortID = 1;  // table only, no tick
    OpenSensorsWindow();
    // The cell keeps its text, as nothing refreshes the table between here and the checks.
    ProgVar.Sensors.PortID = 0;
    QTreeWidget* t = Table();
    // Sends the tooltip request of row 0's cell; true when the table
    // answered it with a tooltip.
    auto tipAt = [t](int column) {
        const QRect cell = t->visualRect(t->model()->index(0, column));
        QHelpEvent e(QEvent::ToolTip, cell.center(), t->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(t->viewport(), &e);
        return e.isAccepted();
    };
    EXPECT_FALSE(tipAt(0)) << "a text that fits has no tooltip";
    EXPECT_FALSE(QToolTip::isVisible());
    EXPECT_FALSE(tipAt(1));
    EXPECT_TRUE(tipAt(2));
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), "Не является датчиком температуры или несовместим с DS18B20");
    // A tooltip is a window of its own that outlives this test's table, so it is put away for the
    // tests that follow.
    QToolTip::hideText();
}

TEST_F(SensorsWindow, CloseBoxActsAsCancel)
{
    // The stored table knows A alone. That is the state to which cancelling has to return,
    // whatever was found or chosen since.
    ProgSetting.Sensor.Table = {{SnToId(SimSn(A)), RoleVent}};
    ProgVar.Sensors.Sensor = {Live(A, RoleVent), Live(B, RoleNone)};  // B not configured
    OpenSensorsWindow();
    {
        Modals modals;
        ChooseRole(0, Item(RoleWash), modals);
    }
    Win()->close();
    EXPECT_EQ(Win(), nullptr);
    EXPECT_EQ(ProgSetting.SensorsWindowOpen, 0);
    // The live set is back to what the stored table holds: B is gone, and A has RoleVent, not the
    // pending RoleWash.
    ASSERT_EQ(ProgVar.Sensors.Sensor.size(), 1u);
    EXPECT_EQ(ProgVar.Sensors.Sensor[0].Use, RoleVent);
    EXPECT_EQ(ProgSetting.Sensor.Table.size(), 1u);
    EXPECT_EQ(ProgSetting.Sensor.Table[0].Use, RoleVent);
    // Cancelling saves nothing. The relative name points into the scratch folder, so a Setting.ini
    // found here would have been written by this test.
    EXPECT_FALSE(QFile::exists("Setting.ini"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    OpenSensorsWindow();  // built afresh: pending roles went with the window
    EXPECT_EQ(PendingRole(0), RoleVent);
}

TEST_F(SensorsWindow, SequentialBoxRestartsTheCycleAndReachesSerialOnlyOnApply)
{
    ProgSetting.Sensor.Serial = 0;
    OpenSensorsWindow();
    // Cleared after the window has opened, so that RestartCycle below can only come from the click
    // on the box.
    ProgVar.Sensors.Flags = 0;
    Click(SensSerial);
    EXPECT_TRUE(Ctl<QCheckBox>(SensSerial)->isChecked());
    EXPECT_TRUE(ProgVar.Sensors.Flags & RestartCycle);
    EXPECT_EQ(ProgSetting.Sensor.Serial, 0);
    Click(SensCancel);
    EXPECT_EQ(ProgSetting.Sensor.Serial, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    OpenSensorsWindow();
    EXPECT_FALSE(Ctl<QCheckBox>(SensSerial)->isChecked());
    // The same click as before, but now closed with OK: this time the choice has to reach Serial
    // and be shown when the window is next built.
    Click(SensSerial);
    Click(SensOk);
    EXPECT_EQ(ProgSetting.Sensor.Serial, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    OpenSensorsWindow();
    EXPECT_TRUE(Ctl<QCheckBox>(SensSerial)->isChecked());
    ProgVar.Sensors.Flags = 0;
    Click(SensSerial);
    EXPECT_TRUE(ProgVar.Sensors.Flags & RestartCycle);
    Click(SensApply);
    EXPECT_EQ(ProgSetting.Sensor.Serial, 0);
}

// --- The correction column --------------------------------------------

// Types a value into the correction cell of `row` through its editor (a
// double click opens it, Return commits it).
void TypeCorrection(QTreeWidget* t, int row, const QString& value)
{
    // A failed ASSERT in this helper ends the helper and not the test, which then goes on to its
    // own checks.
    QTreeWidgetItem* it = t->topLevelItem(row);
    ASSERT_NE(it, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(t->window()));
    const QModelIndex cell = t->model()->index(row, SensColumnCorrection);
    t->scrollTo(cell);  // only up or down: the column is in sight
    const QPoint p = t->visualRect(cell).center();
    EXPECT_EQ(t->horizontalScrollBar()->value(), 0) << "in sight without scrolling";
    // An item view treats a double click as such only if the press before it fell on the same
    // cell, hence the plain click first.
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, p);
    QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, p);
    // The view creates the editor as a child of its viewport, so it can be found there while it is
    // open. The limits of -5.0 and 5.0 correspond to -50 and 50 in the tenths in which corrections
    // are stored.
    auto* box = t->viewport()->findChild<QDoubleSpinBox*>();
    ASSERT_NE(box, nullptr) << "no editor on the correction cell";
    EXPECT_EQ(box->minimum(), -5.0);
    EXPECT_EQ(box->maximum(), 5.0);
    // Selects the old value, so that the typed text replaces it instead of being inserted into it.
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, value);
    QTest::keyClick(box, Qt::Key_Return);
    // The view commits and closes the editor by a queued call.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(t->viewport()->findChild<QDoubleSpinBox*>(), nullptr) << "Return closes the editor";
}

// Corrections are kept in the global ControlSettings, which the shared fixture does not reset. It
// is cleared before and after each test here, so that no correction passes from one test to
// another.
class SensorsCorrection : public SensorsWindow {
protected:
    void SetUp() override
    {
        SensorsWindow::SetUp();
        ControlSettings = {};
    }
    void TearDown() override
    {
        // The window is closed by the base class first and the settings are cleared after it, so
        // they do not change under an open window.
        SensorsWindow::TearDown();
        ControlSettings = {};
    }
};

TEST_F(SensorsCorrection, EditedInTheTableKeptUntilApplyThenStoredByRomCode)
{
    // Corrections are in tenths of a degree: -3 is shown as -0.3, and 1.2 typed below is stored as
    // 12.
    ControlSettings.Corrections[SnToId(SimSn(B))] = -3;
    ProgVar.Sensors.Sensor = {Live(A, RoleColumn), Live(B, RoleStill)};
    OpenSensorsWindow();
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Cell(0, SensColumnCorrection), "0.0 °C");
    EXPECT_EQ(Cell(1, SensColumnCorrection), "-0.3 °C") << "the stored correction";

    TypeCorrection(Table(), 0, "1.2");
    EXPECT_EQ(Cell(0, SensColumnCorrection), "+1.2 °C");
    RefreshSensorTable();  // the tick's rewrite keeps the pending value
    EXPECT_EQ(Cell(0, SensColumnCorrection), "+1.2 °C");
    EXPECT_EQ(SensorCorrection(SnToId(SimSn(A))), 0) << "not applied before Применить";
    EXPECT_FALSE(QFile::exists(ControlFileName));

    TypeCorrection(Table(), 1, "-5");  // the lower limit
    EXPECT_EQ(Cell(1, SensColumnCorrection), "-5.0 °C");
    Click(SensApply);
    ASSERT_NE(Win(), nullptr) << "Применить keeps the window";
    EXPECT_EQ(SensorCorrection(SnToId(SimSn(A))), 12);
    EXPECT_EQ(SensorCorrection(SnToId(SimSn(B))), -50);
    // The settings in memory are wiped and loaded again, so the next two checks prove what the
    // file holds and not what Apply left in memory.
    ControlSettings = {};
    LoadControlSettings();
    EXPECT_EQ(SensorCorrection(SnToId(SimSn(A))), 12) << "stored by ROM code and read back";
    EXPECT_EQ(SensorCorrection(SnToId(SimSn(B))), -50);
    const std::string file = ReadFileBytes(ControlFileName);
    EXPECT_NE(file.find(SensorKey(SnToId(SimSn(A))) + " = 12\r\n"), std::string::npos) << file;

    // A zero correction is removed rather than stored as 0: the key of A must be gone from the
    // file, and SensorCorrection gives 0 for a code that has no entry.
    TypeCorrection(Table(), 0, "0");
    Click(SensOk);
    EXPECT_EQ(Win(), nullptr);
    EXPECT_EQ(SensorCorrection(SnToId(SimSn(A))), 0) << "0.0 takes the correction away";
    EXPECT_EQ(ReadFileBytes(ControlFileName).find(SensorKey(SnToId(SimSn(A)))), std::string::npos);
}

TEST_F(SensorsCorrection, CancelDropsTheEditedValue)
{
    ProgVar.Sensors.Sensor = {Live(A, RoleColumn)};
    // A has to be in the stored table, since cancelling returns the live set to it. Otherwise
    // there would be no row 0 to look at after reopening.
    ProgSetting.Sensor.Table = {{SnToId(SimSn(A)), RoleColumn}};
    OpenSensorsWindow();
    TypeCorrection(Table(), 0, "2.5");
    EXPECT_EQ(Cell(0, SensColumnCorrection), "+2.5 °C");
    Click(SensCancel);
    EXPECT_EQ(Win(), nullptr);
    EXPECT_EQ(SensorCorrection(SnToId(SimSn(A))), 0);
    EXPECT_FALSE(QFile::exists(ControlFileName)) << "nothing changed, nothing written";
    OpenSensorsWindow();
    EXPECT_EQ(Cell(0, SensColumnCorrection), "0.0 °C");
}

TEST_F(SensorsCorrection, OnlyTheCorrectionCellOpensAnEditor)
{
    ProgVar.Sensors.Sensor = {Live(A, RoleColumn)};
    OpenSensorsWindow();
    QTreeWidget* t = Table();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(t->window()));
    for (int c : {SensColumnId, SensColumnRole, SensColumnReading}) {
        SCOPED_TRACE(c);
        t->scrollTo(t->model()->index(0, c));
        const QPoint p = t->visualRect(t->model()->index(0, c)).center();
        QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, p);
        // A text cell would get Qt's default QLineEdit and the correction cell gets a
        // QDoubleSpinBox, so both kinds are looked for.
        EXPECT_EQ(t->viewport()->findChild<QLineEdit*>(), nullptr);
        EXPECT_EQ(t->viewport()->findChild<QDoubleSpinBox*>(), nullptr);
    }
    EXPECT_EQ(Cell(0, SensColumnId), QString::fromStdString(SensorIdText(SimSn(A))));
}

// "Текущая температура" shows the corrected value; its hint the sensor's own.
TEST_F(SensorsCorrection, TheReadingShowsTheCorrectedValueItsHintTheRawOne)
{
    ProgVar.Sensors.PortID = 1;  // only read by the table here; no tick runs
    // Termo holds the corrected value and RawTermo the sensor's own: 265 against 253 is a
    // correction of +1.2. The hint depends on the difference between the two, as no correction is
    // entered in ControlSettings here.
    SensorParam s = Live(A, RoleColumn, 0, 265);
    s.RawTermo = 253;
    s.ReadCount = 1;
    ProgVar.Sensors.Sensor = {s};
    OpenSensorsWindow();
    EXPECT_EQ(Cell(0, SensColumnReading), "26.5 °C");
    EXPECT_EQ(Table()->topLevelItem(0)->toolTip(SensColumnReading), "Без поправки: 25.3 °C");
    // Once both values are equal, the refresh also has to take away the hint that the cell already
    // has.
    ProgVar.Sensors.Sensor[0].Termo = 253;
    RefreshSensorTable();
    EXPECT_EQ(Table()->topLevelItem(0)->toolTip(SensColumnReading), "") << "no correction, no hint";
    ProgVar.Sensors.PortID = 0;
}

// What each sensor has been doing, in the box of the selected sensor.
TEST_F(SensorsWindow, TheCountsAndTheAgeOfTheLastGoodReading)
{
    SensorParam s = Live(A, RoleColumn, 0, 250);
    s.ReadCount = 17;
    s.CrcErrors = 2;
    s.NoAnswer = 3;
    s.PowerOnRefused = 4;
    // The age is counted on the clock of the sensor bus, which runs in microseconds. Divided by
    // 1000 it gives milliseconds, and 5000 less means a reading five seconds old.
    s.LastGoodMs = OW_NowUs(OW_SensorPortId) / 1000 - 5000;
    ProgVar.Sensors.Sensor = {s, Live(B, RoleNone)};
    OpenSensorsWindow();
    auto fact = [](int control) { return Ctl<QLabel>(control)->text(); };
    for (int c : {SensReads, SensCrc, SensNoAnswer, SensPowerOn, SensAge, SensResolution, SensPower})
        EXPECT_EQ(fact(c), "-") << c << ": nothing selected";
    Table()->setCurrentItem(Table()->topLevelItem(0));
    EXPECT_EQ(fact(SensReads), "17");
    EXPECT_EQ(fact(SensCrc), "2");
    EXPECT_EQ(fact(SensNoAnswer), "3");
    EXPECT_EQ(fact(SensPowerOn), "4");
    EXPECT_EQ(fact(SensAge), "5 с назад");
    // A sensor that was never read shows a count of 0 but a dash for the age, because there is no
    // moment to count from.
    Table()->setCurrentItem(Table()->topLevelItem(1));
    EXPECT_EQ(fact(SensReads), "0");
    EXPECT_EQ(fact(SensAge), "-") << "never read";
    Table()->setCurrentItem(Table()->topLevelItem(0));
    // The reading is now 5 + 600 = 605 seconds old, which is shown as 10 whole minutes.
    ProgVar.Sensors.Sensor[0].LastGoodMs -= 600000;
    ProgVar.Sensors.Sensor[0].NoAnswer = 9;
    // The selection does not change here, so the refresh itself has to bring the box of the
    // selected sensor up to date.
    RefreshSensorTable();
    EXPECT_EQ(fact(SensAge), "10 мин назад");
    EXPECT_EQ(fact(SensNoAnswer), "9");
}

}  // namespace
