// Frames of record, autoresizing, constraints, style, conversion and event routing of
// the view adapter.
#include "ui/View.hpp"

#include "ui/BezierPath.hpp"
#include "ui/Menu.hpp"

#include "base/Clock.hpp"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QPointer>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>

#include <algorithm>
#include <map>
#include <cmath>

namespace platform::ui {

std::shared_ptr<TrackingArea> createArea(Rect rect, Responder* owner) {
    return std::make_shared<TrackingArea>(rect, TrackingMouseMoved | TrackingActiveAlways, owner);
}

std::shared_ptr<Constraint> Constraint::make(View* first, LayoutAttribute a, LayoutRelation r, View* second,
                                             LayoutAttribute b, double constant) {
    auto c = std::make_shared<Constraint>();
    c->first = first;
    c->firstAttribute = a;
    c->relation = r;
    c->second = second;
    c->secondAttribute = second ? b : LayoutAttribute::NotAnAttribute;
    c->constant = constant;
    return c;
}

namespace {

// Pixels of blur on each side of a shadow: three deviations of the Gaussian.
int viewShadowMargin(const Shadow& s) {
    const double sigma = std::max(0.0, s.blurRadius) / 2;
    return sigma > 0 ? int(std::ceil(3 * sigma)) : 0;
}

// Blurs the alpha channel of an ARGB32 (premultiplied) image with a separable Gaussian
// of deviation `sigma` pixels, in place; colour channels are ignored (the caller
// colours the result).
void blurViewShadowAlpha(QImage& image, double sigma) {
    if (sigma <= 0) return;
    const int radius = int(std::ceil(3 * sigma));
    std::vector<double> kernel(std::size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += kernel[std::size_t(i + radius)] = std::exp(-(i * i) / (2 * sigma * sigma));
    for (double& k : kernel) k /= sum;
    const int w = image.width(), h = image.height();
    std::vector<double> alpha(std::size_t(w) * std::size_t(h)), pass(alpha.size());
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) alpha[std::size_t(y) * std::size_t(w) + std::size_t(x)] = qAlpha(line[x]);
    }
    const auto at = [w](int x, int y) { return std::size_t(y) * std::size_t(w) + std::size_t(x); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = 0;
            for (int i = -radius; i <= radius; ++i)
                if (x + i >= 0 && x + i < w) v += kernel[std::size_t(i + radius)] * alpha[at(x + i, y)];
            pass[at(x, y)] = v;
        }
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            double v = 0;
            for (int i = -radius; i <= radius; ++i)
                if (y + i >= 0 && y + i < h) v += kernel[std::size_t(i + radius)] * pass[at(x, y + i)];
            line[x] = qRgba(0, 0, 0, std::clamp(int(std::lround(v)), 0, 255));
        }
    }
}

// Draws a view's shadow: a Qt child of the view's superview stacked right under the
// view, sized to the view's picture moved by the offset and grown by the blur. The
// blurred outline is made once per size, corner radius and shadow.
class ViewShadowPainter : public QWidget {
public:
    explicit ViewShadowPainter(View* owner) : owner_(owner) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& shadow = owner_->shadow();
        if (!shadow) return;
        const QSize body = owner_->size();
        const double radius = owner_->layerStyle().cornerRadius;
        if (picture_.isNull() || body != madeFor_ || radius != madeRadius_ || *shadow != madeShadow_) {
            madeFor_ = body;
            madeRadius_ = radius;
            madeShadow_ = *shadow;
            picture_ = makePicture(*shadow, body, radius);
        }
        QPainter painter(this);
        painter.setOpacity(owner_->presentationOpacity().value_or(owner_->alphaValue()));
        painter.drawImage(0, 0, picture_);
    }

private:
    static QImage makePicture(const Shadow& shadow, QSize body, double radius) {
        const int m = viewShadowMargin(shadow);
        QImage image(body.width() + 2 * m, body.height() + 2 * m, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing, radius > 0);
            QPainterPath outline;
            const QRectF r(m, m, body.width(), body.height());
            if (radius > 0)
                outline.addRoundedRect(r, radius, radius);
            else
                outline.addRect(r);
            p.fillPath(outline, Qt::black);
        }
        if (image.format() != QImage::Format_ARGB32_Premultiplied)
            image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        blurViewShadowAlpha(image, std::max(0.0, shadow.blurRadius) / 2);
        // Colour: the shadow colour at its own alpha times the blurred coverage.
        const QColor c = shadow.color.toQColor();
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int a = int(std::lround(qAlpha(line[x]) * c.alphaF()));
                line[x] = qPremultiply(qRgba(c.red(), c.green(), c.blue(), a));
            }
        }
        return image;
    }

    View* owner_;
    QImage picture_;
    QSize madeFor_;
    double madeRadius_ = 0;
    Shadow madeShadow_;
};

} // namespace

