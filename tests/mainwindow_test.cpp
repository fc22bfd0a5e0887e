// The main window built from its layout table, driven through its real
// widgets: layout, fonts, tab order, menu bar, popups, the close box and
// the message list.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <functional>
#include <vector>

#include "MainWindowFixture.h"
#include "platform/Controls.h"
#include "platform/Resources.h"
#include "windows/MainForm.h"
#include "windows/WinFunct.h"

namespace {

using MainWindow = MainWindowFixture;

// Both helpers look the widget up by number on each call, so no test keeps a widget pointer of its
// own between the fixture's set-ups.
QWidget* mainWindow() { return WindowByNumber(WinMainNo); }
QWidget* control(int n) { return ControlByNumber(WinMainNo, n); }

// Gives the class name that a widget's meta-object must report. Kinds that differ just in
// alignment, colour or editing rules share one class. A kind not listed yields "?", which matches
// no class, so a new kind fails the table test until it is added here.
const char* expectedClass(ControlKind k)
{
    switch (k) {
    case ControlKind::Panel: return "QFrame";
    case ControlKind::Text:
    case ControlKind::TextRight:
    case ControlKind::TextCenter:
    case ControlKind::Header:
    case ControlKind::Image: return "QLabel";
    case ControlKind::Field:
    case ControlKind::Edit:
    case ControlKind::DigitsEdit: return "QLineEdit";
    case ControlKind::Spin: return "QSpinBox";
    case ControlKind::LimitSpin: return "LimitSpinBox";
    case ControlKind::Button:
    case ControlKind::Toggle: return "QPushButton";
    case ControlKind::Canvas: return "CanvasWidget";
    case ControlKind::ListView: return "QTreeWidget";
    default: return "?";
    }
}

// Says which kinds are stops in the tab chain. Field counts as one although its text is read-only,
// while panels, labels and the canvas fall to the default and are passed over.
bool takesTabFocus(ControlKind k)
{
    switch (k) {
    case ControlKind::Field:
    case ControlKind::Edit:
    case ControlKind::DigitsEdit:
    case ControlKind::Spin:
    case ControlKind::LimitSpin:
    case ControlKind::Button:
    case ControlKind::Toggle:
    case ControlKind::ListView: return true;
    default: return false;
    }
}

// Reads the text of the three classes that can carry one from the table. For other widgets it
// returns a null QString, which compares equal to an empty one, so a spin or panel row must have
// an empty text to pass.
QString widgetText(QWidget* w)
{
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
    return {};
}

// Compares three attributes rather than using QFont's own equality, which would also weigh others
// such as italics and stretch. Sizes are compared in points; a font set in pixels reports -1
// there.
bool sameFont(const QFont& a, const QFont& b)
{
    return a.family() == b.family() && a.pointSize() == b.pointSize() && a.bold() == b.bold();
}

// The registered control that holds w (its spin box, not its panel).
int controlNumberOf(QWidget* w)
{
    const auto table = MainFormControls();
    // Focus can sit on a child inside a control, so the search climbs from w through its parents
    // and the nearest registered one wins. Panels are passed over because they hold other
    // controls, and -1 means the top was reached without a match.
    for (QWidget* p = w; p; p = p->parentWidget())
        for (const ControlDef& d : table)
            if (control(d.number) == p && d.kind != ControlKind::Panel) return d.number;
    return -1;
}

TEST_F(MainWindow, SharedFontsImagesAndQtTexts)
{
    EXPECT_EQ(Font0().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(Font0().pointSize(), 16);
    EXPECT_TRUE(Font0().bold());
    EXPECT_EQ(QApplication::font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(QApplication::font().pointSize(), 8);
    // QFont repeats the family that was asked for, while QFontInfo reports the face really
    // matched. The second can be Tahoma just where it is installed, hence the condition.
    if (TahomaAvailable()) {
        EXPECT_EQ(QFontInfo(Font0()).family(), QStringLiteral("Tahoma"));
        EXPECT_TRUE(QFontInfo(Font0()).bold());
    }
    // 24 x 24 lamps, 16 x 16 message-level icons, all with alpha.
    for (int i = 0; i < 6; ++i) {
        const QImage img = ImageByNumber(i).toImage();
        // Stops here on a missing image, since the size and pixel checks below would only add
        // misleading failures.
        ASSERT_FALSE(img.isNull()) << i;
        EXPECT_EQ(img.size(), i < 3 ? QSize(24, 24) : QSize(16, 16)) << i;
        EXPECT_TRUE(img.hasAlphaChannel()) << i;
        EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0) << "transparent corner, image " << i;
    }
    // The lamps by the colour at their centre: grey, red, green.
    auto centre = [](int i) { return ImageByNumber(i).toImage().pixelColor(12, 12); };
    // The grey lamp may differ by less than 10 between red and green. The coloured ones need their
    // own channel above twice the other: 200 against 90 passes, 200 against 100 does not.
    EXPECT_LT(std::abs(centre(0).red() - centre(0).green()), 10);
    EXPECT_GT(centre(1).red(), 2 * centre(1).green());
    EXPECT_GT(centre(2).green(), 2 * centre(2).red());
    // Qt's own buttons in Russian.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
}

// Ink of an image against its background, per pixel of the text's advance
// times the font's height: a bold face puts clearly more ink on the same box.
double InkCoverage(const QImage& img, const QColor& background, int advance, int height)
{
    double ink = 0;
    // A pixel adds its darkening as a share of the background's lightness: on 240, a pixel of 60
    // adds (240 - 60) / 240 = 0.75. Pixels lighter than the background add 0. The background must
    // not be black, because its lightness is the divisor.
    const int bg = background.lightness();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) ink += std::max(0, bg - img.pixelColor(x, y).lightness()) / double(bg);
    // Dividing by the text's box and not by the image's area keeps the empty space beside the text
    // from diluting the result, so labels of different widths stay comparable.
    return ink / (double(advance) * height);
}

TEST_F(MainWindow, Font0DrawsBoldStrokes)
{
    auto* label = Control<QLabel>(WinMainNo, 9);  // "Пульсирующий сигнал"
    ASSERT_NE(label, nullptr);
    const QColor background = label->palette().color(QPalette::Window);
    const QFontMetrics bold(label->font());
    // Measures what the label itself paints, with the metrics of the font it really carries, so a
    // face that falls back to regular strokes shows up here even if bold() is true.
    const double labelInk = InkCoverage(label->grab().toImage(), background,
                                        bold.horizontalAdvance(label->text()), bold.height());

    // The same text in the regular face of the same family and size.
    QFont regularFont = label->font();
    // Changes a copy of the label's font, so family and size stay equal and weight is the one
    // difference between the two drawings.
    regularFont.setBold(false);
    const QFontMetrics regular(regularFont);
    QImage img(label->size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it must be filled first. Taking the label's own
    // background gives both measurements the same zero point.
    img.fill(background);
    QPainter p(&img);
    p.setFont(regularFont);
    p.setPen(label->palette().color(QPalette::WindowText));
    p.drawText(img.rect(), Qt::AlignLeft | Qt::AlignTop, label->text());
    // Drawing is ended before the image is measured, so that InkCoverage reads finished pixels.
    p.end();
    const double regularInk = InkCoverage(img, background, regular.horizontalAdvance(label->text()), regular.height());

    // Regular strokes on Bold's wider advances measure at or below 1.0; the
    // bold face draws about a third more ink per box.
    EXPECT_GT(labelInk, 1.2 * regularInk) << "bold " << labelInk << ", regular " << regularInk;
}

TEST_F(MainWindow, EveryControlIsBuiltAsItsTableRowSays)
{
    const auto table = MainFormControls();
    // Fixes the number of rows at 63, so with the index check below the control numbers run from 0
    // to 62. A row added to the table needs this count raised.
    ASSERT_EQ(table.size(), 63u);
    // The graph stands at window level, so its parent is the client area. That widget serves as
    // the expected parent for the rows whose parent is negative.
    QWidget* client = control(MainGraph)->parentWidget();
    for (size_t i = 0; i < table.size(); ++i) {
        const ControlDef& d = table[i];
        SCOPED_TRACE("control " + std::to_string(d.number));
        EXPECT_EQ(d.number, int(i)) << "rows in number order, no gaps";
        QWidget* w = control(d.number);
        // A control that was not built ends the test here, because the checks that follow
        // dereference w.
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w->metaObject()->className(), expectedClass(d.kind));
        // The geometry is relative to the parent widget, so the x and y of a control inside a
        // panel count from that panel's corner and not from the window's.
        EXPECT_EQ(w->geometry(), QRect(d.x, d.y, d.w, d.h));
        EXPECT_EQ(w->parentWidget(), d.parent < 0 ? client : control(d.parent));
        EXPECT_EQ(widgetText(w), QString::fromUtf8(d.text));
        // The flag is tested both ways: a control without it must not look like Font0, so a font
        // that spreads from a panel to its children is caught too.
        if (d.flags & CtlFont0)
            EXPECT_TRUE(sameFont(w->font(), Font0())) << w->font().toString().toStdString();
        else
            EXPECT_FALSE(sameFont(w->font(), Font0()));
        if (d.flags & CtlBlueText) {
            EXPECT_EQ(w->palette().color(QPalette::Text), QColor(0, 128, 192));
        }
        // Pixmaps have no equality operator, so both sides are turned into images and compared by
        // their pixels. The row must name an image, as a negative number would mean that it has
        // none.
        if (d.kind == ControlKind::Image) {
            auto* l = qobject_cast<QLabel*>(w);
            ASSERT_GE(d.image, 0);
            EXPECT_EQ(l->pixmap().toImage(), ImageByNumber(d.image).toImage());
        }
        if (d.kind == ControlKind::TextRight) {
            EXPECT_TRUE(qobject_cast<QLabel*>(w)->alignment() & Qt::AlignRight);
        }
        // A header is a label painted white on its own colour. The palette entry alone would not
        // show, since a child widget fills its background with it when autoFillBackground is on.
        if (d.kind == ControlKind::Header) {
            EXPECT_TRUE(qobject_cast<QLabel*>(w)->alignment() & Qt::AlignHCenter);
            EXPECT_EQ(w->palette().color(QPalette::Window), QColor(64, 128, 128));
            EXPECT_EQ(w->palette().color(QPalette::WindowText), QColor(Qt::white));
            EXPECT_TRUE(w->autoFillBackground());
        }
    }
}

// A few rows written out again, independently of the table, so that a slip
// in the table itself shows up.
TEST_F(MainWindow, KeyRowsStandWhereTheWindowNeedsThem)
{
    // Geometries are relative to the panel named in the last column. Control 13, for example, is
    // at (480, 32) inside panel 12, which itself starts at y = 120, so it appears at y = 152 in
    // the client area.
    const struct {
        int number;
        QRect geometry;
        int panel;  // -1: window level
    } rows[] = {
        {0, {0, 0, 516, 116}, -1},      {12, {0, 120, 516, 272}, -1}, {40, {0, 396, 516, 116}, -1},
        {49, {0, 516, 516, 148}, -1},   {61, {516, 0, 488, 588}, -1}, {62, {516, 588, 488, 74}, -1},
        {2, {200, 4, 96, 28}, 0},       {3, {372, 4, 96, 28}, 0},     {13, {480, 32, 24, 24}, 12},
        {19, {0, 64, 600, 4}, 12},      {44, {376, 36, 96, 28}, 40},  {51, {112, 56, 84, 28}, 49},
        {54, {376, 76, 96, 28}, 49},    {55, {0, 0, 516, 28}, 49},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.number);
        EXPECT_EQ(control(r.number)->geometry(), r.geometry);
        if (r.panel >= 0) {
            EXPECT_EQ(control(r.number)->parentWidget(), control(r.panel));
        }
    }
    // The limits are in tenths of a degree: -550 to 1250 stands for -55.0 to 125.0. Read-only
    // concerns the typed text here; the arrows must still step the value.
    for (int spin : {3, 7, 17, 44, 52, 54}) {
        auto* s = Control<LimitSpinBox>(WinMainNo, spin);
        ASSERT_NE(s, nullptr) << spin;
        EXPECT_EQ(s->minimum(), -550);
        EXPECT_EQ(s->maximum(), 1250);
        EXPECT_TRUE(s->isReadOnly());
    }
    for (int field : {2, 6, 16, 43, 51}) {
        auto* e = Control<QLineEdit>(WinMainNo, field);
        ASSERT_NE(e, nullptr) << field;
        EXPECT_TRUE(e->isReadOnly());
        EXPECT_EQ(e->palette().color(QPalette::Text), QColor(0, 128, 192));
    }
    // Unlike the threshold spins, this one can be typed into and counts whole steps from 0 to 100.
    auto* pwm = Control<QSpinBox>(WinMainNo, 23);
    EXPECT_EQ(pwm->minimum(), 0);
    EXPECT_EQ(pwm->maximum(), 100);
    EXPECT_FALSE(pwm->isReadOnly());
    EXPECT_TRUE(Control<QLineEdit>(WinMainNo, 21)->isReadOnly());
    // Field 21 is read-only like the temperature fields but must not take their blue, which keeps
    // the two properties apart.
    EXPECT_NE(Control<QLineEdit>(WinMainNo, 21)->palette().color(QPalette::Text), QColor(0, 128, 192));
    EXPECT_EQ(control(19)->palette().color(QPalette::Window), QColor(192, 192, 192));
    for (int toggle : {24, 27, 29}) EXPECT_TRUE(Control<QPushButton>(WinMainNo, toggle)->isCheckable());
    for (int button : {30, 31, 32, 33, 46, 47, 56, 57})
        EXPECT_FALSE(Control<QPushButton>(WinMainNo, button)->isCheckable());
    const struct {
        int image;
        int control;
    } lamps[] = {{1, 10}, {2, 11}, {0, 13}, {0, 37}, {0, 38}, {0, 39}, {0, 48}, {0, 59}, {0, 60}};
    for (const auto& l : lamps)
        EXPECT_EQ(Control<QLabel>(WinMainNo, l.control)->pixmap().toImage(), ImageByNumber(l.image).toImage())
            << l.control;
}

