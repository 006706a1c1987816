// A player delegate for the player benchmarks: signals the first ready (true) or
// failure (false) of a playback; wait() blocks until one came. Callbacks come from
// the player's thread.
#pragma once

#include "ui/player/KMacPlayerInterface.hpp"

#include <condition_variable>
#include <mutex>

namespace bench {

class PlayerReady final : public platform::ui::player::KMacPlayerdelegate {
public:
    void onPlayBuffering() override {}
    void onPlayBufferOK() override { done(true); }
    void onPlayFinished() override {}
    void onPlayFailed(int) override { done(false); }
    void onSubtitleFinished(bool) override {}
    bool wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return finished_; });
        return ok_;
    }

private:
    void done(bool ok) {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        ok_ = ok;
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    bool finished_ = false;
    bool ok_ = false;
};

} // namespace bench
