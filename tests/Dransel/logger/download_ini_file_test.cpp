// The remote settings download against stand-in servers on 127.0.0.1: what a
// complete 200 answer writes, and what every other outcome leaves alone (an endless
// or oversized body, a body the engine's stop cuts off included).
#include "libvelmora/logger/download_ini_file.hpp"

#include "libvelmora/logger/profile.hpp"

#include "stand_in_servers.hpp"
#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

namespace {

using libvelmora::logger::download_ini_file;
namespace fs = std::filesystem;

// Whether `path` exists, holding at least `bytes` bytes, within 30 s (real time: the
// stand-in's pace is its own).
bool file_appears(std::string const& path, std::uintmax_t bytes = 0) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code ec;
    while (fs::file_size(path, ec) < bytes || ec) {  // missing: ec set
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class SettingsDownload : public ::testing::Test {
protected:
    void SetUp() override {
        download()->set_timeout(std::chrono::seconds(30));
        support::writeFile(target_, previous_);
    }
    static download_ini_file* download() { return download_ini_file::instance(); }

    // Files in the folder other than the target: leftovers of a failed transfer.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (auto const& e : fs::directory_iterator(dir_.path()))
            if (e.path() != target_) out.push_back(e.path().filename().string());
        return out;
    }

    static std::string http_answer(std::string const& status, std::string const& body) {
        return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }

    support::TempDir dir_;
    std::string const target_ = dir_.file("temp_config.ini");
    std::string const previous_ = "[common]\nrevision=3\n";
};

TEST_F(SettingsDownload, RefusesUnusableArguments) {
    struct row {
        std::string url;
        std::string path;
    };
    std::vector<row> const rows{
        {"", target_},
        {"http://127.0.0.1:1/qrupdate/INI/config_update_tiko.txt", ""},
        {"http://127.0.0.1:1", target_},             // no path
        {"ftp://127.0.0.1:1/file.txt", target_},     // not HTTP
        {"http://[::1:80/x", target_},               // not a URL
        {"http://127.0.0.1:1/x", target_},           // nobody listens
    };
    for (auto const& r : rows) EXPECT_EQ(download()->get_http_file(r.url, r.path), -1) << r.url;
    EXPECT_EQ(support::readFile(target_), previous_);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(SettingsDownload, CompleteAnswerReplacesTheFile) {
    std::string body = "[common]\nrevision=5\nstr_param=" + std::string(5000, 'v') + "\n";
    for (int i = 0; body.size() < 100000; ++i) body += "k" + std::to_string(i) + "=x\n";
    stand_in::SettingsFileServer server(body);
    EXPECT_EQ(download()->get_http_file(server.url(), target_), 0);
    EXPECT_EQ(support::readFile(target_), body);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(SettingsDownload, SendsAPlainGet) {
    support::ScriptedHttpServer::Options options;
    options.response = http_answer("200 OK", "[common]\nrevision=9\n");
    support::ScriptedHttpServer server(options);
    EXPECT_EQ(download()->get_http_file(server.url("/qrupdate/INI/config_update_tiko.txt?a=1"), target_), 0);
    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("GET /qrupdate/INI/config_update_tiko.txt?a=1 HTTP/1.1\r\n", 0), 0u)
        << requests[0];
    EXPECT_NE(requests[0].find("Host: 127.0.0.1:" + std::to_string(server.port())), std::string::npos);
    EXPECT_EQ(support::readFile(target_), "[common]\nrevision=9\n");
}

TEST_F(SettingsDownload, OtherStatusKeepsThePreviousFile) {
    for (std::string const status : {"404 Not Found", "500 Internal Server Error", "302 Found"}) {
        support::ScriptedHttpServer::Options options;
        options.response = http_answer(status, "[common]\nrevision=99\n");
        support::ScriptedHttpServer server(options);
        EXPECT_EQ(download()->get_http_file(server.url(stand_in::settings_path), target_), 0) << status;
        EXPECT_EQ(support::readFile(target_), previous_) << status;
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(SettingsDownload, BodyCutShortKeepsThePreviousFile) {
    stand_in::HalfBodyServer server("[common]\nrevision=7\n" + std::string(4000, ';') + "\n");
    std::thread closer([&server] {
        if (server.wait_half_sent()) server.finish(false);
    });
    EXPECT_EQ(download()->get_http_file(server.url(), target_), -1);
    closer.join();
    EXPECT_EQ(support::readFile(target_), previous_);
    EXPECT_TRUE(leftovers().empty());
}

// A chunked answer that the server ends by closing the connection: kept only when
// its terminating chunk (and the blank line after it) came and every chunk-size line
// was one; a body cut anywhere before that, or cut and followed by a line that is no
// chunk size, leaves the previous file, even where the part that came reads as a
// valid settings file ("max_upload_peer_count=1" of "=100"). Leading zeros, chunk
// extensions and trailer fields are framing like any other.
TEST_F(SettingsDownload, ChunkedBodyIsKeptOnlyWithItsTerminatingChunk) {
    std::string const first = "[common]\nrevision=9\n";
    std::string const second = "max_upload_peer_count=100\n";
    auto chunk = [](std::string const& data) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx", data.size());
        return std::string(size) + "\r\n" + data + "\r\n";
    };
    std::string const whole = chunk(first) + chunk(second) + "0\r\n\r\n";
    struct row {
        char const* what;
        std::string body;   // the chunked body as sent, up to the close
        bool kept;
    } const rows[] = {
        {"whole", whole, true},
        {"cut inside a chunk", chunk(first) + whole.substr(chunk(first).size(), 4 + 23), false},
        {"cut inside a chunk's size line", chunk(first) + "1", false},
        {"cut after a whole chunk", chunk(first) + chunk(second), false},
        {"cut inside the terminating chunk", chunk(first) + chunk(second) + "0\r\n", false},
        {"cut mid-value, then a size line that is no number",
         chunk(first) + chunk(second.substr(0, 23)) + "zz\r\n0\r\n\r\n", false},
        {"cut mid-value, then a size line with a stray character",
         chunk(first) + chunk(second.substr(0, 23)) + "3x\r\n00\n\r\n0\r\n\r\n", false},
        {"a chunk's data not followed by its line end",
         chunk(first).substr(0, chunk(first).size() - 2) + "XY" + chunk(second) + "0\r\n\r\n", false},
        {"a size line beyond any body", chunk(first) + "fffffffffffffffffffff\r\n" + second, false},
        {"size lines with many leading zeros", "0000000000" + chunk(first) + "0000000000" + chunk(second) + "0\r\n\r\n",
         true},
        {"chunk extensions and a trailer field",
         "14;name=value\r\n" + first + "\r\n" + chunk(second) + "0\r\nX-Check: 1\r\n\r\n", true},
    };
    ASSERT_EQ(whole.substr(chunk(first).size() + 4, 23), "max_upload_peer_count=1");
    for (row const& r : rows) {
        SCOPED_TRACE(r.what);
        support::writeFile(target_, previous_);
        support::ScriptedHttpServer::Options options;
        options.response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + r.body;
        support::ScriptedHttpServer server(options);
        EXPECT_EQ(download()->get_http_file(server.url(stand_in::settings_path), target_), r.kept ? 0 : -1);
        EXPECT_EQ(support::readFile(target_), r.kept ? first + second : previous_);
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(SettingsDownload, SilentServerEndsAtTheTimeOut) {
    support::ScriptedHttpServer::Options options;
    options.mode = support::ScriptedHttpServer::Mode::silent;
    support::ScriptedHttpServer server(options);
    download()->set_timeout(std::chrono::milliseconds(300));
    auto const start = std::chrono::steady_clock::now();
    EXPECT_EQ(download()->get_http_file(server.url(stand_in::settings_path), target_), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(support::readFile(target_), previous_);
}

// A body that never ends, framed three ways (no length, a length of 2 GiB, chunks):
// the transfer ends at the size bound, having read little more than it, and nothing
// of it stays.
TEST_F(SettingsDownload, EndlessBodyEndsAtTheBoundAndIsNotKept) {
    for (std::string const framing : {"close", "declared", "chunked"}) {
        SCOPED_TRACE(framing);
        support::PythonStandIn server("endless_body_server.py");
        server.start({framing, "0", server.file("sent")});
        auto fetch = std::async(std::launch::async, [&] {
            return download()->get_http_file(server.url(stand_in::settings_path), target_);
        });
        // A download that does not end by itself is ended by the server's end.
        if (fetch.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the download of an endless body did not end";
            server.stop();
        }
        EXPECT_EQ(fetch.get(), -1);
        EXPECT_EQ(support::readFile(target_), previous_);
        EXPECT_TRUE(leftovers().empty());
        // What the server got out before the client went away: the bound and what the
        // sockets' buffers hold, far below the body.
        ASSERT_TRUE(file_appears(server.file("sent.bytes"))) << server.log();
        EXPECT_LT(std::stoll(support::readFile(server.file("sent.bytes"))),
                  download_ini_file::max_body_bytes + (std::int64_t(32) << 20));
    }
}

// The download started by the settings thread's way (get_ini_file) with its URL from
// the deployment settings, into HOME's Documents; an endless body comes slowly, and the
// engine's teardown (finalize) cuts it: the part that came is not kept.
TEST(SettingsDownloadStop, BodyCutByTheStopIsNotKept) {
    support::TempDir home;
    support::ScopedEnv use_home("HOME", home.path());
    std::string const documents = home.path() + "/Documents";
    std::filesystem::create_directories(documents);
    std::string const target = documents + "/temp_config.ini";
    std::string const previous = "[common]\nrevision=3\n";
    support::writeFile(target, previous);

    support::PythonStandIn server("endless_body_server.py");
    server.start({"close", "0.02", server.file("sent")});
    auto& store = libvelmora::logger::profile::profile_instance();
    store.setString("deployment.settings_url", server.url(stand_in::settings_path));
    download_ini_file::instance()->get_ini_file();
    ASSERT_TRUE(file_appears(server.file("sent"))) << server.log();
    // Some lines written to the temporary file, so there is a part body to keep.
    ASSERT_TRUE(file_appears(target + ".part", 1024)) << server.log();
    download_ini_file::finalize();
    store.setString("deployment.settings_url", "");

    EXPECT_EQ(support::readFile(target), previous);
    std::vector<std::string> others;
    for (auto const& e : std::filesystem::directory_iterator(documents))
        if (e.path() != target) others.push_back(e.path().filename().string());
    EXPECT_TRUE(others.empty()) << others.size() << " other files, the first " << (others.empty() ? "" : others[0]);
}

}  // namespace