// Inside the frame, above where a text could stand.
QColor fieldBackground(QWidget* field)
{
    // Samples 6 pixels from the right edge and 4 from the top, which is (90, 4) in a field 96
    // wide. A text long enough to reach the right edge still leaves that height free.
    const QImage img = field->grab().toImage();
    return img.pixelColor(img.width() - 6, 4);
}

TEST_F(MainWindow, ReadOnlyFieldsHaveTheWindowBackgroundAndTheEditFieldStaysWhite)
{
    // What the client area shows around the controls.
    const QImage client = control(MainGraph)->parentWidget()->grab().toImage();
    // The lowest panels end at y = 516 + 148 = 664 and 588 + 74 = 662, while the client area is
    // 682 high. So y = 676 hits the bare window and no control.
    const QColor window = client.pixelColor(250, 676);
    // If the window were white, the read-only fields and the edit field would look the same and
    // the comparisons below would prove nothing.
    ASSERT_NE(window, QColor(Qt::white));
    for (int field : {2, 6, 16, 21, 43, 51}) {
        SCOPED_TRACE(field);
        auto* e = Control<QLineEdit>(WinMainNo, field);
        ASSERT_TRUE(e->isReadOnly());
        EXPECT_EQ(fieldBackground(e), window);
    }
    auto* edit = Control<QLineEdit>(WinMainNo, 26);
    EXPECT_FALSE(edit->isReadOnly());
    EXPECT_EQ(fieldBackground(edit), QColor(Qt::white));
}

