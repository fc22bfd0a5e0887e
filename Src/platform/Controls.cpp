/*
 * Builds the controls of numbered windows from definition tables and routes the operator's actions
 * back as events. BuildControls makes a Qt widget for each definition, connects its signals to
 * post, and files it under its window and control numbers, where ControlByNumber finds it.
 * PostEvent hands an event to the handler registered for the window and drops it when there is
 * none. A window is therefore registered before its events can arrive, and a container stands in
 * the table before the controls it holds.
 */
#include "platform/Controls.h"

#include "platform/Resources.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QTreeWidget>
#include <map>
#include <set>
#include <utility>

namespace {

// The guarded pointer reads null once Qt has deleted the widget, even if the entry still stands.
struct WindowEntry {
    QPointer<QWidget> widget;
    WindowHandler handler = nullptr;
};

std::map<int, WindowEntry>& windows()
{
    static std::map<int, WindowEntry> w;
    return w;
}

// Keyed by window and control together, so a control number need be unique only within its window.
std::map<std::pair<int, int>, QPointer<QWidget>>& controls()
{
    static std::map<std::pair<int, int>, QPointer<QWidget>> c;
    return c;
}

#ifdef NDEBUG
// An NDEBUG build warns and goes on; otherwise the first miss ends the program, unless
// SetRegistryMissFatal has changed this.
bool missFatal = false;
#else
bool missFatal = true;
#endif
// Misses already told; a miss in the tick would otherwise repeat every second.
std::set<QString>& toldMisses()
{
    static std::set<QString> t;
    return t;
}

// Plain pointers that nothing here deletes or clears: a menu must outlive its entry, or the entry
// be replaced first.
std::map<int, QMenu*>& popups()
{
    static std::map<int, QMenu*> p;
    return p;
}

// Finds the widget a new control sits in. The lookup goes through the registry, so the parent must
// already be built; a tab control gives the page the definition names. A missing parent or page
// falls back to the host, and the control's coordinates then count from there.
QWidget* parentFor(int window, QWidget* host, const ControlDef& d)
{
    if (d.parent < 0) return host;
    QWidget* p = ControlByNumber(window, d.parent);
    if (auto* tabs = qobject_cast<QTabWidget*>(p)) {
        QWidget* page = tabs->widget(d.page);
        return page ? page : host;
    }
    return p ? p : host;
}

// Widgets draw their text with different palette roles: edits with Text, labels with WindowText,
// buttons with ButtonText. Setting all three lets one call serve every kind.
void setTextColour(QWidget* w, const QColor& c)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Text, c);
    pal.setColor(QPalette::WindowText, c);
    pal.setColor(QPalette::ButtonText, c);
    w->setPalette(pal);
}

// Swallows wheel events, for controls that follow the wheel even without
// focus.
class WheelIgnorer : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true ends the event here, before the watched control sees it.
    bool eventFilter(QObject*, QEvent* e) override { return e->type() == QEvent::Wheel; }
};

// Assistive technology sees a plain QWidget as a filler; a numbered window
// is a frame (the main window) or a dialog (one owned by it), named by its
// title.
QAccessibleInterface* formWindowAccessible(const QString& key, QObject* object)
{
    // Qt offers each object to the factories by class name; null leaves the object to the others.
    auto* w = qobject_cast<FormWindow*>(object);
    if (!w || key != QLatin1String(FormWindow::staticMetaObject.className())) return nullptr;
    return new QAccessibleWidget(w, w->parentWidget() ? QAccessible::Dialog : QAccessible::Window);
}

bool isPageKey(const QKeyEvent* e) { return e->key() == Qt::Key_PageUp || e->key() == Qt::Key_PageDown; }

void post(EventKind kind, int window, int control, int value = 0)
{
    PostEvent(WinEvent{kind, window, control, value});
}

