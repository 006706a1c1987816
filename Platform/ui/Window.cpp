// Window frames, key/main state, child windows, full screen, delegate callbacks,
// notifications and the tracking-area dispatcher.
#include "ui/Window.hpp"

#include "ui/Menu.hpp"
#include "ui/View.hpp"

#include "base/MainQueue.hpp"
#include "base/NotificationCenter.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

#ifdef PLATFORM_UI_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace platform::ui {

namespace {
std::vector<Window*>& windows() {
    static std::vector<Window*> all;
    return all;
}

// On X11, names a window of fixed size a utility window (_NET_WM_WINDOW_TYPE, the
// dialog kind after it for managers without that kind). Qt names every titled window a
// normal window or a dialog, and a window manager offers both full screen whatever
// their size hints (openbox does): a utility window is offered neither full screen nor,
// at a fixed size, maximising. Written once the native window exists and before it is
// mapped (Qt writes the kind when it makes the native window, not when it maps it).
void nameFixedSizeWindowKind(QWidget* widget) {
#ifdef PLATFORM_UI_XCB
    if (QGuiApplication::platformName() != "xcb") return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return;
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    };
    const xcb_atom_t kinds[] = {atom("_NET_WM_WINDOW_TYPE_UTILITY"), atom("_NET_WM_WINDOW_TYPE_DIALOG")};
    const xcb_atom_t property = atom("_NET_WM_WINDOW_TYPE");
    if (property == XCB_ATOM_NONE || kinds[0] == XCB_ATOM_NONE || kinds[1] == XCB_ATOM_NONE) return;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(widget->winId()), property, XCB_ATOM_ATOM, 32, 2, kinds);
    xcb_flush(c);
#else
    (void)widget;
#endif
}

Window* g_key = nullptr;
Window* g_main = nullptr;
WindowList* g_list = nullptr;
} // namespace

class Window::Widget : public QWidget {
public:
    explicit Widget(Window* owner) : owner_(owner) {
        setMouseTracking(true);
        setAttribute(Qt::WA_NoSystemBackground, false);
    }
    Window* owner_;
    std::optional<Color> background;

    // The parent of a window ordered below it, while both are shown.
    Window* layerParent() const {
        if (!owner_ || !owner_->parent_ || owner_->ordering_ != WindowOrdering::Below) return nullptr;
        return owner_->parent_->visible_ ? owner_->parent_ : nullptr;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), background ? background->toQColor() : QColor(236, 236, 236));
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        // Plain moves that no view took, mapped to this widget by Qt.
        if (owner_) owner_->trackPointer({e->position().x(), height() - e->position().y()});
    }
    void leaveEvent(QEvent*) override {
        if (owner_) owner_->pointerLeft();
    }
    // Moves and resizes reach here from our own setFrame (ignored while it runs), as
    // the window system's echo of one of our requests, or as the window system's own
    // change (a window manager's move, the user's drag of an edge).
    void resizeEvent(QResizeEvent*) override {
        if (owner_) owner_->qtGeometryChanged();
    }
    void moveEvent(QMoveEvent*) override {
        if (owner_) owner_->qtGeometryChanged();
    }
    // Shown from code: the native window exists and is about to be mapped.
    void showEvent(QShowEvent* e) override {
        QWidget::showEvent(e);
        if (owner_ && !e->spontaneous() && owner_->hasFixedSize()) nameFixedSizeWindowKind(this);
    }
    void closeEvent(QCloseEvent* e) override {
        // The window system's close button: ask the delegate as performClose does.
        e->ignore();
        if (owner_) owner_->userClose();
    }
    // A window ordered below its parent is a layer of it (the video behind a player):
    // the window system may still activate it (a window manager focusing a newly shown
    // window, a click that reaches it); the activation and any key it got go to the
    // parent, so the parent's keys work whichever of its windows was clicked.
    // Any other window the window system activates while no window of ours is key (the
    // key window went, then a window manager's Alt-Tab or task bar, or its own focus
    // fallback, activated this one) becomes key, as a press in it makes it. While one
    // is key, an activation does not move the key status: windows shown by code are
    // activated by some window systems on their own.
    void changeEvent(QEvent* e) override {
        QWidget::changeEvent(e);
        if (e->type() != QEvent::ActivationChange || !isActiveWindow() || !owner_) return;
        if (Window* parent = layerParent())
            parent->widget_->activateWindow();
        else if (!g_key)
            owner_->userPressed();
    }
    void keyPressEvent(QKeyEvent* q) override {
        if (Window* parent = layerParent()) {
            QWidget* target = parent->widget_->focusWidget();
            QCoreApplication::sendEvent(target ? target : parent->widget_, q);
            return;
        }
        Event e;
        e.type = EventType::KeyDown;
        e.window = owner_;
        e.keyCode = keyCodeFor(*q);
        e.characters = q->text().toStdString();
        e.modifierFlags = modifierFlagsFor(*q);
        if (owner_) owner_->keyDown(e);
    }
};

