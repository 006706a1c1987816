// Button tracking and drawing, labels that size to fit, image views.
#include "ui/Controls.hpp"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTextLayout>

#include <cmath>
#include <memory>

namespace platform::ui {

namespace {
// Maps only the horizontal part; callers combine the result with a vertical flag such as
// Qt::AlignVCenter. Natural is treated as Left whatever the text's direction, and the return after
// the switch covers a value outside the enumerators.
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
    // With y 10, height 30 and a new height of 20 in a flipped superview, y becomes 20, so the
    // bottom edge stays at 40. In an unflipped superview y is already the bottom edge and must not
    // move.
    if (v.superview() && v.superview()->isFlipped()) f.y += f.height - s.height;
    f.width = s.width;
    f.height = s.height;
    v.setFrame(f);
}

// The runs of an attributed text as Qt's format ranges (colour and font only).
QList<QTextLayout::FormatRange> formatRanges(const AttributedString& a) {
    QList<QTextLayout::FormatRange> ranges;
    for (const auto& run : a.runs) {
        // Empty or negative runs are dropped here, so the ranges start with positive lengths.
        if (run.length <= 0) continue;
        QTextLayout::FormatRange r;
        r.start = run.location;
        r.length = run.length;
        // Only the attributes a run carries go into its format. What it leaves out comes from the
        // layout's font and from the painter's pen when the line is drawn, which is how a
        // control's own font and colour show through.
        if (run.color) r.format.setForeground(run.color->toQColor());
        if (run.font) r.format.setFont(*run.font);
        ranges.push_back(r);
    }
    return ranges;
}

// One line of attributed text laid out in `font` (the parts no run covers), cut to
// `maxChars` UTF-16 units (and "…" appended) when given.
struct LaidOutLine {
    std::unique_ptr<QTextLayout> layout;
    double width = 0, height = 0;
};
// Both measuring (fittingSize) and drawing (drawAttributed) go through this function, so a size
// computed from it agrees with what is painted later. Without `keep` the whole text is laid out
// and no ellipsis is added.
LaidOutLine layOut(const AttributedString& a, const QFont& font, std::optional<int> keep = std::nullopt) {
    QString text = QString::fromStdString(a.text);
    auto ranges = formatRanges(a);
    if (keep) {
        text = text.left(*keep) + QChar(0x2026);
        // Runs are clipped to the kept head, so the ellipsis takes the base font and colour. With
        // keep 5, a run at 3 of length 4 shrinks to min(7, 5) - 3 = 2, and a run at 6 of length 2
        // would give -1 and becomes 0.
        for (auto& r : ranges) r.length = std::max(0, std::min(r.start + r.length, *keep) - r.start);
    }
    LaidOutLine out;
    // A QTextLayout can't be copied, so it is held by pointer; that lets the finished line be
    // returned and reassigned, as drawAttributed does when it truncates.
    out.layout = std::make_unique<QTextLayout>(text, font);
    out.layout->setFormats(QList<QTextLayout::FormatRange>(ranges));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    out.layout->setTextOption(option);
    out.layout->beginLayout();
    QTextLine line = out.layout->createLine();
    // The line is made far wider than a control's text should need, so that the text stays on it.
    // The width reported is therefore the natural text width, not this one.
    if (line.isValid()) line.setLineWidth(1e6);
    out.layout->endLayout();
    if (line.isValid()) out.width = line.naturalTextWidth();
    // The height the plain text would have in the tallest font used, so that a text
    // whose runs keep the control's font measures as its plain text does.
    out.height = QFontMetricsF(font).height();
    for (const auto& run : a.runs)
        if (run.font && run.length > 0) out.height = std::max(out.height, QFontMetricsF(*run.font).height());
    return out;
}

// Draws one line of attributed text in `area`: placed by alignment, vertically at the
// top or centred, clipped to the area; a line too wide for it is cut at the tail with
// "…" when the mode says so.
void drawAttributed(QPainter& p, const AttributedString& a, const QFont& font, const QColor& colour,
                    const QRectF& area, TextAlignment align, bool centredV, LineBreakMode mode) {
    // The full text is measured first; the search for a cut runs only when it is too wide and the
    // mode is TruncatingTail. In the other modes the clip below simply cuts the overflow.
    LaidOutLine line = layOut(a, font);
    if (mode == LineBreakMode::TruncatingTail && line.width > area.width()) {
        // The longest head that fits with the ellipsis.
        int lo = 0, hi = int(QString::fromStdString(a.text).size());
        // Binary search over the number of UTF-16 units kept. `mid` rounds up because the fitting
        // branch sets lo = mid: with lo 3 and hi 4, rounding down would give 3 again and loop
        // forever. A head of 0 is accepted untested, so in an area narrower than the ellipsis the
        // ellipsis is drawn and clipped.
        while (lo < hi) {
            const int mid = (lo + hi + 1) / 2;
            if (layOut(a, font, mid).width <= area.width())
                lo = mid;
            else
                hi = mid - 1;
        }
        line = layOut(a, font, lo);
    }
    double x = area.x();
    // The text's own alignment takes precedence over the control's. Left, Natural and Justified
    // all start at the area's left edge, since only Center and Right move x.
    const TextAlignment al = a.alignment.value_or(align);
    if (al == TextAlignment::Center)
        x += (area.width() - line.width) / 2;
    else if (al == TextAlignment::Right)
        x += area.width() - line.width;
    const double y = centredV ? area.y() + (area.height() - line.height) / 2 : area.y();
    // Save and restore keep the clip and pen from leaking into what the caller paints next, such
    // as the view's drawRect.
    p.save();
    p.setClipRect(area);
    // The pen colours the parts of the text that no run with a colour covers.
    p.setPen(colour);
    line.layout->draw(&p, QPointF(x, y));
    p.restore();
}

// Draws at the image's own size, without scaling. A 16-wide image in a 40-wide area starts 12 in;
// a 30-wide one in a 20-wide area starts at -5 and spills over evenly on both sides, because
// nothing is clipped here.
void drawImageCentred(QPainter& p, const Image& image, const QRect& area) {
    if (image.isNull()) return;
    const QSizeF size(image.width(), image.height());
    const QRectF target(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                        size.width(), size.height());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image.pixels());
}
} // namespace