TEST_F(MainWindow, AssistiveTechnologySeesAFrameWithItsTitleAndNamedFields)
{
    // Asks for the interface that a screen reader would get. The role must be a plain window, and
    // the name must equal the title.
    QAccessibleInterface* win = QAccessible::queryAccessibleInterface(mainWindow());
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->role(), QAccessible::Window);
    EXPECT_EQ(win->text(QAccessible::Name), MainTitle);
    // Written out here, not taken from the window's own table.
    const struct {
        int control;
        const char* name;
    } names[] = {
        {2, "ав. ТСА"},           {3, "Порог ав. ТСА"},         {6, "ав. Конденсатор"},
        {7, "Порог ав. Конденсатор"}, {16, "д. Колонна"},       {17, "Порог д. Колонна"},
        {43, "д. Куб"},           {44, "Порог д. Куб"},         {51, "д. браги"},
        {52, "Верхний порог д. браги"}, {54, "Нижний порог д. браги"},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.control);
        // These fields have no caption of their own, so the name has to come from an accessible
        // name given to the widget. The spin's name must tell it from the field beside it, as with
        // 2 and 3.
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(control(n.control));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(QAccessible::Name), QString::fromUtf8(n.name));
    }
}

TEST_F(MainWindow, WindowFrameTitleAndMenuBar)
{
    QWidget* win = mainWindow();
    EXPECT_EQ(win->windowTitle(), QStringLiteral("Селвар v 1.0 (билд 2) - тестовая версия"));
    EXPECT_EQ(win->pos(), QPoint(0, 0));
    const Qt::WindowFlags flags = win->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);

    auto* bar = win->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    QWidget* client = control(MainGraph)->parentWidget();
    // 1004 x 682 below the menu bar; the window cannot be resized.
    EXPECT_EQ(client->geometry(), QRect(0, bar->height(), 1004, 682));
    EXPECT_GT(bar->height(), 0);
    EXPECT_EQ(win->size(), QSize(1004, 682 + bar->height()));
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    EXPECT_EQ(win->minimumSize(), win->maximumSize());

    ASSERT_EQ(bar->actions().size(), 1);
    QMenu* menu = bar->actions()[0]->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), QStringLiteral("Настроки"));
    const struct {
        const char* text;
        int command;
    } items[] = {{"Основные", 8}, {"LPT порт", 9}, {"Датчики", 10}};
    ASSERT_EQ(menu->actions().size(), 3);
    for (int i = 0; i < 3; ++i) {
        QAction* a = menu->actions()[i];
        EXPECT_EQ(a->text(), QString::fromUtf8(items[i].text));
        // Emptied before each trigger, so that the count of 1 below belongs to this item alone and
        // a command sent twice is caught.
        recorded().clear();
        a->trigger();
        ASSERT_EQ(recorded().size(), 1u) << items[i].text;
        EXPECT_EQ(recorded()[0].kind, EventKind::Menu);
        EXPECT_EQ(recorded()[0].window, WinMainNo);
        // For a menu event the control member carries the command number, not the number of a
        // widget.
        EXPECT_EQ(recorded()[0].control, items[i].command);
    }
}

