// The player's subtitles end to end: the application's real start-up with the engine in
// process, the libmpv player (no sound, video drawn in software), the search stand-in
// answering the lookup and nginx serving the subtitle files. The automatic load of a
// served file and of one that answers 404; an MKV's two subtitle tracks listed and shown
// in the drawn frame, and hidden again; a BitTorrent task's file, seeded by aria2c on
// 127.0.0.2 and played through the engine's play URL, looked up by the engine's file id.
#include "SubtitleSupport.hpp"

#include "support/LoopbackServer.hpp"

#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace platform::ui;
using namespace std::chrono_literals;
using brivano_test::SubEntry;
using brivano_test::subtitleBody;

struct SubtitlesLiveFixture : brivano_test::PlayerScreenFixture {
    std::unique_ptr<corbelle::test::SearchStandIn> standIn;

    void SetUp() override {
        PlayerScreenFixture::SetUp();
        if (IsSkipped()) return;
        standIn = std::make_unique<corbelle::test::SearchStandIn>();
        brivano_test::SubtitleFixture::useHost(standIn->host());
        // The torrent's seeder is on loopback.
        brivano_test::LaunchOptions options;
        options.allowLoopbackPeers = true;
        launch(options);
        installObservedPlayers();
    }
    void TearDown() override {
        PlayerScreenFixture::TearDown();
        platform::UserDefaults::standard().remove(corbelle::ZelSearchRequest::kHostKey);
        standIn.reset();
    }
    ZelPlayerViewController& controller() { return *app().playerWindow->playerViewController; }
    std::string srt(const std::string& name, const std::string& text) {
        const std::string path = folder() + "/" + name;
        std::ofstream(path) << "1\n00:00:00,000 --> 00:01:00,000\n" << text << "\n\n";
        return path;
    }
    // Opens a local file by its file URL and waits for its first drawn frame.
    brivano_test::ObservedPlayer& play(const std::string& path) {
        app().openPlayerWindow(brivano::localPlayItem(RecentDocuments::fileURL(path)));
        auto& player = *players.back();
        EXPECT_TRUE(runUntil([&] { return (player.bufferOK > 0 && player.framesDrawn() > 0) || player.failed > 0; }))
            << "no frame";
        EXPECT_EQ(player.failed, 0) << "failure " << player.failure;
        return player;
    }
};

using SubtitlesLive = SubtitlesLiveFixture;

// "autoload" "1" with a first entry on nginx: the player loads it, row 1 is marked and
// "已为您匹配字幕" shows, then hides; an entry answering 404 gives "字幕加载失败".
TEST_F(SubtitlesLive, TheFirstServedSubtitleLoadsByItself) {
    srt("first.srt", "served");
    const std::string clip = makeClip("clip.mp4", 4);
    ASSERT_FALSE(clip.empty());
    support::NginxServer nginx(folder());
    standIn->script(brivano_test::kSubtitlePath,
                    {{subtitleBody("1", {{"7", "first.srt", "中文", nginx.url("/first.srt")}})},
                     {subtitleBody("1", {{"8", "gone.srt", "中文", nginx.url("/gone.srt")}})}});
    auto& player = play(clip);
    auto& c = controller();
    ASSERT_TRUE(runUntil([&] { return player.subtitleLoaded + player.subtitleFailed > 0; }, 120s));
    EXPECT_EQ(player.subtitleLoaded, 1);
    EXPECT_EQ(c.tableView->currentSelectRow, 1);
    EXPECT_EQ(c.sName, "first.srt");
    EXPECT_EQ(c.sid, "7");
    EXPECT_EQ(c.fileID, brivano_test::referenceCode(clip));
    EXPECT_EQ(c.subtitleErrorView->stringValue(), "已为您匹配字幕");
    EXPECT_TRUE(runUntil([&] { return c.subtitleErrorView->isHidden(); }, 60s)) << "the hint stays";
    const auto seen = standIn->records();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().members().at("filecode"), brivano_test::referenceCode(clip));

    auto& second = play(clip);
    ASSERT_TRUE(runUntil([&] { return second.subtitleLoaded + second.subtitleFailed > 0; }, 120s));
    EXPECT_EQ(second.subtitleFailed, 1);
    // The player counts the failure on its own thread; the screen shows the toast from
    // the main queue after.
    EXPECT_TRUE(runUntil([&] { return !c.subtitleErrorView->isHidden(); }, 60s)) << "no toast";
    EXPECT_EQ(c.subtitleErrorView->stringValue(), "字幕加载失败");
}

