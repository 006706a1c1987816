// The recording stand-in for KMacPlayer.
#include "support/FakeKMacPlayer.hpp"

#include <algorithm>
#include <cstdio>

namespace platform::ui::player {
namespace {

// %g keeps six significant digits and drops trailing zeros: 7000 is recorded as "7000" and 1.50 as
// "1.5", but 1234567 becomes "1.23457e+06", which a test comparing long positions has to expect.
std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

void FakeKMacPlayer::setDelegate(std::weak_ptr<KMacPlayerdelegate> delegate) {
    delegate_ = std::move(delegate);
    calls_.push_back("setDelegate");
}
void FakeKMacPlayer::setFilePath(const std::string& path) { calls_.push_back("setFilePath:" + path); }
void FakeKMacPlayer::setWindow(Window* window) {
    window_ = window;
    calls_.push_back(window ? "setWindow:window" : "setWindow:nil");
}
void FakeKMacPlayer::setDisplayRatio(double ratio) { calls_.push_back("setDisplayRatio:" + number(ratio)); }
void FakeKMacPlayer::setAudioChannelLayout(int layout) {
    calls_.push_back("setAudioChannelLayout:" + std::to_string(layout));
}
// Only recorded: position keeps its value until seek() or the test changes it.
void FakeKMacPlayer::setInitPlayPos(double ms) { calls_.push_back("setInitPlayPos:" + number(ms)); }
void FakeKMacPlayer::setAudioVolume(int volume) {
    calls_.push_back("setAudioVolume:" + std::to_string(volume));
    // The record keeps the level as asked and the getter the level in range: after
    // setAudioVolume(200), calls() ends with "setAudioVolume:200" while audioVolume() answers 128.
    volume_ = std::clamp(volume, 0, 128);
}
void FakeKMacPlayer::prepare() { calls_.push_back("prepare"); }
void FakeKMacPlayer::play() {
    calls_.push_back("play");
    paused_ = false;
}
void FakeKMacPlayer::pause() {
    calls_.push_back("pause");
    paused_ = true;
}
// From here deliver() drops every callback, and nothing clears the flag again. Later operations
// are still recorded, and paused_ stays as it was.
void FakeKMacPlayer::stop() {
    calls_.push_back("stop");
    stopped_ = true;
}
void FakeKMacPlayer::seek(double ms) {
    calls_.push_back("seek:" + number(ms));
    // The jump is immediate, without a callback and without a check against length.
    position = ms;
}
void FakeKMacPlayer::setSubtitlePath(const std::string& url) { calls_.push_back("setSubtitlePath:" + url); }
void FakeKMacPlayer::setSubtitleIndex(int index) { calls_.push_back("setSubtitleIndex:" + std::to_string(index)); }

// deliver() locks the weak delegate for the length of the call, so an emit after the delegate has
// gone does nothing.
void FakeKMacPlayer::emitBuffering() { deliver([](KMacPlayerdelegate& d) { d.onPlayBuffering(); }); }
void FakeKMacPlayer::emitBufferOK() { deliver([](KMacPlayerdelegate& d) { d.onPlayBufferOK(); }); }
void FakeKMacPlayer::emitFinished() { deliver([](KMacPlayerdelegate& d) { d.onPlayFinished(); }); }
void FakeKMacPlayer::emitFailed(int code) { deliver([code](KMacPlayerdelegate& d) { d.onPlayFailed(code); }); }
void FakeKMacPlayer::emitSubtitleFinished(bool ok) {
    deliver([ok](KMacPlayerdelegate& d) { d.onSubtitleFinished(ok); });
}

}  // namespace platform::ui::player
