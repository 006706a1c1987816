// The command objects behind the real engine in this process: the commands as the
// engine's server receives them (recorded on its message pipe and compared as parsed
// JSON), replies read into completions, and the whole road of an HTTP task from
// nginx on 127.0.0.1 through the service facade.
#include "DownloadSerivce/ZelKernelCmd.hpp"

#include "DownloadSerivce/ZelDownloadService.hpp"

#include "bridge_fixture.hpp"

#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility_torrent/sha1.hpp"

#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace {

using bridge_test::BridgeGuard;
using bridge_test::canonicalJson;
using bridge_test::RecordingRunner;

// The two hashes differ in letter case on purpose: the expected commands below carry each one
// exactly as written here, so a change that folded case on the way to the engine would show.
constexpr char kHashA[] = "0123456789ABCDEF0123456789ABCDEF01234567";
constexpr char kHashB[] = "89abcdef0123456789abcdef0123456789abcdef";

// Only the name is set, since the commands below write a file list as plain names: the entry for
// a.mkv becomes the string "a.mkv".
std::shared_ptr<ZelTaskFileResp> file(std::string const& name) {
    auto f = std::make_shared<ZelTaskFileResp>();
    f->setFile_name(name);
    return f;
}

// The recorded commands, canonical, from index `from` on.
std::vector<std::string> canonical(std::vector<std::string> const& texts, std::size_t from = 0) {
    // Comparing canonical texts keeps layout out of the comparison. A `from` at or past the end
    // gives an empty list.
    std::vector<std::string> out;
    for (std::size_t i = from; i < texts.size(); ++i) out.push_back(canonicalJson(texts[i]));
    return out;
}

