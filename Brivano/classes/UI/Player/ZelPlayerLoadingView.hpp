// The player's loading overlay: an animated picture and the line "视频加载中，请稍后..."
// shown while the player opens or buffers its source. Built hidden and layer-backed;
// `showLoading` shows it and runs the picture through its frames ("loading1" to
// "loading20", those the resources hold) once a second until `hideLoading`.
// Threads: main thread only.
#pragma once

#include "ui/Controls.hpp"
#include "ui/View.hpp"

#include <vector>

namespace brivano {
class ZelLabel;
}

class ZelPlayerLoadingView : public platform::ui::View {
public:
    explicit ZelPlayerLoadingView(platform::ui::Rect frame);

    platform::ui::ImageView* imageView = nullptr;
    // The animation frames in order, filled once at construction.
    std::vector<platform::ui::Image> imageArray;

    // Shows the overlay and starts the frame animation; nothing when it is shown already.
    void showLoading();
    // Stops every animation of the picture and hides the overlay.
    void hideLoading();

    void loadImageView();
    void loadLabel();

    brivano::ZelLabel* label = nullptr;
};