View::View(Rect frame) : QWidget(nullptr), frame_(frame) {
    installAccessibility(this, this);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // Plain pointer moves reach the view under the pointer, which hands them to its
    // window's tracking areas.
    setMouseTracking(true);
    syncGeometry();
}

View::~View() {
    delete shadowWidget_.data();
    removeAllAnimations();
    if (superview_) {
        auto& siblings = superview_->subviews_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        superview_ = nullptr;
    }
    // Qt deletes the child widgets after this body; they must not reach back here.
    for (View* child : subviews_) child->superview_ = nullptr;
    if (host_) host_->viewGoing(this);
    // From here on only QWidget is left of this object.
    accessibilityGone(this);
}

// ---- geometry ----

QRect View::qtGeometryFor(Rect f) const {
    double top = f.y;
    if (superview_ && !superview_->isFlipped()) top = superview_->frame_.height - f.maxY();
    const int left = int(std::lround(f.x));
    const int right = int(std::lround(f.maxX()));
    const int t = int(std::lround(top));
    const int bottom = int(std::lround(top + f.height));
    return QRect(left, t, std::max(0, right - left), std::max(0, bottom - t));
}

void View::syncGeometry() {
    const QSize before = size();
    QWidget::setGeometry(qtGeometryFor(presentedFrame_.value_or(frame_)));
    if (size() != before && style_.masksToBounds) applyLayerMask();
    if (shadow_ || shadowWidget_) placeShadow();
    for (View* child : subviews_) child->syncGeometry();
}

void View::setFrame(Rect frame) {
    const Size old = frame_.size();
    frame_ = frame;
    if (old != frame.size()) {
        if (autoresizesSubviews_)
            for (View* child : subviews_)
                if (child->translatesMask_) child->resizeWithOldSuperviewSize(old);
        solveConstraints();
    }
    syncGeometry();
    if (old != frame.size()) {
        frameDidChange();
        updateTrackingAreas();
    }
    if (host_) host_->viewFrameChanged(this);
}

void View::setFlipped(bool flipped) {
    if (flipped_ == flipped) return;
    flipped_ = flipped;
    syncGeometry();
}

// Each axis has three parts (the low margin, the size, the high margin); the change
// of the superview's size is shared by the flexible ones in proportion to their
// current extent, or equally when they are all zero.
void View::resizeWithOldSuperviewSize(Size oldSize) {
    if (!superview_) return;
    const Size now = superview_->frame_.size();
    auto axis = [](double& origin, double& extent, double oldTotal, double newTotal, bool minFlex, bool sizeFlex,
                   bool maxFlex) {
        const double delta = newTotal - oldTotal;
        if (delta == 0 || !(minFlex || sizeFlex || maxFlex)) return;
        const double maxMargin = oldTotal - origin - extent;
        double parts[3] = {minFlex ? std::max(0.0, origin) : 0, sizeFlex ? std::max(0.0, extent) : 0,
                           maxFlex ? std::max(0.0, maxMargin) : 0};
        const bool flex[3] = {minFlex, sizeFlex, maxFlex};
        double sum = parts[0] + parts[1] + parts[2];
        double share[3] = {0, 0, 0};
        int count = int(minFlex) + int(sizeFlex) + int(maxFlex);
        for (int i = 0; i < 3; ++i)
            if (flex[i]) share[i] = sum > 0 ? delta * parts[i] / sum : delta / count;
        origin += share[0];
        extent = std::max(0.0, extent + share[1]);
    };
    Rect f = frame_;
    axis(f.x, f.width, oldSize.width, now.width, mask_ & ViewMinXMargin, mask_ & ViewWidthSizable,
         mask_ & ViewMaxXMargin);
    axis(f.y, f.height, oldSize.height, now.height, mask_ & ViewMinYMargin, mask_ & ViewHeightSizable,
         mask_ & ViewMaxYMargin);
    // The mask's "min" margin is the one at the superview's origin: the bottom of an
    // unflipped superview, the top of a flipped one; the arithmetic is the same.
    setFrame(f);
}

// ---- constraints ----

void View::addConstraint(ConstraintRef c) {
    if (!c || !c->first) return;
    constraints_.push_back(std::move(c));
    solveConstraints();
    syncGeometry();
    if (host_) host_->viewConstraintsChanged(this);
}

void View::addConstraints(const std::vector<ConstraintRef>& cs) {
    for (const auto& c : cs)
        if (c && c->first) constraints_.push_back(c);
    solveConstraints();
    syncGeometry();
    if (host_) host_->viewConstraintsChanged(this);
}

