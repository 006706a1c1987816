// Log archives and their upload: archive names on a fixed clock, the previous run's
// log sent 30 s after start to a real FTP server (pyftpdlib on 127.0.0.1), failed
// logins and zips, client folders, the debug bundle, the recorded-lines bounds, and
// the removal of the upload log and of old archives.
#include "libvelmora/logger/upload_logger_proxy.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/profile.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/logger/upload_logger_imp.hpp"
#include "libvelmora/utility/platform_info.hpp"

#include "fresh_process.hpp"
#include "ftp_stand_in.hpp"
#include "log_test_support.hpp"
#include "support/logger_peer.hpp"

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <filesystem>

using libvelmora::logger::logger_peer;

namespace {

namespace logger = libvelmora::logger;
namespace upload_log = libvelmora::logger::upload_log;
namespace fs = std::filesystem;
using logger::upload_logger_proxy;
using namespace log_test;
using ftp_stand_in::FtpServer;

// Drives the upload log's proxy against a local FTP server, then compares what reached the server
// with what is left on disk. A test writes the ini file and any old logs, installs the virtual
// clock, and then either starts the upload log and steps its writer in 500 ms passes, or calls the
// proxy directly and checks the result as soon as the call returns. The proxy, its settings and
// the clock live as long as the process, so each test begins with RUN_IN_FRESH_PROCESS.
constexpr int log_upload_pass_ms = 500;
// The server is created with this login, and deployment() writes the same one into the ini file,
// so a login fails only where a test passes another password.
constexpr char ftp_user[] = "logs";
constexpr char ftp_password[] = "pw-Zq81";

// There is one proxy per process, so lines counted and a writer started through it remain for the
// rest of the test.
upload_logger_proxy& owner() { return *upload_logger_proxy::instance(); }

// 2016-03-05 04:07:09.045 UTC.
platform::Clock::wall_time fixed_wall() {
    // The 45 ms matter: archive names end their time part with the milliseconds, so a clock cut to
    // whole seconds would give other names.
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1457150829045LL));
}

// The port comes from the running server, so the server must be created before the ini file is
// written. The text ends with a line end, which lets a test append its "[participation]" section
// directly.
std::string deployment(FtpServer const& server, std::string const& password = ftp_password) {
    return "[deployment]\nlog_ftp_host=127.0.0.1\nlog_ftp_port=" + std::to_string(server.port()) +
           "\nlog_ftp_user=" + ftp_user + "\nlog_ftp_password=" + password + "\n";
}

// The engine's archives left in the documents folder (files named like the ones it
// writes, with this engine version).
std::vector<std::string> local_archives() {
    std::vector<std::string> names;
    for (auto const& e : fs::directory_iterator(documents())) {
        std::string const name = e.path().filename().string();
        // The regular-file test leaves out a folder that merely carries an archive's name. The
        // version in the prefix leaves out archives of other engine versions, so an empty result
        // says nothing about those.
        if (e.is_regular_file() && e.path().extension() == ".zip" &&
            (name.rfind("log_2.0.0.37Beta_", 0) == 0 || name.rfind("IOS_2.0.0.37Beta_", 0) == 0))
            names.push_back(name);
    }
    return names;
}

