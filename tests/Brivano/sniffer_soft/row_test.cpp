// A software row and its detail panel on their own: geometry at a given width, what an
// entity shows (and what an entity without a site name leaves), the two actions, the
// detail lines and the clipping of the panel's right-hand labels.
#include "SnifferSoftSupport.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

#include <QFontInfo>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brivano::testing {
namespace {

namespace ui = platform::ui;

TEST(SnifferSoftRow, GeometryFollowsTheWidthAtCreation) {
    for (double w : {322.0, 400.0}) {
        ZelSnifferSoftCellView row({0, 0, w, 62});
        SCOPED_TRACE(w);
        EXPECT_EQ(row.index, -1);
        EXPECT_EQ(row.subviews(), (std::vector<ui::View*>{row.downloadView()}));
        ZelBlueButton* body = row.downloadView();
        EXPECT_EQ(body->frame(), (ui::Rect{0, 0, w, 62}));
        // Children from the body's top-left corner, in this order.
        EXPECT_TRUE(body->isFlipped());
        EXPECT_EQ(body->subviews(), (std::vector<ui::View*>{row.nameLabel(), row.fromLable(), row.lineView(),
                                                            row.downloadImg()}));
        EXPECT_EQ(row.nameLabel()->frame(), (ui::Rect{12, 12, w - 64, 16}));
        EXPECT_EQ(row.fromLable()->frame(), (ui::Rect{12, 38, w - 64, 12}));
        EXPECT_EQ(row.lineView()->frame(), (ui::Rect{0, 61, w, 1}));
        EXPECT_EQ(row.downloadImg()->frame(), (ui::Rect{w - 48, 21, 20, 20}));
        EXPECT_EQ(row.detailView()->frame(), (ui::Rect{0, 0, w, 62}));
        EXPECT_EQ(row.detailView()->superview(), nullptr);
    }
    ZelSnifferSoftCellView row({0, 0, 322, 62});
    EXPECT_EQ(row.downloadView()->title(), "  ");
    EXPECT_EQ(row.downloadView()->titleColor(), ui::Color::white());
    EXPECT_EQ(row.downloadView()->backgroundColor(), ui::Color::white());
    EXPECT_EQ(row.lineView()->layerStyle().backgroundColor, rgbColor(207, 236, 235));
    EXPECT_EQ(row.detailView()->layerStyle().backgroundColor, ui::Color::white());
    EXPECT_EQ(row.nameLabel()->font().pixelSize(), 15);
    EXPECT_EQ(row.nameLabel()->textColor(), rgbColor(51, 51, 51));
    EXPECT_EQ(row.fromLable()->font().pixelSize(), 11);
    EXPECT_EQ(row.fromLable()->textColor(), rgbColor153());
    EXPECT_EQ(row.downloadImg()->toolTip(), "下载");
    EXPECT_EQ(row.downloadImg()->defaultImage().pixels(), ui::Image::named("ic_sniffer_download").pixels());
    EXPECT_EQ(row.downloadImg()->selectedImage().pixels(), ui::Image::named("ic_sniffer_download_press").pixels());
    EXPECT_NE(row.downloadImg()->defaultImage().pixels(), row.downloadImg()->selectedImage().pixels());
}

TEST(SnifferSoftRow, ShowsAnEntityFoldedOrUnfolded) {
    struct Case {
        std::optional<std::string> site, name;
        bool open;
        std::string fromText, nameText;
    } cases[] = {
        {"华军软件园", "迅雷", false, "来源 : 华军软件园", "迅雷"},
        {"pc6", "QQ 音乐", true, "来源 : pc6", "QQ 音乐"},
        // No name: the label keeps the previous one.
        {"多特", std::nullopt, false, "来源 : 多特", "QQ 音乐"},
        // Any site name follows the prefix directly, with nothing after it.
        {"", "空站点", true, "来源 : ", "空站点"},
        {" <b>站</b> ", "<i>名</i>", false, "来源 :  <b>站</b> ", "<i>名</i>"},
    };
    ZelSnifferSoftCellView row({0, 0, 322, 62});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fromText);
        auto e = softEntity({{"version", "1.0"}});
        e->siteName = c.site;
        e->name = c.name;
        e->open = c.open;
        row.updateCellView(e);
        EXPECT_EQ(row.thisAppEntity, e);
        EXPECT_EQ(row.fromLable()->stringValue(), c.fromText);
        EXPECT_EQ(row.nameLabel()->stringValue(), c.nameText);
        EXPECT_EQ(row.downloadView()->frame(), (ui::Rect{0, c.open ? 62.0 : 0.0, 322, 62}));
        EXPECT_EQ(row.detailView()->superview(), c.open ? &row : nullptr);
        EXPECT_EQ(row.downloadView()->backgroundColor(), c.open ? rgbColor(244, 251, 255) : ui::Color::white());
        EXPECT_EQ(row.downloadView()->layerStyle().backgroundColor, row.downloadView()->backgroundColor());
        if (c.open) EXPECT_EQ(row.detailView()->versionLabel()->stringValue(), "版本: 1.0");
    }
}