void View::removeConstraint(const ConstraintRef& c) {
    constraints_.erase(std::remove(constraints_.begin(), constraints_.end(), c), constraints_.end());
    if (host_) host_->viewConstraintsChanged(this);
}

void View::removeConstraints(const std::vector<ConstraintRef>& cs) {
    for (const auto& c : cs) removeConstraint(c);
}

void View::layoutSubtreeIfNeeded() {
    solveConstraints();
    for (View* child : subviews_) child->layoutSubtreeIfNeeded();
    syncGeometry();
}

Rect View::layoutRectOf(const View* v) const {
    if (v == this) return {0, 0, frame_.width, frame_.height};
    Rect r = v->convertRect(v->bounds(), this);
    if (!isFlipped()) r.y = frame_.height - r.maxY();
    return r;
}

void View::setFromLayoutRect(View* v, Rect topDown) {
    if (v == this || !v->superview_) return;
    Rect inHolder = topDown;
    if (!isFlipped()) inHolder.y = frame_.height - topDown.maxY();
    // Into the superview's coordinates: convert the two corners.
    const Point a = convertPoint({inHolder.x, inHolder.y}, v->superview_);
    const Point b = convertPoint({inHolder.maxX(), inHolder.maxY()}, v->superview_);
    v->setFrame({std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)});
}

namespace {
bool horizontal(LayoutAttribute a) {
    return a == LayoutAttribute::Left || a == LayoutAttribute::Right || a == LayoutAttribute::Leading ||
           a == LayoutAttribute::Trailing || a == LayoutAttribute::Width || a == LayoutAttribute::CenterX;
}

double valueOf(Rect r, LayoutAttribute a) {
    switch (a) {
    case LayoutAttribute::Left:
    case LayoutAttribute::Leading: return r.x;
    case LayoutAttribute::Right:
    case LayoutAttribute::Trailing: return r.maxX();
    case LayoutAttribute::Top: return r.y;
    case LayoutAttribute::Bottom: return r.maxY();
    case LayoutAttribute::Width: return r.width;
    case LayoutAttribute::Height: return r.height;
    case LayoutAttribute::CenterX: return r.midX();
    case LayoutAttribute::CenterY: return r.midY();
    case LayoutAttribute::NotAnAttribute: return 0;
    }
    return 0;
}

// One axis of one view: which of low edge, high edge, extent and centre are pinned.
struct AxisPins {
    std::optional<double> low, high, extent, centre, atLeast, atMost;
    void apply(double& origin, double& size) const {
        if (extent) size = *extent;
        if (low && high) {
            origin = *low;
            size = *high - *low;
        } else if (low) {
            origin = *low;
        } else if (high) {
            origin = *high - size;
        } else if (centre) {
            origin = *centre - size / 2;
        }
        if (atMost && size > *atMost) size = *atMost;
        if (atLeast && size < *atLeast) size = *atLeast;
    }
};
// Records an equality constraint's value on its axis.
void pin(AxisPins& p, LayoutAttribute a, double value) {
    switch (a) {
    case LayoutAttribute::Left:
    case LayoutAttribute::Leading:
    case LayoutAttribute::Top: p.low = value; break;
    case LayoutAttribute::Right:
    case LayoutAttribute::Trailing:
    case LayoutAttribute::Bottom: p.high = value; break;
    case LayoutAttribute::Width:
    case LayoutAttribute::Height: p.extent = value; break;
    case LayoutAttribute::CenterX:
    case LayoutAttribute::CenterY: p.centre = value; break;
    case LayoutAttribute::NotAnAttribute: break;
    }
}

// The solving of a holder's constraints by direct assignment in the order they were
// added, twice, so that chains ("b top = a bottom") settle whichever order they came
// in: each constrained view (the holder itself only when holderToo) gets the rectangle
// its constraints pin, computed from rectOf's rectangles, handed to place.
template <class RectOf, class Place>
void solveInPasses(const std::vector<ConstraintRef>& constraints, const View* holder, bool holderToo,
                   const RectOf& rectOf, const Place& place) {
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<View*> order;
        for (const auto& c : constraints)
            if (std::find(order.begin(), order.end(), c->first) == order.end()) order.push_back(c->first);
        for (View* v : order) {
            if (v == holder ? !holderToo : !v->isDescendantOf(holder)) continue;
            AxisPins h, vert;
            for (const auto& c : constraints) {
                if (c->first != v) continue;
                double value = c->constant;
                if (c->second) {
                    if (c->second != holder && !c->second->isDescendantOf(holder)) continue;
                    value += valueOf(rectOf(c->second), c->secondAttribute);
                }
                AxisPins& p = horizontal(c->firstAttribute) ? h : vert;
                const bool isExtent = c->firstAttribute == LayoutAttribute::Width ||
                                      c->firstAttribute == LayoutAttribute::Height;
                if (c->relation != LayoutRelation::Equal) {
                    if (!isExtent) continue; // inequalities on edges are not used by the screens
                    (c->relation == LayoutRelation::GreaterOrEqual ? p.atLeast : p.atMost) = value;
                    continue;
                }
                pin(p, c->firstAttribute, value);
            }
            Rect r = rectOf(v);
            h.apply(r.x, r.width);
            vert.apply(r.y, r.height);
            place(v, r);
        }
    }
}
} // namespace

