// Window 2 "Настроки LPT порта", driven through its real widgets.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Main.h"
#include "ModalAnswer.h"
#include "ScratchFolder.h"
#include "control/ControlSettings.h"
#include "control/Outputs.h"
#include "platform/Controls.h"
#include "platform/Resources.h"
#include "records/Settings.h"
#include "windows/sForm_LPT.h"
#include "windows/WinFunct.h"

namespace {

constexpr int W = WinLptNo;

// The starting point the tests count from: address 888, which is $378, and function i on output i
// + 1, so no output is used twice.
void SetDefaultLpt()
{
    ProgSetting.LPT.Adr = 888;
    for (int i = 0; i < LptFunctionCount; ++i) ProgSetting.LPT.Pin[i] = uint8_t(i + 1);
}

QWidget* Win() { return WindowByNumber(W); }
QSpinBox* Spin(int function) { return Control<QSpinBox>(W, LptPinSpin(function)); }
QLineEdit* Address() { return Control<QLineEdit>(W, LptAddress); }
QComboBox* Device() { return Control<QComboBox>(W, LptDevice); }
void Click(int control) { QTest::mouseClick(ControlByNumber(W, control), Qt::LeftButton); }
void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

void SetAddressText(const QString& text)
{
    // Selecting everything and pressing Delete clears the field first, so the typed keys replace
    // the old address instead of adding to it.
    Address()->selectAll();
    QTest::keyClick(Address(), Qt::Key_Delete);
    QTest::keyClicks(Address(), text);
}

// The sign of steps gives the direction and its size the number of key presses; 0 presses nothing.
// Presses past an end of the range have no effect.
void StepSpin(int function, int steps)
{
    for (int i = 0; i < std::abs(steps); ++i) QTest::keyClick(Spin(function), steps > 0 ? Qt::Key_Up : Qt::Key_Down);
}

// Row of a frame's top line: the first row whose right half is drawn in
// another colour than the frame's inside.
int FrameTopLine(QWidget* frame)
{
    const QImage img = frame->grab().toImage();
    // The centre pixel can stand for the background because the spin boxes are children of the
    // window, not of the frame, and so are missing from the grabbed picture.
    const int inside = img.pixelColor(img.width() / 2, img.height() / 2).lightness();
    for (int y = 0; y < img.height() / 2; ++y) {
        int drawn = 0, span = 0;
        // Starts in the middle to stay clear of the caption on the left, and stops 4 pixels short
        // of the right edge to leave out the corner.
        for (int x = img.width() / 2; x < img.width() - 4; ++x, ++span)
            if (std::abs(img.pixelColor(x, y).lightness() - inside) > 20) ++drawn;
        // Nine columns in ten are enough: with a span of 120, 108 drawn columns make a line.
        if (drawn * 10 >= span * 9) return y;
    }
    return -1;
}

// Rows of the caption's dark ink, near the frame's left end.
std::pair<int, int> CaptionRows(QWidget* frame)
{
    const QImage img = frame->grab().toImage();
    int top = -1, bottom = -1;
    for (int y = 0; y < img.height() / 2; ++y)
        for (int x = 4; x < 60; ++x)
            if (img.pixelColor(x, y).lightness() < 90) {
                // Rows are scanned downwards, so the first dark row stays as top while bottom
                // moves on with each further one. A single dark pixel settles a row. Without any
                // ink both stay -1.
                if (top < 0) top = y;
                bottom = y;
                break;
            }
    return {top, bottom};
}

class LptWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDefaultLpt();
        ControlSettings = {};
        ASSERT_TRUE(tmp_.isValid());
        old_ = QDir::currentPath();
        QDir::setCurrent(tmp_.path());
        main_ = new QWidget;
        main_->setGeometry(0, 0, 1004, 682);
        main_->show();
        RegisterWindow(WinMainNo, main_, nullptr);
    }
    void TearDown() override
    {
        if (Win()) PostEvent(WinEvent{EventKind::Close, W, -1});
        FlushDeletes();
        UnregisterWindow(WinMainNo);
        delete main_;
        QDir::setCurrent(old_);
    }

    QTemporaryDir tmp_;
    QString old_;
    QWidget* main_ = nullptr;
};