QLineEdit* makeLineEdit(QWidget* parent, const ControlDef& d, int window)
{
    auto* e = new QLineEdit(QString::fromUtf8(d.text), parent);
    if (d.kind == ControlKind::Field) {
        e->setReadOnly(true);
        // A field the operator cannot edit looks it: the window's background,
        // not the white of an edit field.
        QPalette pal = e->palette();
        pal.setColor(QPalette::Base, pal.color(QPalette::Window));
        e->setPalette(pal);
    }
    if (d.kind == ControlKind::DigitsEdit)
        // The validator also filters pasted text.
        e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
    // textEdited fires for the operator's typing but not for setText, so a text the program writes
    // posts no Changed.
    QObject::connect(e, &QLineEdit::textEdited, e,
                     [window, n = d.number](const QString&) { post(EventKind::Changed, window, n); });
    return e;
}

}  // namespace

void RegisterWindow(int window, QWidget* w, WindowHandler handler)
{
    // A number already in use is overwritten, and the former handler gets no Gone event.
    windows()[window] = WindowEntry{w, handler};
}

// Null both for a number that was not registered and for a widget that has since been deleted.
QWidget* WindowByNumber(int window)
{
    auto it = windows().find(window);
    return it == windows().end() ? nullptr : it->second.widget.data();
}

void RegisterControl(int window, int control, QWidget* w)
{
    controls()[{window, control}] = w;
}

QWidget* ControlByNumber(int window, int control)
{
    auto it = controls().find({window, control});
    if (it != controls().end() && it->second) return it->second.data();
    // Asking a closed window is how callers learn it is closed.
    if (WindowByNumber(window)) ReportRegistryMiss(window, control, nullptr);
    return nullptr;
}

// The quiet form of the lookup: it answers whether a live control exists without reporting a miss.
bool HasControl(int window, int control)
{
    auto it = controls().find({window, control});
    return it != controls().end() && it->second;
}

void ReportRegistryMiss(int window, int control, const char* wantedType)
{
    const QString what = wantedType ? QStringLiteral("window %1: control %2 is no %3")
                                          .arg(window)
                                          .arg(control)
                                          .arg(QString::fromLatin1(wantedType))
                                    : QStringLiteral("window %1 has no control %2").arg(window).arg(control);
    if (missFatal) qFatal("registry miss: %s", qPrintable(what));
    // insert tells whether the text is new, so each distinct miss is warned of once until the set
    // is cleared.
    if (toldMisses().insert(what).second) qWarning("registry miss: %s", qPrintable(what));
}

void SetRegistryMissFatal(bool fatal)
{
    missFatal = fatal;
    // A miss told before the switch can be told again after it.
    toldMisses().clear();
}

// Copies the handler out, removes the window and its controls, and calls the handler last. By then
// lookups for this window give null without a reported miss, and the handler is free to change the
// registries because no iterator is in use.
void UnregisterWindow(int window)
{
    WindowHandler handler = nullptr;
    if (auto it = windows().find(window); it != windows().end()) {
        handler = it->second.handler;
        windows().erase(it);
    }
    for (auto it = controls().begin(); it != controls().end();)
        it = it->first.first == window ? controls().erase(it) : std::next(it);
    if (handler) handler(WinEvent{EventKind::Gone, window, -1});
}

void CloseFormWindow(int window)
{
    QWidget* w = WindowByNumber(window);
    if (!w) return;
    // Unregistering first sends Gone while the widget still exists, and later signals from its
    // controls find no handler. The deletion waits for the event loop, since this call may come
    // from a handler running inside one of those controls' own signals.
    UnregisterWindow(window);
    w->hide();
    w->deleteLater();
}

QMessageBox::StandardButton AskModal(int window, const QString& fallbackTitle, const QString& text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton)
{
    // A closed window gives no owner; the box then stands alone under the fallback title.
    QWidget* owner = WindowByNumber(window);
    auto* box = new QMessageBox(QMessageBox::NoIcon, owner ? owner->windowTitle() : fallbackTitle, text, buttons,
                                owner);
    if (defaultButton != QMessageBox::NoButton) box->setDefaultButton(defaultButton);
    const std::optional<int> answer = RunModal(box);
    // No answer from RunModal comes back as NoButton, which a caller must tell apart from a
    // pressed button.
    return answer ? static_cast<QMessageBox::StandardButton>(*answer) : QMessageBox::NoButton;
}

void PostEvent(const WinEvent& e)
{
    auto it = windows().find(e.window);
    if (it != windows().end() && it->second.handler) it->second.handler(e);
}