// "name:method" per member (sorted by name), or one member's bytes, through Python's zipfile.
std::string unzip(std::string const& path, std::string const& member = {}) {
    // With no member the script lists the archive, and deflated members show as method 8. With a
    // member it writes the raw bytes through sys.stdout.buffer, so that nothing is re-encoded on
    // the way.
    std::string script = member.empty()
        ? "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); z.testzip(); "
          "print(','.join(sorted('%s:%d' % (i.filename, i.compress_type) for i in z.infolist())))"
        : "import zipfile,sys; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))";
    int rc = -1;
    std::string out = support::runCommand("/usr/bin/python3 -c \"" + script + "\" '" + path + "' '" + member + "'", &rc);
    EXPECT_EQ(rc, 0) << path;
    // Only the listing ends with the line end that print adds. A member's bytes are returned
    // untouched, since a final line end there belongs to the file.
    if (member.empty() && !out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(LogArchive, NamesFromTheClockAndCleanedSettings) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    write_ini("");
    auto& clock = install_clock(fixed_wall());
    std::string const folder = documents() + "//";
    // The date and time parts are joined without padding: 2016, 3, 5 gives 201635 and 4, 7, 9, 45
    // gives 47945. The name ends in two underscores because the interface version and the platform
    // name, each preceded by one, are both empty.
    EXPECT_EQ(owner().get_zip_name("log"), folder + "log_2.0.0.37Beta_201635_47945_F0E1D2C3B4A5__.zip");

    // 9 January 2017 00:00:00.000: six date digits, no padding anywhere.
    clock.setWall(std::chrono::system_clock::time_point(std::chrono::seconds(1483920000)));
    // These values are set after the first name was built and must show in the next one, so the
    // name is put together from the current settings at each call.
    logger::config::svalue(logger::config::record_ui_version, L"1.0.1.1");
    logger::config::svalue(logger::config::record_platform_name, L"imac");
    EXPECT_EQ(owner().get_zip_name("IOS"), folder + "IOS_2.0.0.37Beta_201719_0000_F0E1D2C3B4A5_1.0.1.1_imac.zip");

    // Text from outside cannot add a path part or an FTP command, and is cut.
    logger::config::svalue(logger::config::record_mac_address, L"00:11/22\u00e9334455667788");
    logger::config::svalue(logger::config::record_ui_version, L"../../etc x\tDELE y");
    // The platform name has its own limit: 80 letters go in and 63 come out. Dots stay in the
    // version above, but without slashes they cannot form a path.
    logger::config::svalue(logger::config::record_platform_name, std::wstring(80, L'p'));
    EXPECT_EQ(owner().get_zip_name("log"),
              folder + "log_2.0.0.37Beta_201719_0000_00_11_22__33_.._.._etc_x_DELE_y_" + std::string(63, 'p') + ".zip");
    // A shorter address is used as it is, without filling it up to 12 characters.
    logger::config::svalue(logger::config::record_mac_address, L"ABC");
    EXPECT_EQ(owner().get_zip_name("log"),
              folder + "log_2.0.0.37Beta_201719_0000_ABC_.._.._etc_x_DELE_y_" + std::string(63, 'p') + ".zip");
}

// The log left by the previous run is in place before upload_log_init, which sets it aside as
// prekxkernel.log. The writer's own passes then send it, so the test only moves the clock and
// looks at both ends.
TEST(LogArchive, PreviousLogArrivesThirtySecondsAfterStart) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    FtpServer server(ftp_user, ftp_password);
    write_ini(deployment(server) +
              "[participation]\nenable_log_upload=1\nrecord_mobile_net_type=1\n"
              "record_ui_version=1.0.1.1\nrecord_platform_name=imac\n");
    std::string old_log;
    for (int i = 0; i < 300; ++i) old_log += "702|record " + std::to_string(i) + "|" + std::to_string(i * 7) + "\n";
    support::writeFile(doc_file("kxkernel.log"), old_log);
    // Left by an earlier run: an archive (removed) and the user's own files (kept).
    support::writeFile(doc_file("log_2.0.0.37Beta_2015101_1234_F0E1D2C3B4A5__.zip"), "stale");
    // Each of these names misses the engine's pattern in one way: extension, letter case, text
    // before the prefix, no underscore, no version, or another version. The cleanup must match the
    // whole prefix, or it would delete the user's files.
    for (char const* name : {"log_notes.txt", "Log_x.zip", "mylog_x.zip", "logx.zip", "log_x.zip",
                             "log_2.0.0.36_2015101_1234_F0E1D2C3B4A5__.zip"})
        support::writeFile(doc_file(name), "mine");
    // A folder whose name fits the pattern must survive too, so the cleanup has to look at the
    // file type as well as the name.
    fs::create_directories(doc_file("log_2.0.0.37Beta_2015101_1234_A__.zip"));
    libvelmora::utility::set_client_type(204);
    auto& clock = install_clock(fixed_wall());

    upload_log::upload_log_init();
    // 60 passes of 500 ms make 30,000 ms. drive() returns only when the writer sleeps again, so
    // the check after it cannot run in the middle of a pass.
    drive(clock, 60, log_upload_pass_ms);   // exactly 30 s: not yet
    EXPECT_TRUE(server.files("vlog_pellow").empty());
    // The 61st pass brings the clock to 30.5 s after the start, 04:07:39.545, which is the 4739545
    // in the expected name.
    drive(clock, 1, log_upload_pass_ms);
    ASSERT_EQ(server.files("vlog_pellow"),
              std::vector<std::string>{"log_2.0.0.37Beta_201635_4739545_F0E1D2C3B4A5_1.0.1.1_imac.zip"})
        << server.log();
    std::string const arrived = server.home() + "/upload_log/vlog_pellow/" + server.files("vlog_pellow")[0];
    EXPECT_EQ(unzip(arrived), "prekxkernel.log:8");
    // The whole text is compared, so a log cut short or changed while it was set aside, zipped or
    // sent would be noticed.
    EXPECT_EQ(unzip(arrived, "prekxkernel.log"), old_log);
    EXPECT_TRUE(local_archives().empty());
    EXPECT_FALSE(fs::exists(doc_file("log_2.0.0.37Beta_2015101_1234_F0E1D2C3B4A5__.zip")));
    for (char const* name : {"log_notes.txt", "Log_x.zip", "mylog_x.zip", "logx.zip", "log_x.zip",
                             "log_2.0.0.36_2015101_1234_F0E1D2C3B4A5__.zip"})
        EXPECT_TRUE(fs::exists(doc_file(name))) << name;
    EXPECT_TRUE(fs::is_directory(doc_file("log_2.0.0.37Beta_2015101_1234_A__.zip")));
    EXPECT_FALSE(logger_peer::previous_log_waiting(*logger_peer::log(owner())));
    // The server's log is searched as well, since the password must not turn up in what the server
    // records of the session.
    EXPECT_EQ(server.log().find(ftp_password), std::string::npos);

    // Sent once per start.
    drive(clock, 70, log_upload_pass_ms);
    EXPECT_EQ(server.files("vlog_pellow").size(), 1u);
    // Stops the writer while the temporary home and the server still exist, as both go away at the
    // end of the test.
    owner().stop_log_thread();
}