// Solves the held constraints (solveInPasses) on the views themselves. This covers the
// subset the screens use: edges, centres and sizes equal to another item's attribute
// plus a constant, and sizes of at least or at most a constant.
void View::solveConstraints() {
    if (constraints_.empty() || solving_) return;
    solving_ = true;
    solveInPasses(
        constraints_, this, true, [this](const View* v) { return layoutRectOf(v); },
        [this](View* v, Rect r) {
            if (v == this) {
                // Constraints on the holder itself only size it.
                if (r.size() != frame_.size()) {
                    solving_ = false;
                    setFrameSize(r.size());
                    solving_ = true;
                }
            } else if (r != layoutRectOf(v)) {
                setFromLayoutRect(v, r);
            }
        });
    solving_ = false;
}

Size View::minimumSizeFromConstraints() const {
    const auto atLeastExtent = [](const ConstraintRef& c) {
        return c->relation == LayoutRelation::GreaterOrEqual &&
               (c->firstAttribute == LayoutAttribute::Width || c->firstAttribute == LayoutAttribute::Height);
    };
    if (std::none_of(constraints_.begin(), constraints_.end(), atLeastExtent)) return {0, 0};
    // The same solving as solveConstraints(), on copies of the rectangles, with this
    // view's rectangle held at (0, 0, 0, 0).
    std::map<const View*, Rect> rects;
    const auto rectOf = [&](const View* v) -> Rect {
        if (v == this) return {0, 0, 0, 0};
        const auto at = rects.find(v);
        return at != rects.end() ? at->second : layoutRectOf(v);
    };
    solveInPasses(constraints_, this, false, rectOf, [&](View* v, Rect r) { rects[v] = r; });
    Size need{0, 0};
    for (const auto& c : constraints_) {
        if (!atLeastExtent(c) || c->first == this) continue;
        const auto at = rects.find(c->first);
        if (at == rects.end()) continue;
        if (c->firstAttribute == LayoutAttribute::Width) need.width = std::max(need.width, at->second.maxX());
        else need.height = std::max(need.height, at->second.maxY());
    }
    return need;
}

// ---- tree ----

void View::attach(View* child) {
    child->superview_ = this;
    child->QWidget::setParent(this);
    child->QWidget::setVisible(!child->hidden_);
    child->setHostRecursive(host_);
    child->syncGeometry();
}

void View::addSubview(View* view) { addSubview(view, Order::Above, nullptr); }

void View::addSubview(View* view, Order order, View* relativeTo) {
    if (!view || view == this || isDescendantOf(view)) return;
    if (view->superview_ && view->superview_ != this) view->removeFromSuperview();
    subviews_.erase(std::remove(subviews_.begin(), subviews_.end(), view), subviews_.end());
    auto at = std::find(subviews_.begin(), subviews_.end(), relativeTo);
    if (at == subviews_.end()) {
        at = order == Order::Above ? subviews_.end() : subviews_.begin();
    } else if (order == Order::Above) {
        ++at;
    }
    const bool onTop = at == subviews_.end();
    subviews_.insert(at, view);
    if (view->superview_ != this) {
        attach(view);
        solveHoldersNaming(view);
    }
    // Qt stacks siblings by raise order: a view added on top is raised alone, one put
    // between others re-raises all in our order.
    if (onTop)
        view->raise();
    else
        for (View* v : subviews_) v->raise();
    // Each shadow goes right under its view again.
    for (View* v : subviews_)
        if (v->shadowWidget_) v->shadowWidget_->stackUnder(v);
}

// Holders above a view that just joined may keep constraints naming it (or its
// subviews) that waited for it: solve those holders now.
void View::solveHoldersNaming(const View* joined) {
    auto names = [joined](const View* item) { return item && item->isDescendantOf(joined); };
    for (View* holder = this; holder; holder = holder->superview_) {
        const bool waiting = std::any_of(holder->constraints_.begin(), holder->constraints_.end(),
                                         [&](const ConstraintRef& c) { return names(c->first) || names(c->second); });
        if (!waiting) continue;
        holder->solveConstraints();
        holder->syncGeometry();
    }
}

void View::removeFromSuperview() {
    if (!superview_) return;
    auto& siblings = superview_->subviews_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    superview_ = nullptr;
    QWidget::setVisible(false);
    QWidget::setParent(nullptr);
    placeShadow();
    setHostRecursive(nullptr);
}