// Checks only what is sent. The completions are empty and one fixed reply answers the whole run,
// so the outcome of a command plays no part here.
TEST(ZelKernelCmdEngine, CommandsReachTheEngineAsWritten) {
    BridgeGuard guard;
    // With port 0 there is no report address, so starting the engine sends nothing to a statistics
    // host.
    bridge_test::setStatisticsHost(0);
    RecordingRunner runner;
    runner.answerAlways(R"({"status": 0})");
    auto& service = ZelDownloadService::sharedInstance();

    // The same arguments give different fields by task type: 2 and 3 write save_path and drop the
    // backup address, 5 writes backup_url and drops the save path, and 10 writes just the url and
    // the type, without even the hash.
    service.addTaskInfohash(kHashA, "http://127.0.0.1:1/a.bin", "/save", "http://backup", 2, {});
    service.addTaskInfohash(kHashA, "ftp://127.0.0.1:1/a.bin", "/save", "http://backup", 3, {});
    service.addTaskInfohash(kHashA, "magnet:?xt=urn:btih:x", "/save", "http://backup", 5, {});
    // An absent hash or backup address leaves its key out of the command; it is not written as
    // null or as an empty string.
    service.addTaskInfohash(std::nullopt, "magnet:?xt=urn:btih:y", "/save", std::nullopt, 5, {});
    service.addLocalBtTaskhash(kHashA, "/t/a.torrent", "/save", "http://backup", 10, {});
    ZelQueryTask withFiles, unset;
    withFiles.infohash = kHashA;
    withFiles.setFile_list(std::vector<std::string>{"a.mkv", "b/c.srt"});
    // No file list is set on this one, and it still goes out with "file_list":[], unlike the
    // optional fields of the add command, which vanish when absent.
    unset.infohash = kHashB;
    service.queryTask({withFiles, unset}, {});
    // An empty query is sent too, with an empty infohash_list; the service does not drop it.
    service.queryTask({}, {});
    FileList const files = {file("a.mkv"), file("b.mkv")};
    // Starting writes key_id 1 and leaves the files out. The call with false and no files further
    // down gives the same command, so neither argument reaches the engine.
    service.startTaskWithHashID(kHashA, true, files);
    service.stopTaskWithHashID(kHashA, files);
    // The flag picks the key: false gives key_id 4 and true gives 5. The files are not written for
    // either, while stopping (key_id 2) does write them.
    service.deleteTaskWithHashID(kHashA, false, files);
    service.deleteTaskWithHashID(kHashA, true, files);
    service.setDownloadTashWithhashId(kHashA, "/save/x", files, {});
    service.setDownloadTashWithhashId(kHashA, std::nullopt, files, {});
    service.startTaskWithHashID(kHashA, false, std::nullopt);
    service.setNetType(1);
    // On a little-endian machine the bytes 10, 0, 0, 200 read as 200 * 16777216 + 10 = 3355443210.
    // That does not fit a signed 32-bit int, so the argument arrives here as -939524086 and has to
    // be turned back when written.
    service.setIpAddress(static_cast<int>(::inet_addr("10.0.0.200")));
    service.setFreeMemeroy(1024);
    // Checked after the calls because creating the service or its first command is what starts the
    // engine. If the start failed, the comparison below would mean nothing.
    ASSERT_EQ(ZelKernelCmd::kernelReturnCode(), 0);

    // One entry per call above, in the same order; a call added or moved there needs the same
    // change here.
    std::vector<std::string> const expected = {
        R"({"cmd":1,"param":{"task_list":[{"url":"http://127.0.0.1:1/a.bin","infohash":"0123456789ABCDEF0123456789ABCDEF01234567","save_path":"/save","task_type":2}]}})",
        R"({"cmd":1,"param":{"task_list":[{"url":"ftp://127.0.0.1:1/a.bin","infohash":"0123456789ABCDEF0123456789ABCDEF01234567","save_path":"/save","task_type":3}]}})",
        R"({"cmd":1,"param":{"task_list":[{"url":"magnet:?xt=urn:btih:x","infohash":"0123456789ABCDEF0123456789ABCDEF01234567","backup_url":"http://backup","task_type":5}]}})",
        R"({"cmd":1,"param":{"task_list":[{"url":"magnet:?xt=urn:btih:y","task_type":5}]}})",
        R"({"cmd":1,"param":{"task_list":[{"url":"/t/a.torrent","task_type":10}]}})",
        R"({"cmd":2,"param":{"infohash_list":[{"file_list":["a.mkv","b/c.srt"],"infohash":"0123456789ABCDEF0123456789ABCDEF01234567"},{"file_list":[],"infohash":"89abcdef0123456789abcdef0123456789abcdef"}],"mode":65535,"file_mode":511}})",
        R"({"cmd":2,"param":{"infohash_list":[],"mode":65535,"file_mode":511}})",
        R"({"cmd":3,"param":{"infohash":"0123456789ABCDEF0123456789ABCDEF01234567","key_id":1}})",
        R"({"cmd":3,"param":{"infohash":"0123456789ABCDEF0123456789ABCDEF01234567","key_id":2,"file_list":["a.mkv","b.mkv"]}})",
        R"({"cmd":3,"param":{"infohash":"0123456789ABCDEF0123456789ABCDEF01234567","key_id":4}})",
        R"({"cmd":3,"param":{"infohash":"0123456789ABCDEF0123456789ABCDEF01234567","key_id":5}})",
        R"({"cmd":3,"param":{"infohash":"0123456789ABCDEF0123456789ABCDEF01234567","key_id":8,"save_path":"/save/x","file_list":["a.mkv","b.mkv"]}})",
        R"({"cmd":3,"param":{"infohash":"0123456789ABCDEF0123456789ABCDEF01234567","key_id":8,"file_list":["a.mkv","b.mkv"]}})",
        R"({"cmd":3,"param":{"infohash":"0123456789ABCDEF0123456789ABCDEF01234567","key_id":1}})",
        // 10.0.0.200 in network order has its top bit set: written unsigned.
        R"({"cmd":4,"param":{"global_params":[{"key_id":3,"value":1}]}})",
        R"({"cmd":4,"param":{"global_params":[{"key_id":4,"value":3355443210}]}})",
        R"({"cmd":4,"param":{"global_params":[{"key_id":5,"value":1024}]}})",
    };
    auto const got = canonical(runner.commands());
    // Stops the test on a count mismatch, so the loop cannot index past the end of `got`.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], canonicalJson(expected[i])) << "command " << i;
    // The texts are pretty-printed.
    EXPECT_NE(runner.commands().front().find('\n'), std::string::npos);
}

