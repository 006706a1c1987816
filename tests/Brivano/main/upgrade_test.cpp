// The upgrade check against the update stand-in on 127.0.0.1: what the request
// carries, what each kind of reply leads to (nothing, the latest-version notice, the
// installer download and the update-ready prompt), the file name rules, one download
// per path, and the prompt's buttons with a recording opener in place of xdg-open.
#include "Brivano/classes/main/ZelUpGrade.hpp"

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelPanelBtn.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"
#include "Brivano/classes/main/AppDelegate.hpp"
#include "Brivano/classes/main/ZelLatestVersionPanel.hpp"
#include "Brivano/classes/main/ZelMainWindow.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"
#include "Brivano/classes/main/ZelUpGradePanel.hpp"
#include "Brivano/classes/main/ZelNoOpenerNotice.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadServices.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"

#include "Corbelle/device/ZelDeviceInfo.hpp"
#include "Corbelle/remote/HttpClient.hpp"

#include "ui/Application.hpp"
#include "ui/Menu.hpp"
#include "ui/Workspace.hpp"

#include "base/MainQueue.hpp"
#include "base/NotificationCenter.hpp"
#include "base/StandardFolders.hpp"
#include "base/UserDefaults.hpp"
#include "base/JsonValue.hpp"

#include "support/KilledDownload.hpp"
#include "support/MainQueueRun.hpp"
#include "support/TempDir.hpp"

#include "AppFixture.hpp"
#include "UpdateStandIn.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace platform::ui;
using brivano_test::UpdateStandIn;

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<ZelUpGradePanel*> prompts() {
    std::vector<ZelUpGradePanel*> found;
    for (Window* w : Window::allWindows())
        if (auto* p = dynamic_cast<ZelUpGradePanel*>(w); p && p->isVisible()) found.push_back(p);
    return found;
}

std::string reply(const std::string& version, const std::string& url, const std::string& flag, const std::string& info) {
    return R"({"version":")" + version + R"(","url":")" + url + R"(","flag":")" + flag + R"(","info":")" + info + R"("})";
}

// A JSON string literal of `text` for a script.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

} // namespace

// Outside the anonymous namespace: the fixture's test classes have external linkage.
// The program's HOME is the test main's own: what binds to the HOME of its first use (the
// user defaults, the engine the main window starts) is written there up to the
// program's end and goes with it. Each case starts and ends with no Downloads folder.
struct UpgradeFixture : ::testing::Test {
    support::TempDir openerDir;
    UpdateStandIn server;
    AppDelegate app;
    std::string savedOpener;
    int notices = 0;               // latest-version notices dismissed
    std::vector<std::string> noticeTexts;

    void SetUp() override {
        std::filesystem::remove_all(downloads());
        Application::setDelegate(&app);
        app.loadWindowController();
        savedOpener = Workspace::shared().openProgram();
        const std::string opener = openerDir.file("xdg-open");
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << openerDir.file("opened") << "'\n";
        ::chmod(opener.c_str(), 0755);
        Workspace::shared().setOpenProgram(opener);
        ZelUpGrade::setInstallFilePath(std::nullopt);
        ZelUpGrade::setUpGradeInfo(std::nullopt);
        watchForNotice();
    }
    void TearDown() override {
        *watching = false;
        for (ZelUpGradePanel* p : prompts()) p->close();
        platform::mainQueue().runUntilIdle();
        Workspace::shared().setOpenProgram(savedOpener);
        app.mainWindowController.reset();
        Application::setDelegate(nullptr);
        Application::resetLifecycle();
        std::filesystem::remove_all(downloads());
    }

    // Presses "确定" of every latest-version notice as soon as its modal run shows it.
    std::shared_ptr<bool> watching = std::make_shared<bool>(true);
    ZelLatestVersionPanel* pressed = nullptr;
    void watchForNotice() {
        platform::mainQueue().after(std::chrono::milliseconds(5), [this, on = watching] {
            if (!*on) return;
            auto* notice = dynamic_cast<ZelLatestVersionPanel*>(Application::modalWindow());
            if (notice && notice != pressed) {
                pressed = notice;
                ++notices;
                noticeTexts = {notice->label->stringValue(), notice->versionLabel->stringValue()};
                notice->btn->performClick();
            }
            watchForNotice();
        });
    }