View* View::viewWithTag(long tag) {
    if (tag_ == tag) return this;
    for (View* child : subviews_)
        if (View* found = child->viewWithTag(tag)) return found;
    return nullptr;
}

bool View::isDescendantOf(const View* ancestor) const {
    for (const View* v = this; v; v = v->superview_)
        if (v == ancestor) return true;
    return false;
}

Window* View::window() const { return host_ ? host_->hostWindow() : nullptr; }

void View::setHostRecursive(ViewHost* host) {
    const bool changed = host_ != host;
    if (host_ && changed) host_->viewLeaving(this);
    host_ = host;
    for (View* child : subviews_) child->setHostRecursive(host);
    if (changed) {
        viewDidMoveToWindow();
        if (host) updateTrackingAreas();
    }
}

// ---- look ----

void View::setHidden(bool hidden) {
    if (hidden_ == hidden) return;
    hidden_ = hidden;
    QWidget::setVisible(!hidden && (superview_ || host_));
    if (shadowWidget_) placeShadow();
}

bool View::isHiddenOrHasHiddenAncestor() const {
    for (const View* v = this; v; v = v->superview_)
        if (v->hidden_) return true;
    return false;
}

void View::applyOpacity() {
    if (shadowWidget_) shadowWidget_->update();
    const double a = presentedAlpha_.value_or(alpha_);
    if (a >= 1) {
        if (graphicsEffect()) setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(effect);
    }
    effect->setOpacity(std::max(0.0, a));
}

void View::setShadow(std::optional<Shadow> shadow) {
    if (shadow) {
        shadow->blurRadius = std::max(0.0, shadow->blurRadius);
        setWantsLayer(true);
    }
    shadow_ = shadow;
    placeShadow();
}

void View::placeShadow() {
    if (!shadow_ || !superview_) {
        delete shadowWidget_.data();
        return;
    }
    if (!shadowWidget_) shadowWidget_ = new ViewShadowPainter(this);
    if (shadowWidget_->parentWidget() != superview_) shadowWidget_->setParent(superview_);
    const int m = viewShadowMargin(*shadow_);
    const QRect body = geometry();
    const int dx = int(std::lround(shadow_->offset.width));
    const int dy = -int(std::lround(shadow_->offset.height)); // y up in points, down in Qt
    shadowWidget_->setGeometry(body.translated(dx, dy).adjusted(-m, -m, m, m));
    shadowWidget_->setVisible(!hidden_);
    shadowWidget_->stackUnder(this);
    shadowWidget_->update();
}

void View::setAlphaValue(double alpha) {
    alpha_ = std::clamp(alpha, 0.0, 1.0);
    applyOpacity();
}

void View::setPresentationOpacity(std::optional<double> alpha) {
    presentedAlpha_ = alpha;
    applyOpacity();
}

void View::setPresentationFrame(std::optional<Rect> frame) {
    if (presentedFrame_ == frame) return;
    presentedFrame_ = frame;
    syncGeometry();
}

void View::animationEnded(const Animation* a, bool remove) {
    if (!remove) return;
    animations_.erase(std::remove_if(animations_.begin(), animations_.end(),
                                     [a](const auto& entry) { return entry.second.get() == a; }),
                      animations_.end());
}

void View::setBackgroundColor(std::optional<Color> color) {
    style_.backgroundColor = color;
    update();
}
void View::setCornerRadius(double radius) {
    style_.cornerRadius = std::max(0.0, radius);
    applyLayerMask();
    update();
}
void View::setBorder(double width, Color color) {
    style_.borderWidth = std::max(0.0, width);
    style_.borderColor = color;
    update();
}
void View::setMasksToBounds(bool on) {
    style_.masksToBounds = on;
    applyLayerMask();
}

namespace {
// The pixels a rounded rectangle of w x h pixels touches at all: each row of the
// corner bands from the first to the last pixel the curve reaches (so that the
// antialiased edge of the view's own background stays inside), full rows between.
QRegion roundedRegion(int w, int h, double radius) {
    const double r = std::min({radius, w / 2.0, h / 2.0});
    const int band = int(std::ceil(r));
    QRegion region;
    if (h > 2 * band) region += QRect(0, band, w, h - 2 * band);
    for (int y = 0; y < band; ++y) {
        // The row's widest extent is at its edge nearest the corner centres.
        const double dy = r - std::min(double(y + 1), r);
        const double inset = r - std::sqrt(std::max(0.0, r * r - dy * dy));
        const int first = int(std::floor(inset));
        const int end = int(std::ceil(w - inset));
        region += QRect(first, y, end - first, 1);
        region += QRect(first, h - 1 - y, end - first, 1);
    }
    return region;
}
} // namespace