TEST_F(MainWindow, TabVisitsTheFocusableControlsInNumberOrder)
{
    std::vector<int> expected;
    for (const ControlDef& d : MainFormControls())
        if (takesTabFocus(d.kind)) expected.push_back(d.number);
    ASSERT_FALSE(expected.empty());

    // Qt reports a focus widget only while one of the application's windows is active, so the test
    // must wait for that before it sets the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow()));
    control(expected.front())->setFocus(Qt::TabFocusReason);
    std::vector<int> visited;
    for (size_t i = 0; i < expected.size(); ++i) {
        QWidget* f = QApplication::focusWidget();
        ASSERT_NE(f, nullptr);
        // The number is noted before Tab is pressed, so the first entry is the control that was
        // given the focus by hand. After as many presses as there are stops, the focus must be
        // back on it.
        visited.push_back(controlNumberOf(f));
        QTest::keyClick(f, Qt::Key_Tab);
    }
    EXPECT_EQ(visited, expected);
    // And round again to the first.
    EXPECT_EQ(controlNumberOf(QApplication::focusWidget()), expected.front());
}

TEST_F(MainWindow, EveryTextFitsItsControlInWineTahoma)
{
    // With a substitute face the widths measured below would say nothing about the layout, so the
    // test is skipped rather than failed.
    if (!TahomaAvailable()) GTEST_SKIP() << "no Tahoma on this machine; the layout was drawn for it";
    for (const ControlDef& d : MainFormControls()) {
        const QString text = QString::fromUtf8(d.text);
        if (text.isEmpty()) continue;
        SCOPED_TRACE("control " + std::to_string(d.number) + " \"" + d.text + "\"");
        QWidget* w = control(d.number);
        EXPECT_EQ(QFontInfo(w->font()).family(), QStringLiteral("Tahoma"));
        const QFontMetrics fm(w->font());
        // Room that edit frames and button bevels take from the text.
        const int padding = d.kind == ControlKind::Button || d.kind == ControlKind::Toggle ? 8
                            : d.kind == ControlKind::Field                                 ? 8
                                                                                           : 0;
        // A button 84 wide leaves 84 - 8 = 76 pixels for its text. Labels get no deduction and may
        // fill their whole width.
        EXPECT_LE(fm.horizontalAdvance(text) + padding, d.w);
        EXPECT_LE(fm.height(), d.h);
    }
}

