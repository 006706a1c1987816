// The disk-space ring on grabbed pixels, the task alert's free-space line, layouts,
// buttons and modal run, and the task-added toast's frame and two seconds on the
// virtual clock; the three alerts and the toast against goldens. The disk is a fixed
// stand-in, so the pictures do not depend on the machine's disk.
#include "Brivano/classes/UI/DownloadAlert/ZelAddSuccessAlert.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelDownloadAlert.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelRoundView.hpp"

#include "ui/Application.hpp"

#include "base/Clock.hpp"
#include "base/MainQueue.hpp"

#include "support/Golden.hpp"

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>

using namespace brivano;
using namespace platform::ui;
using namespace std::chrono_literals;

namespace {

// Both readers capture plain numbers, so each read gives the same answer. Free bytes come first,
// the disk's size second.
ZelDiskSpace disk(std::int64_t freeBytes, std::int64_t allBytes) {
    return {[freeBytes] { return freeBytes; }, [allBytes] { return allBytes; }};
}

// A new QImage holds undefined pixels, so it is filled first. White also makes whatever the view
// leaves unpainted compare equal to kWhite in the ring test.
QImage grab(QWidget& w) {
    QImage image(w.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    w.render(&image);
    return image;
}

// The pixel at polar (radius, degrees from +x towards +y) round the centre of an
// unflipped square picture of side n.
QColor polar(const QImage& image, double radius, double degrees) {
    // Image rows count downwards while the angle turns upwards, hence the flip at the end. For a
    // side of 60, radius 25 and 85 degrees, x is floor(32.18) = 32 and yUp is floor(54.9) = 54,
    // which is row 60 - 1 - 54 = 5, near the top.
    const double pi = std::acos(-1.0);
    const double c = image.width() / 2.0;
    const int x = int(std::floor(c + radius * std::cos(degrees * pi / 180)));
    const int yUp = int(std::floor(c + radius * std::sin(degrees * pi / 180)));
    return image.pixelColor(x, image.height() - 1 - yUp);
}

const QColor kBlue(32, 191, 240), kGrey(240, 238, 236), kWhite(255, 255, 255);

// The width of 451 matters to the layout test, which counts the button's place from it. Tests that
// don't care about the disk take the default one.
std::unique_ptr<ZelDownloadAlert> openAlert(ZelDiskSpace d = disk(12'345'000'000, 100'000'000'000)) {
    auto a = std::make_unique<ZelDownloadAlert>(Rect{0, 0, 451, 148}, WindowStyleTitled | WindowStyleClosable, d);
    a->center();
    a->setTitle("提示");
    return a;
}

// Names come in subview order, so the lists compared with this fix the order of the views as well
// as which ones show.
std::vector<std::string> shown(ZelDownloadAlert& a) {
    std::vector<std::string> names;
    for (View* v : a.rootView()->subviews())
        if (!v->isHidden()) names.push_back(v->objectName().toStdString());
    return names;
}

} // namespace

TEST(RoundView, FreeShareIsABlueSectorClockwiseFromTwelve) {
    // The sector ends at twelve o'clock, 90 degrees, and starts at 90 - 360 * share: 25/100 gives
    // 0, 75/100 gives -180, a full share -270. For an empty sector both bounds are 0, and no angle
    // lies strictly between them.
    const struct {
        std::int64_t free, all;
        double blueFrom, blueTo; // degrees (from +x, counter-clockwise) that are blue
    } cases[] = {
        {25, 100, 0, 90},     // a quarter: 12 to 3 o'clock
        {75, 100, -180, 90},  // three quarters: 12 round to 9 o'clock
        {0, 100, 0, 0},       // none
        {100, 100, -270, 90}, // all of it
        {5, 0, 0, 0},         // a disk of unknown size counts none
        {200, 100, -270, 90}, // more free than the size: all
    };
    for (const auto& c : cases) {
        ZelRoundView ring({0, 0, 60, 60}, disk(c.free, c.all));
        const QImage image = grab(ring);
        // From -265 to 85 makes 36 samples, one full turn without repeats. Each angle ends in 5,
        // so it stays 5 degrees away from edges such as 0, 90 and -180. Radius 25 is the middle of
        // the ring.
        for (double a = -265; a <= 85; a += 10) { // every ten degrees, off the sector edges
            const bool blue = a > c.blueFrom && a < c.blueTo;
            EXPECT_EQ(polar(image, 25, a), blue ? kBlue : kGrey) << c.free << "/" << c.all << " at " << a;
        }
    }
}

TEST(RoundView, RingIsTenWideAroundACentredSize) {
    ZelRoundView ring({0, 0, 60, 60}, disk(12'300'000'000, 40'000'000'000));
    const QImage image = grab(ring);
    // On a 60-wide view the ring spans radii 20 to 30. The samples lie 0.8 inside and outside the
    // inner edge, 0.8 inside the outer edge, and 2 beyond it, where the corner of the square is
    // still in the picture.
    for (double a : {-135.0, -45.0, 135.0}) { // grey and blue parts of the ring
        EXPECT_NE(polar(image, 20.8, a), kWhite) << a;
        EXPECT_NE(polar(image, 29.2, a), kWhite) << a;
        EXPECT_EQ(polar(image, 19.2, a), kWhite) << a;
        EXPECT_EQ(polar(image, 32, a), kWhite) << "outside at " << a;
    }
    // The text "12.3G": dark ink, centred on the middle within a pixel or so.
    int left = 60, right = -1, top = 60, bottom = -1;
    // The ring must not count as ink: the blue's lightness is (32 + 240) / 2 = 136, above the
    // limit of 128, and the grey is lighter still. The box starts inside out, so the first dark
    // pixel sets all four sides; with none, right stays -1 and the assertion below stops the test.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            if (image.pixelColor(x, y).lightness() < 128) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, 0);
    // The + 1 takes in the full width of the last pixel: ink in columns 12 to 47 is centred on (12
    // + 47 + 1) / 2 = 30.
    EXPECT_NEAR((left + right + 1) / 2.0, 30, 2);
    EXPECT_NEAR((top + bottom + 1) / 2.0, 30, 3);
    EXPECT_LT(right - left, 40) << "within the white disc";
}

TEST(DownloadAlert, FreeSpaceLineIsRedButItsLastLetter) {
    const struct {
        std::int64_t bytes;
        std::string size;
    } cases[] = {
        {0, "0.0Kb"},
        {1'000'000'000, "1000.0M"},
        {1'500'000'000, "1.5G"},
        {1'000'001, "1.0M"},
    };
    const std::string prefix = "磁盘空间不足,剩余";
    // Colours are looked up by UTF-16 unit, not by byte. The prefix is 9 units long but takes more
    // bytes in UTF-8, so std::string's size would put the red in the wrong place.
    const int prefixUnits = int(QString::fromStdString(prefix).size());
    for (const auto& c : cases) {
        const AttributedString text = ZelDownloadAlert::freeSpaceText(c.bytes);
        EXPECT_EQ(text.text, prefix + c.size);
        const Color red = Color::rgb255(216, 46, 43);
        for (int i = 0; i < text.length(); ++i) {
            // The prefix must not be red either. "1.5G" makes a text of 13 units with red at 9 to
            // 11; "0.0Kb" makes one of 14 with red at 9 to 12, so the K is red and the b is not.
            const bool inRed = i >= prefixUnits && i < text.length() - 1;
            EXPECT_EQ(text.colorAt(i) == red, inRed) << c.size << " at " << i;
        }
    }
}

// One panel goes through the layouts in turn, so each showAlert() must also hide what the layout
// before it left visible.
TEST(DownloadAlert, LayoutsShowTheirViewsOnly) {
    auto a = openAlert();
    EXPECT_TRUE(shown(*a).empty()) << "all built hidden";
    a->showAlert(ZelDownloadAlertType::Fail);
    EXPECT_EQ(shown(*a), (std::vector<std::string>{"failImgView", "taskLabel", "retryButton"}));
    EXPECT_EQ(a->taskLabel()->stringValue(), "很遗憾,任务创建失败!");
    EXPECT_EQ(a->retryButton()->attributedTitle().text, "重试");
    a->showAlert(ZelDownloadAlertType::Exist);
    EXPECT_EQ(shown(*a), (std::vector<std::string>{"failImgView", "taskLabel", "retryButton", "cancelButton"}));
    EXPECT_EQ(a->taskLabel()->stringValue(), "任务已存在,是否需要重新下载?");
    EXPECT_EQ(a->retryButton()->attributedTitle().text, "确定");
    EXPECT_EQ(a->failImgView()->image().pixels(), Image::named("ic_task_have").pixels());
    a->showAlert(ZelDownloadAlertType::Memory);
    EXPECT_EQ(shown(*a), (std::vector<std::string>{"closeButton", "roundView", "diskAlertTitle", "diskAlertSubTitle"}));
    // "关闭" where the blue task button sits, W - 114 from the left; the ring 60 x 60.
    EXPECT_EQ(a->closeButton()->frame(), a->retryButton()->frame());
    EXPECT_EQ(a->closeButton()->frame(), (Rect{451 - 114, 24, 96, 29}));
    EXPECT_EQ(a->roundView()->frame(), (Rect{60, 60, 60, 60}));
    EXPECT_EQ(a->diskAlertTitle()->frame().x, 127);
    // Going back to Fail checks that its picture is set again, since Exist put another one into
    // the same image view.
    a->showAlert(ZelDownloadAlertType::Fail);
    EXPECT_EQ(a->failImgView()->image().pixels(), Image::named("ic_task_fail").pixels());
}

TEST(DownloadAlert, FreeSpaceIsReadOnceWhenBuilt) {
    auto reads = std::make_shared<std::int64_t>(0);
    // Each read gives 2 GB more than the one before, so a second read for the text would show as
    // "4.0G". The counter is shared, so copies of the reader go on counting together.
    ZelDiskSpace changing{[reads] { return (++*reads) * 2'000'000'000; }, [] { return std::int64_t(100'000'000'000); }};
    auto a = openAlert(changing);
    const std::string first = a->diskAlertTitle()->attributedStringValue().text;
    a->showAlert(ZelDownloadAlertType::Memory);
    a->showAlert(ZelDownloadAlertType::Fail);
    a->showAlert(ZelDownloadAlertType::Memory);
    EXPECT_EQ(a->diskAlertTitle()->attributedStringValue().text, first);
    EXPECT_EQ(first, "磁盘空间不足,剩余2.0G");
}

// "关闭" and "取消" end the owner's modal run and close the panel; "重试" does nothing.
TEST(DownloadAlert, CloseAndCancelEndTheModalRun) {
    struct Owner : WindowDelegate {
        int closes = 0;
        void windowWillClose(Window&) override { ++closes; }
    };
    for (auto type : {ZelDownloadAlertType::Memory, ZelDownloadAlertType::Exist}) {
        // Declared before the panel so that it is destroyed after it; the panel is given its
        // address as delegate.
        Owner owner;
        auto a = openAlert();
        a->setDelegate(&owner);
        a->showAlert(type);
        ZelDownloadAlert* raw = a.get();
        // The clicks are queued beforehand because runModal() returns only when the run has ended;
        // the block runs from inside it.
        platform::mainQueue().async([raw, type] {
            raw->retryButtonClicked();
            EXPECT_TRUE(raw->isVisible()) << "the blue task button leaves it open";
            if (type == ZelDownloadAlertType::Memory)
                raw->closeButtonClicked();
            else
                raw->cancelButtonClicked();
        });
        EXPECT_EQ(Application::runModal(*a), ModalResponseStop);
        EXPECT_FALSE(a->isVisible());
        EXPECT_EQ(owner.closes, 1);
    }
}

TEST(AddSuccessAlert, ViewsCentredVerticallyForAnyHeight) {
    for (double h : {30.0, 40.0}) {
        ZelAddSuccessAlert toast({0, 0, 150, h});
        // Halves are kept, not rounded: at height 30 the image sits at y 10.5 and the title at
        // 7.5.
        EXPECT_EQ(toast.imgView()->frame(), (Rect{20, (h - 9) / 2, 12, 9}));
        EXPECT_EQ(toast.leftTitle()->frame(), (Rect{38, (h - 15) / 2, 110, 15}));
        EXPECT_EQ(toast.leftTitle()->stringValue(), "下载任务创建成功");
        EXPECT_DOUBLE_EQ(toast.alphaValue(), 0.9);
    }
}

TEST(AddSuccessAlert, OwnersFrameCentresOnTheirSuperview) {
    View window({0, 0, 1000, 700});
    auto* owner = new View({100, 0, 900, 600});
    window.addSubview(owner);
    // The width comes from the superview but the height from the owner itself: x is (1000 - 150 -
    // 120) / 2 = 365 and y is (600 - 30) / 2 - 30 = 255. The superview's height of 700 would give
    // 305.
    EXPECT_EQ(ZelAddSuccessAlert::ownerFrame(*owner), (Rect{(1000 - 150 - 120) / 2.0, (600 - 30) / 2.0 - 30, 150, 30}));
    View lone({0, 0, 300, 300});
    EXPECT_EQ(ZelAddSuccessAlert::showInOwnerView(lone), nullptr) << "no superview, no toast";
}

// Each toast goes 2.0 s after its own appearance, whatever happened to its superview.
TEST(AddSuccessAlert, GoneTwoSecondsAfterItWasShown) {
    platform::VirtualClock clock;
    // The virtual clock has to be in place before the first toast is shown, so that the toast's
    // two seconds are counted on it.
    platform::ScopedClock scoped{clock};
    View window({0, 0, 1000, 700});
    auto* owner = new View({0, 0, 1000, 700});
    window.addSubview(owner);
    // A QPointer doesn't own the toast and turns null when it is destroyed, which is how the test
    // sees the release.
    QPointer<ZelAddSuccessAlert> first = ZelAddSuccessAlert::showInOwnerView(*owner);
    ASSERT_TRUE(first);
    MainQueueDriver::advance(500ms);
    QPointer<ZelAddSuccessAlert> second = ZelAddSuccessAlert::showInOwnerView(*owner);
    window.setFrameSize({400, 300});
    EXPECT_EQ(second->frame(), first->frame()) << "the same place; frames are never recomputed";
    // This brings the time to 1999 ms, the last millisecond at which the first toast must still be
    // there.
    MainQueueDriver::advance(1499ms);
    EXPECT_EQ(first->superview(), &window);
    MainQueueDriver::advance(1ms);
    // No event loop is running here, so deletions put off by deleteLater() happen only when their
    // events are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first) << "removed and released at 2.0 s";
    ASSERT_TRUE(second);
    EXPECT_EQ(second->superview(), &window);
    // At 2500 ms the second toast, shown at 500 ms, reaches its own two seconds.
    MainQueueDriver::advance(500ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(second);
}

TEST(TaskAlertLooks, ThreeAlertsAndTheToast) {
    // Text pixels depend on the installed fonts, so without the pinned ones the comparisons would
    // mean nothing.
    ASSERT_TRUE(support::pinnedFontsInstalled());
    auto a = openAlert(disk(25'000'000'000, 100'000'000'000));
    for (auto [type, name] : {std::pair{ZelDownloadAlertType::Memory, "alert_memory"},
                              {ZelDownloadAlertType::Fail, "alert_fail"},
                              {ZelDownloadAlertType::Exist, "alert_exist"}}) {
        a->showAlert(type);
        EXPECT_TRUE(support::matchesGolden(grab(*a->widget()),
                                           std::string("tests/Brivano/taskCreate/golden/") + name + ".png"));
    }
    // The white back leaves 10 pixels round the 150 x 30 toast and gives its 0.9 opacity a fixed
    // colour to blend with.
    View back({0, 0, 170, 50});
    back.setWantsLayer(true);
    back.setBackgroundColor(Color::white());
    auto* toast = new ZelAddSuccessAlert({10, 10, 150, 30});
    back.addSubview(toast);
    EXPECT_TRUE(support::matchesGolden(grab(back), "tests/Brivano/taskCreate/golden/toast.png"));
}