    static std::string downloads() { return platform::StandardFolders::home() + "/Downloads"; }

    // Runs one check to its end: the reply handled and any download it started ended.
    void check(bool manual) {
        // This check's notice is new even at the address of the last one, which is freed
        // (the watcher may not look between two checks and see no notice).
        pressed = nullptr;
        bool replied = false;
        ZelUpGrade::checkUpgrade(manual, &AppDelegate::returnFocus)->response([&](const corbelle::HttpReply&) { replied = true; });
        ASSERT_TRUE(support::driveMainQueue([&] { return replied; }, std::chrono::seconds(60)));
        if (ZelUpGrade::installFilePath()) waitForDownload(*ZelUpGrade::installFilePath());
    }
    void waitForDownload(const std::string& path) {
        auto running = ZelUpGrade::runningDownload(path);
        if (!running) return;
        bool ended = false;
        running->response([&](const corbelle::HttpReply&) { ended = true; });
        ASSERT_TRUE(support::driveMainQueue([&] { return ended; }, std::chrono::seconds(60)));
        platform::mainQueue().runUntilIdle();
    }
    std::vector<std::string> requestedPaths() const {
        std::vector<std::string> paths;
        for (const std::string& line : server.records()) {
            const auto at = line.find("\"path\": \"");
            paths.push_back(line.substr(at + 9, line.find('"', at + 9) - at - 9));
        }
        return paths;
    }
    std::string opened() const { return readAll(openerDir.file("opened")); }
};

using Upgrade = UpgradeFixture;

TEST_F(Upgrade, TheRequestCarriesTheFixedParametersAndTheSystemVersionOnlyWhenKnown) {
    server.setScript(R"({"/interface/": {"status": 200, "body": "{}"}})");
    check(false);
    const auto records = server.records();
    ASSERT_EQ(records.size(), 1u);
    const std::string& r = records[0];
    EXPECT_NE(r.find(R"("line": "GET /interface/?object_id=40&v=1.0.1.1&id=&uid=)"), std::string::npos) << r;
    const auto osVersion = corbelle::ZelDeviceInfo::systemVersion();
    EXPECT_EQ(r.find("[\"os_ver\"") != std::string::npos, osVersion.has_value()) << r;
    if (osVersion) EXPECT_NE(r.find("[\"os_ver\", \"" + *osVersion + "\"]"), std::string::npos) << r;
}

// Each reply, for a manual and an automatic check: whether the notice shows, whether
// the installer is fetched and the prompt shows, and what stays in Downloads.
TEST_F(Upgrade, RepliesLeadToNothingTheNoticeOrTheDownloadAndPrompt) {
    const std::string dl = server.url("/dl/App.dmg");
    struct Row {
        const char* what;
        std::string interfaceReply;
        int status;             // of the installer
        bool manualNotice;      // a manual check shows the notice
        bool prompt;            // either check fetches the installer and prompts
    } const rows[] = {
        {"nothing newer", reply("2", dl, "none", "x"), 200, true, false},
        {"flag in another case", reply("2", dl, "None", "x"), 200, false, true},
        {"empty url", reply("2", "", "yes", "x"), 200, true, false},
        {"no info", R"({"version":"2","url":")" + dl + R"(","flag":"yes"})", 200, false, false},
        {"numeric version", R"({"version":2,"url":")" + dl + R"(","flag":"yes","info":"x"})", 200, false, false},
        {"not an object", "[1, 2]", 200, false, false},
        {"not JSON", "<html>oops</html>", 200, false, false},
        {"url ending in a slash", reply("2", server.url("/dl/"), "yes", "x"), 200, false, false},
        {"url naming ..", reply("2", server.url("/dl/.."), "yes", "x"), 200, false, false},
        {"escaped slash and dots", reply("2", server.url("/dl/%2E%2E"), "yes", "x"), 200, false, false},
        {"bad escape", reply("2", server.url("/dl/App%G1.dmg"), "yes", "x"), 200, false, false},
        {"not http", reply("2", "ftp://127.0.0.1/App.dmg", "yes", "x"), 200, false, false},
        {"installer is an error page", reply("2", dl, "yes", "x"), 404, false, false},
    };
    for (const Row& row : rows) {
        for (bool manual : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (manual ? " (manual)" : " (automatic)"));
            std::filesystem::remove_all(downloads());
            server.setScript(R"({"/interface/": {"status": 200, "body": )" + quoted(row.interfaceReply) +
                             R"(}, "/dl/App.dmg": {"status": )" + std::to_string(row.status) +
                             R"(, "body": "installer"}})");
            ZelUpGrade::setInstallFilePath(std::nullopt);
            notices = 0;
            check(manual);
            platform::mainQueue().runUntilIdle();
            EXPECT_EQ(notices, manual && row.manualNotice ? 1 : 0);
            EXPECT_EQ(prompts().size(), row.prompt ? 1u : 0u);
            const std::string file = downloads() + "/App.dmg";
            EXPECT_EQ(std::filesystem::exists(file), row.prompt);
            // Downloads holds the installer or nothing at all (no partial file, no folder
            // taken for the installer).
            std::size_t entries = 0;
            if (std::filesystem::exists(downloads()))
                for (const auto& e : std::filesystem::directory_iterator(downloads())) entries += e.exists() ? 1 : 0;
            EXPECT_EQ(entries, row.prompt ? 1u : 0u);
            if (row.prompt) {
                EXPECT_EQ(readAll(file), "installer");
                struct stat st {};
                ::stat(file.c_str(), &st);
                EXPECT_EQ(st.st_mode & 0111, 0u);
            }
            for (ZelUpGradePanel* p : prompts()) p->close();
            platform::mainQueue().runUntilIdle();
        }
    }
    EXPECT_EQ(noticeTexts, (std::vector<std::string>{"您已是最新版本了！", "Brivano 1.0.1.1已是目前最新的版本"}));
}

