// The view adapter: a QWidget whose frame in points (origin at the superview's
// bottom-left corner unless the superview is flipped) is the state of record. Qt
// geometry is derived from the frame, never read back, so hidden views (whose resize
// events Qt defers) lay out the same as shown ones. Holds the autoresizing masks,
// the layout-constraint subset the screens use, hidden/alpha, layer style, subview
// order, point conversion, tracking areas, tool tips (always plain text), the
// drawRect hook (see BezierPath.hpp) and the responder-chain event handlers
// (defaults pass the event to the view's controller, if any, then to the superview).
//
// Threads: main thread only, as all widgets. Ownership is Qt's: a view in a tree is
// owned by its superview; a view removed from its superview belongs to the caller.
#pragma once

#include "ui/Accessible.hpp"
#include "ui/Animation.hpp"
#include "ui/Event.hpp"
#include "ui/Geometry.hpp"
#include "ui/Responder.hpp"
#include "ui/Style.hpp"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class Window;
class Menu;
class View;
class ViewController;

// Autoresizing mask bits, with the platform's values.
enum AutoresizingMask : unsigned {
    ViewNotSizable = 0,
    ViewMinXMargin = 1,
    ViewWidthSizable = 2,
    ViewMaxXMargin = 4,
    ViewMinYMargin = 8,
    ViewHeightSizable = 16,
    ViewMaxYMargin = 32,
};

// Tracking-area option bits, with the platform's values.
enum TrackingOptions : unsigned {
    TrackingMouseEnteredAndExited = 0x01,
    TrackingMouseMoved = 0x02,
    TrackingCursorUpdate = 0x04,
    TrackingActiveWhenFirstResponder = 0x10,
    TrackingActiveInKeyWindow = 0x20,
    TrackingActiveInActiveApp = 0x40,
    TrackingActiveAlways = 0x80,
    TrackingAssumeInside = 0x100,
    TrackingInVisibleRect = 0x200,
};

// A rectangle of a view that reports the pointer entering, leaving and moving inside
// it to its owner, which may be any responder (the view holding it, another view, a
// view controller, a window). The rectangle is fixed in the owner's coordinates when the area is made; it is
// never updated when the owner is resized (with TrackingInVisibleRect it follows the
// owner's visible bounds instead).
class TrackingArea {
public:
    TrackingArea(Rect rect, unsigned options, Responder* owner, const void* userData = nullptr)
        : rect_(rect), options_(options), owner_(owner), userData_(userData), inside_(options & TrackingAssumeInside) {}
    Rect rect() const { return rect_; }
    unsigned options() const { return options_; }
    Responder* owner() const { return owner_; }
    const void* userData() const { return userData_; }
    bool isInside() const { return inside_; }

private:
    friend class Window;
    Rect rect_;
    unsigned options_;
    Responder* owner_;
    const void* userData_;
    bool inside_;
};

// Makes a tracking area for mouse-moved events, active at all times (options 0x82),
// owned by `owner`, with no user data; the caller adds it to a view.
std::shared_ptr<TrackingArea> createArea(Rect rect, Responder* owner);

enum class LayoutAttribute { Left, Right, Top, Bottom, Leading, Trailing, Width, Height, CenterX, CenterY, NotAnAttribute };
enum class LayoutRelation { Equal, GreaterOrEqual, LessOrEqual };

// "first.attr = second.attr + constant" (or >= / <=), multiplier 1. Without a second
// item, the constant alone (a width or height). Added to and removed from a holder
// view as an object; vertical constants count downwards from the top, as the screens
// write them ("top = bar top + 33" is 33 points below).
struct Constraint {
    View* first = nullptr;
    LayoutAttribute firstAttribute = LayoutAttribute::NotAnAttribute;
    LayoutRelation relation = LayoutRelation::Equal;
    View* second = nullptr;
    LayoutAttribute secondAttribute = LayoutAttribute::NotAnAttribute;
    double constant = 0;

    static std::shared_ptr<Constraint> make(View* first, LayoutAttribute a, LayoutRelation r, View* second,
                                            LayoutAttribute b, double constant = 0);
    static std::shared_ptr<Constraint> equal(View* first, LayoutAttribute a, View* second, LayoutAttribute b,
                                             double constant = 0) {
        return make(first, a, LayoutRelation::Equal, second, b, constant);
    }
    static std::shared_ptr<Constraint> fixed(View* first, LayoutAttribute a, double value,
                                                LayoutRelation r = LayoutRelation::Equal) {
        return make(first, a, r, nullptr, LayoutAttribute::NotAnAttribute, value);
    }
};
using ConstraintRef = std::shared_ptr<Constraint>;

