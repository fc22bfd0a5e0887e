// The window and control registry: windows destroyed behind its back,
// windows taken down with their owner, lookups that miss, and the modal
// question whose window goes while it is up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <memory>
#include <vector>

#include "logic.h"
#include "Main.h"
#include "ModalAnswer.h"
#include "platform/Controls.h"
#include "records/Log.h"
#include "windows/MainForm.h"
#include "windows/WinFunct.h"
#include "windows/WinFunct_Main.h"

// Lets gtest show a QString as quoted text when an expectation fails. It must stay outside the
// unnamed namespace, since gtest finds it by looking in the namespace of QString itself.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// A window of its own number, far from the station's, with two controls.
constexpr int TestWindowNo = 40;
constexpr int TestField = 1;
constexpr int TestButton = 2;

// Lookups below rely on these kinds: the Field is found as a QLineEdit and the Button as a
// QPushButton, and asking for the Field as a QPushButton is the wrong-type miss.
const ControlDef TestTable[] = {
    {TestField, ControlKind::Field, "", 10, 10, 100, 20},
    {TestButton, ControlKind::Button, "OK", 10, 40, 80, 24},
};

// Events of all test windows in order of arrival. They are copies, so they can be read after the
// window that caused them is gone.
std::vector<WinEvent> handled;
void recordingHandler(const WinEvent& e) { handled.push_back(e); }

// With an owner the window goes when the owner does. Without one the test deletes it, or TearDown
// does if it is still registered.
FormWindow* makeTestWindow(int number, QWidget* owner)
{
    auto* w = new FormWindow(number, owner);
    RegisterWindow(number, w, recordingHandler);
    BuildControls(number, w, TestTable, std::size(TestTable));
    return w;
}

// Registry, settings and the list of events are shared by the whole process, so each test starts
// from fresh records and must leave no window behind.
class Registry : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // In this style the death test starts the program anew and runs the test again from its
        // beginning, instead of going on in a bare fork, which is unreliable once a program has
        // threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        MakeSharedResources();
    }
    void SetUp() override
    {
        handled.clear();
        ProgSetting = ProgSettingRecord{};
        ProgVar = ProgVarRecord{};
    }
    void TearDown() override
    {
        // Some tests turn this off; left off, a later test that relies on a miss being fatal would
        // pass unnoticed.
        SetRegistryMissFatal(true);
        // Each window is looked up just before its deletion, so one that went with its owner a
        // step earlier comes back null, and deleting null does nothing.
        for (const int n : {int{TestWindowNo}, TestWindowNo + 1, int{WinMainNo}, int{WinSensorsNo}}) delete WindowByNumber(n);
        // Objects given to deleteLater wait for an event loop, which does not run between tests;
        // this destroys them before the next one begins.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(Registry, AWindowDeletedDirectlyLeavesNothingBehind)
{
    FormWindow* w = makeTestWindow(TestWindowNo, nullptr);
    ASSERT_NE(ControlByNumber(TestWindowNo, TestField), nullptr);
    delete w;
    EXPECT_EQ(WindowByNumber(TestWindowNo), nullptr);
    // Asking a closed window is no miss, and finds nothing.
    EXPECT_EQ(ControlByNumber(TestWindowNo, TestField), nullptr);
    EXPECT_EQ(Control<QLineEdit>(TestWindowNo, TestField), nullptr);
    // Must stop the test when it fails, as back() on an empty vector is undefined.
    ASSERT_FALSE(handled.empty());
    EXPECT_EQ(handled.back().kind, EventKind::Gone);
    EXPECT_EQ(handled.back().window, TestWindowNo);
}

TEST_F(Registry, WindowsTakenDownWithTheirOwnerLeaveTheRegistry)
{
    FormWindow* owner = makeTestWindow(TestWindowNo, nullptr);
    makeTestWindow(TestWindowNo + 1, owner);
    delete owner;
    for (const int n : {TestWindowNo, TestWindowNo + 1}) {
        EXPECT_EQ(WindowByNumber(n), nullptr) << n;
        EXPECT_EQ(ControlByNumber(n, TestButton), nullptr) << n;
    }
    int gone = 0;
    // Adds one for each Gone event. Exactly two means that owner and owned window each reported
    // their end, neither of them twice.
    for (const WinEvent& e : handled) gone += e.kind == EventKind::Gone;
    EXPECT_EQ(gone, 2);
}

TEST_F(Registry, TheMessageLogOutlivesTheMainWindow)
{
    // At exit and in a crash the log is written after the windows are gone.
    BuildMainWindow();
    PrepareMessageList();
    // Proves that the list was there, or the null after the deletion would say nothing.
    ASSERT_NE(Control<QTreeWidget>(WinMainNo, MainMessageList), nullptr);
    delete WindowByNumber(WinMainNo);
    EXPECT_EQ(Control<QTreeWidget>(WinMainNo, MainMessageList), nullptr);
    AddMessage("after the window", MsgInfo);  // must not touch the list that went
    // Neither this call nor the one before has an expectation; the test passes if both return.
    ShowTemperatures();
}

TEST_F(Registry, TheSensorsWindowTakenDownWithTheMainWindowStopsItsRefresh)
{
    BuildMainWindow();
    OpenSensorsWindow();
    ASSERT_NE(WindowByNumber(WinSensorsNo), nullptr);
    ASSERT_EQ(ProgSetting.SensorsWindowOpen, 1);
    // The sensors window is not closed by hand: its flag must fall back to 0 merely because its
    // owner was destroyed.
    delete WindowByNumber(WinMainNo);
    EXPECT_EQ(WindowByNumber(WinSensorsNo), nullptr);
    EXPECT_EQ(ProgSetting.SensorsWindowOpen, 0);
    RefreshSensorTable();  // what the tick does next
}

TEST_F(Registry, AControlDeletedUnderAnOpenWindowIsAMiss)
{
    makeTestWindow(TestWindowNo, nullptr);
    delete ControlByNumber(TestWindowNo, TestField);
    // Here the window is still registered, so the missing control counts as a miss and would end
    // the program if misses were fatal.
    SetRegistryMissFatal(false);
    EXPECT_EQ(ControlByNumber(TestWindowNo, TestField), nullptr);
}

struct MissCase {
    const char* name;
    int control;
    bool wrongType;
    // The whole warning, compared letter by letter, so the numbers in it must agree with
    // TestWindowNo and the control asked for.
    const char* told;
};

class RegistryMiss : public Registry, public ::testing::WithParamInterface<MissCase> {};

// Global because Qt takes its message handler as a plain function pointer, which can carry no
// state of its own.
QString lastWarning;
void keepWarning(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg) lastWarning = text;
}