namespace {
// Watches the application's mouse presses from the window system (a user's click, not
// an event a program sends) for the windows the press lands in.
class PressWatch : public QObject {
public:
    bool eventFilter(QObject* target, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress && e->spontaneous() && target->isWidgetType()) {
            QWidget* top = static_cast<QWidget*>(target)->window();
            for (Window* w : windows())
                if (w->widget() == top) {
                    w->userPressed();
                    break;
                }
        }
        return false;
    }
};

void watchPresses() {
    static PressWatch* watch = nullptr; // one for the process, kept to its end
    if (watch || !qApp) return;
    watch = new PressWatch;
    qApp->installEventFilter(watch);
}
} // namespace

void Window::userPressed() {
    if (!visible_ || g_key == this || !canBecomeKeyWindow()) return;
    // A window a modal session blocks gets no press; the session's own window may.
    if (Window* modal = g_list ? g_list->modalWindow() : nullptr; modal && modal != this) return;
    makeKeyWindow();
}

double Window::screenHeight() {
    if (auto* screen = QGuiApplication::primaryScreen()) return screen->geometry().height();
    return 900;
}

const std::vector<Window*>& Window::allWindows() { return windows(); }
Window* Window::keyWindow() { return g_key; }
Window* Window::mainWindow() { return g_main; }
void Window::setWindowList(WindowList* list) { g_list = list; }
QWidget* Window::widget() const { return widget_; }

Window::Window(Rect contentRect, unsigned styleMask) : frame_(contentRect), style_(styleMask) {
    widget_ = new Widget(this);
    // A titled window's title bar offers what its style has and nothing more: the close,
    // minimise and zoom (maximise) buttons of the closable, miniaturizable and resizable
    // bits. A window manager reads them as the functions it may apply to the window.
    Qt::WindowFlags flags = Qt::Window;
    if (!(style_ & WindowStyleTitled)) {
        flags |= Qt::FramelessWindowHint;
    } else {
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
        if (style_ & WindowStyleClosable) flags |= Qt::WindowCloseButtonHint;
        if (style_ & WindowStyleMiniaturizable) flags |= Qt::WindowMinimizeButtonHint;
        if (style_ & WindowStyleResizable) flags |= Qt::WindowMaximizeButtonHint;
    }
    widget_->setWindowFlags(flags);
    content_ = new View({0, 0, contentRect.width, contentRect.height});
    content_->host_ = this;
    content_->QWidget::setParent(widget_);
    content_->QWidget::setVisible(true);
    content_->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
    windows().push_back(this);
    addCursorWidget(widget_);
    applyQtGeometry();
    watchPresses();
}

Window::~Window() {
    liveResize_.cancel();
    if (g_list) g_list->windowGone(this);
    if (visible_) close();
    if (parent_) parent_->removeChildWindow(this);
    for (Window* c : children_) c->parent_ = nullptr;
    auto& all = windows();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    removeCursorWidget(widget_);
    if (g_key == this) g_key = nullptr;
    if (g_main == this) g_main = nullptr;
    widget_->owner_ = nullptr;
    delete widget_; // deletes the content view with it
}

void Window::setContentView(View* view) {
    if (!view || view == content_) return;
    View* old = content_;
    if (view->superview()) view->removeFromSuperview();
    content_ = view;
    view->QWidget::setParent(widget_);
    view->setHostRecursive(this);
    view->setFrame({0, 0, frame_.width, frame_.height});
    view->QWidget::setVisible(!view->isHidden());
    if (old) {
        old->setHostRecursive(nullptr);
        delete old;
    }
    contentConstraintsChanged();
}

QRect Window::qtGeometryFor(Rect frame) {
    const int x = int(std::lround(frame.x));
    const int y = int(std::lround(screenHeight() - frame.maxY()));
    return QRect(x, y, int(std::lround(frame.width)), int(std::lround(frame.height)));
}