// Partial installer downloads of a run killed during its download stay in Downloads
// under their temporary names; the check at launch (the automatic one) removes them
// and nothing of the user's, whatever its name: not a file of theirs named like one
// (".thesis.odt.part-Ab12Cd"), a hard link's name, a link, a folder, another user's
// file. A manual check removes nothing.
TEST_F(Upgrade, TheCheckAtLaunchRemovesOnlyLeftoverPartialDownloads) {
    server.setScript(R"({"/interface/": {"status": 200, "body": )" +
                     quoted(reply("2", server.url("/dl/App.dmg"), "none", "x")) + "}}");
    support::TempDir outside;
    std::ofstream(outside.file("target")) << "kept";
    struct Entry {
        std::string name;
        enum Kind { File, HardLink, Link, Folder, OthersFile } kind;
    } const entries[] = {
        {".thesis.odt.part-Ab12Cd", Entry::File},
        {".App 1.0.dmg.part-Ab12Cd", Entry::File},
        {".setup.bin.part-000000", Entry::File},
        {"App.dmg.part-Ab12Cd", Entry::File},
        {".App.dmg.part-Ab12C", Entry::File},
        {"notes.txt", Entry::File},
        {".notes.txt.part-Xy34Zw", Entry::HardLink},   // a second name of notes.txt
        {".link.part-Ab12Cd", Entry::Link},
        {".dir.part-Ab12Cd", Entry::Folder},
        {".theirs.part-Ab12Cd", Entry::OthersFile},
    };
    const bool root = ::geteuid() == 0;   // only root can give a file to another user
    auto exists = [&](const std::string& name) {
        return std::filesystem::exists(std::filesystem::symlink_status(downloads() + "/" + name));
    };
    std::filesystem::create_directories(downloads());
    for (const Entry& e : entries) {
        const std::string path = downloads() + "/" + e.name;
        switch (e.kind) {
        case Entry::File: std::ofstream(path) << "mine"; break;
        case Entry::HardLink: ASSERT_EQ(::link((downloads() + "/notes.txt").c_str(), path.c_str()), 0); break;
        case Entry::Link: std::filesystem::create_symlink(outside.file("target"), path); break;
        case Entry::Folder: std::filesystem::create_directories(path + "/inside"); break;
        case Entry::OthersFile:
            if (!root) break;
            std::ofstream(path) << "theirs";
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
            break;
        }
    }
    // Two runs of this program killed during their installer downloads.
    const std::string first = support::leaveKilledDownload(HTTP_DOWNLOAD_RUN_PROGRAM, downloads(), "App 1.0.dmg");
    const std::string second = support::leaveKilledDownload(HTTP_DOWNLOAD_RUN_PROGRAM, downloads(), "App.dmg");
    ASSERT_FALSE(first.empty() || second.empty());

    check(true);
    EXPECT_TRUE(exists(first) && exists(second)) << "a manual check removed a leftover";
    check(false);
    EXPECT_FALSE(exists(first));
    EXPECT_FALSE(exists(second));
    for (const Entry& e : entries)
        if (e.kind != Entry::OthersFile || root) EXPECT_TRUE(exists(e.name)) << e.name;
    EXPECT_EQ(readAll(downloads() + "/.thesis.odt.part-Ab12Cd"), "mine");
    EXPECT_EQ(readAll(downloads() + "/.notes.txt.part-Xy34Zw"), "mine");
    EXPECT_EQ(readAll(outside.file("target")), "kept");
}