// The upload itself is enabled and an old log exists, so record_mobile_net_type=0 is the only
// thing that holds the transfer back.
TEST(LogArchive, NothingIsSentWhileTheNetworkSettingIsOff) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    FtpServer server(ftp_user, ftp_password);
    write_ini(deployment(server) + "[participation]\nenable_log_upload=1\nrecord_mobile_net_type=0\n");
    support::writeFile(doc_file("kxkernel.log"), "1|a|1\n");
    libvelmora::utility::set_client_type(204);
    auto& clock = install_clock(fixed_wall());
    upload_log::upload_log_init();
    drive(clock, 180, log_upload_pass_ms);   // 90 s
    EXPECT_TRUE(server.files("vlog_pellow").empty());
    // The log has to stay marked as waiting. If a skipped check cleared the mark, switching the
    // setting on later would send nothing.
    EXPECT_TRUE(logger_peer::previous_log_waiting(*logger_peer::log(owner())));
    EXPECT_TRUE(local_archives().empty());

    // Once it is 1, the next 30-second check sends it.
    logger::config::lvalue(logger::config::record_mobile_net_type, 1);
    // 61 passes are 30.5 s, so a 30-second check falls within them wherever the previous one was.
    drive(clock, 61, log_upload_pass_ms);
    EXPECT_EQ(server.files("vlog_pellow").size(), 1u) << server.log();
    owner().stop_log_thread();
}

