// The FTP kind of stdp_task against a pyftpdlib server the test starts on 127.0.0.1:
// a whole download, resuming with REST after a stop, and a server that refuses REST.
#include "libvelmora/task/stdp_task.hpp"

#include "stdp_task_fixture.hpp"

#include "support/PythonStandIn.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace task = libvelmora::task;
using namespace stdp_test;
namespace fs = std::filesystem;

// The content folder served to anonymous users and to "ann"/"secret" by the shared
// pyftpdlib stand-in. Mode words: "slow" sends the first transfer at 128 KiB/s (later
// ones at full speed), "norest" answers REST with 502. Every REST argument is logged.
class FtpTask : public StdpFixture {
protected:
    void start_server(std::string const& mode) {
        std::vector<std::string> args{content().path(), "--anonymous", "--user", "ann", "secret", "elr",
                                      "--rest-log", server_.file("rest.log"), "--no-sendfile", "--quiet"};
        if (mode.find("slow") != std::string::npos) args.push_back("--slow-first");
        if (mode.find("norest") != std::string::npos) args.push_back("--no-rest");
        server_.start(args);
    }
    std::string url(std::string const& path, std::string const& user = {}) {
        return "ftp://" + user + "127.0.0.1:" + std::to_string(server_.port()) + path;
    }
    std::string rest_log() {
        return fs::exists(server_.file("rest.log")) ? support::readFile(server_.file("rest.log")) : "";
    }

    support::PythonStandIn server_{"ftp_server.py"};
};

TEST_F(FtpTask, DownloadsTheFileAndIsDestroyedWithIt) {
    start_server("plain");
    auto t = make_task(task::task_type_ftp, url("/mid.bin", "ann:secret@"));
    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return t->get_download_progress() == 1000; }));
    wait_idle(*t);
    EXPECT_EQ(last_error(*t), 0);
    EXPECT_EQ(t->get_task_size(), mid_size);
    EXPECT_EQ(sha1_of(folder_file("mid.bin")), sha1_of(content().file("mid.bin")));
    // The password never reaches a log line.
    for (auto const& [module, text] : lines_.lines())
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;

    EXPECT_EQ(t->destroy(true), 0);
    EXPECT_FALSE(fs::exists(folder_file("mid.bin")));
}

TEST_F(FtpTask, StopThenStartResumesWithRest) {
    start_server("slow");
    auto t = make_task(task::task_type_ftp, url("/small.bin"));
    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return file_size(folder_file("small.bin")) >= 64 * 1024; }));
    t->stop({});
    auto const partial = file_size(folder_file("small.bin"));
    ASSERT_LT(partial, static_cast<std::int64_t>(small_size));

    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return t->get_download_progress() == 1000; }));
    wait_idle(*t);
    EXPECT_EQ(last_error(*t), 0);
    EXPECT_EQ(sha1_of(folder_file("small.bin")), sha1_of(content().file("small.bin")));
    EXPECT_EQ(rest_log(), std::to_string(partial) + "\n");
}

// A resumed FTP transfer whose record holds no size (stopped before the size was
// learned) records the server's whole size, not offset + whole: progress reaches
// exactly 1000 and the file is the server's.
TEST_F(FtpTask, hardening_ResumeWithoutARecordedSizeRecordsTheWholeSize) {
    start_server("plain");
    std::string const whole = support::readFile(content().file("small.bin"));
    std::size_t const partial = 300 * 1024;
    support::writeFile(folder_file("small.bin"), whole.substr(0, partial));
    auto t = make_task(task::task_type_ftp, url("/small.bin"), {}, 0, true);
    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return !t->transfer_running(); }));
    EXPECT_EQ(last_error(*t), 0);
    EXPECT_EQ(t->get_task_size(), small_size);
    EXPECT_EQ(t->get_download_progress(), 1000);
    EXPECT_EQ(sha1_of(folder_file("small.bin")), sha1_of(content().file("small.bin")));
    // The size query may send "REST 0"; the transfer resumed from the partial size.
    std::string const rests = rest_log();
    EXPECT_EQ(rests.substr(rests.rfind('\n', rests.size() - 2) + 1), std::to_string(partial) + "\n") << rests;
}

TEST_F(FtpTask, ServerThatRefusesRestGivesError10AndTheRightFile) {
    start_server("slow norest");
    auto t = make_task(task::task_type_ftp, url("/small.bin"));
    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return file_size(folder_file("small.bin")) >= 64 * 1024; }));
    t->stop({});

    auto const starts = watch_transfer_starts(*t);
    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return t->get_download_progress() == 1000 && last_error(*t) == 0; }));
    wait_idle(*t);
    // The resumed transfer was refused: error 10, and the next transfer from byte 0.
    EXPECT_EQ(starts->seen(), (std::vector<transfer_start>{{true, 0}, {false, task::task_resume_refused}}));
    EXPECT_EQ(sha1_of(folder_file("small.bin")), sha1_of(content().file("small.bin")));
    EXPECT_NE(rest_log(), "");
}

}  // namespace
