// ZelDownloadDeleteBtn: the tool bar's flat "删除" toggle: a 14 x 14 icon left of a
// 40-point title, centred as a group (or the title alone across the width), and a
// transparent push button over the whole view (the owner sets its action and calls
// btnClick from it). Off: light with the icon; on (delete mode): blue with a white
// title and no icon. While off, the pointer inside gives the on look; while on, only
// the cursor changes. A repaint keeps whichever look the button has. Needs a
// layer-backed superview.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "ui/Controls.hpp"

#include <optional>
#include <string>

namespace brivano {

class ZelDownloadDeleteBtn : public platform::ui::View {
public:
    explicit ZelDownloadDeleteBtn(platform::ui::Rect frame);

    platform::ui::ImageView* imageView() const { return imageView_; }
    ZelLabel* label() const { return label_; }
    platform::ui::Button* btn() const { return btn_; }
    bool btnOn() const { return btnOn_; }
    void setBtnOn(bool on) { btnOn_ = on; }
    std::optional<int> trackingRectTag() const { return trackingRectTag_; }

    // Builds the icon, title and click receiver on the first call; lays out the title
    // with the named icon (or alone, without a name) on every call.
    void loadViewWithBtnTitle(const std::string& title, const std::optional<std::string>& imageName);
    // Switches between off and on; the title becomes "删除" either way.
    void btnClick();

    void viewDidMoveToWindow() override;
    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;
    void cursorUpdate(const platform::ui::Event& e) override;
    void drawRect(platform::ui::Rect dirty) override;

private:
    void showLook(bool blue);

    platform::ui::ImageView* imageView_ = nullptr;
    ZelLabel* label_ = nullptr;
    platform::ui::Button* btn_ = nullptr;
    bool btnOn_ = false;
    std::optional<int> trackingRectTag_;
    platform::ui::Color background_;
};

} // namespace brivano