namespace {

// Room for text inside a line edit: its contents rectangle less the text
// margins and QLineEdit's own 2 px on either side.
int TextRoom(const QLineEdit* e)
{
    constexpr int LineEditMargin = 2;
    // The option is filled by hand because QLineEdit's own initStyleOption is protected. The style
    // needs the frame width and read-only state to give the same contents rectangle the field uses
    // when it draws.
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.rect = e->rect();
    opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    if (e->isReadOnly()) opt.state |= QStyle::State_ReadOnly;
    opt.features = QStyleOptionFrame::None;
    const QRect r = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e).marginsRemoved(e->textMargins());
    return r.width() - 2 * LineEditMargin;
}

}  // namespace

void SetFittedText(QLineEdit* field, const QString& text, const QFont& font)
{
    constexpr qreal SmallestPoints = 6;  // below this a text is no longer read at a glance
    constexpr qreal StepPoints = 0.5;
    // QLineEdit scrolls a text whose width + 1 exceeds its room.
    const int room = TextRoom(field) - 1;
    QFont f = font;
    // From 8 points the sizes tried are 8, 7.5, 7, 6.5 and 6; a text still too wide at 6 is set
    // anyway. A font sized in pixels reports -1 points and is left at its size.
    while (QFontMetrics(f).horizontalAdvance(text) > room && f.pointSizeF() - StepPoints >= SmallestPoints)
        f.setPointSizeF(f.pointSizeF() - StepPoints);
    // Each call starts from the given font, so a shorter text grows back; an unchanged font is not
    // set again.
    if (field->font() != f) field->setFont(f);
    field->setText(text);
}

void SetPopupMenu(int number, QMenu* menu) { popups()[number] = menu; }

QMenu* PopupMenu(int number)
{
    auto it = popups().find(number);
    return it == popups().end() ? nullptr : it->second;
}

void ShowPopupMenu(int number, int window)
{
    QMenu* m = PopupMenu(number);
    if (!m) return;
    // exec runs a nested event loop until the menu closes, and gives null when it is dismissed
    // without a choice.
    QAction* a = m->exec(QCursor::pos());
    // The action's data travels in the event's control number; an action without data posts
    // nothing.
    if (a && a->data().isValid()) post(EventKind::Menu, window, a->data().toInt());
}