// Counts UTF-16 units, not the bytes of the UTF-8 `text`, because run locations and lengths use
// that unit. An "é" stored in two bytes counts as 1, and an emoji outside the basic plane as 2.
int AttributedString::length() const { return int(QString::fromStdString(text).size()); }

// Where runs overlap, the last one that has a colour wins; a later run without a colour does not
// hide an earlier one. A run covers location up to, but not including, location + length. The
// result is empty when no coloured run covers the index.
std::optional<Color> AttributedString::colorAt(int index) const {
    std::optional<Color> c;
    for (const auto& r : runs)
        if (r.color && index >= r.location && index < r.location + r.length) c = r.color;
    return c;
}

// Follows the same rule as colorAt: the last covering run that has a font decides.
std::optional<QFont> AttributedString::fontAt(int index) const {
    std::optional<QFont> f;
    for (const auto& r : runs)
        if (r.font && index >= r.location && index < r.location + r.length) f = r.font;
    return f;
}

Button::Button(Rect frame) : View(frame), font_(Font::system(13)) {}

void Button::setAttributedTitle(AttributedString title) {
    // The plain copy must be taken before the move below empties the argument. title_ stays in
    // step with the attributed title because painting, sizing and accessibility test or read it.
    title_ = title.text;
    attributed_ = std::move(title);
    update();
}

