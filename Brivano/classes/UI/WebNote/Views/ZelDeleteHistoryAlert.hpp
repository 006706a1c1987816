// ZelDeleteHistoryAlert: the small clear-all confirmation the web-history and bookmarks
// pages lay over their content (a view, not a window): the question on a background
// picture, "取消" and "确定". It reports the choice through deleAction (true when
// cancelled, false when confirmed) and never removes or hides itself.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"

#include "ui/Controls.hpp"

#include <functional>
#include <string>

namespace brivano {

class ZelDeleteHistoryAlert : public platform::ui::View {
public:
    explicit ZelDeleteHistoryAlert(platform::ui::Rect frame);

    const std::string& title() const { return title_; }
    // Stores the question and shows it at once.
    void setTitle(const std::string& title);
    std::function<void(bool cancelled)> deleAction;

    void cancelButtonClicked();
    void sureButtonClicked();

    platform::ui::ImageView* imgView();
    ZelLabel* titleLabel();
    ZelBlueButton* cancelButton();
    ZelBlueButton* sureButton();

private:
    double width_, height_; // the size at creation, which the frames are made for
    std::string title_;
    platform::ui::ImageView* imgView_ = nullptr;
    ZelLabel* titleLabel_ = nullptr;
    ZelBlueButton* cancelButton_ = nullptr;
    ZelBlueButton* sureButton_ = nullptr;
};

} // namespace brivano