// An MKV with two SRT tracks: rows "隐藏字幕", the server's, both tracks, "手动载入";
// a track draws its text into the frame, "隐藏字幕" takes it away again.
TEST_F(SubtitlesLive, EmbeddedTracksAreListedAndShownInTheFrame) {
    // One colour for 120 s at a frame a second: every frame the same, and the file still
    // open (its tracks listed) while the test looks.
    const std::string still = folder() + "/still.mkv";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=0x2060a0:size=160x120:rate=1 -t 120 -c:v ffv1 "
                           "-pix_fmt bgr0 '" + still + "' </dev/null").c_str()), 0);
    const std::string a = srt("a.srt", "WWWWWWWW MMMMMMMM"), b = srt("b.srt", "second track");
    const std::string mkv = folder() + "/tracks.mkv";
    const std::string cmd = "ffmpeg -loglevel error -y -i '" + still + "' -i '" + a + "' -i '" + b +
                            "' -map 0 -map 1 -map 2 -c:v copy -c:s srt -disposition:s 0 '" + mkv + "' </dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    standIn->script(brivano_test::kSubtitlePath,
                    {{subtitleBody("0", {{"1", "s.srt", "服务器", "http://127.0.0.1:9/s.srt"}})}});
    auto& player = play(mkv);
    auto& c = controller();
    auto& t = *c.tableView;
    ASSERT_TRUE(runUntil([&] { return t.subtitleList && t.subtitleList->size() == 1; }, 120s));
    ASSERT_TRUE(runUntil([&] { return player.subtitleTracks().size() == 2; }, 60s))
        << player.subtitleTracks().size() << " tracks of " << player.path << ", players " << players.size();
    t.reloadData();
    const std::vector<std::string> titles{t.titleOfRow(0), t.titleOfRow(1), t.titleOfRow(4)};
    EXPECT_EQ(titles, (std::vector<std::string>{"隐藏字幕", "服务器", "手动载入"}));
    EXPECT_EQ(t.subtitleRowCount(), 5);

    Window& window = *app().playerWindow;
    c.bottomView->setHidden(true);
    c.subtitleErrorView->setHidden(true);
    // The frame as drawn after choosing `row`, playing on.
    auto frameAfter = [&](long row) {
        const auto drawn = player.framesDrawn();
        t.selectRow(row);
        player.play();
        // The second frame drawn after the choice shows it.
        EXPECT_TRUE(runUntil([&] { return player.framesDrawn() > drawn + 1; }, 60s));
        settle();
        c.subtitleErrorView->setHidden(true);
        return shot(window);
    };
    const QImage plain = frameAfter(0);
    const QImage shown = frameAfter(2);
    EXPECT_NE(plain, shown) << "the track's text is drawn";
    const QImage hidden = frameAfter(0);
    EXPECT_EQ(plain, hidden);
}

// A subtitle file beside the video under the video's name, which the player loads with
// it: the subtitle panel lists it as a track and marks it as the one shown, not
// "隐藏字幕". Its text is drawn in the picture above the control bar while the bar is up
// and lower down, where the bar would lie, once the bar has hidden. A subtitle file
// beside the video that is no subtitle at all is not listed and the video plays.
TEST_F(SubtitlesLive, ASubtitleFileBesideTheVideoIsListedChosenAndKeptClearOfTheBar) {
    // One colour for 120 s at a frame a second: every frame the same, the file still open.
    const std::string film = folder() + "/film.mkv";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=0x2060a0:size=320x240:rate=1 -t 120 -c:v ffv1 "
                           "-pix_fmt bgr0 '" + film + "' </dev/null").c_str()), 0);
    srt("film.srt", "WWWWWWWW MMMMMMMM");
    standIn->script(brivano_test::kSubtitlePath, {{subtitleBody("0", {})}, {subtitleBody("0", {})}});
    auto& player = play(film);
    auto& c = controller();
    auto& t = *c.tableView;
    ASSERT_TRUE(runUntil([&] { return player.subtitleTracks().size() == 1; }, 60s)) << "the file beside is no track";
    c.subtitleBtnClick(); // the panel opens and reloads its rows
    ASSERT_EQ(t.subtitleRowCount(), 3);
    EXPECT_EQ((std::vector<std::string>{t.titleOfRow(0), t.titleOfRow(1), t.titleOfRow(2)}),
              (std::vector<std::string>{"隐藏字幕", "film.srt", "手动载入"}));
    EXPECT_EQ(t.currentSelectRow, 1) << "the shown track is the chosen row";
    // Hiding subtitles is a choice: the next showing of the panel keeps "隐藏字幕"
    // marked, whatever the player reported a moment before; choosing the track again
    // marks it (each choice closes the open panel).
    t.selectRow(0);
    c.subtitleBtnClick();
    EXPECT_EQ(t.currentSelectRow, 0);
    t.selectRow(1);
    EXPECT_EQ(t.currentSelectRow, 1);
    EXPECT_TRUE(runUntil([&] { return player.shownSubtitleTrack() == 0; }, 60s));

    // The video as drawn (the video view alone, without the bar over it), after two more
    // frames; and the lowest line of the picture that holds the subtitle's white text.
    QWidget* video = nullptr;
    for (QWidget* w : c.playerSubWindow->contentView()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!dynamic_cast<View*>(w)) video = w;
    ASSERT_NE(video, nullptr);
    auto lowestTextLine = [&] {
        const auto drawn = player.framesDrawn();
        EXPECT_TRUE(runUntil([&] { return player.framesDrawn() > drawn + 1; }, 60s));
        QImage image(video->size(), QImage::Format_RGB32);
        video->render(&image);
        int lowest = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor px = image.pixelColor(x, y);
                if (px.red() > 200 && px.green() > 200 && px.blue() > 200) lowest = y;
            }
        return lowest;
    };
    const int barTop = video->height() - int(ZelPlayerViewController::kBottomBarHeight);
    Event move;
    move.type = EventType::MouseMoved;
    c.mouseExited(move);
    const int low = lowestTextLine();
    EXPECT_GT(low, barTop) << "with the bar hidden the subtitle sits at the player's own place";
    c.mouseMoved(move);
    const int high = lowestTextLine();
    EXPECT_GE(high, 0) << "no subtitle text drawn";
    EXPECT_LT(high, barTop) << "the subtitle is drawn under the bar";

    // A file beside the video that is no subtitle: nothing listed, the video plays.
    const std::string other = folder() + "/other.mkv";
    std::filesystem::copy_file(film, other);
    std::ofstream(folder() + "/other.srt", std::ios::binary) << std::string("\x00\x01\xff\xfe garbage \x00", 14);
    auto& second = play(other);
    settle();
    EXPECT_EQ(second.failed, 0);
    EXPECT_TRUE(c.errorView->isHidden());
    c.subtitleBtnClick();
    EXPECT_EQ(t.subtitleRowCount(), 2);
    EXPECT_EQ(t.currentSelectRow, 0);
}

