// The recording stand-in: calls recorded in order, the pause flag and the level
// following them, callbacks driven by the test, none after stop, none to a delegate
// that is gone.
#include "support/FakeKMacPlayer.hpp"

#include <gtest/gtest.h>

namespace platform::ui::player {
namespace {

struct Log final : KMacPlayerdelegate {
    std::vector<std::string> events;
    void onPlayBuffering() override { events.push_back("buffering"); }
    void onPlayBufferOK() override { events.push_back("ok"); }
    void onPlayFinished() override { events.push_back("finished"); }
    void onPlayFailed(int code) override { events.push_back("failed:" + std::to_string(code)); }
    void onSubtitleFinished(bool ok) override { events.push_back(ok ? "subtitle:yes" : "subtitle:no"); }
};

TEST(FakeKMacPlayer, RecordsCallsAndDrivesCallbacks) {
    auto log = std::make_shared<Log>();
    FakeKMacPlayer fake;
    fake.setDelegate(log);
    fake.setFilePath("/a b.mp4");
    fake.setWindow(nullptr);
    fake.setDisplayRatio(16.0 / 9.0);
    fake.setAudioChannelLayout(3);
    fake.setInitPlayPos(3000);
    fake.setAudioVolume(64);
    fake.prepare();
    fake.seek(7000);
    EXPECT_EQ(fake.currentPlayPosition(), 7000);
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"setDelegate", "setFilePath:/a b.mp4", "setWindow:nil",
                                                      "setDisplayRatio:1.77778",
                                                      "setAudioChannelLayout:3", "setInitPlayPos:3000",
                                                      "setAudioVolume:64", "prepare", "seek:7000"}));
    // The pause flag and the level follow the calls, as the real player reports them.
    EXPECT_TRUE(fake.isPaused());
    EXPECT_EQ(fake.audioVolume(), 64);
    fake.play();
    EXPECT_FALSE(fake.isPaused());
    fake.pause();
    EXPECT_TRUE(fake.isPaused());
    fake.setAudioVolume(300);
    EXPECT_EQ(fake.audioVolume(), 128);
    fake.emitBuffering();
    fake.emitBufferOK();
    fake.emitSubtitleFinished(false);
    fake.emitFailed(5);
    fake.stop();
    fake.emitFinished();
    EXPECT_EQ(log->events, (std::vector<std::string>{"buffering", "ok", "subtitle:no", "failed:5"}));

    FakeKMacPlayer other;
    other.setDelegate(log);
    log.reset();
    other.emitBufferOK();  // the delegate is gone: nothing to call, no crash
}

}  // namespace
}  // namespace platform::ui::player
