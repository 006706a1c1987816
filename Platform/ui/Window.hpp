// The window adapter: a top-level QWidget holding one content view. Its frame in
// screen points (origin at the bottom-left of the primary screen) is the state of
// record. Covers title-bar-less and ordinary windows, key and main window, child
// windows that move with their parent, full screen (its notifications are posted by
// the adapter, since the offscreen platform only changes a state), the delegate
// callbacks and the named window notifications on platform_base's default
// notification centre (sender: the Window). It also runs the tracking areas of the
// views inside it (their owners may be any responder, the window itself included),
// the platform's standard window buttons, zoom and miniaturize, moving by the
// background, the end of a live resize, and the main menu on F10.
//
// Linux forms: a window manager does not tell when the user lets go of an edge, so a
// live resize ends 300 ms (platform clock) after the last size change that came from
// the window system; child windows are transient for their parent, which keeps them
// above it on X11 and Wayland; F10 pops the main menu up at the window's top-left
// corner, since a global menu bar is not dependable there. The user's press of a mouse
// button in a window makes it key, as the platform does: a window manager gives that
// window the focus, and the commands of the key window (the window menu's zoom) then
// act on the window the user works in. So does the window system's activation of a
// window while none of ours is key (a window manager's Alt-Tab, task bar or focus
// fallback after the key window went). A titled window's title bar has the
// buttons its style has, no others, and a titled window that is not resizable keeps
// its size: a window manager offers neither minimising without the miniaturizable bit
// nor maximising or dragging an edge without the resizable one. On X11 such a window is
// a utility window (see Window.cpp), which a window manager does not show full screen.
//
// Threads: main thread only. Lifetime: the caller owns a Window; deleting it closes it.
#pragma once

#include "ui/Event.hpp"
#include "ui/Geometry.hpp"
#include "ui/Controls.hpp"
#include "ui/Responder.hpp"
#include "ui/Style.hpp"
#include "ui/View.hpp"

#include "base/Timer.hpp"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class Window;

// Style mask bits, with the platform's values.
enum WindowStyle : unsigned {
    WindowStyleBorderless = 0,
    WindowStyleTitled = 1,
    WindowStyleClosable = 2,
    WindowStyleMiniaturizable = 4,
    WindowStyleResizable = 8,
    WindowStyleFullSizeContentView = 1u << 15,
};

// Window notification names, as the platform spells them.
namespace notification {
inline const char* const WindowDidBecomeKey = "NSWindowDidBecomeKeyNotification";
inline const char* const WindowDidResignKey = "NSWindowDidResignKeyNotification";
inline const char* const WindowDidBecomeMain = "NSWindowDidBecomeMainNotification";
inline const char* const WindowDidResize = "NSWindowDidResizeNotification";
inline const char* const WindowDidMove = "NSWindowDidMoveNotification";
inline const char* const WindowWillClose = "NSWindowWillCloseNotification";
inline const char* const WindowWillEnterFullScreen = "NSWindowWillEnterFullScreenNotification";
inline const char* const WindowDidEnterFullScreen = "NSWindowDidEnterFullScreenNotification";
inline const char* const WindowWillExitFullScreen = "NSWindowWillExitFullScreenNotification";
inline const char* const WindowDidExitFullScreen = "NSWindowDidExitFullScreenNotification";
inline const char* const WindowDidEndLiveResize = "NSWindowDidEndLiveResizeNotification";
inline const char* const WindowDidMiniaturize = "NSWindowDidMiniaturizeNotification";
inline const char* const WindowDidDeminiaturize = "NSWindowDidDeminiaturizeNotification";
} // namespace notification

// Every callback is optional; the defaults answer as the platform does.
class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    virtual bool windowShouldClose(Window&) { return true; }
    virtual void windowWillClose(Window&) {}
    virtual void windowDidResize(Window&) {}
    virtual void windowDidMove(Window&) {}
    virtual void windowDidBecomeKey(Window&) {}
    virtual void windowDidResignKey(Window&) {}
    virtual void windowWillEnterFullScreen(Window&) {}
    virtual void windowDidEnterFullScreen(Window&) {}
    virtual void windowWillExitFullScreen(Window&) {}
    virtual void windowDidExitFullScreen(Window&) {}
    // Asked before zoom() moves the window to `newFrame`; false leaves it.
    virtual bool windowShouldZoom(Window&, Rect /*newFrame*/) { return true; }
    virtual void windowDidEndLiveResize(Window&) {}
};

// What keeps the list of windows above this layer (Application installs its own): told
// when a window goes, and asked which window the innermost modal session runs for.
class WindowList {
public:
    // The window of the innermost modal session; null when none runs (or it runs for
    // a widget that is no window of ours).
    virtual Window* modalWindow() const = 0;
    // `window` is being destroyed.
    virtual void windowGone(Window* window) = 0;
    // `window` was closed: it comes back only when ordered front again by its owner.
    virtual void windowClosed(Window* window) = 0;

protected:
    ~WindowList() = default;
};