// The look a layer-backed view draws: background, corner radius, border, clipping.
struct LayerStyle {
    std::optional<Color> backgroundColor;
    double cornerRadius = 0;
    double borderWidth = 0;
    Color borderColor = Color::black();
    bool masksToBounds = false;
};

// A layer's shadow, as the platform draws one under a view: the view's outline (its
// bounds, rounded by the layer's corner radius) filled in `color`, moved by `offset`
// (points, y up: {0, -2} lies 2 points lower) and blurred over `blurRadius` points (a
// Gaussian blur of deviation blurRadius / 2). It lies outside the view, over the
// siblings beneath the view and the superview's own drawing, under the view itself,
// and never takes the pointer. It is drawn within the superview's bounds.
struct Shadow {
    Color color = Color::black();
    Size offset;
    double blurRadius = 0;
    bool operator==(const Shadow&) const = default;
};

// The window a view lies in, as its views see it (Window is the one kind): the next
// responder after its content view, told when one of its views leaves it or goes, when
// a view's frame or held constraints change (it follows its content view's), and
// where the pointer is while a view sees it move.
class ViewHost : public Responder {
public:
    // The window this host is.
    virtual Window* hostWindow() = 0;

private:
    friend class View;
    // `view` and its subtree leave the window (they may join another).
    virtual void viewLeaving(View* view) = 0;
    // `view` is being destroyed.
    virtual void viewGoing(View* view) = 0;
    virtual void viewFrameChanged(View* view) = 0;
    virtual void viewConstraintsChanged(View* view) = 0;
    // The pointer is at `p`, in window coordinates.
    virtual void trackPointer(Point p) = 0;
};

class View : public QWidget, public Responder, public AnimationLayer, public AccessibleElement {
public:
    explicit View(Rect frame = {});
    ~View() override;

    // Geometry of record.
    Rect frame() const { return frame_; }
    Rect bounds() const { return {0, 0, frame_.width, frame_.height}; }
    // Sets the frame, applies the subviews' autoresizing masks at once (hidden ones
    // too) when the size changed, re-solves the constraints this view holds and
    // updates the Qt geometry of the whole subtree.
    void setFrame(Rect frame);
    void setFrameOrigin(Point origin) { setFrame({origin.x, origin.y, frame_.width, frame_.height}); }
    void setFrameSize(Size size) { setFrame({frame_.x, frame_.y, size.width, size.height}); }
    virtual bool isFlipped() const { return flipped_; }
    void setFlipped(bool flipped);

    unsigned autoresizingMask() const { return mask_; }
    void setAutoresizingMask(unsigned mask) { mask_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }
    // When false, the superview's resizes no longer apply this view's mask: the
    // constraints place it.
    bool translatesAutoresizingMaskIntoConstraints() const { return translatesMask_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool on) { translatesMask_ = on; }

    // Constraints held by this view (the nearest common ancestor of their items). A
    // constraint may name an item that is not yet in this view's subtree: it waits,
    // and applies once the item joins (addSubview solves the holders above it).
    void addConstraint(ConstraintRef c);
    void addConstraints(const std::vector<ConstraintRef>& cs);
    void removeConstraint(const ConstraintRef& c);
    void removeConstraints(const std::vector<ConstraintRef>& cs);
    const std::vector<ConstraintRef>& constraints() const { return constraints_; }
    // Solves the constraints held in this subtree now.
    void layoutSubtreeIfNeeded();
    // The smallest size this view's held constraints fit in: for each view held to a
    // width (height) of at least a constant, the right (top) edge it reaches when the
    // constraints are solved for a holder of size zero. (0, 0) without such constraints.
    // A window's content view sets the window's minimum content size so.
    Size minimumSizeFromConstraints() const;

    // Tree.
    View* superview() const { return superview_; }
    const std::vector<View*>& subviews() const { return subviews_; }
    // Adds on top of the other subviews (a subview already here moves to the top).
    void addSubview(View* view);
    enum class Order { Above, Below };
    void addSubview(View* view, Order order, View* relativeTo);
    void removeFromSuperview();
    bool isDescendantOf(const View* ancestor) const;
    Window* window() const;