// Opens a popup menu with open(), which returns when the menu has closed;
// once the menu is up, chooses its first command or closes it. Returns
// which popup it was, or nullptr when none came up within 3 s.
QMenu* whilePopupShown(std::function<void()> open, bool choose)
{
    QMenu* seen = nullptr;
    // open() blocks while the menu is up, so the answer has to be queued beforehand. The zero
    // timer then fires inside the event loop that the menu runs.
    QTimer::singleShot(0, [&] {
        if (!QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 3000)) return;
        // The cast gives nullptr for a popup that is not a menu, and the caller's comparison with
        // the expected menu then fails.
        seen = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!seen) return;
        if (choose) {
            // The first command, wherever the cursor left the highlight.
            seen->setActiveAction(seen->actions().value(0));
            // Return triggers the highlighted command and closes the menu, which lets open()
            // return.
            QTest::keyClick(seen, Qt::Key_Return);
        } else {
            seen->close();
        }
    });
    open();
    // A popup that came up after open() returned would be left open.
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 3000));
    return seen;
}

void rightClickOn(QWidget* w)
{
    // The click goes to the native window, at the widget's centre mapped into window coordinates.
    // Qt then finds the child under that point itself, as it does for a real mouse.
    QWindow* window = mainWindow()->windowHandle();
    QTest::mouseClick(window, Qt::RightButton, {}, w->mapTo(mainWindow(), w->rect().center()));
}

