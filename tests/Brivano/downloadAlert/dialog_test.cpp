// The metadata wait dialog on the virtual clock, with a recording stand-in for the
// download framework (its completions given back by the test, on the main queue or on
// a serial queue of its own as the framework's refusals come) and a reporter that
// records the creation reports: the layout, when the request leaves, the replies, the
// failure state and its time-out, retry, closing (by its close box, with the task
// creation entry as its window delegate), rebuilt tasks' file lists, the torrent
// file's name, and the dialog's two looks against goldens.
#include "Brivano/classes/UI/DownloadAlert/ZelCreateTaskAlert.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelCreateTaskCommon.hpp"

#include "ui/Application.hpp"

#include "base/Clock.hpp"
#include "base/MainQueue.hpp"
#include "base/SerialQueue.hpp"

#include "support/Golden.hpp"

#include <QApplication>
#include <QCryptographicHash>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace brivano;
using namespace platform::ui;
using namespace std::chrono_literals;
using CreateTask = corbelle::KXReportCommon::CreateTask;

namespace {

using TaskPtr = std::shared_ptr<ZelTaskEntity>;

// The position in `calls` is how a test names a request: `answer(1, ...)` replies to the second
// entry, whatever its kind. A "cancel" entry takes up a position too but holds an empty
// completion, so it can't be answered.
struct Call {
    std::string kind; // "seed", "local" or "cancel"
    TaskPtr task;
    double at;        // seconds since the fixture started
    ZelSeedFramework::Completion completion;
};

// RecordingReport fills this by position, so the members must stay in the parameter order of
// `createTask`. Swapping two of the neighbouring strings would still compile and mix up the
// values.
struct Report {
    CreateTask result;
    std::string sitename, mname, rname, infohash;
    std::int64_t size;
    std::string type;
};

struct RecordingReport : corbelle::KXReport {
    std::vector<Report> sent;
    RecordingReport() : KXReport(options()) {}
    // Static because it runs in the constructor's initializer list, before the base and `sent`
    // exist.
    static Options options() {
        Options o;
        // The `.invalid` top-level domain is reserved and never resolves, so this host name can't
        // lead to a real server.
        o.statisticsHost = "statistics.test.invalid";
        return o;
    }
    // Records the arguments and does not call the base class, so a report ends here and a test can
    // count exactly what the dialog sent.
    void createTask(CreateTask result, const std::string& sitename, const std::string& mname,
                    const std::string& rname, const std::string& infohash, std::int64_t size,
                    const std::string& taskType) override {
        sent.push_back({result, sitename, mname, rname, infohash, size, taskType});
    }
};

std::shared_ptr<ZelTaskFileResp> dialogFile(const std::string& name) {
    auto f = std::make_shared<ZelTaskFileResp>();
    f->setFile_name(name);
    f->setFile_size(100);
    return f;
}

FileList threeFiles() { return {dialogFile("a.mkv"), dialogFile("b.txt"), dialogFile("c.srt")}; }

// Each call makes a new entity, so tests can tell tasks apart by comparing pointers. The hash is
// 40 characters, the length of a SHA-1 in hex, and the link carries the same one.
TaskPtr magnet() {
    auto e = std::make_shared<ZelTaskEntity>();
    e->setType(std::string("magnet"));
    e->setName(std::string("three"));
    e->setInfoHash(std::string(40, 'a'));
    e->setReferurl(std::string("magnet:?xt=urn:btih:") + std::string(40, 'a'));
    e->setSize(300);
    return e;
}

struct Dialogs : ::testing::Test {
    platform::VirtualClock clock;
    // Declared after `clock`, which it refers to, so it is destroyed first. `start` reads the
    // clock in its initializer and must follow `clock` as well.
    platform::ScopedClock scoped{clock};
    std::chrono::steady_clock::time_point start = clock.now();
    std::vector<Call> calls;
    RecordingReport report;
    std::vector<std::pair<TaskPtr, std::optional<FileList>>> handedOver;

    double now() const { return std::chrono::duration<double>(clock.now() - start).count(); }

    // The two add functions only store the completion and return, so a request stays unanswered
    // until the test replies. The lambdas hold `this`, so whatever uses the framework must not
    // outlive the fixture.
    ZelSeedFramework framework() {
        ZelSeedFramework f;
        f.addSeedTask = [this](const TaskPtr& t, ZelSeedFramework::Completion c) {
            calls.push_back({"seed", t, now(), std::move(c)});
        };
        f.addLocalBtTask = [this](const TaskPtr& t, ZelSeedFramework::Completion c) {
            calls.push_back({"local", t, now(), std::move(c)});
        };
        f.cancelSeedQuery = [this](const TaskPtr& t) { calls.push_back({"cancel", t, now(), {}}); };
        return f;
    }