bool Window::hasFixedSize() const { return (style_ & WindowStyleTitled) && !(style_ & WindowStyleResizable); }

// A titled window without the resizable bit has the size of its frame and no other: the
// window system is told so (its least and largest size are the frame's), so a window
// manager offers no edge to drag and no maximising.
void Window::applyQtGeometry() {
    const QRect g = qtGeometryFor(frame_);
    if (hasFixedSize()) widget_->setFixedSize(g.size());
    widget_->setGeometry(g);
}

// Qt's geometry changed outside setFrame. When it is what the frame of record says (the
// window system's answer to our own request, or Qt's pending events at show time),
// nothing changed. Otherwise the window system moved or resized the window: its
// geometry becomes the frame (bottom-left origin), keeping the frame's exact values on
// the edges it left alone, and setFrame sends the notifications and moves the child
// windows. (Qt itself drops the answers to requests it has since replaced.)
void Window::qtGeometryChanged() {
    if (inFrameChange_) return;
    const QRect now = widget_->geometry();
    const QRect recorded = qtGeometryFor(frame_);
    if (now == recorded) return;
    const double top = now.y() == recorded.y() ? screenHeight() - frame_.maxY() : double(now.y());
    Rect f = frame_;
    if (now.x() != recorded.x()) f.x = now.x();
    if (now.width() != recorded.width()) f.width = now.width();
    if (now.height() != recorded.height()) f.height = now.height();
    f.y = screenHeight() - top - f.height;
    const bool resized = f.width != frame_.width || f.height != frame_.height;
    setFrame(f);
    if (resized) windowSystemResized();
}

// The window system resized the window (the user drags an edge): the live resize
// ends once no further size change came for 300 ms.
void Window::windowSystemResized() {
    using namespace std::chrono_literals;
    liveResize_.cancel();
    liveResize_ = platform::mainQueue().after(300ms, [this] {
        if (delegate_) delegate_->windowDidEndLiveResize(*this);
        post(notification::WindowDidEndLiveResize);
    });
}

void Window::setFrame(Rect frame) {
    const Size least = effectiveMinSize();
    frame.width = std::max(frame.width, least.width);
    frame.height = std::max(frame.height, least.height);
    const Rect old = frame_;
    frame_ = frame;
    inFrameChange_ = true;
    applyQtGeometry();
    if (content_ && (old.width != frame.width || old.height != frame.height))
        content_->setFrame({0, 0, frame.width, frame.height});
    inFrameChange_ = false;
    const double dx = frame.x - old.x, dy = frame.y - old.y;
    if (dx != 0 || dy != 0) {
        for (Window* c : children_) {
            Rect cf = c->frame_;
            cf.x += dx;
            cf.y += dy;
            c->setFrame(cf);
        }
        if (delegate_) delegate_->windowDidMove(*this);
        post(notification::WindowDidMove);
    }
    if (old.width != frame.width || old.height != frame.height) {
        if (delegate_) delegate_->windowDidResize(*this);
        post(notification::WindowDidResize);
    }
}

void Window::setMinSize(Size size) {
    minSize_ = size;
    const Size least = effectiveMinSize();
    widget_->setMinimumSize(int(std::ceil(least.width)), int(std::ceil(least.height)));
}

Size Window::effectiveMinSize() const {
    return {std::max(minSize_.width, contentMin_.width), std::max(minSize_.height, contentMin_.height)};
}

void Window::contentConstraintsChanged() {
    const Size need = content_ ? content_->minimumSizeFromConstraints() : Size{0, 0};
    if (need == contentMin_) return;
    contentMin_ = need;
    const Size least = effectiveMinSize();
    widget_->setMinimumSize(int(std::ceil(least.width)), int(std::ceil(least.height)));
    if (frame_.width < least.width || frame_.height < least.height) setFrame(frame_);
}

// Horizontally centred; vertically a third of the free space above the window; both
// within the primary screen's visible area (without panels and docks). A window larger
// than that area keeps its left and top edges on it.
namespace {
// The primary screen's visible area in screen points.
Rect visibleScreenArea() {
    const double sh = Window::screenHeight();
    if (auto* screen = QGuiApplication::primaryScreen()) {
        const QRect a = screen->availableGeometry();
        return {double(a.x()), sh - a.y() - a.height(), double(a.width()), double(a.height())};
    }
    return {0, 0, 1440, sh};
}
} // namespace

