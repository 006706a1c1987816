// The controls the screens compose: a push button with the platform's target/action
// (sent on mouse-up inside by default; subclasses that override mouseUp send it
// wherever the pointer is released, as the screens' buttons do), a text field used
// as a label or, made editable, as a one-line input field, and an image view that can show a "contents" animation's frames. Each
// tells Qt's accessibility its role and name (ui/Accessible.hpp).
// Threads: main thread only.
#pragma once

#include "ui/View.hpp"

#include <QFont>

class QLineEdit;

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

enum class TextAlignment { Left, Right, Center, Justified, Natural };

// How a text field's one line fits its width, with the platform's values. Clipping
// cuts the text at the edge; TruncatingTail ends a text too wide with "…". The
// wrapping and other truncating kinds draw as clipping here (the fields are one line).
enum class LineBreakMode {
    WordWrapping = 0,
    CharWrapping = 1,
    Clipping = 2,
    TruncatingHead = 3,
    TruncatingTail = 4,
    TruncatingMiddle = 5,
};

// Text with attributes over character ranges: foreground colour and font runs, and a
// paragraph alignment over the whole. Ranges count UTF-16 units, as the platform's
// strings do; a later run wins where runs overlap; parts no run covers take the
// control's own font and colour.
struct AttributedString {
    struct Run {
        int location = 0;
        int length = 0;
        std::optional<Color> color;
        std::optional<QFont> font;
    };
    std::string text;
    std::vector<Run> runs;
    std::optional<TextAlignment> alignment;

    AttributedString() = default;
    explicit AttributedString(std::string t) : text(std::move(t)) {}
    // The text's length in UTF-16 units.
    int length() const;
    void addColor(Color color, int location, int length) { runs.push_back({location, length, color, std::nullopt}); }
    void addFont(const QFont& font, int location, int length) { runs.push_back({location, length, std::nullopt, font}); }
    // The colour and font in force at a UTF-16 index (none: the control's own).
    std::optional<Color> colorAt(int index) const;
    std::optional<QFont> fontAt(int index) const;
};

// The image's place beside a button's title, with the platform's values.
enum class ImagePosition { NoImage = 0, ImageOnly = 1, ImageLeft = 2, ImageRight = 3, ImageBelow = 4, ImageAbove = 5, ImageOverlaps = 6 };

// Button types, with the platform's values. The push-on/push-off, toggle, switch and
// on/off kinds flip their state (0 and 1) on each click before the action is sent.
enum class ButtonType {
    MomentaryLight = 0,
    PushOnPushOff = 1,
    Toggle = 2,
    Switch = 3,
    Radio = 4,
    MomentaryChange = 5,
    OnOff = 6,
    MomentaryPushIn = 7,
};

class Button : public View {
public:
    using Action = std::function<void(View* sender)>;

    explicit Button(Rect frame = {});

    void setAction(Action action) { action_ = std::move(action); }
    bool hasAction() const { return bool(action_); }
    // Sends the action with this button as sender (the platform's sendAction).
    // Returns false when there is none.
    bool sendAction();

