// ZelRoundView: the start-up disk's free space as a ring: a light grey disc, a blue
// sector for the free share running clockwise from 12 o'clock, a white disc 10 points
// smaller in radius over both (leaving a ring 10 wide), and the free space as text
// ("%.1lfG" and so on, system font 11) centred in the middle. The geometry follows the
// rectangle handed to drawRect; the disk is read anew at every draw.
//
// Choice: the free share is clamped to 0..1 and counts 0 when the disk's size is
// unknown (0), so an empty disk shows no blue and a wholly free one a full blue ring
// (taken literally, the end angle 450 - 360 x share would paint a full turn for no
// free space and nothing for all of it).
//
// Threads: main thread only.
#pragma once

#include "ui/View.hpp"

#include <cstdint>
#include <functional>

namespace brivano {

// Free and total bytes of a disk; startupDisk() reads those of "/" (ZelDeviceInfo).
struct ZelDiskSpace {
    std::function<std::int64_t()> freeSize;
    std::function<std::int64_t()> allSize;

    static ZelDiskSpace startupDisk();
    // The free share of the disk, 0 to 1.
    double freeShare() const;
};

class ZelRoundView : public platform::ui::View {
public:
    explicit ZelRoundView(platform::ui::Rect frame, ZelDiskSpace disk = ZelDiskSpace::startupDisk());

    void drawRect(platform::ui::Rect r) override;

private:
    ZelDiskSpace disk_;
};

} // namespace brivano