    // The dialog alone, its hand-over recorded (closing the dialog, as the entry's
    // does, unless told otherwise); the tests of its close box open it through the
    // task creation entry, its window delegate.
    std::unique_ptr<ZelCreateTaskAlert> open(TaskPtr entity, bool handOverCloses = true) {
        // The dialog gets the address of the fixture's `report`. The tests keep their dialogs in
        // local variables, which go away before the fixture does.
        auto d = std::make_unique<ZelCreateTaskAlert>(Rect{0, 0, 451, 137}, WindowStyleTitled | WindowStyleClosable,
                                                      framework(), &report);
        d->center();
        d->setTitle("新建任务");
        d->setTaskEntity(std::move(entity));
        // Virtual time stands still inside this function, so these names are in place before the
        // request leaves at 1 s, although the entity is set first.
        d->siteName = "site";
        d->mname = "media";
        // The action is stored in the dialog itself, so it holds a plain pointer. That pointer
        // stays valid when the unique_ptr is returned, since only ownership moves.
        ZelCreateTaskAlert* raw = d.get();
        d->requestFinishAction = [this, raw, handOverCloses](TaskPtr t, std::optional<FileList> exist) {
            handedOver.emplace_back(std::move(t), std::move(exist));
            // With `handOverCloses` false the dialog stays open after its hand-over, so a test of
            // the modal run can see what ends the run without this close playing a part.
            if (handOverCloses) raw->close();
        };
        return d;
    }

    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.kind);
        return out;
    }
    // The framework's answer on the main queue, as after a metadata query.
    void deliver(std::size_t call, std::optional<FileList> seeds) {
        // No list and an empty list are different answers. `std::nullopt` leaves the entity's seed
        // list as it was, which the dialog takes as a failure, while an empty list is set and
        // keeps it waiting. The list must be set before the completion runs, because the dialog
        // gets its files from the task.
        if (seeds) calls[call].task->setSeed_list(*seeds);
        calls[call].completion(calls[call].task);
    }
    void answer(std::size_t call, std::optional<FileList> seeds) {
        deliver(call, std::move(seeds));
        // Advancing by nothing runs what the completion put on the main queue without moving the
        // clock, so later time checks still hold. Inside a modal run, tests call `deliver` alone,
        // as that run already works through the queue.
        MainQueueDriver::advance(0ms);
    }
    // All six views are checked here and in `loading`, so a dialog that switched only some of them
    // counts as neither state.
    static bool failing(ZelCreateTaskAlert& d) {
        return !d.failImgView()->isHidden() && !d.unableStartLabel()->isHidden() && !d.lineView()->isHidden() &&
               !d.retryButton()->isHidden() && d.progressLine()->isHidden() && d.loadingLabel()->isHidden();
    }
    static bool loading(ZelCreateTaskAlert& d) {
        return d.failImgView()->isHidden() && d.unableStartLabel()->isHidden() && d.lineView()->isHidden() &&
               d.retryButton()->isHidden() && !d.progressLine()->isHidden() && !d.loadingLabel()->isHidden();
    }
};

} // namespace