TEST_F(LptWindowTest, ControlsMatchTheLayoutTable)
{
    OpenLptWindow();
    QWidget* win = Win();
    ASSERT_NE(win, nullptr);
    ASSERT_EQ(LptControlCount, 25u);
    for (size_t i = 0; i < LptControlCount; ++i) {
        const ControlDef& d = LptControls[i];
        SCOPED_TRACE(d.number);
        EXPECT_EQ(d.number, 103 + int(i));  // every number, in creation order
        QWidget* c = ControlByNumber(W, d.number);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->geometry(), QRect(d.x, d.y, d.w, d.h));
        EXPECT_EQ(c->parentWidget(), win);
        EXPECT_EQ(c->toolTip(), QString::fromUtf8(d.tooltip));
        const QString text = QString::fromUtf8(d.text);
        if (auto* l = qobject_cast<QLabel*>(c)) {
            EXPECT_EQ(l->text(), text);
        }
        if (auto* b = qobject_cast<QAbstractButton*>(c)) {
            EXPECT_EQ(b->text(), text);
            EXPECT_TRUE(b->isEnabled());
        }
        if (auto* g = qobject_cast<QGroupBox*>(c)) {
            EXPECT_EQ(g->title(), text);
        }
    }
}

TEST_F(LptWindowTest, WindowTextsRowsAndShape)
{
    OpenLptWindow();
    QWidget* win = Win();
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->windowTitle(), "Настроки LPT порта");
    EXPECT_EQ(win->size(), QSize(272, 364)) << "one row more than the pin table's window";
    EXPECT_EQ(win->minimumSize(), win->maximumSize());
    const Qt::WindowFlags f = win->windowFlags();
    EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(f & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(win->isVisible());
    EXPECT_EQ(win->windowModality(), Qt::NonModal);
    EXPECT_EQ(win->parentWidget(), main_);
    EXPECT_LE((win->geometry().center() - main_->geometry().center()).manhattanLength(), 2);

    EXPECT_EQ(Address()->toolTip(), "Адрес регистра данных LPT порта. У LPT1 адрес 888, а у LPT2 адрес 632");
    EXPECT_EQ(Control<QLabel>(W, 103)->text(), "Адрес порта:");
    EXPECT_EQ(Control<QPushButton>(W, 105)->text(), "Установить драйвер");
    EXPECT_EQ(Control<QPushButton>(W, 106)->text(), "Удалить драйвер");
    EXPECT_EQ(Control<QGroupBox>(W, 107)->title(), "Назначение выводов");
    EXPECT_EQ(Control<QPushButton>(W, 124)->text(), "\u041E\u041A");  // Cyrillic О and К
    EXPECT_EQ(Control<QPushButton>(W, 125)->text(), "Отмена");
    EXPECT_EQ(Control<QPushButton>(W, 124)->geometry(), QRect(24, 328, 80, 28));
    EXPECT_EQ(Control<QPushButton>(W, 125)->geometry(), QRect(164, 328, 80, 28));
    EXPECT_EQ(Control<QLabel>(W, LptDeviceLabel)->text(), "Устройство вывода:");
    QStringList items;
    for (int i = 0; i < Device()->count(); ++i) items << Device()->itemText(i);
    EXPECT_EQ(items, QStringList({"Нет", "LPT порт", "Реле USB (COM1)", "Реле USB (COM2)", "Реле USB (COM3)",
                                  "Реле USB (COM4)", "Реле USB (COM5)", "Реле USB (COM6)", "Реле USB (COM7)",
                                  "Реле USB (COM8)", "Реле USB (COM9)", "Реле USB (COM10)"}));
    // The new row lies below the frame of the pin table, clear of it.
    EXPECT_GE(Device()->geometry().top(), Control<QGroupBox>(W, 107)->geometry().bottom());

    struct {
        const char* label;
        int labelY, spinY;
    } rows[] = {{"Пульсирующий сигнал:", 100, 96},  {"Ректификация:", 124, 120},
                {"Клапан 'Г. фракция':", 148, 144}, {"Клапан 'Спирт':", 172, 168},
                {"Клапан 'Т. фракция':", 196, 192}, {"Дистиляция:", 220, 216},
                {"Брага, верхний порог:", 244, 240}, {"Брага, нижний порог:", 268, 264}};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        auto* l = Control<QLabel>(W, 108 + 2 * i);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->text(), QString::fromUtf8(rows[i].label));
        EXPECT_EQ(l->geometry(), QRect(12, rows[i].labelY, 192, 16));
        auto* s = Spin(i);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->geometry(), QRect(208, rows[i].spinY, 52, 20));
        EXPECT_EQ(s->minimum(), 1);
        EXPECT_EQ(s->maximum(), 8);
        EXPECT_FALSE(s->wrapping());
    }
}