// Where a child window is ordered against its parent.
enum class WindowOrdering { Above, Below };

// The standard window buttons, with the platform's values.
enum class WindowButtonKind { Close = 0, Miniaturize = 1, Zoom = 2 };

// One of the three round 14 x 14 buttons of a window's title bar (close red, minimise
// yellow, zoom green while its window is key or it is highlighted; grey otherwise, and
// always grey when the style lacks the button's bit). Highlighted, it shows its glyph.
// Its action is the standard one on the window it lies in: performClose, miniaturize,
// zoom.
class WindowButton : public Button {
public:
    WindowButton(WindowButtonKind kind, unsigned styleMask);
    WindowButtonKind kind() const { return kind_; }
    // Whether the window's style has this button's function (else drawn disabled).
    bool available() const { return available_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    WindowButtonKind kind_;
    bool available_;
};

class Window : public ViewHost {
public:
    // `contentRect` in screen points; the frame equals it (the title bar is Qt's and
    // lies outside the content on platforms that draw one).
    Window(Rect contentRect, unsigned styleMask);
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // The content view is owned by the window; setting a new one deletes the old.
    View* contentView() const { return content_; }
    void setContentView(View* view);

    Rect frame() const { return frame_; }
    void setFrame(Rect frame);
    void setFrameOrigin(Point origin) { setFrame({origin.x, origin.y, frame_.width, frame_.height}); }
    void setContentSize(Size size) { setFrame({frame_.x, frame_.y, size.width, size.height}); }
    Size minSize() const { return minSize_; }
    void setMinSize(Size size);
    // The smallest content size the content view's at-least constraints allow
    // (View::minimumSizeFromConstraints). The frame never gets smaller than it or
    // minSize(); a window found smaller when such constraints arrive grows at once,
    // keeping its bottom-left corner.
    Size contentMinSize() const { return contentMin_; }
    // Centres the window on the primary screen's visible area (slightly above the
    // middle, as the platform does); a larger window keeps its top-left corner on it.
    void center();
    unsigned styleMask() const { return style_; }
    void setTitle(const std::string& title);
    std::string title() const { return title_; }
    void setCollectionBehavior(unsigned behavior) { collection_ = behavior; }
    unsigned collectionBehavior() const { return collection_; }
    void setBackgroundColor(Color color);
    // The opacity of the whole window, 0 (invisible, yet ordered in and taking its
    // place among the windows) to 1 (opaque, the default); other values are clamped.
    void setAlphaValue(double alpha);
    double alphaValue() const { return alpha_; }

    // Ordering and state.
    void makeKeyAndOrderFront();
    // Makes this the key window when canBecomeKeyWindow() allows.
    void makeKeyWindow();
    // A press of a mouse button from the window system somewhere in this window (the
    // layer's press watch calls it), or the window system's activation of it while no
    // window is key: the window becomes key when it may and no modal session of another
    // window runs.
    void userPressed();
    // Every window may become key by default (a title-bar-less window included).
    virtual bool canBecomeKeyWindow() const { return true; }
    // Called right after the window became key / stopped being key (delegate and
    // notification already sent). The defaults do nothing.
    virtual void becomeKeyWindow() {}
    virtual void resignKeyWindow() {}
    void orderFront();
    void orderOut();
    bool isVisible() const { return visible_; }
    bool isKeyWindow() const;
    bool isMainWindow() const;
    void makeMainWindow();
    // Asks the delegate, then closes.
    void performClose();
    // Closes without asking: will-close callbacks, then hidden; child windows go too.
    virtual void close();
    // Shows a window not yet on screen as a panel of `parent` (null: of the key window):
    // centred, movable by its background, a child ordered above the parent when there
    // is one (and it is not this window), ordered front and made key. The window becomes the
    // child before it is first shown: a window manager then maps it once, already as
    // a dialog kept above the key window. Shown first as a plain window, it would be
    // mapped as one and not kept above.
    void presentAsPanel(Window* parent = nullptr);

    // Child windows keep their offset to this window when it moves. Above (the
    // default): the child is ordered above this window and stays above it (transient
    // for it), under a window manager only when it is added before it is first shown
    // (presentAsPanel); a child already on screen keeps the kind it was mapped with.
    // Below: the child is ordered right under this window, and ordering this window
    // front brings the child along under it (a video layer behind a window); such a
    // layer never keeps the keyboard: activations and keys go to this window.
    void addChildWindow(Window* child, WindowOrdering ordering = WindowOrdering::Above);
    void removeChildWindow(Window* child);
    Window* parentWindow() const { return parent_; }
    // Where this window is ordered against its parent (Above when it has none).
    WindowOrdering orderingInParent() const { return ordering_; }
    const std::vector<Window*>& childWindows() const { return children_; }

