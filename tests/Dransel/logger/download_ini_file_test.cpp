// The remote settings download against stand-in servers on 127.0.0.1: what a
// complete 200 answer writes, and what every other outcome leaves alone.
#include "libvelmora/logger/download_ini_file.hpp"

#include "stand_in_servers.hpp"
#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using libvelmora::logger::download_ini_file;
namespace fs = std::filesystem;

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

}  // namespace