// Works through the table in order, in three steps for each entry: make the widget for its kind,
// apply geometry and flags, register it. Every signal handler captures the window and control
// numbers by value, so it does not depend on the table afterwards.
void BuildControls(int window, QWidget* host, const ControlDef* defs, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const ControlDef& d = defs[i];
        QWidget* parent = parentFor(window, host, d);
        const QString text = QString::fromUtf8(d.text);
        const int n = d.number;
        QWidget* w = nullptr;
        switch (d.kind) {
        case ControlKind::Panel: {
            auto* f = new QFrame(parent);
            f->setFrameShape(QFrame::NoFrame);
            w = f;
            break;
        }
        case ControlKind::Text:
        case ControlKind::TextRight:
        case ControlKind::TextCenter:
        case ControlKind::Header: {
            auto* l = new QLabel(text, parent);
            l->setAlignment(d.kind == ControlKind::TextRight ? (Qt::AlignRight | Qt::AlignTop)
                            : d.kind == ControlKind::Text    ? (Qt::AlignLeft | Qt::AlignTop)
                                                             : (Qt::AlignHCenter | Qt::AlignTop));
            if (d.kind == ControlKind::Header) {
                // A label paints no background of its own by default; without this the header
                // colour would not show.
                l->setAutoFillBackground(true);
                QPalette pal = l->palette();
                pal.setColor(QPalette::Window, QColor(64, 128, 128));
                pal.setColor(QPalette::WindowText, Qt::white);
                l->setPalette(pal);
            }
            w = l;
            break;
        }
        case ControlKind::Field:
        case ControlKind::Edit:
        case ControlKind::DigitsEdit:
            w = makeLineEdit(parent, d, window);
            break;
        case ControlKind::Spin:
        case ControlKind::ArrowSpin: {
            auto* s = d.kind == ControlKind::Spin ? new QSpinBox(parent) : new ArrowSpinBox(parent);
            // Unlike an edit's textEdited, valueChanged also fires when the program sets a
            // different value, so that posts Changed as well.
            QObject::connect(s, &QSpinBox::valueChanged, s,
                             [window, n](int) { post(EventKind::Changed, window, n); });
            w = s;
            break;
        }
        case ControlKind::LimitSpin: {
            auto* s = new LimitSpinBox(parent);
            // Only the direction is passed on, as SpinUp or SpinDown; the handler reads the
            // position from the control.
            QObject::connect(s, &LimitSpinBox::stepped, s, [window, n](int dir) {
                post(dir > 0 ? EventKind::SpinUp : EventKind::SpinDown, window, n);
            });
            w = s;
            break;
        }
        case ControlKind::Button:
        case ControlKind::Toggle: {
            auto* b = new QPushButton(text, parent);
            b->setCheckable(d.kind == ControlKind::Toggle);
            // clicked does not fire on setChecked, so restoring a toggle's state from the program
            // posts no event.
            QObject::connect(b, &QPushButton::clicked, b,
                             [window, n](bool) { post(EventKind::Clicked, window, n); });
            w = b;
            break;
        }
        case ControlKind::CheckBox: {
            auto* c = new QCheckBox(text, parent);
            QObject::connect(c, &QCheckBox::clicked, c,
                             [window, n](bool) { post(EventKind::Clicked, window, n); });
            w = c;
            break;
        }
        case ControlKind::Combo: {
            auto* c = new QComboBox(parent);
            c->setEditable(false);
            // activated fires for the operator's choice, even of the entry already shown, and not
            // for setCurrentIndex. The chosen index goes along as the value.
            QObject::connect(c, &QComboBox::activated, c,
                             [window, n](int idx) { post(EventKind::Changed, window, n, idx); });
            w = c;
            break;
        }
        case ControlKind::Group:
            w = new CaptionFrame(text, parent);
            break;
        case ControlKind::Tabs: {
            auto* t = new QTabWidget(parent);
            // The text "A|B" makes two pages, A at index 0 and B at 1; a definition's page number
            // selects among them.
            for (const QString& title : text.split('|')) t->addTab(new QWidget(t), title);
            w = t;
            break;
        }
        case ControlKind::Image: {
            auto* l = new QLabel(parent);
            // A negative image number leaves the label blank, to be given a picture later.
            if (d.image >= 0) l->setPixmap(ImageByNumber(d.image));
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            w = l;
            break;
        }
        case ControlKind::Canvas: {
            auto* c = new CanvasWidget(parent);
            QObject::connect(c, &CanvasWidget::leftClicked, c,
                             [window, n] { post(EventKind::LeftClick, window, n); });
            QObject::connect(c, &CanvasWidget::rightClicked, c,
                             [window, n] { post(EventKind::RightClick, window, n); });
            QObject::connect(c, &CanvasWidget::keyReleased, c,
                             [window, n](int key) { post(EventKind::KeyRelease, window, n, key); });
            // A plain frame takes no focus by default, and without focus no key release would
            // reach the canvas.
            if (d.flags & CtlFocusable) c->setFocusPolicy(Qt::StrongFocus);
            w = c;
            break;
        }
        case ControlKind::ListView: {
            auto* t = new QTreeWidget(parent);
            t->setRootIsDecorated(false);
            t->setSelectionBehavior(QAbstractItemView::SelectRows);
            // With this policy Qt emits the request as a signal, which becomes the RightClick
            // event below.
            t->setContextMenuPolicy(Qt::CustomContextMenu);
            QObject::connect(t, &QTreeWidget::customContextMenuRequested, t,
                             [window, n](const QPoint&) { post(EventKind::RightClick, window, n); });
            QObject::connect(t, &QTreeWidget::itemActivated, t, [window, n, t](QTreeWidgetItem* it, int) {
                // The value is the item's row; an item that is not at the top level gives -1.
                post(EventKind::ItemActivated, window, n, t->indexOfTopLevelItem(it));
            });
            w = t;
            break;
        }
        }
        w->setObjectName(QStringLiteral("c%1").arg(n));
        w->setGeometry(d.x, d.y, d.w, d.h);
        if (d.tooltip && *d.tooltip) w->setToolTip(QString::fromUtf8(d.tooltip));
        // The flags come after the kind's own settings, so they win: grey back on a header
        // replaces its teal.
        if (d.flags & CtlFont0) w->setFont(Font0());
        if (d.flags & CtlBlueText) setTextColour(w, BlueText());
        if (d.flags & CtlGreyBack) {
            w->setAutoFillBackground(true);
            QPalette pal = w->palette();
            pal.setColor(QPalette::Window, QColor(192, 192, 192));
            w->setPalette(pal);
        }
        if (d.flags & CtlNoFocus) w->setFocusPolicy(Qt::NoFocus);
        // The filter is a child of the control and is deleted with it.
        if (d.flags & CtlNoWheel) w->installEventFilter(new WheelIgnorer(w));
        // Registered at the end of its turn, so that a later entry can name this control as its
        // parent.
        RegisterControl(window, n, w);
    }
}