TEST(ReadLptAddress, Rules)
{
    // Blanks, one optional sign, an optional $ for hex or % for binary, then digits up to the
    // first that does not fit; the low 16 bits are kept. So 70000 gives 70000 - 65536 = 4464, -$10
    // gives 65536 - 16 = 65520, and $10378 loses its leading 1 and gives $378 = 888.
    struct {
        const char* text;
        uint16_t address;
    } cases[] = {
        {"$378", 888},
        {"632", 632},
        {"", 0},
        {"abc", 0},
        {"70000", 4464},
        {"-1", 65535},
        {"888abc", 888},
        {"%101", 5},
        {"$3e8", 1000},
        {"$3E8", 1000},
        {"$ff", 255},
        {"$", 0},
        {"%", 0},
        {"-", 0},
        {"%1012", 5},   // stops at the first digit that is not binary
        {"$12g4", 18},  // and at the first that is not hex
        {"+632", 632},
        {"  \t 632", 632},
        {"-$10", 65520},
        {"-%1", 65535},
        {"--1", 0},
        {"+-1", 0},
        {"65535", 65535},
        {"65536", 0},
        {"-65536", 0},
        {"$10378", 888},
        {"0x378", 0},
        {" 8 88", 8},
        {"\n888", 0},  // only blanks and tabs are skipped
        {"99999999999999999999999", 65535},  // 10^23 - 1: low 16 bits all ones
        {"８８８", 0},                       // full-width digits are not digits
    };
    for (const auto& c : cases) EXPECT_EQ(ReadLptAddress(c.text), c.address) << '"' << c.text << '"';
}

TEST(ReadLptAddress, VeryLongTextKeepsLow16Bits)
{
    EXPECT_EQ(ReadLptAddress(std::string(100000, '9')), 65535);  // 10^n - 1 with n >= 16
    // Such a value fits no built-in integer, so it has to be cut to its low bits while it is read.
    // The last four hex digits, 0378, decide the result here, and the last 16 binary digits below.
    EXPECT_EQ(ReadLptAddress("$" + std::string(5000, 'F') + "0378"), 888);
    EXPECT_EQ(ReadLptAddress("%" + std::string(5000, '1') + "0000001101111000"), 888);
}

TEST_F(LptWindowTest, FillShowsAddressInDecimalAndPinsAtTheNearestEnd)
{
    ProgSetting.LPT.Adr = 0x278;
    // A stored pin may be any uint8_t, while the spin boxes take 1 to 8: 0 is shown as 1, and both
    // 200 and 9 as 8.
    const uint8_t stored[8] = {0, 2, 200, 9, 5, 8, 1, 3};
    const int shown[8] = {1, 2, 8, 8, 5, 8, 1, 3};
    for (int i = 0; i < 8; ++i) ProgSetting.LPT.Pin[i] = stored[i];
    OpenLptWindow();
    EXPECT_EQ(Address()->text(), "632");
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Spin(i)->value(), shown[i]) << i;
}

TEST_F(LptWindowTest, HexAddressIsStoredAndShownInDecimalNextTime)
{
    OpenLptWindow();
    SetAddressText("$278");
    Click(LptOk);
    EXPECT_EQ(Win(), nullptr);
    EXPECT_EQ(ProgSetting.LPT.Adr, 632);
    FlushDeletes();
    OpenLptWindow();
    EXPECT_EQ(Address()->text(), "632");
    SetAddressText("-1");
    Click(LptOk);
    EXPECT_EQ(ProgSetting.LPT.Adr, 65535);
}