TEST_F(Upgrade, AFailedDownloadLeavesNoFileAndTheNextCheckFetchesAgain) {
    const std::string script = R"({"/interface/": {"status": 200, "body": )" +
                               quoted(reply("2", server.url("/dl/App.dmg"), "yes", "x")) +
                               R"(}, "/dl/App.dmg": {"status": 200, "body": "installer", "cut": @CUT@}})";
    auto withCut = [&](bool cut) {
        std::string s = script;
        s.replace(s.find("@CUT@"), 5, cut ? "true" : "false");
        return s;
    };
    server.setScript(withCut(true));
    ::testing::internal::CaptureStderr();
    check(false);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("upgrade check: the installer download from " + server.url("/dl/App.dmg") + " failed"),
              std::string::npos)
        << log;
    EXPECT_TRUE(prompts().empty());
    EXPECT_FALSE(std::filesystem::exists(downloads() + "/App.dmg"));
    server.setScript(withCut(false));
    check(false);
    EXPECT_EQ(prompts().size(), 1u);
    EXPECT_EQ(readAll(downloads() + "/App.dmg"), "installer");
    const auto paths = requestedPaths();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/dl/App.dmg"), 2);
}

// The installer is bounded: by the size the reply declares, never above the user
// default "UpgradeMaxBytes", which bounds it alone when the reply declares none. A body
// over the bound (announced or not), like an error page, leaves nothing in Downloads
// (no installer, no temporary file) and no prompt.
TEST_F(Upgrade, TheInstallerIsBoundedByTheDeclaredSizeAndTheSetting) {
    auto& defaults = platform::UserDefaults::standard();
    defaults.set(ZelUpGrade::kMaxBytesKey, platform::JsonValue(std::int64_t(4096)));
    defaults.synchronize();
    const std::string dl = server.url("/dl/App.dmg");
    const std::string chunk(512, 'i');
    struct Row {
        const char* what;
        std::string size;     // the reply's "size" member as JSON, or "" for none
        int status;
        int repeat;           // the body is `chunk` this many times
        bool unsized;         // no Content-Length
        bool installed;
    } const rows[] = {
        {"within the setting", "", 200, 8, false, true},
        {"over the setting", "", 200, 9, false, false},
        {"over the setting, unannounced", "", 200, 64, true, false},
        {"the declared size", "1024", 200, 2, false, true},
        {"the declared size as text", "\"1024\"", 200, 2, true, true},
        {"over the declared size", "1024", 200, 3, false, false},
        {"over the declared size, unannounced", "1024", 200, 3, true, false},
        {"declared above the setting", "1000000", 200, 9, false, false},
        {"an error page", "", 404, 1, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(downloads());
        std::string withSize = reply("2", dl, "yes", "x");
        if (!row.size.empty()) withSize.insert(withSize.size() - 1, ",\"size\":" + row.size);
        const std::string interfaceReply = withSize;
        server.setScript(R"({"/interface/": {"status": 200, "body": )" + quoted(interfaceReply) +
                         R"(}, "/dl/App.dmg": {"status": )" + std::to_string(row.status) + R"(, "body": ")" + chunk +
                         R"(", "repeat": )" + std::to_string(row.repeat) +
                         R"(, "unsized": )" + (row.unsized ? "true" : "false") + "}}");
        ZelUpGrade::setInstallFilePath(std::nullopt);
        ::testing::internal::CaptureStderr();
        check(false);
        const std::string log = ::testing::internal::GetCapturedStderr();
        platform::mainQueue().runUntilIdle();
        EXPECT_EQ(prompts().size(), row.installed ? 1u : 0u) << log;
        std::vector<std::string> names;
        if (std::filesystem::exists(downloads()))
            for (const auto& e : std::filesystem::directory_iterator(downloads())) names.push_back(e.path().filename());
        if (row.installed) {
            EXPECT_EQ(names, std::vector<std::string>{"App.dmg"});
            EXPECT_EQ(readAll(downloads() + "/App.dmg").size(), chunk.size() * std::size_t(row.repeat));
        } else {
            EXPECT_TRUE(names.empty()) << names.size() << " entries, the first " << (names.empty() ? "" : names[0]);
            EXPECT_NE(log.find("upgrade check: the installer download from " + dl + " failed"), std::string::npos)
                << log;
        }
        for (ZelUpGradePanel* p : prompts()) p->close();
        platform::mainQueue().runUntilIdle();
    }
    defaults.remove(ZelUpGrade::kMaxBytesKey);
    defaults.synchronize();
    EXPECT_EQ(ZelUpGrade::maxInstallerBytes(std::nullopt), ZelUpGrade::kDefaultMaxBytes);
    EXPECT_EQ(ZelUpGrade::maxInstallerBytes(std::uint64_t(5) << 30), ZelUpGrade::kDefaultMaxBytes);
    EXPECT_EQ(ZelUpGrade::maxInstallerBytes(std::uint64_t(7)), 7u);
}