// The proxy is called directly here, without upload_log_init, so no writer is started and the
// clock needs no driving.
TEST(LogArchive, FailedLoginOrZipSendsNothingAndKeepsNoArchive) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    FtpServer server(ftp_user, ftp_password);
    write_ini(deployment(server, "wrong") + "[participation]\nenable_log_upload=1\n");
    support::writeFile(doc_file("prekxkernel.log"), "1|a|1\n");
    libvelmora::utility::set_client_type(204);
    install_clock(fixed_wall());
    owner().upload_log_to_server("prekxkernel.log", true);
    EXPECT_TRUE(server.files("vlog_pellow").empty());
    // The archive is made before the login is tried, so a refused login must still remove it, or
    // failed uploads would pile up in the documents folder.
    EXPECT_TRUE(local_archives().empty());

    // Right password, but nothing to zip: the broken archive is neither sent nor kept.
    logger::profile::profile_instance().setString("deployment.log_ftp_password", ftp_password);
    owner().upload_log_to_server("missing.log", true);
    EXPECT_TRUE(server.files("vlog_pellow").empty());
    EXPECT_TRUE(local_archives().empty());
}

TEST(LogArchive, ClientTypesChooseTheFolderAndArchivesArriveWhole) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    FtpServer server(ftp_user, ftp_password);
    write_ini(deployment(server) + "[participation]\nenable_log_upload=1\n");
    support::writeFile(doc_file("prekxkernel.log"), "1|a|1\n");
    auto& clock = install_clock(fixed_wall());

    struct row { int client_type; char const* folder; };
    // 197 has a folder of its own, while 1 stands for a type without one and falls back to
    // vlog_unknown.
    for (row const r : {row{197, "vlog_ios"}, row{1, "vlog_unknown"}}) {
        libvelmora::utility::set_client_type(r.client_type);
        EXPECT_EQ(owner().get_log_server_dir(), r.folder);
        owner().upload_log_to_server("prekxkernel.log", true);
        ASSERT_EQ(server.files(r.folder).size(), 1u) << r.folder << server.log();
        // One millisecond is enough to give the next archive another name.
        clock.advance(std::chrono::milliseconds(1));
    }

    // 600 bytes go as 256 + 256 + 88; an empty archive still makes a file.
    std::string bytes;
    // 31 is odd, so 256 steps in a row go through every byte value, zero and line ends included. A
    // transfer in text mode or one that stops at a zero byte would change the file.
    for (int i = 0; i < 600; ++i) bytes += static_cast<char>(i * 31 + 7);
    support::writeFile(doc_file("six_hundred.zip"), bytes);
    support::writeFile(doc_file("empty.zip"), "");
    owner().upload_file(doc_file("six_hundred.zip"), "vlog_pellow");
    owner().upload_file(doc_file("empty.zip"), "vlog_pellow");
    EXPECT_EQ(support::readFile(server.home() + "/upload_log/vlog_pellow/six_hundred.zip"), bytes);
    EXPECT_TRUE(fs::exists(server.home() + "/upload_log/vlog_pellow/empty.zip"));
    EXPECT_EQ(fs::file_size(server.home() + "/upload_log/vlog_pellow/empty.zip"), 0u);
    // upload_file takes over the archive it is given: the local file is gone after the call, even
    // when it was empty.
    EXPECT_FALSE(fs::exists(doc_file("six_hundred.zip")));
    EXPECT_FALSE(fs::exists(doc_file("empty.zip")));

    // No host: no transfer, and the archive is still removed.
    logger::profile::profile_instance().setString("deployment.log_ftp_host", "");
    support::writeFile(doc_file("unsent.zip"), "x");
    owner().upload_file(doc_file("unsent.zip"), "vlog_pellow");
    EXPECT_FALSE(fs::exists(server.home() + "/upload_log/vlog_pellow/unsent.zip"));
    EXPECT_FALSE(fs::exists(doc_file("unsent.zip")));
}