    // A plain title: drops an attributed one.
    void setTitle(const std::string& title);
    const std::string& title() const { return title_; }
    // A title with colour and font runs and an alignment; title() is its text.
    void setAttributedTitle(AttributedString title);
    // The attributed title, or the plain title in the button's font and colour over
    // its whole length.
    AttributedString attributedTitle() const;
    // The title's alignment in the button (the default centres it); an attributed
    // title's own alignment comes first.
    void setAlignment(TextAlignment a);
    TextAlignment alignment() const { return alignment_; }
    // ImageLeft puts the image 2 points left of the title, the pair placed as the title
    // alone would be; the default draws both centred over each other.
    void setImagePosition(ImagePosition p);
    ImagePosition imagePosition() const { return imagePosition_; }
    void setTitleColor(Color color);
    Color titleColor() const { return titleColor_; }
    void setFont(const QFont& font);
    void setImage(Image image);
    const Image& image() const { return image_; }
    void setBordered(bool on);
    bool isBordered() const { return bordered_; }
    // The cell's highlight mask: 0 draws no pressed state.
    void setHighlightsBy(unsigned mask) { highlightsBy_ = mask; }
    void setEnabled(bool on);
    bool isEnabled() const { return enabled_; }
    void setState(int state);
    int state() const { return state_; }
    bool isHighlighted() const { return highlighted_; }
    // Draws the button highlighted or not (the platform's highlight:), from code.
    void highlight(bool on);
    void setButtonType(ButtonType type) { type_ = type; }
    ButtonType buttonType() const { return type_; }
    // Whether a click flips the state (the kinds a screen reader calls check boxes).
    bool togglesState() const;
    // A click from code (and a screen reader's press): flips the state where the type
    // says so, then sends the action. Nothing when disabled.
    void performClick();
    // The size the title and image need: the title's advance beside the image (2
    // points apart), the taller of the two, plus the border's 12-point sides and
    // 4-point top and bottom when bordered.
    Size fittingSize() const;
    // Resizes to fittingSize(), keeping the bottom-left corner.
    void sizeToFit();

    // The platform button's own tracking: highlight while pressed and inside, the
    // action on mouse-up inside. Subclasses replace these.
    void mouseDown(const Event& e) override;
    void mouseDragged(const Event& e) override;
    void mouseUp(const Event& e) override;
    void setPresentationContents(const Image* image) override;
    // A push button, a check box for the kinds that flip their state, or a radio
    // button, named by its title; the screen reader's press is performClick().
    AccessibleFacts accessibleFacts() const override;
    void accessiblePress() override { performClick(); }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    Action action_;
    std::string title_;
    std::optional<AttributedString> attributed_;
    TextAlignment alignment_ = TextAlignment::Center;
    ImagePosition imagePosition_ = ImagePosition::ImageOverlaps;
    Color titleColor_ = Color::black();
    QFont font_;
    Image image_;
    std::optional<Image> presented_;
    bool bordered_ = true;
    unsigned highlightsBy_ = 1;
    bool enabled_ = true;
    bool highlighted_ = false;
    bool tracking_ = false;
    int state_ = 0;
    ButtonType type_ = ButtonType::MomentaryPushIn;
};

// A non-editable text field: the screens' labels.
class TextField;

// What an editable field's owner hears from its line editor. The field keeps a copy;
// closures that reach their owner should capture it weakly.
struct TextFieldDelegate {
    // A field-editor command with the key event that asked for it: "moveUp:",
    // "moveDown:", "moveLeft:", "moveRight:", "insertNewline:" (Return, Enter),
    // "cancelOperation:" (Escape), "insertTab:", "insertBacktab:", "deleteBackward:",
    // "deleteForward:", "moveToBeginningOfLine:" (Home), "moveToEndOfLine:" (End).
    // True: handled here; the editor does nothing with the key (the insertion point
    // stays). False or unset: the editor handles the key as usual.
    std::function<bool(TextField&, const std::string& selector, const Event& keyEvent)> doCommandBySelector;
};

class TextField : public View {
public:
    explicit TextField(Rect frame = {});