void Window::center() {
    const Rect visible = visibleScreenArea();
    const double x = visible.x + std::max(0.0, std::floor((visible.width - frame_.width) / 2));
    const double y = frame_.height <= visible.height
                         ? visible.y + std::floor((visible.height - frame_.height) * 2 / 3)
                         : visible.maxY() - frame_.height;
    setFrameOrigin({x, y});
}

void Window::setTitle(const std::string& title) {
    title_ = title;
    widget_->setWindowTitle(QString::fromStdString(title));
}

void Window::setBackgroundColor(Color color) {
    widget_->background = color;
    widget_->update();
}

void Window::setAlphaValue(double alpha) {
    alpha_ = std::clamp(alpha, 0.0, 1.0);
    widget_->setWindowOpacity(alpha_);
}

void Window::contentFrameChanged() {
    // The content view's size follows the window; nothing else to do while the
    // window itself is changing.
}

void Window::makeKeyAndOrderFront() {
    orderFront();
    makeKeyWindow();
    if (!g_main) makeMainWindow();
}

void Window::makeKeyWindow() {
    if (!canBecomeKeyWindow()) return;
    // Already key here, the window system may have given its focus to another window
    // since (a window manager, on the user's click): ask for it again.
    if (g_key == this && visible_) widget_->activateWindow();
    becomeKey();
}

void Window::orderFront() {
    if (!visible_) {
        visible_ = true;
        applyQtGeometry();
        widget_->show();
    }
    // Children ordered below come up first, so that this window lands right above
    // them; children ordered above follow it.
    for (Window* c : children_)
        if (c->visible_ && c->ordering_ == WindowOrdering::Below) c->widget_->raise();
    widget_->raise();
    for (Window* c : children_)
        if (c->visible_ && c->ordering_ == WindowOrdering::Above) c->widget_->raise();
}

void Window::orderOut() {
    if (!visible_) return;
    visible_ = false;
    widget_->hide();
    if (g_key == this) resignKey();
}

bool Window::isKeyWindow() const { return g_key == this; }
bool Window::isMainWindow() const { return g_main == this; }

void Window::makeMainWindow() {
    if (g_main == this) return;
    g_main = this;
    post(notification::WindowDidBecomeMain);
}

void Window::becomeKey() {
    if (g_key == this) return;
    if (g_key) g_key->resignKey();
    g_key = this;
    widget_->activateWindow();
    redrawKeyLook();
    if (delegate_) delegate_->windowDidBecomeKey(*this);
    post(notification::WindowDidBecomeKey);
    becomeKeyWindow();
}

void Window::resignKey() {
    if (g_key != this) return;
    g_key = nullptr;
    redrawKeyLook();
    // Areas active only in the key window see the pointer leave.
    pointer_.reset();
    if (content_) trackPointer({-1e9, -1e9});
    pointer_.reset();
    if (delegate_) delegate_->windowDidResignKey(*this);
    post(notification::WindowDidResignKey);
    resignKeyWindow();
}

void Window::redrawKeyLook() {
    if (!content_) return;
    std::function<void(View*)> walk = [&walk](View* v) {
        if (auto* button = dynamic_cast<WindowButton*>(v)) button->update();
        for (View* c : v->subviews()) walk(c);
    };
    walk(content_);
}

void Window::userClose() { performClose(); }

void Window::performClose() {
    if (delegate_ && !delegate_->windowShouldClose(*this)) return;
    close();
}

void Window::close() {
    if (delegate_) delegate_->windowWillClose(*this);
    post(notification::WindowWillClose);
    for (Window* c : std::vector<Window*>(children_)) c->close();
    orderOut();
    if (g_main == this) g_main = nullptr;
    if (g_list) g_list->windowClosed(this);
}

void Window::presentAsPanel(Window* parent) {
    center();
    setMovableByWindowBackground(true);
    if (!parent) parent = keyWindow();
    if (parent && parent != this) parent->addChildWindow(this);
    orderFront();
    makeKeyWindow();
}

