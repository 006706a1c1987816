// What the sniffer widgets' tests share: a virtual clock the test moves, the picture a
// view draws over white, and the name of a registered image whose pixels a picture
// shows.
#pragma once

#include "ui/Application.hpp"
#include "ui/Style.hpp"

#include "base/Clock.hpp"

#include <QImage>
#include <QWidget>

#include <chrono>
#include <string>
#include <vector>

namespace brivano_test {

// The clock starts at a fixed point; at() moves it to a time counted from there.
class SnifferClock {
public:
    platform::Clock::steady_time start() const { return start_; }
    // Moves the clock (running what falls due) to `t` after the start; never back.
    void at(std::chrono::duration<double> t) {
        const auto target = start_ + std::chrono::duration_cast<platform::Clock::duration>(t);
        const auto now = clock_.now();
        if (target > now) platform::ui::MainQueueDriver::advance(target - now);
        else platform::ui::MainQueueDriver::advance(platform::Clock::duration::zero());
    }

private:
    platform::VirtualClock clock_;
    platform::ScopedClock scoped_{clock_};
    platform::Clock::steady_time start_ = clock_.now();
};

inline QImage drawnOverWhite(QWidget& w) {
    QImage image(w.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    w.render(&image);
    return image;
}

// The first of `names` whose registered image has exactly these pixels; "" when none.
inline std::string whichImage(const platform::ui::Image& shown, const std::vector<std::string>& names) {
    for (const auto& name : names)
        if (!shown.isNull() && platform::ui::Image::named(name).pixels() == shown.pixels()) return name;
    return "";
}

inline std::vector<std::string> numberedNames(const std::string& prefix, int first, int last) {
    std::vector<std::string> names;
    for (int n = first; n <= last; ++n) names.push_back(prefix + std::to_string(n));
    return names;
}

} // namespace brivano_test