    // Plain text: drops attributed text.
    void setStringValue(const std::string& text);
    const std::string& stringValue() const { return text_; }
    // Text with colour and font runs and an alignment; stringValue() is its text.
    void setAttributedStringValue(AttributedString text);
    // The attributed text, or the plain text in the field's font and colour.
    AttributedString attributedStringValue() const;
    bool hasAttributedText() const { return attributed_.has_value(); }
    void setLineBreakMode(LineBreakMode mode);
    LineBreakMode lineBreakMode() const { return lineBreak_; }
    void setFont(const QFont& font);
    const QFont& font() const { return font_; }
    void setTextColor(Color color);
    Color textColor() const { return color_; }
    void setAlignment(TextAlignment a);
    void setDrawsBackground(bool on);
    // Whether the white background is drawn; painting asks this, so a subclass may
    // refuse one whatever was set.
    virtual bool drawsBackground() const { return drawsBackground_; }
    void setBezeled(bool on) { bezeled_ = on; update(); }
    void setBordered(bool on) { bordered_ = on; update(); }
    // An editable field takes input: a frameless, transparent line editor fills it
    // (typing, input-method commits, its placeholder, no focus ring), and
    // stringValue() reads what was typed. Not editable again: the editor goes, the
    // text stays.
    void setEditable(bool on);
    // The line editor of an editable field (null otherwise).
    QLineEdit* editor() const { return editor_; }
    void setDelegate(TextFieldDelegate d) { delegate_ = std::move(d); }
    const TextFieldDelegate& delegate() const { return delegate_; }
    // Called after every edit the user makes in the editor (typing, deleting, pasting,
    // an input method's commit), never for text set in code. Does nothing here.
    virtual void textDidChange() {}
    // Called when the editor takes the keyboard; a false answer gives it up again.
    virtual bool becomeFirstResponder() { return true; }
    // A refusing field is skipped by Tab and Backtab; a click still gives it the keyboard.
    void setRefusesFirstResponder(bool on);
    bool refusesFirstResponder() const { return refusesFirstResponder_; }
    // Shown in grey while the field is empty; an editable field's accessible name.
    void setPlaceholderString(const std::string& text);
    const std::string& placeholderString() const { return placeholder_; }
    void setSelectable(bool on) { selectable_ = on; }
    void setEnabled(bool on);
    bool isEditable() const { return editable_; }
    bool isSelectable() const { return selectable_; }
    bool isEnabled() const { return enabled_; }
    // Static text named by its text, or editable text named by its placeholder with
    // the text as its value.
    AccessibleFacts accessibleFacts() const override;
    void setVerticallyCentred(bool on) { centredV_ = on; update(); }
    // The size the text needs with the platform's 2-point inset on each side (for
    // attributed text, each run measured in its own font). Each "\n" in plain text
    // starts a new line (drawn so too): the widest line's width, the height of all lines.
    Size fittingSize() const;
    // Resizes to fittingSize(), keeping the bottom-left corner.
    void sizeToFit();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    // The editor's focus and keys (see setDelegate, becomeFirstResponder); its key
    // releases go to keyUp(), and so along the responder chain.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The editor takes the field's font, colour, alignment and placeholder.
    void styleEditor();

    std::string text_;
    std::optional<AttributedString> attributed_;
    LineBreakMode lineBreak_ = LineBreakMode::Clipping;
    std::string placeholder_;
    QFont font_;
    Color color_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Natural;
    bool drawsBackground_ = false;
    bool bezeled_ = false;
    bool bordered_ = false;
    bool editable_ = false;
    bool selectable_ = false;
    bool enabled_ = true;
    bool centredV_ = false;
    bool refusesFirstResponder_ = false;
    TextFieldDelegate delegate_;
    QLineEdit* editor_ = nullptr;
};

// How an image view fits its image, with the platform's values: at its natural size,
// centred (the default here), or stretched to the bounds on both axes independently.
enum class ImageScaling { AxesIndependently = 1, None = 2 };

class ImageView : public View {
public:
    explicit ImageView(Rect frame = {});
    void setImage(Image image);
    const Image& image() const { return image_; }
    void setImageScaling(ImageScaling scaling);
    ImageScaling imageScaling() const { return scaling_; }
    // The image on screen now: an animation's frame while one runs, else the image.
    const Image& shownImage() const { return presented_ ? *presented_ : image_; }
    void setPresentationContents(const Image* image) override;
    // A graphic.
    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    Image image_;
    std::optional<Image> presented_;
    ImageScaling scaling_ = ImageScaling::None;
};

} // namespace platform::ui