// The test before this one proves the text of the address command; this one proves that the engine
// accepts it. Since a refusal brings no JSON reply, acceptance is read from the failure flag at
// the end.
TEST(ZelKernelCmdEngine, TheEngineTakesAnUnsignedAddressParameter) {
    BridgeGuard guard;
    bridge_test::setStatisticsHost(0);
    RecordingRunner runner;   // every command through the engine's own command language
    // Never used again: creating it starts the engine, which has to be running before the commands
    // below are executed.
    ZelKernelCmd start;
    ASSERT_EQ(ZelKernelCmd::kernelReturnCode(), 0);
    ZelSetGlobeParamCmd address(4, static_cast<int>(::inet_addr("10.0.0.200")));
    address.excuse();
    // A refused command gets no JSON reply; the report command behind it must still run.
    ZelReportCmd message(std::string("probe"));
    message.excuse();
    ZelManageTaskCmd manage(std::string(kHashA), std::nullopt, std::nullopt, 2, false);
    std::optional<bool> done;
    // The block writes to a local by reference. That works because the completion has run by the
    // time excuse() returns, which the check right after it relies on.
    manage.completeBlock = [&](bool d) { done = d; };
    manage.excuse();
    // An empty optional would mean the completion was not called, so this tells a reported failure
    // apart from silence.
    EXPECT_EQ(done, false) << "no such task: error code 8";
    EXPECT_FALSE(ZelKernelCmd::isNeedReport()) << "no command failed";
}

