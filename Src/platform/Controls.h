// Numbered windows and controls on Qt widgets.
//
// Each window is described by a table of ControlDef rows in number order;
// BuildControls turns the table into widgets (creation order = tab order)
// and registers each under its number. Widget signals become WinEvents that
// go to the one handler of the window.
#pragma once

#include <QAbstractSpinBox>
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QSpinBox>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

class QLineEdit;
class QMenu;

enum class ControlKind {
    Panel,          // borderless container; children give it as parent
    Text,           // static text, left aligned
    TextRight,      // static text, right aligned
    TextCenter,     // static text, centred
    Header,         // centred white text on RGB(64,128,128)
    Field,          // read-only one-line edit field
    Edit,           // one-line edit field
    DigitsEdit,     // one-line edit field, digits only (typed or pasted)
    Spin,           // spin box with an editable number
    ArrowSpin,      // spin box whose number only its arrows and arrow keys change
    LimitSpin,      // spin box whose text the program writes (read-only)
    Button,         // push button
    Toggle,         // push-like toggle button
    CheckBox,
    Combo,          // drop-down list, not editable
    Group,          // frame with a title (group box)
    Tabs,           // tab panel; text holds the tab titles separated by '|'
    Image,          // shows one of the shared images
    Canvas,         // drawing area with a sunken border
    ListView,       // report-style list with row icons
};

// Flags of a ControlDef
enum : unsigned {
    CtlNone = 0,
    CtlBlueText = 0x01,   // text colour RGB(0,128,192)
    CtlGreyBack = 0x02,   // background RGB(192,192,192) (separator line)
    CtlFont0 = 0x04,      // font 0, Tahoma 16 pt bold
    CtlNoFocus = 0x08,
    CtlFocusable = 0x10,  // canvas that takes keyboard focus
    CtlNoWheel = 0x20,    // the mouse wheel passes by (a stray notch changes nothing)
};

struct ControlDef {
    int number;
    ControlKind kind;
    const char* text;  // UTF-8; "" for none
    int x, y, w, h;
    int parent = -1;   // control number of a panel, tab panel or group; -1: window
    int page = 0;      // tab index when parent is a tab panel
    const char* tooltip = "";
    unsigned flags = CtlNone;
    int image = -1;    // image number for Image controls
};

enum class EventKind {
    Clicked,       // button, toggle, check box
    Changed,       // text edited, combo selection, spin value
    SpinUp,        // spin arrow up (after the position moved)
    SpinDown,      // spin arrow down
    LeftClick,     // canvas
    RightClick,    // canvas, list view
    KeyRelease,    // canvas with focus; value = Qt key
    ItemActivated, // list view row double click / Enter; value = row
    Menu,          // menu or popup command; control = command number
    Close,         // close request of the window
    Gone,          // the window left the registry (closed or destroyed);
                   // its controls are out of reach, nothing may touch them
};

struct WinEvent {
    EventKind kind;
    int window;
    int control;   // control or command number
    int value = 0;
};

using WindowHandler = void (*)(const WinEvent&);

// Registry. Entries are guarded: a widget destroyed behind the registry's
// back reads as absent, never as a dangling pointer; a window destroyed
// while registered leaves the registry from its own destructor.
void RegisterWindow(int window, QWidget* w, WindowHandler handler);
QWidget* WindowByNumber(int window);
void RegisterControl(int window, int control, QWidget* w);
// nullptr when the window is not open. A control an open window does not
// have (or no longer has) is a fault of the caller: a registry miss.
QWidget* ControlByNumber(int window, int control);
// Whether the window has the control, without telling a miss.
bool HasControl(int window, int control);
// A control of the wrong type is a registry miss too.
void ReportRegistryMiss(int window, int control, const char* wantedType);
template <class T> T* Control(int window, int control)
{
    QWidget* w = ControlByNumber(window, control);
    T* t = qobject_cast<T*>(w);
    if (w && !t) ReportRegistryMiss(window, control, T::staticMetaObject.className());
    return t;
}
// Whether a registry miss stops the program (debug builds, and the tests)
// or leaves one warning per kind of miss (release builds); either way the
// misses told so far are forgotten.
void SetRegistryMissFatal(bool fatal);
void PostEvent(const WinEvent& e);  // hands the event to the window's handler
// Takes the window and its controls out of the registry, then hands Gone
// to its handler.
void UnregisterWindow(int window);
// Closes a set-up window: out of the registry at once, hidden, deleted
// when control is back in the event loop.
void CloseFormWindow(int window);