// Qt clips a widget's children to its mask; the mask follows the size on screen (an
// animation's presentation frame included).
void View::applyLayerMask() {
    if (!style_.masksToBounds || style_.cornerRadius <= 0 || width() <= 0 || height() <= 0) {
        if (!mask().isEmpty()) clearMask();
        return;
    }
    setMask(roundedRegion(width(), height(), style_.cornerRadius));
}

void View::setToolTip(const std::string& text) {
    toolTip_ = text;
    // Qt renders a tip that looks like markup as rich text; escaped inside a
    // whitespace-keeping paragraph it shows the characters as given.
    const QString tip = QString::fromStdString(text);
    QWidget::setToolTip(Qt::mightBeRichText(tip) ? "<p style='white-space:pre'>" + tip.toHtmlEscaped() + "</p>" : tip);
}

// A plain view is a client named by its tool tip; the controls tell more.
AccessibleFacts View::accessibleFacts() const {
    AccessibleFacts facts;
    facts.toolTip = toolTip_;
    facts.name = accessibilityLabel_;
    return facts;
}

void View::paintLayer(QPainter& painter) {
    const QRectF r(0, 0, width(), height());
    const double radius = style_.cornerRadius;
    QPainterPath path;
    if (radius > 0)
        path.addRoundedRect(r, radius, radius);
    else
        path.addRect(r);
    painter.setRenderHint(QPainter::Antialiasing, radius > 0);
    if (style_.backgroundColor && style_.backgroundColor->alpha > 0)
        painter.fillPath(path, style_.backgroundColor->toQColor());
    if (style_.borderWidth > 0) {
        const double w = style_.borderWidth;
        QPainterPath inner;
        inner.addRoundedRect(r.adjusted(w / 2, w / 2, -w / 2, -w / 2), std::max(0.0, radius - w / 2),
                             std::max(0.0, radius - w / 2));
        painter.setPen(QPen(style_.borderColor.toQColor(), w));
        painter.drawPath(inner);
    }
}

void View::paintEvent(QPaintEvent* e) {
    QPainter painter(this);
    if (style_.backgroundColor || style_.borderWidth > 0) paintLayer(painter);
    runDrawRect(painter, *e);
}

void View::runDrawRect(QPainter& painter, const QPaintEvent& event) {
    painter.save();
    const double h = height();
    // Into the view's own coordinates: y up from the bottom unless flipped.
    if (!isFlipped()) {
        painter.translate(0, h);
        painter.scale(1, -1);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect q = event.rect();
    const Rect dirty = isFlipped() ? Rect(q.x(), q.y(), q.width(), q.height())
                                   : Rect(q.x(), h - q.y() - q.height(), q.width(), q.height());
    {
        graphics_detail::DrawingScope scope(painter);
        drawRect(dirty);
    }
    painter.restore();
}

// ---- coordinates ----

namespace {
// A point of view v's own coordinates, in its superview's (or the window's).
Point toSuper(const View* v, Point p) {
    const Rect f = v->frame();
    if (v->isFlipped()) p.y = f.height - p.y; // now bottom-up within v
    const View* s = v->superview();
    if (s && s->isFlipped()) return {f.x + p.x, f.y + (f.height - p.y)};
    return {f.x + p.x, f.y + p.y};
}
Point fromSuper(const View* v, Point p) {
    const Rect f = v->frame();
    const View* s = v->superview();
    Point q = (s && s->isFlipped()) ? Point{p.x - f.x, f.height - (p.y - f.y)} : Point{p.x - f.x, p.y - f.y};
    if (v->isFlipped()) q.y = f.height - q.y;
    return q;
}
} // namespace

Point View::convertPoint(Point p, const View* to) const {
    // Up to the window base, then down to `to`.
    Point base = p;
    for (const View* v = this; v; v = v->superview()) base = toSuper(v, base);
    if (!to) return base;
    return to->convertPointFrom(base, nullptr);
}

Point View::convertPointFrom(Point p, const View* from) const {
    Point base = from ? from->convertPoint(p, nullptr) : p;
    std::vector<const View*> chain;
    for (const View* v = this; v; v = v->superview()) chain.push_back(v);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) base = fromSuper(*it, base);
    return base;
}

Rect View::convertRect(Rect r, const View* to) const {
    const Point a = convertPoint({r.x, r.y}, to);
    const Point b = convertPoint({r.maxX(), r.maxY()}, to);
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

View* View::hitTest(Point p) {
    if (hidden_ || !frame_.contains(p)) return nullptr;
    const Point local = fromSuper(this, p);
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it)
        if (View* hit = (*it)->hitTest(local)) return hit;
    return this;
}

// ---- tracking ----