TEST_F(Upgrade, NamesAreDecodedAndTheAddressCarriesUtf8Escapes) {
    // A Chinese name: fetched with its UTF-8 bytes escaped, saved under the real name.
    const std::string name = "\xE5\xAE\x89\xE8\xA3\x85.dmg"; // 安装.dmg
    server.setScript(R"({"/interface/": {"status": 200, "body": )" +
                     quoted(reply("2", server.url("/dl/" + name), "yes", "x")) + R"(}, "/dl/)" + name +
                     R"(": {"status": 200, "body": "cn"}})");
    check(false);
    EXPECT_EQ(readAll(downloads() + "/" + name), "cn");
    const auto records = server.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[1].find(R"("line": "GET /dl/%E5%AE%89%E8%A3%85.dmg HTTP/1.1")"), std::string::npos) << records[1];
    EXPECT_EQ(prompts().size(), 1u);

    // "%20": the name holds a real space; already there, it is prompted for at once
    // with no transfer.
    for (ZelUpGradePanel* p : prompts()) p->close();
    std::ofstream(downloads() + "/App 2.dmg") << "old";
    server.setScript(R"({"/interface/": {"status": 200, "body": )" +
                     quoted(reply("3", server.url("/dl/App%202.dmg"), "yes", "x")) + "}}");
    check(false);
    EXPECT_EQ(ZelUpGrade::installFilePath(), downloads() + "/App 2.dmg");
    EXPECT_EQ(prompts().size(), 1u);
    EXPECT_EQ(server.records().size(), 3u) << "no request for the existing file";
    EXPECT_EQ(readAll(downloads() + "/App 2.dmg"), "old");
}