void Window::addChildWindow(Window* child, WindowOrdering ordering) {
    if (!child || child == this) return;
    if (child->parent_) child->parent_->removeChildWindow(child);
    child->parent_ = this;
    child->ordering_ = ordering;
    children_.push_back(child);
    if (ordering == WindowOrdering::Below) {
        // Not transient: the window system would keep it above the parent. A layer
        // under its parent never takes the keyboard: shown without being activated,
        // and refusing the focus.
        child->widget_->setAttribute(Qt::WA_ShowWithoutActivating);
        if (QWindow* handle = child->widget_->windowHandle())
            handle->setFlag(Qt::WindowDoesNotAcceptFocus);
        else
            child->widget_->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
        if (visible_) {
            child->orderFront();
            orderFront();
        }
        return;
    }
    // Transient for the parent: the window manager keeps it above the parent, also when
    // the user clicks the parent. On X11 a window manager reads that (WM_TRANSIENT_FOR)
    // only from a window of a transient kind (a dialog), and only when the window is
    // mapped: a child off screen becomes a dialog here and is mapped as one when shown.
    // A child already on screen keeps its kind (changing it would unmap it), and a window
    // manager does not keep it above: panels are added before they are first shown.
    const Qt::WindowFlags flags = child->widget_->windowFlags();
    if (!child->widget_->isVisible() && (flags & Qt::WindowType_Mask) == Qt::Window)
        child->widget_->setWindowFlags((flags & ~Qt::WindowType_Mask) | Qt::Dialog);
    widget_->winId();
    child->widget_->winId();
    if (QWindow* handle = child->widget_->windowHandle()) handle->setTransientParent(widget_->windowHandle());
    child->applyQtGeometry();
    if (visible_) {
        child->orderFront();
        child->widget_->raise();
    }
}

void Window::removeChildWindow(Window* child) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return;
    children_.erase(it);
    if (child->ordering_ == WindowOrdering::Below) {
        child->widget_->setAttribute(Qt::WA_ShowWithoutActivating, false);
        if (QWindow* handle = child->widget_->windowHandle()) handle->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    }
    child->parent_ = nullptr;
    child->ordering_ = WindowOrdering::Above;
    if (QWindow* handle = child->widget_->windowHandle()) handle->setTransientParent(nullptr);
    // Back to a plain window once off screen (changing the kind unmaps a window).
    const Qt::WindowFlags flags = child->widget_->windowFlags();
    if (!child->widget_->isVisible() && (flags & Qt::WindowType_Mask) == Qt::Dialog)
        child->widget_->setWindowFlags((flags & ~Qt::WindowType_Mask) | Qt::Window);
}

void Window::toggleFullScreen() {
    if (!fullScreen_) {
        if (delegate_) delegate_->windowWillEnterFullScreen(*this);
        post(notification::WindowWillEnterFullScreen);
        savedFrame_ = frame_;
        fullScreen_ = true;
        double sw = 1440, sh = screenHeight();
        if (auto* screen = QGuiApplication::primaryScreen()) sw = screen->geometry().width();
        setFrame({0, 0, sw, sh});
        widget_->setWindowState(widget_->windowState() | Qt::WindowFullScreen);
        if (delegate_) delegate_->windowDidEnterFullScreen(*this);
        post(notification::WindowDidEnterFullScreen);
    } else {
        if (delegate_) delegate_->windowWillExitFullScreen(*this);
        post(notification::WindowWillExitFullScreen);
        fullScreen_ = false;
        widget_->setWindowState(widget_->windowState() & ~Qt::WindowFullScreen);
        setFrame(savedFrame_);
        if (delegate_) delegate_->windowDidExitFullScreen(*this);
        post(notification::WindowDidExitFullScreen);
    }
}

void Window::zoom() {
    const Rect target = zoomed_ ? userFrame_ : visibleScreenArea();
    if (delegate_ && !delegate_->windowShouldZoom(*this, target)) return;
    if (!zoomed_) userFrame_ = frame_;
    zoomed_ = !zoomed_;
    setFrame(target);
}

void Window::miniaturize() {
    if (miniaturized_) return;
    miniaturized_ = true;
    if (visible_) widget_->setWindowState(widget_->windowState() | Qt::WindowMinimized);
    if (g_key == this) resignKey();
    post(notification::WindowDidMiniaturize);
}

void Window::deminiaturize() {
    // Also when the window manager minimised it (its title bar's button).
    if (!miniaturized_ && !(widget_->windowState() & Qt::WindowMinimized)) return;
    miniaturized_ = false;
    widget_->setWindowState(widget_->windowState() & ~Qt::WindowMinimized);
    post(notification::WindowDidDeminiaturize);
}

WindowButton* Window::standardWindowButton(WindowButtonKind kind, unsigned styleMask) {
    return new WindowButton(kind, styleMask);
}

