// Button tracking and drawing, labels that size to fit, image views.
#include "ui/Controls.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace platform::ui {

namespace {
Qt::Alignment qtAlign(TextAlignment a) {
    switch (a) {
    case TextAlignment::Right: return Qt::AlignRight;
    case TextAlignment::Center: return Qt::AlignHCenter;
    case TextAlignment::Justified: return Qt::AlignJustify;
    case TextAlignment::Left:
    case TextAlignment::Natural: return Qt::AlignLeft;
    }
    return Qt::AlignLeft;
}

// Gives a control the size it fits, keeping its bottom-left corner (in a flipped
// superview the origin is the top-left, so y moves by the change of height).
void resizeKeepingBottomLeft(View& v, Size s) {
    Rect f = v.frame();
    if (v.superview() && v.superview()->isFlipped()) f.y += f.height - s.height;
    f.width = s.width;
    f.height = s.height;
    v.setFrame(f);
}

void drawImageCentred(QPainter& p, const Image& image, const QRect& area) {
    if (image.isNull()) return;
    const QSizeF size(image.width(), image.height());
    const QRectF target(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                        size.width(), size.height());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image.pixels());
}
} // namespace

Button::Button(Rect frame) : View(frame), font_(Font::system(13)) {}

bool Button::sendAction() {
    if (!action_) return false;
    auto action = action_;
    action(this);
    return true;
}

void Button::setTitle(const std::string& title) {
    title_ = title;
    update();
}
void Button::setState(int state) {
    if (state_ == state) return;
    state_ = state;
    update();
}
void Button::highlight(bool on) {
    if (highlighted_ == on) return;
    highlighted_ = on;
    update();
}

bool Button::togglesState() const {
    return type_ == ButtonType::PushOnPushOff || type_ == ButtonType::Toggle || type_ == ButtonType::Switch ||
           type_ == ButtonType::OnOff;
}
void Button::performClick() {
    if (!enabled_) return;
    if (togglesState()) setState(state_ == 1 ? 0 : 1);
    sendAction();
}
void Button::setTitleColor(Color color) {
    titleColor_ = color;
    update();
}
void Button::setFont(const QFont& font) {
    font_ = font;
    update();
}
void Button::setImage(Image image) {
    image_ = std::move(image);
    update();
}
void Button::setBordered(bool on) {
    bordered_ = on;
    update();
}
void Button::setEnabled(bool on) {
    enabled_ = on;
    update();
}

Size Button::fittingSize() const {
    double w = 0, h = 0;
    if (!title_.empty()) {
        QFontMetricsF m(font_);
        w = std::ceil(m.horizontalAdvance(QString::fromStdString(title_)));
        h = std::ceil(m.height());
    }
    if (!image_.isNull()) {
        w += image_.width() + (w > 0 ? 2 : 0);
        h = std::max(h, image_.height());
    }
    if (bordered_) {
        w += 24;
        h += 8;
    }
    return {w, h};
}

void Button::sizeToFit() { resizeKeepingBottomLeft(*this, fittingSize()); }

void Button::mouseDown(const Event& e) {
    if (!enabled_) return;
    tracking_ = true;
    highlighted_ = highlightsBy_ != 0;
    update();
}

void Button::mouseDragged(const Event& e) {
    if (!tracking_) return;
    const bool inside = bounds().contains(convertPointFrom(e.locationInWindow, nullptr));
    highlighted_ = inside && highlightsBy_ != 0;
    update();
}

void Button::mouseUp(const Event& e) {
    if (!tracking_) return;
    tracking_ = false;
    highlighted_ = false;
    update();
    if (bounds().contains(convertPointFrom(e.locationInWindow, nullptr))) performClick();
}

void Button::setPresentationContents(const Image* image) {
    presented_ = image ? std::optional<Image>(*image) : std::nullopt;
    update();
}

void Button::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    paintLayer(p);
    if (bordered_) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor(180, 180, 180));
        p.setBrush(highlighted_ ? QColor(210, 210, 210) : QColor(250, 250, 250));
        p.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 4, 4);
    } else if (highlighted_) {
        p.fillRect(rect(), QColor(0, 0, 0, 40));
    }
    drawImageCentred(p, presented_ ? *presented_ : image_, rect());
    if (!title_.empty()) {
        p.setFont(font_);
        QColor c = titleColor_.toQColor();
        if (!enabled_) c.setAlphaF(c.alphaF() * 0.4f);
        p.setPen(c);
        p.drawText(rect(), Qt::AlignCenter, QString::fromStdString(title_));
    }
    runDrawRect(p, *e);
}

TextField::TextField(Rect frame) : View(frame), font_(Font::system(13)) {}

void TextField::setStringValue(const std::string& text) {
    text_ = text;
    update();
}
void TextField::setPlaceholderString(const std::string& text) {
    placeholder_ = text;
    update();
}
void TextField::setFont(const QFont& font) {
    font_ = font;
    update();
}
void TextField::setTextColor(Color color) {
    color_ = color;
    update();
}
void TextField::setAlignment(TextAlignment a) {
    alignment_ = a;
    update();
}
void TextField::setDrawsBackground(bool on) {
    drawsBackground_ = on;
    update();
}

Size TextField::fittingSize() const {
    QFontMetricsF m(font_);
    // Each "\n" starts a line: as wide as the widest line, one line height per line.
    const QStringList lines = QString::fromStdString(text_).split(QLatin1Char('\n'));
    double w = 0;
    for (const QString& line : lines) w = std::max(w, m.horizontalAdvance(line));
    const double h = m.height() + (lines.size() - 1) * m.lineSpacing();
    return {std::ceil(w) + 4, std::ceil(h) + 2};
}

void TextField::sizeToFit() { resizeKeepingBottomLeft(*this, fittingSize()); }

void TextField::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    paintLayer(p);
    if (drawsBackground()) p.fillRect(rect(), QColor(255, 255, 255));
    if (bezeled_ || bordered_) {
        p.setPen(QColor(170, 170, 170));
        p.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
    }
    p.setFont(font_);
    const bool placeholder = text_.empty() && !placeholder_.empty();
    p.setPen(placeholder ? QColor(0, 0, 0, 64) : color_.toQColor());
    const QRect area = rect().adjusted(2, 1, -2, -1);
    const Qt::Alignment v = centredV_ ? Qt::AlignVCenter : Qt::AlignTop;
    // Explicit line breaks start new lines; nothing wraps on its own.
    const QString shown = QString::fromStdString(placeholder ? placeholder_ : text_);
    const int lineMode = shown.contains(QLatin1Char('\n')) ? 0 : int(Qt::TextSingleLine);
    p.drawText(area, int(qtAlign(alignment_) | v) | lineMode, shown);
    runDrawRect(p, *e);
}

ImageView::ImageView(Rect frame) : View(frame) {}

void ImageView::setImage(Image image) {
    image_ = std::move(image);
    update();
}

void ImageView::setPresentationContents(const Image* image) {
    presented_ = image ? std::optional<Image>(*image) : std::nullopt;
    update();
}

void ImageView::setImageScaling(ImageScaling scaling) {
    scaling_ = scaling;
    update();
}

void ImageView::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    paintLayer(p);
    const Image& shown = shownImage();
    if (scaling_ == ImageScaling::AxesIndependently && !shown.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(rect()), shown.pixels());
    } else {
        drawImageCentred(p, shown, rect());
    }
    runDrawRect(p, *e);
}

} // namespace platform::ui