// The bundle is built while the writer is running, so the test also checks that logging goes on
// afterwards.
TEST(LogArchive, DebugBundleCarriesLogAndSettingsWithoutDeployment) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    FtpServer server(ftp_user, ftp_password);
    write_ini(deployment(server) + "[participation]\nupload_log_priority=8\nrecord_platform_name=imac\n");
    auto& clock = install_clock(fixed_wall());
    upload_log::upload_log_init();
    upload_log::record_log(706, boost::format("before the bundle"));
    // One pass lets the writer put the queued line into kxkernel.log, where the bundle can find
    // it.
    drive(clock, 1, log_upload_pass_ms);

    owner().upload_debug_info();
    auto const files = server.files("user_feedback");
    ASSERT_EQ(files.size(), 1u) << server.log();
    EXPECT_EQ(files[0].rfind("IOS_2.0.0.37Beta_201635_", 0), 0u) << files[0];
    std::string const arrived = server.home() + "/upload_log/user_feedback/" + files[0];
    EXPECT_EQ(unzip(arrived), "kxkernel.ini:8,kxkernel.log:8");
    // Only the start of the line is compared, because the field after the message is not predicted
    // here.
    EXPECT_EQ(unzip(arrived, "kxkernel.log").rfind("706|before the bundle|", 0), 0u);
    std::string const ini = unzip(arrived, "kxkernel.ini");
    EXPECT_NE(ini.find("[participation]\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("record_platform_name=imac\n"), std::string::npos) << ini;
    // The whole word is searched for, so neither the section's header nor a key or value that
    // mentions it may remain in the copy.
    EXPECT_EQ(ini.find("deployment"), std::string::npos) << ini;
    EXPECT_EQ(ini.find(ftp_password), std::string::npos) << ini;
    EXPECT_TRUE(local_archives().empty());

    // The writer runs again.
    ASSERT_TRUE(upload_log::if_upload(706));
    upload_log::record_log(706, boost::format("after"));
    drive(clock, 1, log_upload_pass_ms);
    EXPECT_EQ(lines_of(doc_file("kxkernel.log")).back().rfind("706|after|", 0), 0u);
    owner().stop_log_thread();
}

// Both bounds are inclusive: 2 records send nothing, 3 and 1,500,000 do, and 1,500,001 do not.
TEST(LogArchive, CurrentLogUploadNeedsBetweenThreeAndOnePointFiveMillionRecords) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    FtpServer server(ftp_user, ftp_password);
    write_ini(deployment(server) + "[participation]\nenable_log_upload=1\n");
    libvelmora::utility::set_client_type(204);
    auto& clock = install_clock(fixed_wall());
    upload_log::upload_log_init();
    auto record = [](int n) {
        // The format is built once outside the loop, which runs about 1.5 million times in this
        // test.
        boost::format const message("x");
        for (int i = 0; i < n; ++i) upload_log::record_log(1500, message);   // counted, not written
    };
    // Returns the total number of files on the server, so a refused upload shows as an unchanged
    // number.
    auto sent = [&] {
        clock.advance(std::chrono::milliseconds(1));   // a new archive name each time
        upload_log::upload_log_to_server();
        return server.files("vlog_pellow").size();
    };
    record(2);
    EXPECT_EQ(sent(), 0u);
    record(1);
    EXPECT_EQ(sent(), 1u) << server.log();
    // An upload does not reset the count, so the three lines recorded so far are part of the
    // 1,500,000.
    record(1500000 - 3);
    EXPECT_EQ(logger_peer::recorded_lines(owner()), 1500000);
    EXPECT_EQ(sent(), 2u);
    record(1);
    EXPECT_EQ(sent(), 2u);
    EXPECT_TRUE(local_archives().empty());
    owner().stop_log_thread();
}

// The writer is never started here; the proxy deletes the file directly. With the setting at 2,
// remove_log returns 0 and leaves the file, so 0 does not mean that something was deleted.
TEST(LogArchive, RemovingTheUploadLogHonoursTheKeepSetting) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    write_ini("[participation]\nkeep_upload_log=2\n");
    support::writeFile(doc_file("kxkernel.log"), "1|a|1\n");
    EXPECT_EQ(owner().remove_log(), 0);
    EXPECT_TRUE(fs::exists(doc_file("kxkernel.log")));
    logger::config::lvalue(logger::config::keep_upload_log, 0);
    upload_log::upload_log_delete();
    EXPECT_FALSE(fs::exists(doc_file("kxkernel.log")));
    EXPECT_EQ(owner().remove_log(), -1);   // nothing left to delete
}

}  // namespace
