// ZelDownLoadToolBtn: the flat text button of the download screen's tool bar ("全部开始"
// / "全部暂停"): a centred title label with a transparent push button over the whole
// view that takes the click (the owner sets its action). Light background with a grey
// border; blue with a white title while the pointer is inside, unless `enabled` is
// false, which freezes whichever look it has. Needs a layer-backed superview.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "ui/Controls.hpp"

#include <string>

namespace brivano {

class ZelDownLoadToolBtn : public platform::ui::View {
public:
    explicit ZelDownLoadToolBtn(platform::ui::Rect frame);

    ZelLabel* label() const { return label_; }
    void setLabel(ZelLabel* label) { label_ = label; }
    platform::ui::Button* btn() const { return btn_; }
    void setBtn(platform::ui::Button* btn) { btn_ = btn; }
    bool enabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }
    platform::ui::Color stokeColor() const { return stokeColor_; }
    void setStokeColor(platform::ui::Color color) { stokeColor_ = color; }
    double labelFont() const { return labelFont_; }
    void setLabelFont(double size) { labelFont_ = size; }

    // Builds the label and the click receiver on the first call; sets and centres the
    // title on every call.
    void loadViewWithBtnTitle(const std::string& title);

    void viewDidMoveToWindow() override;
    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;
    void cursorUpdate(const platform::ui::Event& e) override;
    // The background of the look the pointer chose (light at rest; a repaint keeps
    // the hover blue, where each repaint of Qt's would otherwise undo it) and the
    // border around the bounds.
    void drawRect(platform::ui::Rect dirty) override;

private:
    ZelLabel* label_ = nullptr;
    platform::ui::Button* btn_ = nullptr;
    bool enabled_ = true;
    platform::ui::Color stokeColor_;
    double labelFont_ = 14;
    platform::ui::Color background_;
};

// The transparent push button over a flat tool-bar control: as large as the bounds,
// layer-backed with a clear background, drawing nothing of its own.
platform::ui::Button* makeClearClickReceiver(platform::ui::Rect bounds);

// The flat tool-bar controls' drawing pass: the layer keeps `background` (the look
// the control chose), the default line width becomes 2 (process-wide) and the bounds
// are stroked in `border`. The bounds, not the part being redrawn: Qt repaints only
// the part under a changed label, and a frame of that part's size drew a stray line
// inside the control.
void drawToolBarLook(platform::ui::View& view, platform::ui::Color background, platform::ui::Color border);

} // namespace brivano
