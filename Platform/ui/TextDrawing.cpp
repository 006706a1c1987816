// Text at a point in the drawing view's coordinates, upright whichever way the view
// counts y.
#include "ui/TextDrawing.hpp"

#include "ui/BezierPath.hpp"

#include <QFontMetricsF>
#include <QPainter>

namespace platform::ui {

Size TextDrawing::size(const std::string& text, const QFont& font) {
    const QFontMetricsF metrics(font);
    return {metrics.horizontalAdvance(QString::fromStdString(text)), metrics.height()};
}

void TextDrawing::drawAtPoint(const std::string& text, Point origin, const QFont& font, Color color) {
    QPainter* painter = Graphics::painter();
    if (!painter) return;
    const Size box = size(text, font);
    painter->save();
    // An unflipped view's y runs up: turn the box upright about its own top edge.
    if (painter->worldTransform().m22() < 0) {
        painter->translate(origin.x, origin.y + box.height);
        painter->scale(1, -1);
    } else {
        painter->translate(origin.x, origin.y);
    }
    painter->setFont(font);
    painter->setPen(color.toQColor());
    painter->drawText(QRectF(0, 0, box.width, box.height), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      QString::fromStdString(text));
    painter->restore();
}

} // namespace platform::ui