// Each case: the reply the engine gives, what the completion receives.
TEST(ZelKernelCmdEngine, RepliesBecomeCompletions) {
    BridgeGuard guard;
    bridge_test::setStatisticsHost(0);
    RecordingRunner runner;
    ZelKernelCmd start;
    ASSERT_EQ(ZelKernelCmd::kernelReturnCode(), 0);

    // Queues one reply, runs one add command against it and returns what each callback received.
    // Both callbacks are set, so the result also shows which of them the task type selects.
    auto add = [&](std::string const& reply, int type = 2) {
        runner.answer({reply});
        std::optional<bool> added;
        // The outer optional says whether the callback ran, the inner one is the hash it was
        // given.
        std::optional<std::optional<std::string>> hash;
        ZelAddTaskCmd command(std::string("http://127.0.0.1:1/x"), std::string("/s"), type, std::string(kHashA),
                              std::nullopt);
        command.completeBlock = [&](bool a) { added = a; };
        command.LocalBtcompleteBlock = [&](std::optional<std::string> h) { hash = h; };
        command.excuse();
        return std::make_pair(added, hash);
    };
    auto addReply = [](int code) {
        return R"({"cmd":101,"status":0,"data":{"task_list":[{"infohash":"ABAB","error_code":)" + std::to_string(code) +
               "}]}}";
    };
    EXPECT_EQ(add(addReply(0)).first, true);
    // Code 1 counts as added just as 0 does, while 6 does not; the result is not a plain test for
    // zero.
    EXPECT_EQ(add(addReply(1)).first, true);
    EXPECT_EQ(add(addReply(6)).first, false);
    EXPECT_EQ(add(R"({"status": 0})").first, true) << "no data reads as added";
    EXPECT_EQ(add(R"({"status":0,"data":{"task_list":[]}})").first, true);
    // Type 10 answers through LocalBtcompleteBlock alone, and the hash comes from the reply
    // ("ABAB"), not from the kHashA given to the command.
    auto const local = add(addReply(0), 10);
    EXPECT_EQ(local.first, std::nullopt);
    EXPECT_EQ(local.second, std::optional<std::string>("ABAB"));
    // Engaged outside and empty inside: the callback ran and was given no hash. Comparing with a
    // bare std::nullopt would instead ask whether it was not called.
    auto const calledWithNone = std::make_optional(std::optional<std::string>());
    EXPECT_EQ(add(addReply(6), 10).second, calledWithNone);
    EXPECT_EQ(add(R"({"status":0,"data":{"task_list":[]}})", 10).second, calledWithNone);

    auto manage = [&](std::string const& reply) {
        runner.answer({reply});
        std::optional<bool> done;
        ZelManageTaskCmd command(std::string(kHashA), std::nullopt, std::nullopt, 1, false);
        command.completeBlock = [&](bool d) { done = d; };
        command.excuse();
        return done;
    };
    EXPECT_EQ(manage(R"({"cmd":103,"status":0,"data":{"error_code":0,"infohash":"AB"}})"), true);
    EXPECT_EQ(manage(R"({"cmd":103,"status":0,"data":{"error_code":8,"infohash":"AB"}})"), false);
    EXPECT_EQ(manage(R"({"status": 0})"), true);

    // The seed flag changes how the same reply is read. The command's own task list can stay empty
    // because the reply is scripted and does not depend on it.
    auto query = [&](std::string const& reply, bool seed) {
        runner.answer({reply});
        std::optional<std::optional<QueryReplies>> got;
        ZelQueryTaskCmd command({});
        command.isQuerySeed = seed;
        command.completeBlock = [&](std::optional<QueryReplies> r) { got = std::move(r); };
        command.excuse();
        return got;
    };
    std::string const two = R"({"cmd":102,"status":0,"data":{"mode":65535,"file_mode":511,"task_info_list":[
        {"infohash":"AA","download_progress":1000,"download_speed":10,"file_path":"/p","task_status":3,
         "last_error":2,"load_task_error":4,"required_download_time":4294967295,"torrent_status":1,
         "file_list":[{"file_name":"f","file_size":5,"file_progress":1000}]},
        {"infohash":"BB","download_progress":"500"}]}})";
    auto const all = query(two, false);
    // Both levels are tested before the double dereferences below: the completion ran, and it was
    // given a list.
    ASSERT_TRUE(all && *all);
    ASSERT_EQ((*all)->size(), 2u);
    auto const& first = (**all)[0];
    EXPECT_EQ(first->hashId(), "AA");
    EXPECT_EQ(first->download_progress(), 1000);
    EXPECT_EQ(first->download_speed(), 10);
    EXPECT_EQ(first->file_path(), "/p");
    EXPECT_EQ(first->task_status(), 3);
    EXPECT_EQ(first->last_error(), 2u);
    EXPECT_EQ(first->load_task_error(), 4);
    // 4294967295 is 2^32 - 1, which becomes -1 as a signed 32-bit value.
    EXPECT_EQ(first->required_download_time(), -1);
    EXPECT_EQ(first->torrent_status(), 0) << "a full query leaves the torrent state alone";
    ASSERT_EQ(first->file_list().size(), 1u);
    EXPECT_EQ(first->file_list()[0]->file_download_progress(), 1000);
    EXPECT_EQ((**all)[1]->hashId(), "BB");
    // The second task sends its progress as the string "500", and it is still read as a number.
    EXPECT_EQ((**all)[1]->download_progress(), 500);

    auto const seed = query(two, true);
    ASSERT_TRUE(seed && *seed);
    // The reply holds two tasks, but a seed query hands over just the first.
    ASSERT_EQ((*seed)->size(), 1u);
    EXPECT_EQ((**seed)[0]->torrent_status(), 1);
    EXPECT_EQ((**seed)[0]->download_progress(), 0) << "a seed query reads only hash, torrent state, files";
    EXPECT_EQ((**seed)[0]->file_list().size(), 1u);

    // The next three replies hold no task, and each reads differently: without data a full query
    // gives an empty list and a seed query gives no list, while an empty task_info_list gives a
    // seed query one blank entry. Callers have to handle all three.
    auto const bare = query(R"({"status": 0})", false);
    ASSERT_TRUE(bare && *bare);
    EXPECT_TRUE((*bare)->empty());
    auto const bareSeed = query(R"({"status": 0})", true);
    ASSERT_TRUE(bareSeed);
    EXPECT_EQ(*bareSeed, std::nullopt);
    auto const emptySeed = query(R"({"status":0,"data":{"task_info_list":[]}})", true);
    ASSERT_TRUE(emptySeed && *emptySeed);
    ASSERT_EQ((*emptySeed)->size(), 1u);
    EXPECT_EQ((**emptySeed)[0]->hashId(), std::nullopt);

    // A reply that is not JSON: no completion, no recovery (one command sent), no report.
    std::size_t const before = runner.commands().size();
    EXPECT_EQ(add("this is not JSON").first, std::nullopt);
    // This is valid JSON, but an array where an object is needed, so it is treated like the
    // unreadable texts around it.
    EXPECT_EQ(manage("[1, 2]"), std::nullopt);
    EXPECT_EQ(query("{", false), std::nullopt);
    EXPECT_EQ(runner.commands().size(), before + 3);
    EXPECT_FALSE(ZelKernelCmd::isNeedReport());
}