TEST_F(LptWindowTest, AddressFieldTakesAnyText)
{
    const QString texts[] = {"проба", "%%$$", QString(3000, '7') + "x", "  -0"};
    for (const QString& t : texts) {
        OpenLptWindow();
        Address()->setText(t);
        Click(LptOk);
        EXPECT_EQ(Win(), nullptr);
        // The expected value comes from ReadLptAddress itself, so this checks that the window
        // hands the text on unaltered; the rules themselves have their own tests above.
        EXPECT_EQ(ProgSetting.LPT.Adr, ReadLptAddress(t.toStdString()));
        FlushDeletes();
    }
    EXPECT_EQ(ProgSetting.LPT.Adr, 0);
}

TEST_F(LptWindowTest, TwoFunctionsOnOneOutputAreRefused)
{
    ProgSetting.LPT.Adr = 632;
    OpenLptWindow();
    SetAddressText("$378");
    StepSpin(LptPulse, 2);  // 1 -> 3, the output of LptValveHeads
    ASSERT_EQ(Spin(LptPulse)->value(), 3);
    QString title, text;
    {
        // The answer has to be in place before the click, because the message box is modal and
        // Click does not return until the box is closed.
        ModalAnswer<QMessageBox> answer([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        Click(LptOk);
        EXPECT_EQ(answer.answered(), 1);
    }
    EXPECT_EQ(title, "Настроки LPT порта");
    EXPECT_EQ(text, "Одному или более выводу LPT порта назначено несколько функций!");
    // The typed address was valid, yet it is not stored either: a refusal leaves the settings, the
    // edits in the window and the disk as they were.
    EXPECT_EQ(ProgSetting.LPT.Adr, 632);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ProgSetting.LPT.Pin[i], i + 1) << i;
    ASSERT_NE(Win(), nullptr);
    EXPECT_TRUE(Win()->isVisible());
    EXPECT_EQ(Spin(LptPulse)->value(), 3);
    EXPECT_EQ(Address()->text(), "$378");
    EXPECT_FALSE(QFile::exists("Setting.ini"));

    // Swapping the two outputs makes the assignment acceptable.
    StepSpin(LptValveHeads, -2);
    Click(LptOk);
    EXPECT_EQ(Win(), nullptr);
    EXPECT_EQ(ProgSetting.LPT.Adr, 888);
    // Functions 0 and 2 have changed places: the first went from 1 to 3, the other from 3 to 1.
    const uint8_t expected[8] = {3, 2, 1, 4, 5, 6, 7, 8};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ProgSetting.LPT.Pin[i], expected[i]) << i;
}