// FormWindow

FormWindow::FormWindow(int number, QWidget* owner)
    : QWidget(owner, owner ? Qt::Dialog : Qt::Window), number_(number)
{
    // The static's initialiser runs once, with the first window; the comma expression only turns
    // the call into a value.
    static const bool factoryInstalled = (QAccessible::installFactory(formWindowAccessible), true);
    (void)factoryInstalled;
}

// The number may have been released by CloseFormWindow or taken by another window; the comparison
// then leaves the registry alone, so Gone is not sent a second time.
FormWindow::~FormWindow()
{
    // Still a FormWindow here, and its controls still stand: the entries go
    // before Qt deletes the children.
    if (WindowByNumber(number_) == this) UnregisterWindow(number_);
}

void FormWindow::closeEvent(QCloseEvent* e)
{
    // Ignoring the event keeps the window open; whether it closes is up to the handler that gets
    // Close.
    e->ignore();
    post(EventKind::Close, number_, -1);
}

// LimitSpinBox

LimitSpinBox::LimitSpinBox(QWidget* parent) : QAbstractSpinBox(parent)
{
    setReadOnly(true);  // the arrows still step; the text is ours
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
}

void LimitSpinBox::setRange(int min, int max)
{
    min_ = min;
    max_ = max;
    // Brings the present position inside the new limits without emitting stepped.
    setPosition(pos_);
}

void LimitSpinBox::setPosition(int p)
{
    pos_ = p < min_ ? min_ : p > max_ ? max_ : p;
    // The arrows' enabled look depends on the position, so they need a repaint even when the text
    // stays.
    update();
}

void LimitSpinBox::setText(const QString& s) { lineEdit()->setText(s); }

void LimitSpinBox::stepBy(int steps)
{
    const int old = pos_;
    setPosition(pos_ + steps);
    // One signal per call, whatever the step count: from 98 with a maximum of 100, a step of 10
    // stops at 100 and emits stepped(1) once. At a limit nothing is emitted.
    if (pos_ != old) emit stepped(pos_ > old ? 1 : -1);
}

// An ignored wheel event passes to the parent, so scrolling over the box does not alter the value.
void LimitSpinBox::wheelEvent(QWheelEvent* e) { e->ignore(); }

void LimitSpinBox::keyPressEvent(QKeyEvent* e)
{
    if (isPageKey(e)) {
        // Page keys would step by ten; ignored, they go on to the parent.
        e->ignore();
        return;
    }
    QAbstractSpinBox::keyPressEvent(e);
}

// The base class asks this before it steps and when it draws the arrows, so an arrow goes dead at
// its limit.
QAbstractSpinBox::StepEnabled LimitSpinBox::stepEnabled() const
{
    StepEnabled s = StepNone;
    if (pos_ < max_) s |= StepUpEnabled;
    if (pos_ > min_) s |= StepDownEnabled;
    return s;
}

// CaptionFrame

namespace {
constexpr int CaptionIndent = 8;  // caption's left edge from the frame's
constexpr int CaptionGap = 2;     // line left free on either side of the caption
}  // namespace