AttributedString Button::attributedTitle() const {
    // Without an attributed title, one is built from the plain title with the current colour and
    // font over its full length. It is a separate value: changing it affects the button only after
    // it is passed to setAttributedTitle.
    if (attributed_) return *attributed_;
    AttributedString a(title_);
    a.addColor(titleColor_, 0, a.length());
    a.addFont(font_, 0, a.length());
    return a;
}

void Button::setAlignment(TextAlignment a) {
    alignment_ = a;
    update();
}

void Button::setImagePosition(ImagePosition p) {
    imagePosition_ = p;
    update();
}

bool Button::sendAction() {
    if (!action_) return false;
    // The action is called through a local copy, so a handler that replaces the button's action
    // does not destroy the callable while it is running. Nothing of the button is touched after
    // the call.
    auto action = action_;
    action(this);
    return true;
}

void Button::setTitle(const std::string& title) {
    title_ = title;
    // The attributed title has to go, since paintEvent and fittingSize prefer it and would go on
    // showing the old text.
    attributed_.reset();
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

// Radio is not among these types: a click on a radio button sends the action but leaves the state
// for other code to set.
bool Button::togglesState() const {
    return type_ == ButtonType::PushOnPushOff || type_ == ButtonType::Toggle || type_ == ButtonType::Switch ||
           type_ == ButtonType::OnOff;
}
void Button::performClick() {
    if (!enabled_) return;
    // The state changes before the action is sent, so a handler reads the new value. Any state
    // other than 1 goes to 1, so a state of -1 becomes 1 on the first click and 0 on the next.
    if (togglesState()) setState(state_ == 1 ? 0 : 1);
    sendAction();
}
AccessibleFacts Button::accessibleFacts() const {
    AccessibleFacts facts = View::accessibleFacts();
    using Role = AccessibleFacts::Role;
    // Radio is tested first because togglesState() is false for it and it would otherwise be
    // reported as a push button.
    facts.role = type_ == ButtonType::Radio ? Role::RadioButton : togglesState() ? Role::CheckBox : Role::PushButton;
    if (facts.name.empty()) facts.name = title_;
    facts.enabled = enabled_;
    facts.state = state_;
    return facts;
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
    // The flag is checked both in mouseDown and in performClick, so a button disabled in the
    // middle of a press still ends its tracking on release but does not fire.
    enabled_ = on;
    update();
}

// A title 40.2 wide and 15.3 high gives 41 by 16. A 16 by 16 image adds 16 + 2 to the width,
// making 59 by 16, and a border brings it to 83 by 24. The presentation contents are not counted,
// so showing them does not change the fitted size.
Size Button::fittingSize() const {
    double w = 0, h = 0;
    if (attributed_ && !title_.empty()) {
        const LaidOutLine line = layOut(*attributed_, font_);
        w = std::ceil(line.width);
        h = std::ceil(line.height);
    } else if (!title_.empty()) {
        QFontMetricsF m(font_);
        w = std::ceil(m.horizontalAdvance(QString::fromStdString(title_)));
        h = std::ceil(m.height());
    }
    if (!image_.isNull()) {
        // The 2 is the gap paintEvent leaves between image and title, so it is added only when
        // there is a title width. The image's width is added for every image position, even where
        // the two are drawn over each other.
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
    // A highlightsBy_ of 0 turns off the pressed look but not the tracking, so the button still
    // clicks.
    highlighted_ = highlightsBy_ != 0;
    update();
}

void Button::mouseDragged(const Event& e) {
    if (!tracking_) return;
    // The event's location is in window coordinates, and the null view makes the conversion start
    // from there. Dragging out removes the highlight and dragging back in restores it, while
    // tracking goes on until the release.
    const bool inside = bounds().contains(convertPointFrom(e.locationInWindow, nullptr));
    highlighted_ = inside && highlightsBy_ != 0;
    update();
}

void Button::mouseUp(const Event& e) {
    if (!tracking_) return;
    // Tracking and highlight are cleared before the click, because the action may run for long,
    // for instance in a modal session, and the button must not look or act pressed meanwhile. A
    // release outside the bounds ends the press without a click.
    tracking_ = false;
    highlighted_ = false;
    update();
    if (bounds().contains(convertPointFrom(e.locationInWindow, nullptr))) performClick();
}

void Button::setPresentationContents(const Image* image) {
    // The image is copied, so the caller's pointer need not stay valid after the call. Null drops
    // the copy, and paintEvent shows image_ again.
    presented_ = image ? std::optional<Image>(*image) : std::nullopt;
    update();
}

void Button::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    // Painting goes from back to front: layer, border or highlight, image, title, and finally
    // drawRect's own drawing on top.
    paintLayer(p);
    if (bordered_) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor(180, 180, 180));
        p.setBrush(highlighted_ ? QColor(210, 210, 210) : QColor(250, 250, 250));
        // The half-pixel inset centres the one-pixel outline on pixel centres: at width 100 it
        // runs from 0.5 to 99.5 and stays within the widget.
        p.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 4, 4);
    } else if (highlighted_) {
        p.fillRect(rect(), QColor(0, 0, 0, 40));
    }
    const Image& shown = presented_ ? *presented_ : image_;
    QColor c = titleColor_.toQColor();
    if (!enabled_) c.setAlphaF(c.alphaF() * 0.4f);
    const TextAlignment align = attributed_ && attributed_->alignment ? *attributed_->alignment : alignment_;
    // The simple path below serves a plain, centred title with no image to its left: image and
    // title are each centred in the whole button. An attributed title, another alignment or an
    // image beside a title needs the measured layout.
    const bool laidOut = attributed_ || align != TextAlignment::Center ||
                         (imagePosition_ == ImagePosition::ImageLeft && !shown.isNull() && !title_.empty());
    if (!laidOut) {
        drawImageCentred(p, shown, rect());
        if (!title_.empty()) {
            p.setFont(font_);
            p.setPen(c);
            p.drawText(rect(), Qt::AlignCenter, QString::fromStdString(title_));
        }
    } else {
        // Image and title side by side (2 points apart), the pair placed by the
        // alignment; the title's runs drawn over the button's own font and colour.
        const AttributedString a = attributed_ ? *attributed_ : AttributedString(title_);
        const double textWidth = title_.empty() ? 0 : layOut(a, font_).width;
        const bool imageLeft = imagePosition_ == ImagePosition::ImageLeft && !shown.isNull();
        const double imageWidth = imageLeft ? shown.width() + (title_.empty() ? 0 : 2) : 0;
        const double group = imageWidth + textWidth;
        // In a button 100 wide, a 16-wide image and a 40-wide title give imageWidth 18 and group
        // 58. Centred, the image starts at 21 and the title at 39; right-aligned, they start at 42
        // and 60. Other alignments keep x at 0.
        double x = 0;
        if (align == TextAlignment::Center)
            x = (width() - group) / 2;
        else if (align == TextAlignment::Right)
            x = width() - group;
        if (imageLeft) {
            drawImageCentred(p, shown, QRect(int(std::lround(x)), 0, int(std::lround(shown.width())), height()));
        } else if (!shown.isNull()) {
            drawImageCentred(p, shown, rect());
        }
        if (!title_.empty()) {
            AttributedString left = a;
            // x already includes the alignment. Since drawAttributed lets the text's own alignment
            // win over its argument, leaving it set would shift the title a second time.
            left.alignment = TextAlignment::Left;
            drawAttributed(p, left, font_, c, QRectF(x + imageWidth, 0, width() - x - imageWidth, height()),
                           TextAlignment::Left, true, LineBreakMode::Clipping);
        }
    }
    runDrawRect(p, *e);
}