// The whole road through the facade: the engine starts in this process, reports its
// start once, and an HTTP task from nginx is added, started and queried until done.
TEST(ZelKernelCmdEngine, AnHttpTaskFromNginxCompletesThroughTheFacade) {
    BridgeGuard guard;
    support::RequestRecorder statistics;
    // Set before the service is created, because the start report goes out during that creation
    // and would otherwise have no address.
    bridge_test::setStatisticsHost(statistics.port());

    support::TempDir served;
    // An nginx worker may run as another user, so the directory must be open to others to enter,
    // and the file below open to them to read.
    std::filesystem::permissions(served.path(), std::filesystem::perms(0755));
    // 3145745 bytes, 17 past a multiple of 1 MiB, so the last block of the download is a short
    // one. The fixed seed below gives the same bytes on each run.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    std::mt19937 random(7);
    for (char& c : content) c = static_cast<char>(random());
    support::writeFile(served.file("road.bin"), content);
    std::filesystem::permissions(served.file("road.bin"), std::filesystem::perms(0644));
    support::NginxServer nginx(served.path());
    std::string const url = nginx.url("/road.bin");
    // The task's id is the SHA-1 of the URL text in hex, computed by the caller; it says nothing
    // about the file's content.
    std::string const hash = libvelmora::utility::hex2string(
        libvelmora::utility::hasher(url.data(), static_cast<int>(url.size())).final().to_string());
    support::TempDir save;

    // The service's creation starts the engine (in a program that made the service
    // earlier, the first command's creation does).
    auto& service = ZelDownloadService::sharedInstance();
    std::optional<bool> added;
    service.addTaskInfohash(hash, url, save.path(), std::nullopt, TaskStateHttp, [&](bool a) { added = a; });
    ASSERT_EQ(ZelKernelCmd::kernelReturnCode(), 0);
    ASSERT_EQ(added, true);
    // %7C is an encoded '|', so the prefix reads "1|1|", a record of event 1. The report arrives
    // on its own time, hence the wait.
    EXPECT_FALSE(bridge_test::valuesStartingWith(bridge_test::waitForReport(statistics, "1%7C1%7C"), "1%7C1%7C").empty());

    service.startTaskWithHashID(hash, false, std::nullopt);

    ZelQueryTask task;
    task.infohash = hash;
    std::shared_ptr<ZelQueryTaskResp> last;
    // A monotonic deadline: a stalled download leaves the loop after about 60 seconds and fails
    // the checks below instead of hanging the run.
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        service.queryTask({task}, [&](ZelDownloadService::Replies replies) {
            // A poll that brings no single reply keeps the previous one, so `last` holds the
            // latest usable state.
            if (replies.size() == 1) last = replies[0];
        });
        // Progress counts in thousandths, so 1000 is a finished task.
        if (last && last->download_progress() == 1000) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(last->download_progress(), 1000);
    EXPECT_EQ(last->last_error(), 0u);
    // Hex digits may come back in the other letter case. A missing hash becomes an empty string,
    // which fails the comparison without dereferencing an empty optional.
    EXPECT_TRUE(libvelmora::utility::string_equal_no_case(last->hashId().value_or("").c_str(), hash.c_str()));
    auto const files = last->file_list();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]->file_name(), "road.bin");
    EXPECT_EQ(files[0]->file_size(), static_cast<double>(content.size()));
    std::string const path = save.path() + "/road.bin";
    // Comparing to a bool keeps a failure from printing megabytes of random bytes; the path is
    // printed instead.
    EXPECT_EQ(support::readFile(path) == content, true) << path;

    // One start report (event 1, code 0) for the one engine start.
    auto const reports = bridge_test::proxyReports(statistics);
    auto const starts = bridge_test::valuesStartingWith(reports, "1%7C1%7C");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].rfind("1%7C1%7C0%7C", 0), 0u) << starts[0];
    // The first report is the start's own. front() is valid here because the check above has
    // already found one start among the reports.
    auto const& start = reports.front();
    EXPECT_EQ(start.at("rprotocol"), "1");
    EXPECT_EQ(start.at("dev"), "imac");
    EXPECT_EQ(start.at("ver"), "1.0.1.1");
    EXPECT_EQ(start.at("pver"), "1.0.0.2");
    EXPECT_EQ(start.at("qudid").size(), 64u);

    // Comes last because the release is final for the commands that follow it: the next add is
    // refused, and its completion is not called at all, not even with false.
    service.release_kernel();
    std::optional<bool> afterRelease;
    service.addTaskInfohash(hash, url, save.path(), std::nullopt, TaskStateHttp, [&](bool a) { afterRelease = a; });
    EXPECT_EQ(afterRelease, std::nullopt) << "commands after the release are refused";
}

}  // namespace