CaptionFrame::CaptionFrame(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

// Half the caption's height, so the frame's top line runs through the middle of the text.
int CaptionFrame::lineY() const { return QFontMetrics(font()).height() / 2; }

QRect CaptionFrame::captionRect() const
{
    const QFontMetrics fm(font());
    // A title 40 pixels wide gives a rectangle from x 8, 44 wide: the text and a gap of 2 on
    // either side.
    return QRect(CaptionIndent, 0, fm.horizontalAdvance(title()) + 2 * CaptionGap, fm.height());
}

void CaptionFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect caption = captionRect();
    // An etched line, as a classic dialog frame; it stops either side of
    // the caption.
    p.setClipRegion(QRegion(rect()).subtracted(caption));
    const QRect line = rect().adjusted(0, lineY(), -1, -1);
    p.setPen(palette().color(QPalette::Mid));
    // The dark rectangle and the light one a pixel down and right of it together look like a
    // groove.
    p.drawRect(line.adjusted(0, 0, -1, -1));
    p.setPen(palette().color(QPalette::Light));
    p.drawRect(line.adjusted(1, 1, 0, 0));
    // The clip region leaves out the caption's rectangle, so the text would not appear while it is
    // in force.
    p.setClipping(false);
    style()->drawItemText(&p, caption, Qt::AlignCenter | Qt::TextShowMnemonic, palette(), isEnabled(), title(),
                          QPalette::WindowText);
}

// ArrowSpinBox

ArrowSpinBox::ArrowSpinBox(QWidget* parent) : QSpinBox(parent) { lineEdit()->setReadOnly(true); }

void ArrowSpinBox::wheelEvent(QWheelEvent* e) { e->ignore(); }

void ArrowSpinBox::keyPressEvent(QKeyEvent* e)
{
    if (isPageKey(e)) {
        e->ignore();
        return;
    }
    QSpinBox::keyPressEvent(e);
}

// CanvasWidget

CanvasWidget::CanvasWidget(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
}

void CanvasWidget::setFillColor(const QColor& c)
{
    fill_ = c;
    // Until a colour is set, paintEvent fills nothing and the frame's own background shows
    // through.
    hasFill_ = true;
    update();
}

// Gives the pixmap to draw on, first fitted to the present size. Drawing on it requests no
// repaint, so the caller has to call update() for the result to appear.
QPixmap& CanvasWidget::surface()
{
    fitSurface();
    return surface_;
}

void CanvasWidget::resizeEvent(QResizeEvent* e)
{
    QFrame::resizeEvent(e);
    fitSurface();
}

void CanvasWidget::fitSurface()
{
    const QSize inner = contentsRect().size();
    // An empty size keeps the old picture. A changed size starts again with a transparent pixmap,
    // so what was drawn is lost and has to be drawn anew.
    if (inner.isEmpty() || surface_.size() == inner) return;
    QPixmap p(inner);
    p.fill(Qt::transparent);
    surface_ = p;
}

void CanvasWidget::paintEvent(QPaintEvent* e)
{
    QFrame::paintEvent(e);
    QPainter p(this);
    const QRect r = contentsRect();
    if (hasFill_) p.fillRect(r, fill_);
    // The surface is transparent where nothing was drawn, so the fill must go down first.
    p.drawPixmap(r.topLeft(), surface_);
    if (hasFocus()) {
        // Black dots on a white line: one of the two tones stands out from
        // whatever colour the canvas is filled with (a style's focus frame
        // vanishes on some).
        const QRect ring = r.adjusted(2, 2, -3, -3);
        p.setPen(QPen(Qt::white, 1));
        p.drawRect(ring);
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        p.drawRect(ring);
    }
}

void CanvasWidget::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        // Focus is taken before the signal, so the canvas already has it when the handler runs;
        // one without a focus policy leaves it where it was.
        if (focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
        emit leftClicked();
    } else if (e->button() == Qt::RightButton) {
        emit rightClicked();
    }
}

void CanvasWidget::keyReleaseEvent(QKeyEvent* e)
{
    // A held key sends repeated releases; only the real one, when the key comes up, is signalled.
    if (!e->isAutoRepeat()) emit keyReleased(e->key());
    QFrame::keyReleaseEvent(e);
}