TEST(SnifferSoftRow, AnEntityWithoutSiteNameIsRememberedButNotDrawn) {
    // A new row stays empty, white and folded, even for an unfolded entity.
    ZelSnifferSoftCellView fresh({0, 0, 322, 62});
    auto bare = softEntity({{"name", "无来源"}, {"version", "9"}});
    bare->open = true;
    fresh.updateCellView(bare);
    EXPECT_EQ(fresh.thisAppEntity, bare);
    EXPECT_EQ(fresh.nameLabel()->stringValue(), "");
    EXPECT_EQ(fresh.fromLable()->stringValue(), "");
    EXPECT_EQ(fresh.downloadView()->frame(), (ui::Rect{0, 0, 322, 62}));
    EXPECT_EQ(fresh.downloadView()->backgroundColor(), ui::Color::white());
    EXPECT_EQ(fresh.detailView()->superview(), nullptr);

    // A row that showed an unfolded entity keeps its texts, layout and colour.
    ZelSnifferSoftCellView used({0, 0, 322, 62});
    auto shown = softEntity({{"sitename", "pc6"}, {"name", "迅雷"}, {"size", "30MB"}});
    shown->open = true;
    used.updateCellView(shown);
    auto next = softEntity({{"name", "另一个"}, {"size", "1GB"}});
    used.updateCellView(next);
    EXPECT_EQ(used.thisAppEntity, next);
    EXPECT_EQ(used.nameLabel()->stringValue(), "迅雷");
    EXPECT_EQ(used.fromLable()->stringValue(), "来源 : pc6");
    EXPECT_EQ(used.downloadView()->frame(), (ui::Rect{0, 62, 322, 62}));
    EXPECT_EQ(used.downloadView()->backgroundColor(), rgbColor(244, 251, 255));
    EXPECT_EQ(used.detailView()->sizeLabel()->stringValue(), "大小: 30MB");
    // The icon acts on the entity remembered last.
    std::vector<ZelSoftEntityRef> passed;
    used.downloadAction = [&](const ZelSoftEntityRef& e) { passed.push_back(e); };
    used.downloadImg()->sendAction();
    EXPECT_EQ(passed, (std::vector<ZelSoftEntityRef>{next}));
}

TEST(SnifferSoftRow, ActionsRunOnlyWhenSet) {
    ZelSnifferSoftCellView row({0, 0, 322, 62});
    std::vector<long> clicks;
    std::vector<ZelSoftEntityRef> downloads;
    // Nothing set, no entity: nothing happens.
    row.downloadView()->performClick();
    row.downloadImg()->sendAction();
    row.cellAction = [&](long i) { clicks.push_back(i); };
    row.downloadAction = [&](const ZelSoftEntityRef& e) { downloads.push_back(e); };
    // A row never configured passes -1; without an entity the icon does nothing.
    row.downloadView()->performClick();
    row.downloadImg()->sendAction();
    auto e = softEntity({{"sitename", "s"}});
    row.index = 4;
    row.updateCellView(e);
    row.downloadView()->performClick();
    row.downloadImg()->sendAction();
    EXPECT_EQ(clicks, (std::vector<long>{-1, 4}));
    EXPECT_EQ(downloads, (std::vector<ZelSoftEntityRef>{e}));
    EXPECT_FALSE(e->open); // the row never flips the flag itself
}

TEST(SnifferSoftRow, AnActionMayConfigureTheRowAgainWhileItRuns) {
    // The list's reload configures the clicked row again from inside the action: the
    // running function must survive its field being replaced (the sanitizer build
    // reports a use after free otherwise).
    ZelSnifferSoftCellView row({0, 0, 322, 62});
    auto e = softEntity({{"sitename", "s"}});
    row.updateCellView(e);
    std::vector<std::string> log;
    const std::string tag(64, 'c'); // a capture too big for the function's inline store
    row.cellAction = [&row, &log, tag](long) {
        row.cellAction = [](long) {};
        log.push_back(tag.substr(0, 1));
    };
    row.downloadAction = [&row, &log, tag](const ZelSoftEntityRef&) {
        row.downloadAction = nullptr;
        row.updateCellView(nullptr);
        log.push_back(tag.substr(0, 2));
    };
    row.cellClicked();
    row.downloadButtonClicked();
    EXPECT_EQ(log, (std::vector<std::string>{"c", "cc"}));
}