TextField::TextField(Rect frame) : View(frame), font_(Font::system(13)) {}

AccessibleFacts TextField::accessibleFacts() const {
    AccessibleFacts facts = View::accessibleFacts();
    facts.role = editable_ ? AccessibleFacts::Role::EditableText : AccessibleFacts::Role::StaticText;
    // An editable field is named by its placeholder and reports its text as the value; a static
    // one has its text as the name and no value set here.
    facts.name = editable_ ? placeholder_ : text_;
    if (editable_) facts.value = text_;
    facts.enabled = enabled_;
    return facts;
}

void TextField::setStringValue(const std::string& text) {
    text_ = text;
    attributed_.reset();
    // setText emits textChanged synchronously when the text differs; the handler connected in
    // setEditable then stores the same text again and drops attributed_, which is harmless here.
    if (editor_) editor_->setText(QString::fromStdString(text));
    update();
}
void TextField::setAttributedStringValue(AttributedString text) {
    text_ = text.text;
    if (editor_) editor_->setText(QString::fromStdString(text_));
    // This must come after the editor's setText, whose textChanged handler resets attributed_.
    // Assigned earlier, the new runs would be lost whenever the text changed.
    attributed_ = std::move(text);
    update();
}

void TextField::setEditable(bool on) {
    editable_ = on;
    // The editor exists exactly while the field is editable, and the other methods test the
    // pointer for that. Repeated calls with the same value keep the existing editor, with its
    // cursor and focus.
    if (on && !editor_) {
        editor_ = new QLineEdit(this);
        editor_->setObjectName(QStringLiteral("fieldEditor"));
        editor_->setFrame(false);
        editor_->setAttribute(Qt::WA_MacShowFocusRect, false);
        editor_->setAutoFillBackground(false);
        editor_->setTextMargins(0, 0, 0, 0);
        // The text is filled in before textChanged is connected, so making a field editable does
        // not discard its attributed value.
        editor_->setText(QString::fromStdString(text_));
        editor_->setEnabled(enabled_);
        editor_->setGeometry(rect());
        styleEditor();
        // Typed text and input-method commits both arrive as a changed text.
        QObject::connect(editor_, &QLineEdit::textChanged, this, [this](const QString& typed) {
            text_ = typed.toStdString();
            attributed_.reset();
        });
        // textEdited comes only from the user's edits (keys, paste, cut, undo, input
        // method commits), after textChanged; setText in code never sends it.
        QObject::connect(editor_, &QLineEdit::textEdited, this, [this](const QString& typed) {
            text_ = typed.toStdString();
            attributed_.reset();
            // Called last, so that code reacting to the edit already reads the typed text from the
            // field and finds no stale attributed value.
            textDidChange();
        });
        editor_->setFocusPolicy(refusesFirstResponder_ ? Qt::ClickFocus : Qt::StrongFocus);
        editor_->installEventFilter(this);
        editor_->show();
    } else if (!on && editor_) {
        // Nothing has to be read back first: textChanged has kept text_ equal to the editor's
        // content.
        delete editor_;
        editor_ = nullptr;
    }
    update();
}