// The same lookup runs three times: the first must warn, the second must stay silent, and the
// third, with misses fatal, must end the program although this miss has already been told.
TEST_P(RegistryMiss, IsToldOnceInReleaseAndStopsTheProgramInDebug)
{
    const MissCase& c = GetParam();
    makeTestWindow(TestWindowNo, nullptr);
    auto lookup = [&] {
        return c.wrongType ? static_cast<QWidget*>(Control<QPushButton>(TestWindowNo, c.control))
                           : ControlByNumber(TestWindowNo, c.control);
    };

    SetRegistryMissFatal(false);
    lastWarning.clear();
    const QtMessageHandler old = qInstallMessageHandler(keepWarning);
    EXPECT_EQ(lookup(), nullptr);
    const QString first = lastWarning;
    lastWarning.clear();
    lookup();
    // Put back before the death test, which searches the error output for its text; keepWarning
    // prints nothing and would swallow a message sent through Qt.
    qInstallMessageHandler(old);
    EXPECT_EQ(first, QString::fromUtf8(c.told));
    EXPECT_TRUE(lastWarning.isEmpty()) << "told twice: " << lastWarning.toStdString();

    SetRegistryMissFatal(true);
    EXPECT_DEATH(lookup(), "registry miss");
}

// The names become part of the test names, where gtest accepts no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryMiss,
    ::testing::Values(MissCase{"NoSuchControl", 99, false, "registry miss: window 40 has no control 99"},
                      MissCase{"WrongType", TestField, true, "registry miss: window 40: control 1 is no QPushButton"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Registry, ALookupThatFindsIsNoMiss)
{
    makeTestWindow(TestWindowNo, nullptr);
    // Fatal: a miss here would end the test program.
    EXPECT_NE(Control<QLineEdit>(TestWindowNo, TestField), nullptr);
    EXPECT_NE(Control<QPushButton>(TestWindowNo, TestButton), nullptr);
}

TEST_F(Registry, TheModalQuestionGivesNoAnswerWhenItsWindowGoes)
{
    makeTestWindow(TestWindowNo, nullptr)->show();
    // Has to exist before AskModal, which does not return until the question is over.
    ModalAnswer<QMessageBox> closer([](QMessageBox*) { delete WindowByNumber(TestWindowNo); });
    const QMessageBox::StandardButton answer =
        AskModal(TestWindowNo, "fallback", "question?", QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    EXPECT_EQ(closer.answered(), 1);
    // NoButton rather than the default Yes, so a vanished window cannot pass for consent.
    EXPECT_EQ(answer, QMessageBox::NoButton);
    EXPECT_EQ(WindowByNumber(TestWindowNo), nullptr);
}

TEST_F(Registry, TheModalQuestionTakesItsWindowsTitleAndDefault)
{
    makeTestWindow(TestWindowNo, nullptr)->setWindowTitle("Окно");
    struct Seen {
        QString title;
        bool yesIsDefault = false;
    } seen;
    ModalAnswer<QMessageBox> answerer([&seen](QMessageBox* box) {
        seen.title = box->windowTitle();
        seen.yesIsDefault = box->defaultButton() == box->button(QMessageBox::Yes);
        // Clicks the button that is not the default, so the result below shows that the click
        // decides.
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(AskModal(TestWindowNo, "fallback", "?", QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes),
              QMessageBox::No);
    EXPECT_EQ(seen.title, QStringLiteral("Окно"));
    EXPECT_TRUE(seen.yesIsDefault);

    // With the window gone the same call must still ask, now under the fallback title.
    delete WindowByNumber(TestWindowNo);
    ModalAnswer<QMessageBox> ok([&seen](QMessageBox* box) {
        seen.title = box->windowTitle();
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(AskModal(TestWindowNo, "fallback", "!", QMessageBox::Ok), QMessageBox::Ok);
    EXPECT_EQ(seen.title, QStringLiteral("fallback"));
}

}  // namespace