TEST_F(Dialogs, EightViewsFromTheFrameWithItsTitleBar) {
    auto d = open(magnet());
    // The content is 137 high and the title bar adds 22, which makes 159.
    EXPECT_EQ(Window::frameRectForContentRect(d->frame(), d->styleMask()).height, 159);
    // The frames are relative to the 451 wide root view. The loading label, for example, is
    // centred: (451 - 82) / 2 = 184.5. The rows are also in the order of the root's subviews,
    // which is compared below, so a row can't be moved freely.
    const struct {
        View* view;
        Rect frame;
    } views[] = {
        {d->imgView(), {18, 95, 22, 22}},          {d->nameLabel(), {52, 87, 367, 35}},
        {d->failImgView(), {107, 41, 14, 14}},     {d->unableStartLabel(), {125, 41, 82, 15}},
        {d->lineView(), {227, 41, 1, 15}},         {d->retryButton(), {248, 34, 96, 29}},
        {d->progressLine(), {52, 48, 347, 2}},     {d->loadingLabel(), {184.5, 23, 82, 15}},
    };
    std::vector<View*> order;
    for (const auto& v : views) {
        EXPECT_EQ(v.view->frame(), v.frame) << v.view->objectName().toStdString();
        order.push_back(v.view);
    }
    // An ASSERT, because `front()` on an empty list would be undefined behaviour.
    ASSERT_EQ(d->contentView()->subviews().size(), 1u);
    View* root = d->contentView()->subviews().front();
    EXPECT_EQ(root->frame(), Rect(0, 0, 451, 137));
    EXPECT_EQ(root->layerStyle().backgroundColor, Color::white());
    EXPECT_EQ(root->subviews(), order);
    EXPECT_TRUE(loading(*d));
    EXPECT_EQ(d->nameLabel()->stringValue(), "three");
    EXPECT_EQ(d->unableStartLabel()->stringValue(), "无法开始下载");
    EXPECT_EQ(d->loadingLabel()->stringValue(), "正在准备下载");
    EXPECT_EQ(d->retryButton()->title(), "重试");
    EXPECT_TRUE(d->imgView()->image().pixels() == Image::named("ic_task_bt").pixels());
    EXPECT_TRUE(d->failImgView()->image().pixels() == Image::named("ic_task_fail_small").pixels());

    // An empty name shows the link.
    auto link = magnet();
    link->setName(std::string());
    d->setTaskEntity(link);
    EXPECT_EQ(d->nameLabel()->stringValue(), *link->referurl());
}

TEST_F(Dialogs, RequestLeavesWhenTheFirstStageEndsAndAFileListIsHandedOver) {
    auto d = open(magnet());
    // The two steps, 999 ms and then 1 ms, pin the request to the end of the first stage: nothing
    // may leave before 1 s, and exactly one request must leave at it.
    MainQueueDriver::advance(999ms);
    EXPECT_TRUE(calls.empty());
    MainQueueDriver::advance(1ms);
    ASSERT_EQ(kinds(), std::vector<std::string>{"seed"});
    EXPECT_DOUBLE_EQ(calls[0].at, 1.0);
    EXPECT_EQ(calls[0].task, d->taskEntity());
    answer(0, threeFiles());
    ASSERT_EQ(handedOver.size(), 1u);
    EXPECT_EQ(handedOver[0].first->seed_list().size(), 3u);
    EXPECT_FALSE(handedOver[0].second.has_value()); // not a rebuilt task
    EXPECT_TRUE(report.sent.empty());
    EXPECT_TRUE(d->isClosed());
}

TEST_F(Dialogs, RefusedAddFailsWithTheFailureReport) {
    auto d = open(magnet());
    MainQueueDriver::advance(1s);
    ASSERT_EQ(calls.size(), 1u);
    {
        // The framework calls a refusal at once on its own task queue.
        platform::SerialQueue taskQueue("task");
        // The completion and task are copied out of `calls`, and `sync` returns only when the
        // block has run, so the references it captures stay valid. The task has no seed list,
        // which makes this reply a refusal.
        auto completion = calls[0].completion;
        auto task = calls[0].task;
        taskQueue.sync([&] { completion(task); });
    }
    // The reply came in on another queue, and the views are checked only after the main queue has
    // had its turn.
    MainQueueDriver::advance(0ms);
    EXPECT_TRUE(failing(*d));
    ASSERT_EQ(report.sent.size(), 1u);
    const Report& r = report.sent[0];
    EXPECT_EQ(r.result, CreateTask::FAILED);
    EXPECT_EQ(r.sitename, "site");
    EXPECT_EQ(r.mname, "media");
    EXPECT_EQ(r.rname, "three");
    EXPECT_EQ(r.infohash, std::string(40, 'a'));
    EXPECT_EQ(r.size, 300);
    EXPECT_EQ(r.type, "magnet");
    EXPECT_TRUE(handedOver.empty());
}