void Window::mouseDown(const Event& e) {
    dragStart_.reset();
    if (!movableByBackground_) return;
    dragStart_ = Point{frame_.x + e.locationInWindow.x, frame_.y + e.locationInWindow.y};
    dragOrigin_ = {frame_.x, frame_.y};
}

void Window::mouseDragged(const Event& e) {
    if (!dragStart_) return;
    // The event's point is in the window as it is now: back to the screen first.
    const Point now{frame_.x + e.locationInWindow.x, frame_.y + e.locationInWindow.y};
    setFrameOrigin({dragOrigin_.x + now.x - dragStart_->x, dragOrigin_.y + now.y - dragStart_->y});
}

void Window::mouseUp(const Event&) { dragStart_.reset(); }

WindowButton::WindowButton(WindowButtonKind kind, unsigned styleMask) : Button({0, 0, 14, 14}), kind_(kind) {
    const unsigned needed = kind == WindowButtonKind::Close         ? WindowStyleClosable
                            : kind == WindowButtonKind::Miniaturize ? WindowStyleMiniaturizable
                                                                    : WindowStyleResizable;
    available_ = (styleMask & needed) != 0;
    setBordered(false);
    setEnabled(available_);
    setAction([this](View*) {
        Window* w = window();
        if (!w) return;
        switch (kind_) {
        case WindowButtonKind::Close: w->performClose(); break;
        case WindowButtonKind::Miniaturize: w->miniaturize(); break;
        case WindowButtonKind::Zoom: w->zoom(); break;
        }
    });
}

void WindowButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Window* w = window();
    const bool lit = available_ && (isHighlighted() || (w && w->isKeyWindow()));
    static const QColor colours[] = {QColor(255, 95, 87), QColor(254, 188, 46), QColor(40, 200, 64)};
    static const QColor rims[] = {QColor(224, 68, 62), QColor(222, 161, 35), QColor(29, 173, 43)};
    const int k = int(kind_);
    p.setPen(QPen(lit ? rims[k] : QColor(190, 190, 190), 0.5));
    p.setBrush(lit ? colours[k] : QColor(208, 208, 208));
    const QRectF r(0.5, 0.5, width() - 1.0, height() - 1.0);
    p.drawEllipse(r);
    if (!available_ || !isHighlighted()) return;
    p.setPen(QPen(QColor(77, 0, 0, 200), 1.2));
    const QPointF c = r.center();
    const double a = 3.0;
    switch (kind_) {
    case WindowButtonKind::Close:
        p.drawLine(QPointF(c.x() - a, c.y() - a), QPointF(c.x() + a, c.y() + a));
        p.drawLine(QPointF(c.x() - a, c.y() + a), QPointF(c.x() + a, c.y() - a));
        break;
    case WindowButtonKind::Miniaturize: p.drawLine(QPointF(c.x() - a - 0.5, c.y()), QPointF(c.x() + a + 0.5, c.y())); break;
    case WindowButtonKind::Zoom:
        p.drawLine(QPointF(c.x() - a - 0.5, c.y()), QPointF(c.x() + a + 0.5, c.y()));
        p.drawLine(QPointF(c.x(), c.y() - a - 0.5), QPointF(c.x(), c.y() + a + 0.5));
        break;
    }
}

bool Window::makeFirstResponder(View* view) {
    if (view && (view->window() != this || !view->acceptsFirstResponder())) return false;
    firstResponder_ = view;
    if (view) {
        view->setFocusPolicy(Qt::StrongFocus);
        view->setFocus(Qt::OtherFocusReason);
    } else {
        widget_->setFocus(Qt::OtherFocusReason);
    }
    return true;
}

void Window::keyDown(const Event& e) {
    // Escape that nobody took leaves full screen, as the system's windows do: a full
    // screen window has no title bar, so this is the way back to its buttons.
    if (e.type == EventType::KeyDown && e.keyCode == keycode::Escape && fullScreen_ &&
        !(e.modifierFlags & (ModifierCommand | ModifierOption | ModifierControl | ModifierShift))) {
        toggleFullScreen();
        return;
    }
    Menu* menu = Menu::mainMenu();
    if (!menu) return;
    if (e.type == EventType::KeyDown && e.keyCode == keycode::F10 && !(e.modifierFlags & (ModifierCommand | ModifierOption | ModifierControl | ModifierShift))) {
        // At the content's top-left corner.
        Menu::popUpMainMenu(content_ ? content_->mapToGlobal(QPoint(0, 0)) : QPoint());
        return;
    }
    menu->performKeyEquivalent(e);
}