void View::addTrackingArea(std::shared_ptr<TrackingArea> area) {
    if (area) trackingAreas_.push_back(std::move(area));
}

void View::removeTrackingArea(const std::shared_ptr<TrackingArea>& area) {
    trackingAreas_.erase(std::remove(trackingAreas_.begin(), trackingAreas_.end(), area), trackingAreas_.end());
}

int View::addTrackingRect(Rect rect, const void* userData, bool assumeInside, Responder* owner) {
    auto area = std::make_shared<TrackingArea>(
        rect, TrackingMouseEnteredAndExited | TrackingActiveAlways | (assumeInside ? TrackingAssumeInside : 0u),
        owner ? owner : static_cast<Responder*>(this), userData);
    const int tag = nextTrackingTag_++;
    trackingRects_[tag] = area;
    addTrackingArea(area);
    return tag;
}

void View::removeTrackingRect(int tag) {
    auto it = trackingRects_.find(tag);
    if (it == trackingRects_.end()) return;
    removeTrackingArea(it->second);
    trackingRects_.erase(it);
}

// ---- events ----

void View::setController(ViewController* controller, Responder* link) {
    controller_ = controller;
    controllerLink_ = link;
}

Responder* View::nextResponder() const {
    if (controllerLink_) return controllerLink_;
    if (superview_) return superview_;
    return host_;
}
void View::rightMouseDown(const Event& e) {
    if (Menu* m = menuForEvent(e)) {
        // The menu opens at the click, in Qt's top-left pixels of this view.
        const Point local = convertPointFrom(e.locationInWindow, nullptr);
        const double y = isFlipped() ? local.y : frame_.height - local.y;
        m->popUp(mapToGlobal(QPoint(int(local.x), int(y))));
        return;
    }
    Responder::rightMouseDown(e);
}
Menu* View::menuForEvent(const Event&) { return menu_; }

Event View::makeMouseEvent(EventType type, const QPointF& localPos, int clickCount, std::uint32_t modifiers) const {
    Event e;
    e.type = type;
    e.window = window();
    e.clickCount = clickCount;
    e.modifierFlags = modifiers;
    // Qt's position is in this widget's top-left pixels: into our own coordinates, then
    // up to the window.
    const double y = isFlipped() ? localPos.y() : frame_.height - localPos.y();
    e.locationInWindow = convertPoint({localPos.x(), y}, nullptr);
    return e;
}

namespace {
// The process's click counting, as the platform counts: a press of the same button
// within the double-click interval (on platform::clock()) and within the drag distance
// of the press before, in the same window, adds one to that press's count; any other
// press counts 1.
struct ClickCounter {
    QPointer<QWidget> window; // the top-level widget of the last press
    Qt::MouseButton button = Qt::NoButton;
    QPointF globalPos;
    platform::Clock::steady_time at{};
    int count = 0;
    // A press counted and not yet released: Qt may deliver a second press as both a
    // press and a double-click event, which must count once.
    bool pressOpen = false;

    int press(const QWidget* w, Qt::MouseButton b, QPointF pos) {
        const auto now = platform::clock().now();
        const auto interval = std::chrono::milliseconds(QApplication::doubleClickInterval());
        const double distance = QApplication::startDragDistance();
        const bool joins = count > 0 && window == w && b == button && now >= at && now - at <= interval &&
                           std::abs(pos.x() - globalPos.x()) <= distance && std::abs(pos.y() - globalPos.y()) <= distance;
        count = joins ? count + 1 : 1;
        window = const_cast<QWidget*>(w);
        button = b;
        globalPos = pos;
        at = now;
        pressOpen = true;
        return count;
    }
};
ClickCounter g_clicks;
} // namespace

void View::mousePressEvent(QMouseEvent* q) {
    q->accept();
    const auto mods = modifierFlagsFor(*q);
    const int count = g_clicks.press(QWidget::window(), q->button(), q->globalPosition());
    if (q->button() == Qt::LeftButton) {
        mouseDown(makeMouseEvent(EventType::LeftMouseDown, q->position(), count, mods));
    } else if (q->button() == Qt::RightButton) {
        auto e = makeMouseEvent(EventType::RightMouseDown, q->position(), count, mods);
        e.buttonNumber = 1;
        rightMouseDown(e);
    } else {
        auto e = makeMouseEvent(EventType::OtherMouseDown, q->position(), count, mods);
        e.buttonNumber = 2;
        otherMouseDown(e);
    }
}

// Qt's double-click event stands for a second press; when that press already came as
// a press event it was counted there.
void View::mouseDoubleClickEvent(QMouseEvent* q) {
    if (g_clicks.pressOpen && g_clicks.button == q->button()) {
        q->accept();
        return;
    }
    mousePressEvent(q);
}