TEST_F(MainWindow, RightClickOnTheGraphOpensPopup10)
{
    ASSERT_NE(PopupMenu(10), nullptr);
    QMenu* shown = whilePopupShown([] { rightClickOn(control(MainGraph)); }, true);
    EXPECT_EQ(shown, PopupMenu(10));
    ASSERT_EQ(PopupMenu(10)->actions().size(), 1);
    EXPECT_EQ(PopupMenu(10)->actions()[0]->text(), QStringLiteral("Настройки"));
    bool chosen = false;
    // Searches the whole record instead of looking at its last entry, because the right click can
    // leave other events around the command.
    for (const WinEvent& e : recorded())
        if (e.kind == EventKind::Menu && e.control == 0) chosen = true;
    EXPECT_TRUE(chosen) << "command 0 reaches the window's handler";
}

TEST_F(MainWindow, RightClickOnTheMessageListOpensPopup11)
{
    ASSERT_NE(PopupMenu(11), nullptr);
    // An item view is a scroll area whose rows lie on its viewport, so the click is aimed there
    // and not at the frame around it.
    QMenu* shown = whilePopupShown([] { rightClickOn(Control<QTreeWidget>(WinMainNo, MainMessageList)->viewport()); }, true);
    EXPECT_EQ(shown, PopupMenu(11));
    bool chosen = false;
    for (const WinEvent& e : recorded())
        if (e.kind == EventKind::Menu && e.control == 1) chosen = true;
    EXPECT_TRUE(chosen) << "command 1 reaches the window's handler";
}