void TextField::setRefusesFirstResponder(bool on) {
    refusesFirstResponder_ = on;
    // With ClickFocus the Tab chain skips the field, but a mouse click can still put the cursor in
    // it.
    if (editor_) editor_->setFocusPolicy(on ? Qt::ClickFocus : Qt::StrongFocus);
}

namespace {

// The field-editor command a key asks for, or null. Keys with Control, Alt or Meta are
// no commands here.
const char* editorCommandFor(const QKeyEvent& key) {
    // Shift and the keypad flag are not in the mask, so Shift+Up is still "moveUp:" and the
    // keypad's Enter is still "insertNewline:". Shift+Tab arrives from Qt as Key_Backtab.
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return nullptr;
    switch (key.key()) {
    case Qt::Key_Up: return "moveUp:";
    case Qt::Key_Down: return "moveDown:";
    case Qt::Key_Left: return "moveLeft:";
    case Qt::Key_Right: return "moveRight:";
    case Qt::Key_Return:
    case Qt::Key_Enter: return "insertNewline:";
    case Qt::Key_Escape: return "cancelOperation:";
    case Qt::Key_Tab: return "insertTab:";
    case Qt::Key_Backtab: return "insertBacktab:";
    case Qt::Key_Backspace: return "deleteBackward:";
    case Qt::Key_Delete: return "deleteForward:";
    case Qt::Key_Home: return "moveToBeginningOfLine:";
    case Qt::Key_End: return "moveToEndOfLine:";
    default: return nullptr;
    }
}

// The platform event of an editor's key press or release.
Event keyEventFor(const QKeyEvent& key, EventType type, Window* window) {
    Event e;
    e.type = type;
    e.window = window;
    e.keyCode = keyCodeFor(key);
    e.characters = key.text().toStdString();
    e.modifierFlags = modifierFlagsFor(key);
    // A release is never marked as a repeat, even when Qt flags it as part of auto-repeat.
    e.isARepeat = type == EventType::KeyDown && key.isAutoRepeat();
    return e;
}

} // namespace