// A BitTorrent task's file played through the engine's play URL while it downloads: the
// file is not at its place yet, so the lookup's "filecode" is the engine's file id of
// the file of that name (the SHA-1 of its first mebibyte once the engine has it). The
// seeder sends slowly enough that the file is still incomplete when the test asks.
TEST_F(SubtitlesLive, ATaskFileIsLookedUpByTheEnginesFileId) {
    // Lossless frames: some 12 MiB, far more than the mebibyte the engine's id covers, so
    // that the file is still coming in when the id is there.
    const std::string clip = folder() + "/source.mkv";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 60 -c:v libx264 "
                           "-qp 0 -preset ultrafast -pix_fmt yuv420p '" + clip + "' </dev/null").c_str()), 0);
    ASSERT_GT(std::filesystem::file_size(clip), 8u * 1048576);
    brivano_test::SeededClip seeded(clip, "film.mkv", 512 * 1024);
    ASSERT_TRUE(waitListed(seeded)) << "the tracker never listed the seeder";
    const std::string save = folder() + "/save";
    const TaskPtr task = addStoppedLocalTorrentTask(seeded, "film.mkv", save);
    ASSERT_TRUE(task) << "the seed query ended";
    const std::string infoHash = task->infoHash().value_or("");

    // The item as the task's file list builds it.
    auto item = std::make_shared<platform::ui::player::BaseItem>();
    item->save_path = save;
    item->file_name = "film.mkv";
    item->full_path = save + "/film.mkv";
    item->file_Id = "";
    item->play_url = "";
    item->size = "";
    item->infoHash = infoHash;
    app().openPlayerWindow(item);
    ASSERT_EQ(players.size(), 1u);
    EXPECT_NE(players[0]->path.find("/play"), std::string::npos) << players[0]->path;

    // The subtitle lookups the stand-in saw, in order.
    auto lookups = [&] {
        std::vector<corbelle::test::RecordedRequest> seen;
        for (auto& r : standIn->records())
            if (r.path == brivano_test::kSubtitlePath) seen.push_back(r);
        return seen;
    };
    // The lookup 2 s after the start has gone (with or without the id, as the pieces came).
    ASSERT_TRUE(runUntil([&] { return !lookups().empty(); }, 60s)) << "no lookup after the start";
    // The engine names the file's id while it is played, once its first mebibyte is in.
    std::string engineId;
    ASSERT_TRUE(runUntil([&] {
        ZelDownloadTaskManager::sharedInstance().queryTaskFileId(infoHash, [&](FileList files) {
            for (const auto& file : files)
                if (file && file->file_name() == item->file_name) engineId = file->file_id().value_or("");
        });
        if (engineId.empty()) std::this_thread::sleep_for(100ms);
        return !engineId.empty();
    }, 120s)) << "the engine never named the file's id";
    const std::size_t before = lookups().size();
    ASSERT_FALSE(std::filesystem::exists(*item->full_path)) << "the download ended before the lookup";
    controller().requestSubTitle();
    std::vector<corbelle::test::RecordedRequest> seen;
    ASSERT_TRUE(runUntil([&] { return (seen = lookups()).size() > before; }, 60s)) << "no second lookup";
    const auto query = seen.back().members();
    EXPECT_EQ(query.count("filecode") ? query.at("filecode") : "<none>", engineId);
    EXPECT_EQ(controller().fileID, engineId);
    EXPECT_EQ(engineId, brivano_test::referenceCode(clip));
}