TEST_F(LptWindowTest, DuplicatesFromTheFileAreRefusedUntilFixed)
{
    ProgSetting.LPT.Pin[0] = 3;  // Pin0 and Pin2 both 3, as LoadSettings may leave them
    OpenLptWindow();
    // The second round shows that the refusal is not given just once: OK without a change brings
    // up the box again.
    for (int round = 0; round < 2; ++round) {
        ModalAnswer<QMessageBox> answer([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
        Click(LptOk);
        EXPECT_EQ(answer.answered(), 1);
        ASSERT_NE(Win(), nullptr);
    }
    EXPECT_EQ(ProgSetting.LPT.Pin[0], 3);
    StepSpin(LptPulse, -2);
    Click(LptOk);
    EXPECT_EQ(Win(), nullptr);
    EXPECT_EQ(ProgSetting.LPT.Pin[0], 1);
}

TEST_F(LptWindowTest, AnyPermutationIsAccepted)
{
    const uint8_t orders[][8] = {{8, 7, 6, 5, 4, 3, 2, 1}, {2, 1, 4, 3, 6, 5, 8, 7}, {1, 2, 3, 4, 5, 6, 7, 8}};
    for (const auto& order : orders) {
        OpenLptWindow();
        // Steps are counted from what the spin box shows now, because from the second order on the
        // window opens with the previous order stored.
        for (int i = 0; i < 8; ++i) StepSpin(i, order[i] - Spin(i)->value());
        Click(LptOk);
        EXPECT_EQ(Win(), nullptr);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(ProgSetting.LPT.Pin[i], order[i]) << i;
        FlushDeletes();
    }
}

TEST_F(LptWindowTest, SpinsStopAtTheEndsAndTakeNoTyping)
{
    ProgSetting.LPT.Pin[0] = 1;
    ProgSetting.LPT.Pin[7] = 8;
    OpenLptWindow();
    StepSpin(0, -3);
    EXPECT_EQ(Spin(0)->value(), 1);
    StepSpin(7, 3);
    EXPECT_EQ(Spin(7)->value(), 8);
    // In an editable field these keys would delete the 4 and put a 7 in its place.
    QTest::keyClick(Spin(3), Qt::Key_End);
    QTest::keyClick(Spin(3), Qt::Key_Backspace);
    QTest::keyClicks(Spin(3), "7");
    EXPECT_EQ(Spin(3)->value(), 4);
    EXPECT_EQ(Spin(3)->text(), "4");
    StepSpin(3, 10);
    EXPECT_EQ(Spin(3)->value(), 8);
    StepSpin(3, -10);
    EXPECT_EQ(Spin(3)->value(), 1);
}

TEST_F(LptWindowTest, AssistiveTechnologySeesADialogWithItsTitle)
{
    OpenLptWindow();
    QAccessibleInterface* win = QAccessible::queryAccessibleInterface(Win());
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->role(), QAccessible::Dialog);
    EXPECT_EQ(win->text(QAccessible::Name), "Настроки LPT порта");
}

TEST_F(LptWindowTest, FrameCaptionSitsOnTheFrameLine)
{
    OpenLptWindow();
    QWidget* frame = Control<QWidget>(W, 107);
    const int line = FrameTopLine(frame);
    EXPECT_GE(line, 4);
    EXPECT_LE(line, 9);
    const auto [top, bottom] = CaptionRows(frame);
    // The caption's ink must begin above the line and end below it; a caption wholly on one side
    // would fail one of the two checks.
    EXPECT_LT(top, line) << "the caption crosses the line";
    EXPECT_GT(bottom, line);
}

// One stray wheel notch over the window must not move a pin assignment.
TEST_F(LptWindowTest, SpinsIgnoreTheWheelAndThePageKeys)
{
    OpenLptWindow();
    for (int f = 0; f < LptFunctionCount; ++f) {
        SCOPED_TRACE(f);
        QSpinBox* spin = Spin(f);
        const int before = spin->value();  // 1..8: room both ways for the middle ones
        // Qt counts 120 for one wheel notch, so this tries one and three notches in both
        // directions.
        for (int notch : {120, -120, 360, -360}) {
            QWheelEvent wheel(QPointF(10, 10), spin->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, notch),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(spin, &wheel);
            EXPECT_EQ(spin->value(), before) << "wheel " << notch;
        }
        spin->setFocus();
        for (Qt::Key key : {Qt::Key_PageUp, Qt::Key_PageDown}) {
            QTest::keyClick(spin, key);
            EXPECT_EQ(spin->value(), before) << "page key";
        }
        // The arrows still step.
        QTest::keyClick(spin, before < 8 ? Qt::Key_Up : Qt::Key_Down);
        // Function 7 starts at 8 and has no room upwards, so it steps down to 7; the others step
        // up.
        EXPECT_EQ(spin->value(), before < 8 ? before + 1 : before - 1);
    }
}

TEST_F(LptWindowTest, CancelCloseBoxAndDriverButtonsStoreNothing)
{
    OpenLptWindow();
    SetAddressText("1");
    StepSpin(1, 1);
    StepSpin(2, -1);
    Click(LptInstallDriver);
    Click(LptRemoveDriver);
    ASSERT_NE(Win(), nullptr);
    EXPECT_EQ(Address()->text(), "1");
    EXPECT_EQ(ProgSetting.LPT.Adr, 888);
    Click(LptCancel);
    EXPECT_EQ(Win(), nullptr);
    FlushDeletes();
    OpenLptWindow();
    EXPECT_EQ(Address()->text(), "888");
    EXPECT_EQ(Spin(1)->value(), 2);
    SetAddressText("2");
    Win()->close();
    EXPECT_EQ(Win(), nullptr);
    EXPECT_EQ(ProgSetting.LPT.Adr, 888);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ProgSetting.LPT.Pin[i], i + 1) << i;
    EXPECT_FALSE(QFile::exists("Setting.ini"));
    EXPECT_FALSE(QFile::exists("Control.ini"));
}