void Window::post(const char* name) { NotificationCenter::defaultCenter().post(name, this); }

void Window::viewLeaving(View* v) {
    if (firstResponder_ && firstResponder_->isDescendantOf(v)) firstResponder_ = nullptr;
}

void Window::viewGoing(View* v) {
    if (firstResponder_ == v) firstResponder_ = nullptr;
}

void Window::viewFrameChanged(View* v) {
    if (v == content_) contentFrameChanged();
}

void Window::viewConstraintsChanged(View* v) {
    if (v == content_) contentConstraintsChanged();
}

void Window::sendTracking(Responder* owner, TrackingArea& area, bool inside, Point p) {
    Event e;
    e.type = inside ? EventType::MouseEntered : EventType::MouseExited;
    e.locationInWindow = p;
    e.window = this;
    e.trackingArea = &area;
    e.userData = area.userData();
    area.inside_ = inside;
    if (inside)
        owner->mouseEntered(e);
    else
        owner->mouseExited(e);
    if (inside && (area.options() & TrackingCursorUpdate)) {
        e.type = EventType::CursorUpdate;
        owner->cursorUpdate(e);
    }
}

// Enter and exit fire when the pointer crosses an area's rectangle, as fixed in its
// owner's coordinates; areas of hidden views, and areas active only in the key window
// while this window is not key, count as not containing the pointer.
void Window::trackPointer(Point p) {
    pointer_ = p;
    if (!content_) return;
    struct Hit {
        View* owner;
        std::shared_ptr<TrackingArea> area;
        bool inside;
    };
    std::vector<Hit> hits;
    std::function<void(View*, bool)> walk = [&](View* v, bool hiddenAbove) {
        const bool hidden = hiddenAbove || v->isHidden();
        for (const auto& area : v->trackingAreas()) {
            const unsigned o = area->options();
            bool active = (o & TrackingActiveAlways) || ((o & TrackingActiveInKeyWindow) && isKeyWindow()) ||
                          ((o & TrackingActiveInActiveApp) && g_key != nullptr) ||
                          ((o & TrackingActiveWhenFirstResponder) && firstResponder_ == v);
            const Rect r = (o & TrackingInVisibleRect) ? v->bounds() : area->rect();
            const bool inside = active && !hidden && r.contains(v->convertPointFrom(p, nullptr));
            hits.push_back({v, area, inside});
        }
        for (View* c : v->subviews()) walk(c, hidden);
    };
    walk(content_, false);
    // Exits before enters, so a pointer crossing from one area into its neighbour
    // leaves the first before entering the second.
    for (auto& h : hits)
        if (h.area->isInside() && !h.inside && (h.area->options() & (TrackingMouseEnteredAndExited)))
            sendTracking(h.area->owner() ? h.area->owner() : h.owner, *h.area, false, p);
        else if (h.area->isInside() && !h.inside)
            h.area->inside_ = false;
    for (auto& h : hits) {
        if (!h.area->isInside() && h.inside) {
            if (h.area->options() & TrackingMouseEnteredAndExited)
                sendTracking(h.area->owner() ? h.area->owner() : h.owner, *h.area, true, p);
            else
                h.area->inside_ = true;
        }
        if (h.inside && (h.area->options() & TrackingMouseMoved)) {
            Event e;
            e.type = EventType::MouseMoved;
            e.locationInWindow = p;
            e.window = this;
            e.trackingArea = h.area.get();
            e.userData = h.area->userData();
            (h.area->owner() ? h.area->owner() : h.owner)->mouseMoved(e);
        }
    }
}

void Window::pointerLeft() {
    trackPointer({-1e9, -1e9});
    pointer_.reset();
}

void Window::invalidateCursorRectsForView(View* view) {
    if (!view || view->window() != this) return;
    std::function<void(View*)> update = [&](View* v) {
        v->updateTrackingAreas();
        for (View* c : v->subviews()) update(c);
    };
    update(view);
    if (pointer_) trackPointer(*pointer_);
}

Point Window::mouseLocationOutsideOfEventStream() const {
    if (pointer_) return *pointer_;
    const QPoint local = widget()->mapFromGlobal(QCursor::pos());
    return {double(local.x()), frame_.height - double(local.y())};
}

} // namespace platform::ui