bool TextField::eventFilter(QObject* watched, QEvent* event) {
    // Returning true from here swallows the event; false passes it on to the editor. Events of
    // other watched objects are left to the base class.
    if (watched != editor_) return View::eventFilter(watched, event);
    if (event->type() == QEvent::FocusIn) {
        // The editor holds Qt's focus on behalf of the field, so the field is asked whether it
        // accepts. If it refuses, the focus is given up again.
        if (!becomeFirstResponder()) editor_->clearFocus();
        return false;
    }
    // The editor has no use for key releases: they go on along the responder chain
    // from the field.
    if (event->type() == QEvent::KeyRelease) {
        keyUp(keyEventFor(static_cast<const QKeyEvent&>(*event), EventType::KeyUp, window()));
        return true;
    }
    // The filter sees a key press before the editor does (and Tab before the focus
    // chain takes it), so a handled command never reaches the editor.
    if (event->type() == QEvent::KeyPress && delegate_.doCommandBySelector) {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        const char* selector = editorCommandFor(key);
        // Ordinary typing and modified keys have no command and go straight to the editor.
        if (!selector) return false;
        // The delegate's answer decides: true for Up keeps the key from the editor, while false
        // for Backspace lets the editor delete as usual.
        return delegate_.doCommandBySelector(*this, selector, keyEventFor(key, EventType::KeyDown, window()));
    }
    return false;
}

void TextField::setEnabled(bool on) {
    // The flag is kept even without an editor, because setEditable applies it to one created
    // later.
    enabled_ = on;
    if (editor_) editor_->setEnabled(on);
}

void TextField::styleEditor() {
    // Setters call this without checking for an editor. It reapplies every styled property from
    // the field's members, so one created later starts with the values set before it existed.
    if (!editor_) return;
    editor_->setFont(font_);
    QPalette palette = editor_->palette();
    palette.setColor(QPalette::Text, color_.toQColor());
    palette.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 64));
    // A transparent base lets the background and border that the field paints itself show behind
    // the editor's text.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    editor_->setPalette(palette);
    editor_->setAlignment(qtAlign(alignment_) | Qt::AlignVCenter);
    editor_->setPlaceholderText(QString::fromStdString(placeholder_));
}