TEST_F(LptWindowTest, ReopeningAnOpenWindowKeepsEdits)
{
    OpenLptWindow();
    QWidget* first = Win();
    SetAddressText("$3BC");
    StepSpin(5, 2);
    // Minimised, so that the second call has to restore this window. A newly built one would show
    // 888 again and lose the typed $3BC.
    first->showMinimized();
    OpenLptWindow();
    EXPECT_EQ(Win(), first);
    EXPECT_FALSE(first->windowState() & Qt::WindowMinimized);
    EXPECT_EQ(Address()->text(), "$3BC");
    EXPECT_EQ(Spin(5)->value(), 8);
    EXPECT_EQ(ProgSetting.LPT.Adr, 888);
}

TEST_F(LptWindowTest, OkWritesSettingIni)
{
    OpenLptWindow();
    SetAddressText("$278");
    Click(LptOk);
    QFile f("Setting.ini");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString ini = QString::fromUtf8(f.readAll());
    // The address typed in hex is written in decimal, lines end in CR LF, and the CR LF at the
    // start of the pattern makes sure that [LPT] begins a line.
    EXPECT_TRUE(ini.contains("\r\n[LPT]\r\nAdr = 632\r\nPin0 = 1\r\n")) << ini.toStdString();
}


// --- The output device -------------------------------------------------------

// What the devices the choice makes are given, one line each.
std::vector<std::string> deviceLog;

struct LoggedDevice final : OutputDevice {
    std::string name;
    explicit LoggedDevice(std::string n) : name(std::move(n)) {}
    std::string Name() const override { return name; }
    bool Open(std::string&) override
    {
        deviceLog.push_back(name + " open");
        open = true;
        return true;
    }
    void Close() override
    {
        if (open) deviceLog.push_back(name + " close");
        open = false;
    }
    bool IsOpen() const override { return open; }
    bool Write(uint8_t state, uint8_t, uint8_t) override
    {
        deviceLog.push_back(name + " " + std::to_string(state));
        return true;
    }
    bool Lost() const override { return false; }
    FatalOffWrite OffWrite(uint8_t) const override { return {}; }
    bool open = false;
};

std::unique_ptr<OutputDevice> MakeLogged(const OutputSettings& choice, uint16_t base)
{
    switch (choice.Device) {
    case OutputKind::Parallel: return std::make_unique<LoggedDevice>("LPT " + std::to_string(base));
    case OutputKind::UsbRelay: return std::make_unique<LoggedDevice>("COM" + std::to_string(choice.Port));
    case OutputKind::None: break;
    }
    return nullptr;
}

class LptDeviceTest : public LptWindowTest {
protected:
    void SetUp() override
    {
        LptWindowTest::SetUp();
        SetOutputDeviceMaker(MakeLogged);
        deviceLog.clear();
    }
    void TearDown() override
    {
        StopOutputs();
        ControlSettings = {};
        ApplyOutputChoice();  // back to no device for the next case
        SetOutputDeviceMaker(nullptr);
        LptWindowTest::TearDown();
    }
    void Choose(const QString& item)
    {
        const int index = Device()->findText(item);
        ASSERT_GE(index, 0) << item.toStdString();
        Device()->setCurrentIndex(index);
    }
};