// The URL's own escapes reach the server as they are, so escaped spaces, "#", "?" and
// "%" stay part of the file's path; raw spaces and bytes outside ASCII are escaped. The
// name in Downloads is the decoded last component.
TEST_F(Upgrade, TheInstallerAddressKeepsTheUrlsEscapes) {
    const struct Row {
        const char* what;
        std::string urlPath;  // as the reply names it
        std::string target;   // the request line's target the server gets
        std::string name;     // the file in Downloads
    } rows[] = {
        {"escaped space", "/dl/App%202.dmg", "/dl/App%202.dmg", "App 2.dmg"},
        {"escaped #", "/dl/App%231.dmg", "/dl/App%231.dmg", "App#1.dmg"},
        {"escaped ?", "/dl/Q%3F.dmg", "/dl/Q%3F.dmg", "Q?.dmg"},
        {"escaped %", "/dl/100%25.dmg", "/dl/100%25.dmg", "100%.dmg"},
        {"escaped %20 after %25", "/dl/a%2520b.dmg", "/dl/a%2520b.dmg", "a%20b.dmg"},
        {"raw space", "/dl/Raw 3.dmg", "/dl/Raw%203.dmg", "Raw 3.dmg"},
        {"raw UTF-8", "/dl/\xE6\x96\xB0 1.dmg", "/dl/%E6%96%B0%201.dmg", "\xE6\x96\xB0 1.dmg"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(downloads());
        const std::size_t before = server.records().size();
        // The stand-in keys its replies by the decoded path: the installer's own name.
        server.setScript(R"({"/interface/": {"status": 200, "body": )" +
                         quoted(reply("2", server.url(row.urlPath), "yes", "x")) + R"(}, "/dl/)" + row.name +
                         R"(": {"status": 200, "body": "ok"}})");
        check(false);
        const auto records = server.records();
        ASSERT_EQ(records.size(), before + 2);
        EXPECT_NE(records.back().find("\"line\": \"GET " + row.target + " HTTP/1.1\""), std::string::npos)
            << records.back();
        EXPECT_EQ(readAll(downloads() + "/" + row.name), "ok");
        EXPECT_EQ(prompts().size(), 1u);
        for (ZelUpGradePanel* p : prompts()) p->close();
        platform::mainQueue().runUntilIdle();
    }
}