TEST_F(MainWindow, PopupMenusHoldTheirCommands)
{
    const struct {
        int popup;
        std::vector<std::pair<int, const char*>> items;  // command -1: separator
    } popups[] = {
        {10, {{0, "Настройки"}}},
        {11, {{1, "Настройки"}}},
        {12,
         {{2, "Не назначено"}, {-1, ""}, {3, "ав. ТСА"}, {4, "ав. Конденсатор"}, {5, "д. Колонна"},
          {6, "д. Куб"}, {7, "д. браги"}}},
    };
    for (const auto& p : popups) {
        QMenu* m = PopupMenu(p.popup);
        ASSERT_NE(m, nullptr) << p.popup;
        ASSERT_EQ(m->actions().size(), qsizetype(p.items.size())) << p.popup;
        for (size_t i = 0; i < p.items.size(); ++i) {
            QAction* a = m->actions()[int(i)];
            // A separator has neither command nor text to compare, so it is checked by its kind
            // and left before the two checks below.
            if (p.items[i].first < 0) {
                EXPECT_TRUE(a->isSeparator());
                continue;
            }
            // The command number travels in the action's data. It is what links an entry to the
            // window's handler, while the text is just for display.
            EXPECT_EQ(a->data().toInt(), p.items[i].first);
            EXPECT_EQ(a->text(), QString::fromUtf8(p.items[i].second));
        }
    }
}

TEST_F(MainWindow, CloseBoxEndsTheEventLoopAndKeepsTheWindow)
{
    // The application's own loop, as the program runs it: the close request
    // ends it with 0.
    QTimer::singleShot(0, [] { mainWindow()->close(); });
    // If the close request does not end the loop, this timer does so after 3 s with 99, and the
    // test fails instead of hanging.
    QTimer::singleShot(3000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(mainWindow()->isVisible()) << "the loop's owner ends the program, not the close box";
    ASSERT_FALSE(recorded().empty());
    EXPECT_EQ(recorded().back().kind, EventKind::Close);
}

TEST_F(MainWindow, MessageListHasOneHeaderlessColumnAndTipsForCutRows)
{
    auto* list = Control<QTreeWidget>(WinMainNo, MainMessageList);
    EXPECT_TRUE(list->header()->isHidden());
    EXPECT_EQ(list->columnCount(), 1);
    // The column width is set by hand and not by the header. It decides which rows count as cut
    // off and so get a tooltip.
    EXPECT_EQ(list->columnWidth(0), 458);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);

    // Rows as the message log appends them.
    const QString shortText = QStringLiteral("[14:05:09]  Найдено 2  '1-Wire' устройства");
    const QString longText =
        QStringLiteral("[14:05:09]  В программе обнаружена ошибка и она будет перезапущена. Подробности - "
                       "Билд: 2; Строка: 120; Файл 'Sensor.cpp'; Ошибка: Invalid memory access");
    for (const QString& t : {shortText, longText}) {
        // Giving the list as parent appends the row and makes the list its owner, so clear() at
        // the end also deletes the items.
        auto* item = new QTreeWidgetItem(list, QStringList{t});
        item->setIcon(0, QIcon(ImageByNumber(3)));
    }
    auto tipAt = [&](int row) {
        QToolTip::hideText();  // hides after a short delay
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000));
        const QRect r = list->visualItemRect(list->topLevelItem(row));
        // The help event carries the position twice, in viewport and in screen coordinates.
        // Sending it directly asks for the tooltip at once, without the hover delay.
        QHelpEvent help(QEvent::ToolTip, r.center(), list->viewport()->mapToGlobal(r.center()));
        QApplication::sendEvent(list->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tipAt(0), QString()) << "a row that fits has no tooltip";
    EXPECT_EQ(tipAt(1), longText);
    QToolTip::hideText();
    list->clear();
}

}  // namespace