TEST_F(LptDeviceTest, TheWindowShowsTheChoiceAndOkAppliesItWithEveryOutputOff)
{
    ControlSettings.Output = {OutputKind::UsbRelay, 3, 4};
    ApplyOutputChoice();
    EXPECT_EQ(deviceLog, (std::vector<std::string>{"COM3 open", "COM3 0"}));
    deviceLog.clear();
    OpenLptWindow();
    EXPECT_EQ(Device()->currentText(), "Реле USB (COM3)");
    Choose("LPT порт");
    SetAddressText("632");
    Click(LptOk);
    EXPECT_EQ(Win(), nullptr);
    EXPECT_EQ(ControlSettings.Output, (OutputSettings{OutputKind::Parallel, 3, 4})) << "the relays of the board stay";
    EXPECT_EQ(deviceLog, (std::vector<std::string>{"COM3 0", "COM3 close", "LPT 632 open", "LPT 632 0"}))
        << "the old device off and closed, the new one opened and off";
    EXPECT_EQ(ReadFileBytes("Control.ini"), "\xEF\xBB\xBF\r\n[Output]\r\nDevice = 1\r\nPort = 3\r\nRelays = 4\r\n"
                                          "[Run]\r\nMargin = 2\r\nPeriod = 10\r\nClosings = 3\r\n");
    EXPECT_EQ(OutputDeviceText(), "LPT 632");

    // "ОК" with nothing changed: the device goes on as it is.
    FlushDeletes();
    deviceLog.clear();
    OpenLptWindow();
    EXPECT_EQ(Device()->currentText(), "LPT порт");
    Click(LptOk);
    EXPECT_TRUE(deviceLog.empty());

    // A new pin table is a new wiring: every output off, the device anew.
    FlushDeletes();
    OpenLptWindow();
    StepSpin(LptPulse, 1);
    StepSpin(LptRectification, -1);
    Click(LptOk);
    EXPECT_EQ(deviceLog, (std::vector<std::string>{"LPT 632 0", "LPT 632 close", "LPT 632 open", "LPT 632 0"}));

    FlushDeletes();
    deviceLog.clear();
    OpenLptWindow();
    Choose("Нет");
    Click(LptOk);
    EXPECT_EQ(deviceLog, (std::vector<std::string>{"LPT 632 0", "LPT 632 close"}));
    EXPECT_EQ(OutputDeviceText(), "Нет");
}

TEST_F(LptDeviceTest, CancelAndARefusedOkLeaveTheDeviceAsItWas)
{
    ControlSettings.Output = {OutputKind::UsbRelay, 2, 8};
    ApplyOutputChoice();
    deviceLog.clear();
    OpenLptWindow();
    Choose("Нет");
    StepSpin(LptPulse, 1);  // onto the heater's output
    {
        ModalAnswer<QMessageBox> answer([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
        Click(LptOk);
        EXPECT_EQ(answer.answered(), 1);
    }
    EXPECT_EQ(ControlSettings.Output.Device, OutputKind::UsbRelay);
    Click(LptCancel);
    EXPECT_EQ(ControlSettings.Output, (OutputSettings{OutputKind::UsbRelay, 2, 8}));
    EXPECT_TRUE(deviceLog.empty());
    EXPECT_FALSE(QFile::exists("Control.ini"));
}

TEST_F(LptDeviceTest, ARelayPortBeyondTheListKeepsItsOwnItem)
{
    ControlSettings.Output = {OutputKind::UsbRelay, 15, 8};
    OpenLptWindow();
    EXPECT_EQ(Device()->currentText(), "Реле USB (COM15)");
    Click(LptOk);
    EXPECT_EQ(ControlSettings.Output, (OutputSettings{OutputKind::UsbRelay, 15, 8}));
    FlushDeletes();
    OpenLptWindow();
    Choose("Реле USB (COM10)");
    Click(LptOk);
    EXPECT_EQ(ControlSettings.Output.Port, 10);
}

TEST_F(LptWindowTest, TheDeviceRowFitsInWineTahoma)
{
    MakeSharedResources();
    if (!TahomaAvailable()) GTEST_SKIP() << "no Tahoma on this machine; the layout was drawn for it";
    OpenLptWindow();
    auto* label = Control<QLabel>(W, LptDeviceLabel);
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width());
    // The list's arrow takes about 20 pixels.
    const QFontMetrics fm(Device()->font());
    for (int i = 0; i < Device()->count(); ++i)
        EXPECT_LE(fm.horizontalAdvance(Device()->itemText(i)) + 24, Device()->width()) << i;
    EXPECT_LE(Device()->geometry().right(), LptWidth - 1);
    EXPECT_LE(label->geometry().right(), Device()->geometry().left());
}

}  // namespace
