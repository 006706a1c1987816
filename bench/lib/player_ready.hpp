// What the player benchmarks share: a delegate that signals the first ready (true) or
// failure (false) of a playback, wait() blocking until one came (callbacks come from
// the player's thread); and the time from prepare() to that ready of a new player.
#pragma once

#include "ui/player/KMacPlayer.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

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

// Each iteration: a new player with `options` on `path`, timed from prepare() to its
// first ready (manual time); the benchmark stops with an error on a failure.
inline void prepareToReady(benchmark::State& state, const std::string& path,
                           platform::ui::player::KMacPlayer::Options options) {
    for (auto _ : state) {
        auto ready = std::make_shared<PlayerReady>();
        platform::ui::player::KMacPlayer player(options);
        player.setDelegate(ready);
        player.setFilePath(path);
        const auto start = std::chrono::steady_clock::now();
        player.prepare();
        const bool ok = ready->wait();
        const auto end = std::chrono::steady_clock::now();
        player.stop();
        if (!ok) {
            state.SkipWithError("playback failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

} // namespace bench