TEST_F(Dialogs, RefusedLocalTorrentKeepsTheEntityWithoutReport) {
    auto entity = magnet();
    entity->setType(std::string("local_bt"));
    auto d = open(entity);
    d->btLocalPath = "/tmp/some.torrent";
    // Called directly, with no time passing, so the first stage never ends and no "seed" request
    // joins the "local" one.
    d->handleLocalBtAddressTask();
    ASSERT_EQ(kinds(), std::vector<std::string>{"local"});
    EXPECT_EQ(calls[0].task->cacheurl(), std::optional<std::string>("/tmp/some.torrent"));
    // This refusal carries no task at all. The dialog has to keep the entity it already holds, or
    // the name label and a later retry would have nothing to work with.
    calls[0].completion(nullptr);
    MainQueueDriver::advance(0ms);
    EXPECT_TRUE(failing(*d));
    EXPECT_EQ(d->taskEntity(), entity);
    EXPECT_EQ(d->nameLabel()->stringValue(), "three");
    EXPECT_TRUE(report.sent.empty());
    // Without a fetched file nothing is added: only the time-out ends the wait.
    auto other = open(magnet());
    other->btLocalPath.reset();
    other->handleLocalBtAddressTask();
    // The entity began as a magnet, so the handler changes the type even when there is no file to
    // add.
    EXPECT_EQ(other->taskEntity()->type(), std::optional<std::string>("local_bt"));
    EXPECT_FALSE(other->taskEntity()->cacheurl().has_value());
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Dialogs, EmptyFileListWaitsForTheTimeOutAndALaterReplyStillHandsOver) {
    auto d = open(magnet());
    MainQueueDriver::advance(1s);
    answer(0, FileList{});
    EXPECT_TRUE(loading(*d));
    // The reply came at 1 s, and 15,999 ms more makes 16.999 s, still inside the second stage. The
    // last millisecond reaches 17 s, which is the 1 s stage plus the 16 s one.
    MainQueueDriver::advance(15999ms);
    EXPECT_TRUE(loading(*d));
    MainQueueDriver::advance(1ms);
    EXPECT_TRUE(failing(*d));
    EXPECT_TRUE(report.sent.empty());
    EXPECT_TRUE(handedOver.empty());
    // A reply after the time-out.
    calls[0].task->setSeed_list({dialogFile("x.mkv"), dialogFile("y.mkv")});
    // The time-out only changes what is shown. The stored completion still works, and a non-empty
    // list is handed over.
    calls[0].completion(calls[0].task);
    MainQueueDriver::advance(0ms);
    ASSERT_EQ(handedOver.size(), 1u);
    EXPECT_EQ(handedOver[0].first->seed_list().size(), 2u);
}

TEST_F(Dialogs, RetryAfterTheTimeOutAsksAtOnceAndAgainAfterTheFirstStage) {
    auto d = open(magnet());
    MainQueueDriver::advance(17s); // no answer: the time-out
    EXPECT_TRUE(failing(*d));
    EXPECT_TRUE(report.sent.empty());
    // The click sends a request at once, at 17 s, and also restarts the line, whose first stage
    // ends at 18 s and sends another. With the unanswered one from 1 s that makes three calls.
    d->retryButton()->performClick();
    EXPECT_TRUE(loading(*d));
    EXPECT_EQ(d->progressLine()->progressLine()->frame().width, 0);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_DOUBLE_EQ(calls[1].at, 17.0);
    MainQueueDriver::advance(1s);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_DOUBLE_EQ(calls[2].at, 18.0);
    answer(1, threeFiles());
    EXPECT_EQ(handedOver.size(), 1u);
    // The second answer finds the hand-over done and opens nothing.
    answer(2, threeFiles());
    EXPECT_EQ(handedOver.size(), 1u);
}

// "重试" while the failed request's second stage still runs: a second later the line
// takes the new first stage's end for the second's and shows the failure again, then
// the old stage's stop starts a new second stage and one more request leaves.
TEST_F(Dialogs, RetryDuringTheSecondStage) {
    auto d = open(magnet());
    MainQueueDriver::advance(1s);
    answer(0, std::nullopt); // no seed list: failed, code 2
    EXPECT_TRUE(failing(*d));
    MainQueueDriver::advance(1s);
    // On the clock: the request leaves and fails at 1 s, this retry asks again at 2 s, and at 3 s
    // the restarted line brings back the failure and then sends the third request.
    d->retryButtonClicked();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_DOUBLE_EQ(calls[1].at, 2.0);
    MainQueueDriver::advance(1s);
    EXPECT_TRUE(failing(*d));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_DOUBLE_EQ(calls[2].at, 3.0);
    EXPECT_NE(d->progressLine()->frameNextAnimation, nullptr);
    // Only the refused reply at 1 s was reported. The failure shown at 3 s comes from the line and
    // sends no report.
    EXPECT_EQ(report.sent.size(), 1u);
}

