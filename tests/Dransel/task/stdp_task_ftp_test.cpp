// The FTP kind of stdp_task against a pyftpdlib server the test starts on 127.0.0.1:
// a whole download, resuming with REST after a stop, and a server that refuses REST.
#include "libvelmora/task/stdp_task.hpp"

#include "stdp_task_fixture.hpp"

#include "support/LoopbackServer.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace task = libvelmora::task;
using namespace stdp_test;
namespace fs = std::filesystem;

// Serves a folder to anonymous users and to "ann"/"secret". Mode words: "slow" sends
// the first transfer at 128 KiB/s (later ones at full speed), "norest" answers REST
// with 502. Every REST argument is logged to a file.
constexpr char kFtpScript[] = R"PY(
import sys, logging
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer
root, port, rest_log, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
auth = DummyAuthorizer()
auth.add_anonymous(root)
auth.add_user('ann', 'secret', root, perm='elr')
class Handler(FTPHandler):
    def ftp_REST(self, line):
        with open(rest_log, 'a') as f:
            f.write(line + '\n')
        if 'norest' in mode:
            self.respond('502 Command not implemented.')
            return
        return FTPHandler.ftp_REST(self, line)
Handler.authorizer = auth
Handler.use_sendfile = False
transfers = [0]
if 'slow' in mode:
    class Slow(ThrottledDTPHandler):
        read_limit = 0
        write_limit = 128 * 1024
        def __init__(self, sock, cmd_channel):
            transfers[0] += 1
            if transfers[0] > 1:
                self.write_limit = 0
            ThrottledDTPHandler.__init__(self, sock, cmd_channel)
    Handler.dtp_handler = Slow
logging.basicConfig(level=logging.WARNING)
FTPServer(('127.0.0.1', port), Handler).serve_forever()
)PY";

class FtpTask : public StdpFixture {
protected:
    void start_server(std::string const& mode) {
        support::writeFile(dir_.file("ftp.py"), kFtpScript);
        port_ = support::freeTcpPort();
        server_ = std::make_unique<support::ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", dir_.file("ftp.py"), content().path(),
                                     std::to_string(port_), dir_.file("rest.log"), mode},
            dir_.file("ftp.log"));
        ASSERT_TRUE(support::waitForTcpPort("127.0.0.1", port_));
    }
    std::string url(std::string const& path, std::string const& user = {}) {
        return "ftp://" + user + "127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string rest_log() {
        return fs::exists(dir_.file("rest.log")) ? support::readFile(dir_.file("rest.log")) : "";
    }

    support::TempDir dir_;
    int port_ = 0;
    std::unique_ptr<support::ChildProcess> server_;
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

TEST_F(FtpTask, ServerThatRefusesRestGivesError10AndTheRightFile) {
    start_server("slow norest");
    auto t = make_task(task::task_type_ftp, url("/small.bin"));
    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return file_size(folder_file("small.bin")) >= 64 * 1024; }));
    t->stop({});

    t->start({}, true);
    EXPECT_TRUE(wait_for([&] { return last_error(*t) == task::task_resume_refused; }));
    ASSERT_TRUE(wait_for([&] { return t->get_download_progress() == 1000 && last_error(*t) == 0; }));
    wait_idle(*t);
    EXPECT_EQ(sha1_of(folder_file("small.bin")), sha1_of(content().file("small.bin")));
    EXPECT_NE(rest_log(), "");
}

}  // namespace
