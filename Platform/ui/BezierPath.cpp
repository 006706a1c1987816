// The current drawing's state, the default line width, and path building on
// QPainterPath.
#include "ui/BezierPath.hpp"

#include <QPainter>

#include <cmath>

namespace platform::ui {

namespace {
struct Drawing {
    QPainter* painter = nullptr;
    QColor fill = Qt::black;
    QColor stroke = Qt::black;
};
Drawing* g_drawing = nullptr;
double g_defaultLineWidth = 1;
} // namespace

namespace graphics_detail {
DrawingScope::DrawingScope(QPainter& painter) : previous_(g_drawing) {
    g_drawing = new Drawing{&painter};
}
DrawingScope::~DrawingScope() {
    delete g_drawing;
    g_drawing = static_cast<Drawing*>(previous_);
}
} // namespace graphics_detail

void Graphics::setFillColor(Color color) {
    if (g_drawing) g_drawing->fill = color.toQColor();
}
void Graphics::setStrokeColor(Color color) {
    if (g_drawing) g_drawing->stroke = color.toQColor();
}
bool Graphics::isDrawing() { return g_drawing != nullptr; }
QPainter* Graphics::painter() { return g_drawing ? g_drawing->painter : nullptr; }

void Graphics::drawImage(const Image& image, Rect rect) {
    if (!g_drawing || image.isNull()) return;
    QPainter& painter = *g_drawing->painter;
    painter.save();
    painter.translate(rect.x, rect.y);
    // In an unflipped view y runs upwards: turn the image's rows back over.
    if (painter.transform().m22() < 0) {
        painter.translate(0, rect.height);
        painter.scale(1, -1);
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, rect.width, rect.height), image.pixels());
    painter.restore();
}

double BezierPath::defaultLineWidth() { return g_defaultLineWidth; }
void BezierPath::setDefaultLineWidth(double width) { g_defaultLineWidth = width; }

BezierPath BezierPath::withRect(Rect r) {
    BezierPath p;
    p.path_.addRect(QRectF(r.x, r.y, r.width, r.height));
    return p;
}

BezierPath BezierPath::withRoundedRect(Rect r, double xRadius, double yRadius) {
    BezierPath p;
    p.appendRoundedRect(r, xRadius, yRadius);
    return p;
}

void BezierPath::fillRect(Rect r) { withRect(r).fill(); }
void BezierPath::strokeRect(Rect r) { withRect(r).stroke(); }

void BezierPath::moveToPoint(Point p) { path_.moveTo(p.x, p.y); }
void BezierPath::lineToPoint(Point p) { path_.lineTo(p.x, p.y); }

void BezierPath::appendArc(Point centre, double radius, double startDegrees, double endDegrees, bool clockwise) {
    const double pi = std::acos(-1.0);
    const QPointF start(centre.x + radius * std::cos(startDegrees * pi / 180),
                        centre.y + radius * std::sin(startDegrees * pi / 180));
    // The sweep from start to end in the arc's direction, within one turn; distinct
    // angles a whole number of turns apart make one full turn (a disc when filled).
    const double raw = clockwise ? startDegrees - endDegrees : endDegrees - startDegrees;
    double sweep = std::fmod(raw, 360.0);
    if (sweep < 0) sweep += 360;
    if (sweep == 0 && raw != 0) sweep = 360;
    if (clockwise) sweep = -sweep;
    if (path_.elementCount() == 0)
        path_.moveTo(start);
    else
        path_.lineTo(start);
    // QPainterPath's angles run the other way (its y axis points down): negating both
    // gives the point at angle a as centre + r (cos a, sin a) in our coordinates.
    const QRectF box(centre.x - radius, centre.y - radius, 2 * radius, 2 * radius);
    path_.arcTo(box, -startDegrees, -sweep);
}

void BezierPath::appendRoundedRect(Rect r, double xRadius, double yRadius) {
    path_.addRoundedRect(QRectF(r.x, r.y, r.width, r.height), xRadius, yRadius);
}

void BezierPath::closePath() { path_.closeSubpath(); }

void BezierPath::fill() const {
    if (!g_drawing) return;
    QPainterPath closed = path_;
    closed.setFillRule(Qt::WindingFill);
    g_drawing->painter->fillPath(closed, g_drawing->fill);
}

void BezierPath::stroke() const {
    if (!g_drawing) return;
    QPen pen(g_drawing->stroke, lineWidth());
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    g_drawing->painter->strokePath(path_, pen);
}

} // namespace platform::ui