TEST_F(Dialogs, RebuiltTasksHandOverTheirEarlierFiles) {
    const struct {
        const char* what;
        std::optional<FileList> fileList;
        std::optional<std::size_t> expected;
    } cases[] = {
        {"two files", FileList{dialogFile("a.mkv"), dialogFile("b.txt")}, 2},
        {"an empty list", FileList{}, 0},
        {"no list", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one fixture, so the records are emptied to make index 0 the current
        // case's own request and hand-over.
        calls.clear();
        handedOver.clear();
        auto entity = magnet();
        entity->setReBuildTask(true);
        // Left unset for the "no list" case, which must stay distinct from an empty list all the
        // way to the hand-over.
        if (c.fileList) entity->setFile_list(*c.fileList);
        auto d = open(entity);
        MainQueueDriver::advance(1s);
        ASSERT_EQ(calls.size(), 1u);
        // Checked before the reply: the earlier files are already set aside when the request
        // leaves.
        EXPECT_EQ(d->existFilelist.has_value(), c.expected.has_value());
        if (c.expected) EXPECT_EQ(d->existFilelist->size(), *c.expected);
        answer(0, threeFiles());
        ASSERT_EQ(handedOver.size(), 1u);
        EXPECT_EQ(handedOver[0].second.has_value(), c.expected.has_value());
        if (c.expected) EXPECT_EQ(handedOver[0].second->size(), *c.expected);
    }
}

TEST_F(Dialogs, ClosingReportsATorrentTaskButNotALink) {
    ZelCreateTaskCommon entry;
    entry.seedFramework = framework();
    entry.reporter = [this]() -> corbelle::KXReport& { return report; };
    entry.setReportParams("site", "media", std::nullopt, nullptr);
    // The user closes the dialog with its close box once its request has left.
    ZelCreateTaskAlert* closed = nullptr;
    // Queued before the dialog opens, because `createTaskAlert` returns only when the modal run is
    // over. At 1.5 s the request from 1 s has left, so closing has something to cancel.
    platform::mainQueue().after(1500ms, [&] {
        closed = entry.taskAlert();
        closed->performClose();
    });
    entry.createTaskAlert(magnet());
    // Shows that the timer found a dialog. The pointer is only compared here, never followed.
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(Application::modalDepth(), 0u);
    ASSERT_EQ(report.sent.size(), 1u);
    EXPECT_EQ(report.sent[0].result, CreateTask::CANCEL);
    EXPECT_EQ(report.sent[0].sitename, "site");
    EXPECT_EQ(kinds(), (std::vector<std::string>{"seed", "cancel"}));

    report.sent.clear();
    auto link = std::make_shared<ZelTaskEntity>();
    link->setReferurl(std::string("http://127.0.0.1:9/x.torrent"));
    link->setName(std::string());
    link->setRtype(std::string("media"));
    // Closes the link's dialog on an early turn of the queue, so the test needs no server to
    // answer at that address.
    platform::mainQueue().async([&] { entry.taskAlert()->performClose(); });
    entry.createTaskAlert(link);
    EXPECT_EQ(Application::modalDepth(), 0u);
    EXPECT_TRUE(report.sent.empty());
}

// A closed dialog's late reply must not end another dialog's modal run nor hand the
// abandoned task over; and a closed dialog sends no further request.
TEST_F(Dialogs, ClosedDialogsLateReplyLeavesTheOpenDialogAlone) {
    auto a = open(magnet());
    MainQueueDriver::advance(1s);
    ASSERT_EQ(calls.size(), 1u);
    a->performClose();
    // `a` is closed but still owned by the test, so its late reply reaches a live object. Both
    // dialogs record into the same `handedOver`, so a hand-over by either would show.
    auto b = open(magnet(), false);
    bool bModalAtTheEnd = false;
    platform::mainQueue().after(500ms, [&] { deliver(0, threeFiles()); });
    platform::mainQueue().after(800ms, [&] {
        // Noted inside the callback, since `b` is no longer the modal window once the run has
        // ended.
        bModalAtTheEnd = Application::modalWindow() == b.get();
        // The response 42 proves that the run lasted until this call. Had the reply at 500 ms
        // ended it, the value would be different. `b` has been open for only 800 ms here, so its
        // own request has not left yet.
        Application::stopModal(42);
    });
    const long response = Application::runModal(*b);
    EXPECT_EQ(response, 42);
    EXPECT_TRUE(bModalAtTheEnd);
    EXPECT_TRUE(handedOver.empty());
    // A's line goes on to its end without asking again; B asked once.
    MainQueueDriver::advance(20s);
    // Entities are told apart by pointer, as both magnets have the same hash and name. The 20 s
    // are longer than the 17 s of a full line.
    std::size_t fromA = 0;
    for (const auto& c : calls)
        if (c.task == calls[0].task && c.kind == "seed") ++fromA;
    EXPECT_EQ(fromA, 1u);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.kind == "cancel"; }), 1);
}