TEST(SnifferSoftDetail, LabelsAtCreation) {
    struct Case {
        double w, h;
    } cases[] = {{322, 62}, {400, 62}, {322, 80}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w * 1000 + c.h);
        ZelSnifferSoftDetailView panel({0, 0, c.w, c.h});
        const double w = c.w, h = c.h;
        EXPECT_EQ(panel.subviews(), (std::vector<ui::View*>{panel.versionLabel(), panel.sizeLabel(),
                                                             panel.updateLabel(), panel.bitLabel(),
                                                             panel.os_versionLabel()}));
        EXPECT_EQ(panel.versionLabel()->frame(), (ui::Rect{12, h - 24, w / 2 - 12, 12}));
        EXPECT_EQ(panel.sizeLabel()->frame(), (ui::Rect{w / 2 + 61, h - 24, w / 2 - 12, 12}));
        EXPECT_EQ(panel.updateLabel()->frame(), (ui::Rect{12, h - 43, w / 2 - 12, 12}));
        EXPECT_EQ(panel.bitLabel()->frame(), (ui::Rect{w / 2 + 61, h - 43, w - 64, 12}));
        EXPECT_EQ(panel.os_versionLabel()->frame(), (ui::Rect{12, 0, w - 64, 12}));
        for (ZelLabel* label : {panel.versionLabel(), panel.sizeLabel(), panel.updateLabel(), panel.bitLabel(),
                                panel.os_versionLabel()}) {
            EXPECT_EQ(label->stringValue(), "");
            EXPECT_EQ(label->font().pixelSize(), 11);
            EXPECT_EQ(label->textColor(), rgbColor(102, 102, 102));
            EXPECT_FALSE(label->isEnabled());
            EXPECT_FALSE(label->isSelectable());
        }
    }
}

TEST(SnifferSoftDetail, ASecondUpdateKeepsTheFirstWhereItHasNoValue) {
    ZelSnifferSoftDetailView panel({0, 0, 322, 62});
    using Fields = corbelle::TextMap;
    struct Case {
        Fields fields;
        std::vector<std::string> shown; // version, size, update, bits, system
    } cases[] = {
        // A fresh panel shows only what the entity has.
        {{{"version", "3.2.1"}, {"update_time", "2016-08-01"}},
         {"版本: 3.2.1", "", "更新: 2016-08-01", "", ""}},
        {{{"version", "3.2.1"}, {"size", "45.6MB"}, {"update_time", "2016-08-01"}, {"os_bit", "32/64"},
          {"os_version", "WinXP/Win7/Win8"}},
         {"版本: 3.2.1", "大小: 45.6MB", "更新: 2016-08-01", "位数: 32/64", "环境: WinXP/Win7/Win8"}},
        // Values as sent: no unit conversion, no added space, no markup.
        {{{"size", "700M"}, {"os_bit", "<b>64</b>"}},
         {"版本: 3.2.1", "大小: 700M", "更新: 2016-08-01", "位数: <b>64</b>", "环境: WinXP/Win7/Win8"}},
        // Present but empty texts replace, absent ones keep.
        {{{"version", ""}, {"os_version", " macOS 10.9 "}},
         {"版本: ", "大小: 700M", "更新: 2016-08-01", "位数: <b>64</b>", "环境:  macOS 10.9 "}},
    };
    for (const auto& c : cases) {
        panel.updateView(*softEntity(c.fields));
        const std::vector<std::string> shown = {panel.versionLabel()->stringValue(), panel.sizeLabel()->stringValue(),
                                                panel.updateLabel()->stringValue(), panel.bitLabel()->stringValue(),
                                                panel.os_versionLabel()->stringValue()};
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(SnifferSoftDetail, RightHandLabelsAreClippedAtThePanelsEdge) {
    // The panel in a wider window: its right-hand labels reach past its right edge, but
    // nothing of their text is drawn beyond it.
    auto* panel = new ZelSnifferSoftDetailView({0, 0, 322, 62});
    panel->setWantsLayer(true);
    panel->setBackgroundColor(ui::Color::white());
    const std::string wide(80, 'W');
    panel->updateView(*softEntity({{"size", wide}, {"os_bit", wide}}));
    brivano_test::HostWindow host(panel, 480, 62);
    brivano_test::AppFixture::settle();
    const QImage shot = brivano_test::AppFixture::shot(host.window);
    // Label rows from the top: size at 12..24, bits at 31..43.
    for (int top : {12, 31}) {
        SCOPED_TRACE(top);
        EXPECT_TRUE(inkIn(shot, QRect(300, top, 22, 12))) << "the text reaches the edge";
        EXPECT_FALSE(inkIn(shot, QRect(322, top, 158, 12))) << "text drawn beyond the edge";
    }
}

} // namespace
} // namespace brivano::testing