void TextField::resizeEvent(QResizeEvent* e) {
    View::resizeEvent(e);
    // No Qt layout manages the editor, so it has to be resized by hand to keep covering the field.
    if (editor_) editor_->setGeometry(rect());
}
AttributedString TextField::attributedStringValue() const {
    if (attributed_) return *attributed_;
    AttributedString a(text_);
    a.addColor(color_, 0, a.length());
    a.addFont(font_, 0, a.length());
    return a;
}
void TextField::setLineBreakMode(LineBreakMode mode) {
    lineBreak_ = mode;
    update();
}
void TextField::setPlaceholderString(const std::string& text) {
    placeholder_ = text;
    styleEditor();
    update();
}
void TextField::setFont(const QFont& font) {
    font_ = font;
    styleEditor();
    update();
}
void TextField::setTextColor(Color color) {
    color_ = color;
    styleEditor();
    update();
}
void TextField::setAlignment(TextAlignment a) {
    alignment_ = a;
    styleEditor();
    update();
}
void TextField::setDrawsBackground(bool on) {
    drawsBackground_ = on;
    update();
}

Size TextField::fittingSize() const {
    if (attributed_ && !text_.empty()) {
        const LaidOutLine line = layOut(*attributed_, font_);
        return {std::ceil(line.width) + 4, std::ceil(line.height) + 2};
    }
    QFontMetricsF m(font_);
    // Each "\n" starts a line: as wide as the widest line, one line height per line.
    // Widths come from the same line layout the drawing measures against its area: it
    // counts the ink of a last glyph that reaches past its advance ("f", "T"), which
    // the advance alone leaves out, so a fitted tail-truncating field would cut its
    // own text.
    const QStringList lines = QString::fromStdString(text_).split(QLatin1Char('\n'));
    double w = 0;
    for (const QString& line : lines) w = std::max(w, layOut(AttributedString(line.toStdString()), font_).width);
    // With a height of 15 and a line spacing of 16, three lines take 15 + 2 * 16 = 47. Empty text
    // splits into one empty line, so an empty field still gets the height of one line.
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
    if (editor_) { // the editor draws the text and the placeholder
        runDrawRect(p, *e);
        return;
    }
    p.setFont(font_);
    // The placeholder stands in only for empty text, and it takes the plain drawing path below,
    // without runs or tail truncation.
    const bool placeholder = text_.empty() && !placeholder_.empty();
    p.setPen(placeholder ? QColor(0, 0, 0, 64) : color_.toQColor());
    const QRect area = rect().adjusted(2, 1, -2, -1);
    if (!placeholder && (attributed_ || lineBreak_ == LineBreakMode::TruncatingTail)) {
        drawAttributed(p, attributed_ ? *attributed_ : AttributedString(text_), font_, color_.toQColor(), area,
                       alignment_, centredV_, lineBreak_);
    } else {
        const Qt::Alignment v = centredV_ ? Qt::AlignVCenter : Qt::AlignTop;
        // Explicit line breaks start new lines; nothing wraps on its own.
        const QString shown = QString::fromStdString(placeholder ? placeholder_ : text_);
        // Qt::TextSingleLine makes Qt treat a line break as a space, so the flag is left out when
        // the text contains one.
        const int lineMode = shown.contains(QLatin1Char('\n')) ? 0 : int(Qt::TextSingleLine);
        p.drawText(area, int(qtAlign(alignment_) | v) | lineMode, shown);
    }
    runDrawRect(p, *e);
}

ImageView::ImageView(Rect frame) : View(frame) {}

AccessibleFacts ImageView::accessibleFacts() const {
    AccessibleFacts facts = View::accessibleFacts();
    facts.role = AccessibleFacts::Role::Graphic;
    return facts;
}

void ImageView::setImage(Image image) {
    image_ = std::move(image);
    update();
}

void ImageView::setPresentationContents(const Image* image) {
    // Keeps its own copy, as the button does, so the caller may release its image; null removes
    // the override.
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
    // AxesIndependently stretches each axis separately to fill the view: a 10 by 20 image in a 40
    // by 40 view is scaled 4 times across and 2 times down. The other scalings draw the image
    // centred at its own size.
    if (scaling_ == ImageScaling::AxesIndependently && !shown.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(rect()), shown.pixels());
    } else {
        drawImageCentred(p, shown, rect());
    }
    runDrawRect(p, *e);
}

} // namespace platform::ui