    // Full screen: toggling posts will-enter/did-enter (or exit) in that order and
    // calls the delegate; the frame becomes the screen's and comes back after.
    void toggleFullScreen();
    bool isFullScreen() const { return fullScreen_; }

    // Zoom: between the user's frame and the screen's visible area, after the
    // delegate's windowShouldZoom agreed.
    virtual void zoom();
    bool isZoomed() const { return zoomed_; }
    void miniaturize();
    void deminiaturize();
    bool isMiniaturized() const { return miniaturized_; }

    // The frame a window of `styleMask` has around a content rectangle, as the
    // platform computes it: a titled window's frame is kTitleBarHeight points taller
    // (its title bar on top), any other the content rectangle itself. Screens that lay
    // out by the frame's height take it from here, since frame() is the content's.
    static constexpr double kTitleBarHeight = 22;
    static Rect frameRectForContentRect(Rect contentRect, unsigned styleMask);

    // A new standard button for `styleMask`; the caller places and owns it.
    static WindowButton* standardWindowButton(WindowButtonKind kind, unsigned styleMask);

    // Dragging anywhere that no view takes the mouse-down moves the window.
    void setMovableByWindowBackground(bool on) { movableByBackground_ = on; }
    bool isMovableByWindowBackground() const { return movableByBackground_; }
    // True from a window system's size change until the live resize is over.
    bool inLiveResize() const { return liveResize_.isActive(); }

    void setDelegate(WindowDelegate* delegate) { delegate_ = delegate; }
    WindowDelegate* delegate() const { return delegate_; }

    // Keyboard focus within the window.
    bool makeFirstResponder(View* view);
    View* firstResponder() const { return firstResponder_; }
    // Key events nobody handled; Escape leaves full screen, F10 pops the main menu up,
    // the main menu's key equivalents run from here.
    void keyDown(const Event& e) override;
    // Mouse events no view took: the background drag when movable by background.
    void mouseDown(const Event& e) override;
    void mouseDragged(const Event& e) override;
    void mouseUp(const Event& e) override;

    // Runs the tracking areas for a pointer at `p` (window coordinates).
    void trackPointer(Point p) override;
    // The pointer left the window.
    void pointerLeft();
    // The tracking areas of `view` and its descendants may no longer fit (their view
    // moved or scrolled under a pointer that stayed put): their updateTrackingAreas
    // hooks run, then the tracking runs again at the pointer's last position, so
    // entered and exited follow what now lies under it. Nothing happens for a view of
    // another window; without a known pointer position only the hooks run.
    void invalidateCursorRectsForView(View* view);
    // Where the pointer is now, in window coordinates, whatever event is being
    // handled: the last position the window saw, else the system cursor's position
    // (which may lie outside the window).
    Point mouseLocationOutsideOfEventStream() const;

    QWidget* widget() const;
    // Screen height used to flip between screen points and Qt's top-left pixels.
    static double screenHeight();
    static const std::vector<Window*>& allWindows();
    static Window* keyWindow();
    static Window* mainWindow();
    // The list the windows report to (one at a time; null: none).
    static void setWindowList(WindowList* list);

private:
    class Widget;
    Window* hostWindow() override { return this; }
    void viewLeaving(View* v) override;
    void viewGoing(View* v) override;
    void viewFrameChanged(View* v) override;
    void viewConstraintsChanged(View* v) override;
    void contentFrameChanged();
    void contentConstraintsChanged();
    Size effectiveMinSize() const;
    // Titled and not resizable: the window system keeps it at its frame's size.
    bool hasFixedSize() const;
    void applyQtGeometry();
    void becomeKey();
    void resignKey();
    // Asks the standard window buttons of the content to draw again: they are lit only
    // in the key window, and the window system repaints nothing when that changes.
    void redrawKeyLook();
    void post(const char* name);
    void sendTracking(Responder* owner, TrackingArea& area, bool inside, Point p);
    void windowSystemResized();
    void qtGeometryChanged();
    static QRect qtGeometryFor(Rect frame);
    void userClose();

    Widget* widget_ = nullptr;
    View* content_ = nullptr;
    Rect frame_;
    Rect savedFrame_;
    Size minSize_;
    Size contentMin_;
    unsigned style_;
    unsigned collection_ = 0;
    std::string title_;
    bool visible_ = false;
    bool fullScreen_ = false;
    bool inFrameChange_ = false;
    Window* parent_ = nullptr;
    WindowOrdering ordering_ = WindowOrdering::Above;
    double alpha_ = 1.0;
    std::vector<Window*> children_;
    WindowDelegate* delegate_ = nullptr;
    View* firstResponder_ = nullptr;
    std::optional<Point> pointer_;
    bool zoomed_ = false;
    Rect userFrame_;
    bool miniaturized_ = false;
    bool movableByBackground_ = false;
    std::optional<Point> dragStart_; // screen point of the background mouse-down
    Point dragOrigin_;
    platform::Timer liveResize_;
};

} // namespace platform::ui