    // Visibility and look.
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    // Hidden itself or through an ancestor.
    bool isHiddenOrHasHiddenAncestor() const;
    double alphaValue() const { return alpha_; }
    void setAlphaValue(double alpha);
    bool wantsLayer() const { return wantsLayer_; }
    void setWantsLayer(bool on) { wantsLayer_ = on; }
    const LayerStyle& layerStyle() const { return style_; }
    void setBackgroundColor(std::optional<Color> color);
    void setCornerRadius(double radius);
    void setBorder(double width, Color color);
    // With a corner radius, clips the subviews to the rounded layer (the view's own
    // drawing keeps its smooth edge).
    void setMasksToBounds(bool on);
    // Sets (or, with none, clears) the shadow; the screen shows the change at once.
    // The shadow follows the view: its frame and a running frame animation, its
    // hiding, its opacity (fades included), its place among its siblings, its moves to
    // another superview. A view without superview shows none.
    void setShadow(std::optional<Shadow> shadow);
    const std::optional<Shadow>& shadow() const { return shadow_; }
    // The widget that draws the shadow (a Qt child of the superview, no subview), while
    // one is shown; for checks and screenshots.
    QWidget* shadowWidget() const { return shadowWidget_.data(); }
    // The tip shows exactly this text: text that Qt would take for markup (a server
    // name such as "<b>x</b>") is escaped, never rendered.
    void setToolTip(const std::string& text);
    std::string toolTip() const { return toolTip_; }
    // The name a screen reader gives the view when it differs from what it shows (an
    // image button whose tip says something else than what it does); empty: the
    // view's own name (a button's title, else the tool tip).
    void setAccessibilityLabel(const std::string& text) { accessibilityLabel_ = text; }
    const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    // The process cursor (see Event.hpp), so that a view's own code reaches it rather
    // than QWidget's per-widget cursor.
    static void setCursor(Cursor cursor) { platform::ui::setCursor(cursor); }
    void setNeedsDisplay() { update(); }
    // The identifier a table's reuse pool files this view under.
    void setIdentifier(std::string id) { identifier_ = std::move(id); }
    const std::string& identifier() const { return identifier_; }
    // A number the screen gives the view to find it again; -1 until set.
    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }
    // This view when its tag is `tag`, else the first such view among its descendants
    // (depth first, in subview order); null when none has it.
    View* viewWithTag(long tag);

    // Coordinates. A null view means the window's base coordinates.
    Point convertPoint(Point p, const View* to) const;
    Point convertPointFrom(Point p, const View* from) const;
    Rect convertRect(Rect r, const View* to) const;
    // The deepest visible subview under a point in the superview's coordinates.
    View* hitTest(Point pointInSuperview);

    // Tracking.
    void addTrackingArea(std::shared_ptr<TrackingArea> area);
    void removeTrackingArea(const std::shared_ptr<TrackingArea>& area);
    const std::vector<std::shared_ptr<TrackingArea>>& trackingAreas() const { return trackingAreas_; }
    // The old interface: a tracking rectangle over `rect`, entered/exited only, owned by
    // `owner` (this view when null); returns its tag for removeTrackingRect.
    int addTrackingRect(Rect rect, const void* userData, bool assumeInside, Responder* owner = nullptr);
    void removeTrackingRect(int tag);

    // Responder chain: the next responder is the view's controller, else its
    // superview, else its window (see Responder).
    Responder* nextResponder() const override;
    void rightMouseDown(const Event& e) override;
    // The context menu for a right click; rightMouseDown pops it up when there is one.
    virtual Menu* menuForEvent(const Event& e);
    void setMenu(Menu* menu) { menu_ = menu; }
    Menu* menu() const { return menu_; }
    virtual bool acceptsFirstResponder() const { return false; }
    // Called when the view joins or leaves a window (window() is already the new one).
    virtual void viewDidMoveToWindow() {}
    // Called after the frame's size changed and the subviews were resized.
    virtual void frameDidChange() {}
    // Called when the tracking rectangles may no longer fit: after the view joined a
    // window (after viewDidMoveToWindow), after its size changed (after
    // frameDidChange) and after an enclosing scroll view scrolled. Views whose areas
    // follow their bounds replace them here; the default does nothing.
    virtual void updateTrackingAreas() {}
    // Custom drawing, over the layer style, during a paint of this view. `dirty` is the
    // part being redrawn, in this view's coordinates (the whole bounds on a full
    // redraw, less when Qt repaints only a part, e.g. under a changed subview). Paths
    // and colours (BezierPath, Graphics) draw in this view's coordinates while it runs.
    virtual void drawRect(Rect dirty) {}
    // The controller whose view this is (the next responder after the view), if any.
    ViewController* viewController() const { return controller_; }

    // Animations on this view's layer (see Animation.hpp).
    void addAnimation(std::shared_ptr<Animation> animation, const std::string& key);
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    std::shared_ptr<Animation> animationForKey(const std::string& key) const;
    std::vector<std::string> animationKeys() const;
    // What an animation shows now in place of the model value (none: the model).
    std::optional<double> presentationOpacity() const { return presentedAlpha_; }
    std::optional<Rect> presentationFrame() const { return presentedFrame_; }
    // Applied by running animations; not for screen code.
    void setPresentationOpacity(std::optional<double> alpha) override;
    void setPresentationFrame(std::optional<Rect> frame) override;
    // A "contents" animation shows this image in place of the view's own (null: its own).
    void setPresentationContents(const Image*) override {}

    // What the screen reader learns of this view (see Accessible.hpp): a plain view is
    // a client named by its tool tip.
    AccessibleFacts accessibleFacts() const override;

    // The Qt geometry this view's frame maps to (for checks and screenshots).
    QRect qtGeometryFor(Rect frame) const;
    // Re-derives the Qt geometry of this view and its subtree from the frames.
    void syncGeometry();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

    // Paints the layer style; subclasses drawing over it call this first.
    void paintLayer(class QPainter& painter);
    // Runs drawRect for this paint event; subclasses that paint their own content call
    // it last.
    void runDrawRect(class QPainter& painter, const QPaintEvent& event);
    Event makeMouseEvent(EventType type, const QPointF& localPos, int clickCount, std::uint32_t modifiers) const;

