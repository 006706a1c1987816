// Paths and colours for a view's drawRect: a small path (move, line, arc, rounded
// rectangle, close) that fills and strokes into the drawing view, in that view's
// coordinates (bottom-left origin unless the view is flipped), and the fill and stroke
// colours of the current drawing. A path strokes with its own line width when it has
// one, else with the process-wide default line width (1 at start; whoever changes it
// changes it for every later stroke, as the platform's default does). Outside a
// drawRect, fill and stroke draw nothing.
// Threads: main thread only (drawing happens in Qt's paint events).
#pragma once

#include "ui/Geometry.hpp"
#include "ui/Style.hpp"

#include <QPainterPath>

#include <optional>

class QPainter;

namespace platform::ui {

// The colours the next fill and stroke use, for the drawRect running now (black
// until set; each drawRect starts with black).
struct Graphics {
    static void setFillColor(Color color);
    static void setStrokeColor(Color color);
    // Whether a drawRect is running (paths draw only then).
    static bool isDrawing();
    // The painter of the drawRect running now, in the view's coordinates; none outside.
    static QPainter* painter();
    // Draws `image` scaled into `rect` of the drawing view, upright in flipped and
    // unflipped views alike; nothing for a null image or outside a drawRect.
    static void drawImage(const Image& image, Rect rect);
};

class BezierPath {
public:
    BezierPath() = default;
    static BezierPath withRect(Rect r);
    static BezierPath withRoundedRect(Rect r, double xRadius, double yRadius);
    // One-shot fill and stroke of a rectangle (the stroke with the default line width).
    static void fillRect(Rect r);
    static void strokeRect(Rect r);

    void moveToPoint(Point p);
    void lineToPoint(Point p);
    // An arc around `centre` from `startDegrees` to `endDegrees`, counter-clockwise
    // (angles grow from the +x axis towards +y of the view's coordinates) unless
    // `clockwise`; two different angles a whole number of turns apart give a full
    // turn, equal angles none. A path with a current point gets a line to the arc's
    // start first.
    void appendArc(Point centre, double radius, double startDegrees, double endDegrees, bool clockwise = false);
    void appendRoundedRect(Rect r, double xRadius, double yRadius);
    void closePath();
    bool isEmpty() const { return path_.elementCount() == 0; }
    Point currentPoint() const { return {path_.currentPosition().x(), path_.currentPosition().y()}; }

    // The path's own width, or the default line width when it has none.
    double lineWidth() const { return lineWidth_.value_or(defaultLineWidth()); }
    void setLineWidth(double width) { lineWidth_ = width; }
    static double defaultLineWidth();
    static void setDefaultLineWidth(double width);

    // Fills (closing open subpaths, non-zero winding) or strokes into the drawing view.
    void fill() const;
    void stroke() const;
    const QPainterPath& qtPath() const { return path_; }

private:
    QPainterPath path_;
    std::optional<double> lineWidth_;
};

namespace graphics_detail {
// Makes `painter` (already transformed to the view's coordinates) the current
// drawing for its lifetime; nests.
class DrawingScope {
public:
    explicit DrawingScope(QPainter& painter);
    ~DrawingScope();
    DrawingScope(const DrawingScope&) = delete;
    DrawingScope& operator=(const DrawingScope&) = delete;

private:
    void* previous_;
};
} // namespace graphics_detail

} // namespace platform::ui