TEST_F(Dialogs, ReplyEndsTheModalRunOfItsOwnDialog) {
    auto d = open(magnet(), false);
    platform::mainQueue().after(1500ms, [&] {
        ASSERT_EQ(calls.size(), 1u);
        deliver(0, threeFiles());
    });
    // The hand-over leaves this dialog open, so the stop comes from the dialog's own handling of
    // the reply. The time of 1.5 s shows that it came with the reply and not with the time-out at
    // 17 s.
    const long response = Application::runModal(*d);
    EXPECT_EQ(response, ModalResponseStop);
    EXPECT_EQ(handedOver.size(), 1u);
    EXPECT_DOUBLE_EQ(now(), 1.5);
}

TEST(TorrentFileName, OneComponentFromTheLink) {
    // The 300 letters alone exceed the usual limit of 255 bytes for a file name, so this link gets
    // a hashed name.
    const std::string longLink = "http://127.0.0.1/" + std::string(300, 'x') + ".torrent";
    // Hashes the link as given, not its decoded form: "%2E%2e" decodes to "..", yet its name comes
    // from the six encoded characters.
    auto sha = [](const std::string& s) {
        return QCryptographicHash::hash(QByteArray(s.data(), qsizetype(s.size())), QCryptographicHash::Sha1)
                   .toHex()
                   .toStdString() +
               ".torrent";
    };
    // A link is decoded and then encoded again as one path component. "%2e%2e%2Fup" becomes
    // "../up" and then "..%2Fup", so no slash survives. Where decoding isn't possible, the percent
    // sign itself is escaped, as "%FF" turns into "%25FF". Names that would be empty, "." or ".."
    // are replaced by a hash.
    const struct {
        std::string link, name;
    } cases[] = {
        {"http://127.0.0.1:8080/a b.torrent?x=1&y", "http:%2F%2F127.0.0.1:8080%2Fa%20b.torrent%3Fx=1&y"},
        {"http://h/%E4%B8%AD%20x.torrent", "http:%2F%2Fh%2F%E4%B8%AD%20x.torrent"},
        {"http://h/100%.torrent", "http:%2F%2Fh%2F100%25.torrent"},   // malformed escape: undecoded
        {"http://h/%2e%2e%2Fup.torrent", "http:%2F%2Fh%2F..%2Fup.torrent"},
        {"http://h/a%00b", "http:%2F%2Fh%2Fa%00b"},
        {"http://h/%FF.torrent", "http:%2F%2Fh%2F%25FF.torrent"},       // not UTF-8: undecoded
        {longLink, sha(longLink)},
        {".", sha(".")},
        {"..", sha("..")},
        {"%2E%2e", sha("%2E%2e")},
        {"", sha("")},
    };
    for (const auto& c : cases) EXPECT_EQ(ZelCreateTaskAlert::torrentFileName(c.link), c.name) << c.link;
}

TEST_F(Dialogs, LooksOfTheTwoStates) {
    // The goldens are compared as images, so without the expected fonts a mismatch would say
    // nothing about the dialog.
    ASSERT_TRUE(support::pinnedFontsInstalled());
    auto d = open(magnet());
    d->setBackgroundColor(Color::white());
    MainQueueDriver::advance(9s); // the bar half-way through its second stage
    auto shot = [&] {
        QImage image(d->widget()->size(), QImage::Format_ARGB32);
        // A new QImage has undefined contents, so it is filled before the widget is drawn on it.
        image.fill(Qt::white);
        d->widget()->render(&image);
        return image;
    };
    EXPECT_TRUE(support::matchesGolden(shot(), "tests/Brivano/downloadAlert/golden/wait_loading.png"));
    // 9 s and 8 s make the 17 s of the time-out. The request was never answered, so the failure
    // comes from the line alone.
    MainQueueDriver::advance(8s);
    EXPECT_TRUE(failing(*d));
    EXPECT_TRUE(support::matchesGolden(shot(), "tests/Brivano/downloadAlert/golden/wait_failed.png"));
}