// Names with control bytes or bytes that are no UTF-8 end the check, and so does an
// entry of the installer's name that is no regular file: no installer is fetched,
// nothing is prompted for and what is there stays.
TEST_F(Upgrade, UnsafeNamesAndEntriesThatAreNoFileEndTheCheck) {
    const struct Row {
        const char* what;
        std::string urlPath;
        const char* existing;  // made in Downloads first: "dir", "link" or nothing
    } rows[] = {
        {"escaped newline", "/dl/App%0A.dmg", nullptr},
        {"escaped escape byte", "/dl/%1B[31mApp.dmg", nullptr},
        {"escaped DEL", "/dl/App%7F.dmg", nullptr},
        {"raw tab", "/dl/App\\t.dmg", nullptr},  // a JSON escape in the reply
        {"escaped NUL", "/dl/App%00.dmg", nullptr},
        {"no UTF-8", "/dl/App%FF.dmg", nullptr},
        {"cut UTF-8", "/dl/%E5%AE.dmg", nullptr},
        {"a folder of that name", "/dl/App.dmg", "dir"},
        {"a link of that name", "/dl/App.dmg", "link"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(downloads());
        std::filesystem::create_directories(downloads());
        const std::string entry = downloads() + "/App.dmg";
        if (row.existing && std::string(row.existing) == "dir") std::filesystem::create_directory(entry);
        if (row.existing && std::string(row.existing) == "link")
            std::filesystem::create_symlink(openerDir.file("xdg-open"), entry);
        const std::size_t before = server.records().size();
        server.setScript(R"({"/interface/": {"status": 200, "body": )" +
                         quoted(reply("2", server.url(row.urlPath), "yes", "x")) + "}}");
        ZelUpGrade::setInstallFilePath(std::nullopt);
        check(true);
        platform::mainQueue().runUntilIdle();
        EXPECT_EQ(server.records().size(), before + 1) << "only the check itself";
        EXPECT_TRUE(prompts().empty());
        EXPECT_EQ(notices, 0);
        EXPECT_FALSE(ZelUpGrade::installFilePath().has_value());
        const auto entries = std::distance(std::filesystem::directory_iterator(downloads()),
                                           std::filesystem::directory_iterator());
        EXPECT_EQ(entries, row.existing ? 1 : 0);
        if (row.existing && std::string(row.existing) == "dir") EXPECT_TRUE(std::filesystem::is_directory(entry));
        if (row.existing && std::string(row.existing) == "link") EXPECT_TRUE(std::filesystem::is_symlink(entry));
    }
}

TEST_F(Upgrade, TwoChecksShareOneDownloadAndEachGetsItsPrompt) {
    server.setScript(R"({"/interface/": {"status": 200, "body": )" +
                     quoted(reply("2", server.url("/dl/App.dmg"), "yes", "x")) +
                     R"(}, "/dl/App.dmg": {"status": 200, "body": "installer", "hold": "go"}})");
    for (int i = 0; i < 2; ++i) {
        bool replied = false;
        ZelUpGrade::checkUpgrade(i == 1, &AppDelegate::returnFocus)->response([&](const corbelle::HttpReply&) { replied = true; });
        ASSERT_TRUE(support::driveMainQueue([&] { return replied; }, std::chrono::seconds(60)));
    }
    ASSERT_TRUE(support::driveMainQueue([&] {
        const auto p = requestedPaths();
        return std::count(p.begin(), p.end(), "/dl/App.dmg") >= 1;
    }, std::chrono::seconds(60)));
    EXPECT_TRUE(prompts().empty());
    server.release("go");
    waitForDownload(downloads() + "/App.dmg");
    EXPECT_EQ(prompts().size(), 2u);
    const auto p = requestedPaths();
    EXPECT_EQ(std::count(p.begin(), p.end(), "/dl/App.dmg"), 1);
}

TEST_F(Upgrade, ADeadServerShowsNothingEvenForAManualCheck) {
    server.stop();
    check(true);
    platform::mainQueue().runUntilIdle();
    EXPECT_EQ(notices, 0);
    EXPECT_TRUE(prompts().empty());
}

// The prompt: four of six lines, growing upwards; install hands the path to the opener
// and closes; cancel and the close box only close.
TEST_F(Upgrade, ThePromptShowsFourLinesAndItsButtonsOpenOrJustClose) {
    std::filesystem::create_directories(downloads());
    std::ofstream(downloads() + "/App.dmg") << "x";
    server.setScript(R"({"/interface/": {"status": 200, "body": )" +
                     quoted(reply("2", server.url("/dl/App.dmg"), "yes", R"(1\n2\n3\n4\n5\n6)")) + "}}");
    struct Row {
        const char* how;
        bool opens;
    } const rows[] = {{"install", true}, {"cancel", false}, {"close box", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.how);
        std::filesystem::remove(openerDir.file("opened"));
        check(false);
        ASSERT_EQ(prompts().size(), 1u);
        ZelUpGradePanel* prompt = prompts()[0];
        EXPECT_EQ(prompt->bodyLabel->stringValue(), "1\n2\n3\n4");
        EXPECT_EQ(prompt->bodyLabel->frame().y, 80);
        EXPECT_GT(prompt->bodyLabel->frame().height, 4 * 12);
        EXPECT_EQ(prompt->parentWindow(), app.mainWindowController->window());
        EXPECT_TRUE(prompt->isKeyWindow());
        // Each button's title shows whole, inside the button.
        for (brivano::ZelPanelBtn* button : {prompt->gradeBtn, prompt->cancleBtn}) {
            const platform::ui::Rect label = button->label()->frame();
            EXPECT_GE(label.width, button->label()->fittingSize().width) << button->label()->stringValue();
            EXPECT_GE(label.x, 0);
            EXPECT_LE(label.x + label.width, button->frame().width);
        }
        EXPECT_EQ(prompt->gradeBtn->label()->stringValue(), "立即安装");
        if (std::string(row.how) == "install") prompt->gradeBtn->btn()->performClick();
        else if (std::string(row.how) == "cancel") prompt->cancleBtn->btn()->performClick();
        else prompt->performClose();
        platform::mainQueue().runUntilIdle();
        EXPECT_TRUE(prompts().empty());
        if (row.opens)
            ASSERT_TRUE(support::driveMainQueue([&] { return !opened().empty(); }, std::chrono::seconds(60)));
        EXPECT_EQ(opened(), row.opens ? downloads() + "/App.dmg\n" : "");
        EXPECT_TRUE(app.mainWindowController->window()->isKeyWindow());
    }
}

// On a desktop without the opener (no xdg-open), "立即安装" and "打开文件夹" say why
// nothing opens: the notice runs modally until "确定"; nothing is started.
TEST_F(Upgrade, InstallAndOpenFolderSayWhyNothingOpensWithoutAnOpener) {
    std::filesystem::create_directories(downloads());
    std::ofstream(downloads() + "/App.dmg") << "x";
    server.setScript(R"({"/interface/": {"status": 200, "body": )" +
                     quoted(reply("2", server.url("/dl/App.dmg"), "yes", "x")) + "}}");
    Workspace::shared().setOpenProgram(openerDir.file("no-such-opener"));
    const struct {
        const char* what;
        std::function<void()> click;
    } rows[] = {
        {"立即安装",
         [&] {
             check(false);
             ASSERT_EQ(prompts().size(), 1u);
             prompts()[0]->gradeBtn->btn()->performClick();
         }},
        {"打开文件夹", [&] { app.downloadServices->openFolder(downloads()); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::string said;
        // Presses "确定" once the notice's modal run shows it.
        auto on = std::make_shared<bool>(true);
        std::function<void()> look = [&, on] {
            platform::mainQueue().after(std::chrono::milliseconds(5), [&, on] {
                if (!*on) return;
                auto* notice = dynamic_cast<brivano::ZelNoOpenerNotice*>(Application::modalWindow());
                if (!notice) return look();
                said = notice->label->stringValue();
                notice->btn->performClick();
            });
        };
        look();
        row.click();
        *on = false;
        EXPECT_EQ(Application::modalDepth(), 0u);
        EXPECT_EQ(said, brivano::ZelNoOpenerNotice::kText);
        EXPECT_NE(said.find("xdg-open"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(openerDir.file("opened")));
    }
}

TEST_F(Upgrade, TheNoticeGivesKeyBackToThePlayerWindowWhenOneIsOpen) {
    server.setScript(R"({"/interface/": {"status": 200, "body": )" +
                     quoted(reply("2", server.url("/dl/App.dmg"), "none", "x")) + "}}");
    app.openPlayerWindow(brivano::localPlayItem("/tmp/a.mp4"));
    app.mainWindowController->window()->makeKeyWindow();
    check(true);
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(app.playerWindow->isKeyWindow());
    app.playerWindow.reset();
    check(true);
    EXPECT_EQ(notices, 2);
    EXPECT_TRUE(app.mainWindowController->window()->isKeyWindow());
}

// The real start-up: the automatic check reaches the update stand-in (after the launch
// report), and "软件更新" in the about panel starts a manual check whose "none" shows
// the latest-version notice.
using UpgradeApp = brivano_test::AppFixture;

TEST_F(UpgradeApp, ChecksAtStartUpAndFromTheAboutPanel) {
    launch();
    update().setScript(R"({"/interface/": {"status": 200, "body": )" +
                       quoted(reply("2", update().url("/dl/App.dmg"), "none", "x")) + "}}");
    ASSERT_TRUE(runUntil([&] { return update().records().size() == 1; }));
    ASSERT_TRUE(runUntil([&] { return !statisticsTargets("/Tiko/boot").empty(); }));
    int notices = 0;
    auto on = std::make_shared<bool>(true);
    std::function<void()> watch = [&, on] {
        if (!*on) return;
        if (auto* notice = dynamic_cast<ZelLatestVersionPanel*>(Application::modalWindow())) {
            ++notices;
            notice->btn->performClick();
            return;
        }
        platform::mainQueue().after(std::chrono::milliseconds(5), watch);
    };
    watch();
    app().aboutAPP();
    auto* about = [&]() -> Window* {
        for (Window* w : mainWindow().childWindows()) return w;
        return nullptr;
    }();
    ASSERT_NE(about, nullptr);
    platform::NotificationCenter::defaultCenter().post(UPGRADE_ZELABOUTAPPPANEL, nullptr);
    ASSERT_TRUE(runUntil([&] { return notices == 1; }));
    *on = false;
    EXPECT_EQ(update().records().size(), 2u);
    EXPECT_TRUE(mainWindow().isKeyWindow());
}