void View::mouseReleaseEvent(QMouseEvent* q) {
    q->accept();
    if (q->button() == g_clicks.button) g_clicks.pressOpen = false;
    const auto mods = modifierFlagsFor(*q);
    if (q->button() == Qt::LeftButton) {
        mouseUp(makeMouseEvent(EventType::LeftMouseUp, q->position(), 1, mods));
    } else if (q->button() == Qt::RightButton) {
        auto e = makeMouseEvent(EventType::RightMouseUp, q->position(), 1, mods);
        e.buttonNumber = 1;
        rightMouseUp(e);
    }
    if (host_) host_->trackPointer(makeMouseEvent(EventType::MouseMoved, q->position(), 0, mods).locationInWindow);
}

void View::mouseMoveEvent(QMouseEvent* q) {
    const auto mods = modifierFlagsFor(*q);
    if (q->buttons() & Qt::LeftButton) {
        q->accept();
        auto e = makeMouseEvent(EventType::LeftMouseDragged, q->position(), 1, mods);
        mouseDragged(e);
        if (host_) host_->trackPointer(e.locationInWindow);
    } else if (q->buttons() & Qt::RightButton) {
        q->accept();
        auto e = makeMouseEvent(EventType::RightMouseDragged, q->position(), 1, mods);
        e.buttonNumber = 1;
        if (superview_) superview_->mouseDragged(e);
        if (host_) host_->trackPointer(e.locationInWindow);
    } else {
        q->accept();
        if (host_) host_->trackPointer(makeMouseEvent(EventType::MouseMoved, q->position(), 0, mods).locationInWindow);
    }
}

void View::wheelEvent(QWheelEvent* q) {
    q->accept();
    auto e = makeMouseEvent(EventType::ScrollWheel, q->position(), 0, modifierFlagsFor(*q));
    // Qt gives eighths of a degree; a notch (120) is about 10 points of scrolling.
    const QPoint pixels = q->pixelDelta();
    if (!pixels.isNull()) {
        e.deltaX = pixels.x();
        e.deltaY = pixels.y();
        e.lineDeltaX = pixels.x() / 10.0;
        e.lineDeltaY = pixels.y() / 10.0;
    } else {
        e.deltaX = q->angleDelta().x() / 12.0;
        e.deltaY = q->angleDelta().y() / 12.0;
        e.lineDeltaX = q->angleDelta().x() / 120.0;
        e.lineDeltaY = q->angleDelta().y() / 120.0;
    }
    scrollWheel(e);
}

void View::keyPressEvent(QKeyEvent* q) {
    q->accept();
    Event e;
    e.type = EventType::KeyDown;
    e.window = window();
    e.keyCode = keyCodeFor(*q);
    e.characters = q->text().toStdString();
    e.modifierFlags = modifierFlagsFor(*q);
    e.isARepeat = q->isAutoRepeat();
    keyDown(e);
}

void View::keyReleaseEvent(QKeyEvent* q) {
    q->accept();
    Event e;
    e.type = EventType::KeyUp;
    e.window = window();
    e.keyCode = keyCodeFor(*q);
    e.characters = q->text().toStdString();
    e.modifierFlags = modifierFlagsFor(*q);
    keyUp(e);
}

// ---- animations ----

void View::addAnimation(std::shared_ptr<Animation> animation, const std::string& key) {
    if (!animation) return;
    for (auto it = animations_.begin(); it != animations_.end(); ++it) {
        if (!key.empty() && it->first == key) {
            auto old = it->second;
            animations_.erase(it);
            old->stop(false);
            break;
        }
    }
    animations_.emplace_back(key, animation);
    animation->start(this, key);
}

void View::removeAnimation(const std::string& key) {
    for (auto it = animations_.begin(); it != animations_.end(); ++it) {
        if (it->first == key) {
            auto old = it->second;
            animations_.erase(it);
            old->stop(false);
            return;
        }
    }
}

void View::removeAllAnimations() {
    auto all = std::move(animations_);
    animations_.clear();
    for (auto& [key, a] : all) a->stop(false);
}

std::shared_ptr<Animation> View::animationForKey(const std::string& key) const {
    for (const auto& [k, a] : animations_)
        if (k == key) return a;
    return nullptr;
}

std::vector<std::string> View::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& [k, a] : animations_) keys.push_back(k);
    return keys;
}

void animateFrame(View* view, Rect to, double durationSeconds, std::function<void()> completion,
                  TimingFunction timing) {
    if (!view) return;
    const Rect from = view->presentationFrame().value_or(view->frame());
    view->setFrame(to);
    auto a = Animation::basic("frame", from, to, durationSeconds);
    a->setTimingFunction(timing);
    if (completion) a->setDidStop([completion](Animation&, bool) { completion(); });
    view->addAnimation(a, "frame");
}

} // namespace platform::ui