// Runs a dialog made on the heap in its own event loop and deletes it.
// Its owner may go while the loop runs and take the dialog along: then
// there is no result. `read` sees the dialog after a normal end.
template <class D>
std::optional<int> RunModal(D* dialog, const std::function<void(D&)>& read = {})
{
    QPointer<D> guard(dialog);
    const int result = dialog->exec();
    if (!guard) return std::nullopt;
    if (read) read(*dialog);
    delete dialog;
    return result;
}

// A modal message box over window `window` with its title (fallbackTitle
// when the window is not open). The button pressed; NoButton when the box
// went with its window while it was up.
QMessageBox::StandardButton AskModal(int window, const QString& fallbackTitle, const QString& text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// Builds the table's controls on host, in table order.
void BuildControls(int window, QWidget* host, const ControlDef* defs, size_t count);

// Writes text into a one-line field in font, or, when it does not fit the
// field's width, in the largest smaller size of the same face that fits,
// down to 6 pt (the layout stays as drawn, and the text is not cut).
void SetFittedText(QLineEdit* field, const QString& text, const QFont& font);

// Popup menus, made at start-up.
void SetPopupMenu(int number, QMenu* menu);
QMenu* PopupMenu(int number);  // nullptr if not created
// Shows a popup menu at the cursor; commands go to the window's handler.
void ShowPopupMenu(int number, int window);

// A form window: routes its close box to the handler as EventKind::Close
// and ignores the close itself (the handler decides).
class FormWindow : public QWidget {
    Q_OBJECT
public:
    FormWindow(int number, QWidget* owner);
    ~FormWindow() override;
    FormWindow(const FormWindow&) = delete;
    FormWindow& operator=(const FormWindow&) = delete;
    int number() const { return number_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    int number_;
};

// Spin box whose position and text are set separately (the program writes
// the text); arrows and arrow keys step the position within the range.
class LimitSpinBox : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit LimitSpinBox(QWidget* parent = nullptr);
    void setRange(int min, int max);
    int position() const { return pos_; }
    void setPosition(int p);
    void setText(const QString& s);
    int minimum() const { return min_; }
    int maximum() const { return max_; }
    void stepBy(int steps) override;

signals:
    void stepped(int direction);

protected:
    StepEnabled stepEnabled() const override;
    // Only the arrows and the arrow keys step; the wheel and page keys
    // would change a threshold by accident.
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    int min_ = 0, max_ = 99, pos_ = 0;
};

// Spin box that the operator steps only with its arrows and the arrow keys:
// its text takes no typing, and the wheel and the page keys, which would
// change a value by accident, do nothing.
class ArrowSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit ArrowSpinBox(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};

// Frame with its caption on its top line, as the layouts assume (Qt's
// styles put the caption above the line, which then runs a text height
// lower and crosses the controls laid out below it).
// The frame only decorates: the controls over it belong to its parent.
class CaptionFrame : public QGroupBox {
    Q_OBJECT
public:
    CaptionFrame(const QString& title, QWidget* parent = nullptr);
    // Distance of the top line from the frame's top edge.
    int lineY() const;
    QRect captionRect() const;

protected:
    void paintEvent(QPaintEvent*) override;
};

// Drawing area; paints a pixmap the program draws into.
class CanvasWidget : public QFrame {
    Q_OBJECT
public:
    explicit CanvasWidget(QWidget* parent = nullptr);
    // Sized to the inner area, also before the first show (a hidden widget
    // gets its resize event only when shown).
    QPixmap& surface();
    void setFillColor(const QColor& c);

signals:
    void leftClicked();
    void rightClicked();
    void keyReleased(int key);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void fitSurface();
    QPixmap surface_;
    QColor fill_;
    bool hasFill_ = false;
};

// Window titles, colours and texts used by more than one unit.
inline const QString MainTitle = QStringLiteral("Селвар v 1.0 (билд 2) - тестовая версия");
inline QColor BlueText() { return QColor(0, 128, 192); }
