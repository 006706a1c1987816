// ZelProgressLineView: the thin indeterminate progress line of the metadata wait
// dialog. A blue bar grows over a grey track in two timed stages, each an
// ease-in-ease-out "bounds" animation of the bar removed on completion: the first
// ("frameAnimation", 1 s) from nothing to half the width, the second
// ("frameNextAnimation", 16 s) from half to the full width. The line decides what a
// stop means by whether a second stage is recorded (frameNextAnimation) and nothing
// else: without one the stop starts the second stage and tells completeAction true;
// with one it shows the full bar, tells completeAction false, hides itself, clears the
// record and removes every animation of the bar (whose own stop then counts as the end
// of a first stage, so a second stage starts again).
//
// Threads: main thread only; the animations' stops arrive on the main queue. A stop
// that arrives after the line is gone is dropped.
#pragma once

#include "ui/Animation.hpp"
#include "ui/View.hpp"

#include "base/Timer.hpp"

#include <functional>
#include <memory>

namespace brivano {

class ZelProgressLineView : public platform::ui::View {
public:
    static constexpr double kFirstStageSeconds = 1.0;
    static constexpr double kSecondStageSeconds = 16.0;

    explicit ZelProgressLineView(platform::ui::Rect frame);

    // Told true when the first stage ends, false when the line finishes.
    std::function<void(bool)> completeAction;
    // Kept for owners; the line never uses it.
    platform::Timer timer;
    // The running second stage; its presence is the line's whole state.
    std::shared_ptr<platform::ui::Animation> frameNextAnimation;

    // The moving bar, the track's only subview (made on first use).
    platform::ui::View* progressLine();

    // Starts the first stage on the bar.
    void loadAnimation();
    // Starts the second stage on the bar and records it.
    void loadNextAnimation();
    // The animations' did-stop (Algorithm of the file comment).
    void animationDidStop(platform::ui::Animation& animation, bool finished);
    // Shows the full bar, tells completeAction false and hides the line.
    void loadFinish();
    // Clears the record and removes every animation of the bar.
    void removeAnimation();

private:
    std::shared_ptr<platform::ui::Animation> stage(const char* key, double fromWidth, double toWidth,
                                                   double seconds);

    platform::ui::View* progressLine_ = nullptr;
};

} // namespace brivano