private:
    friend class Window;
    friend class ViewController;
    Rect layerFrame() const override { return frame_; }
    void animationEnded(const Animation* a, bool remove) override;
    // Set by ViewController: the controller, and the same object as the next responder.
    void setController(ViewController* controller, Responder* link);
    void resizeWithOldSuperviewSize(Size oldSize);
    void solveConstraints();
    void setHostRecursive(ViewHost* host);
    void applyOpacity();
    void applyLayerMask();
    // Makes, places, stacks or drops the shadow widget to match the view now.
    void placeShadow();
    void attach(View* child);
    void solveHoldersNaming(const View* joined);
    Rect layoutRectOf(const View* v) const;       // v's rect in this view's top-down coordinates
    void setFromLayoutRect(View* v, Rect topDown); // inverse

    Rect frame_;
    bool flipped_ = false;
    unsigned mask_ = ViewNotSizable;
    bool autoresizesSubviews_ = true;
    bool translatesMask_ = true;
    bool hidden_ = false;
    double alpha_ = 1;
    bool wantsLayer_ = false;
    LayerStyle style_;
    std::string toolTip_;
    std::string accessibilityLabel_;
    std::string identifier_;
    long tag_ = -1;
    View* superview_ = nullptr;
    std::vector<View*> subviews_;
    ViewHost* host_ = nullptr;
    Menu* menu_ = nullptr;
    ViewController* controller_ = nullptr;
    Responder* controllerLink_ = nullptr;
    std::vector<ConstraintRef> constraints_;
    bool solving_ = false;
    std::vector<std::shared_ptr<TrackingArea>> trackingAreas_;
    std::map<int, std::shared_ptr<TrackingArea>> trackingRects_;
    int nextTrackingTag_ = 1;
    std::vector<std::pair<std::string, std::shared_ptr<Animation>>> animations_;
    std::optional<double> presentedAlpha_;
    std::optional<Rect> presentedFrame_;
    std::optional<Shadow> shadow_;
    QPointer<QWidget> shadowWidget_;
};

// Animates a view's frame as the view's animator does: the model frame takes the new
// value at once, the view shows the move over `durationSeconds`; `completion` runs when
// it ends (or is replaced).
void animateFrame(View* view, Rect to, double durationSeconds, std::function<void()> completion = {},
                  TimingFunction timing = TimingFunction::EaseInEaseOut);

} // namespace platform::ui
