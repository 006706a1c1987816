// The crash-log upload against a stand-in host on 127.0.0.1: which files go, what
// the request carries byte for byte, and which files are deleted.
#include "Corbelle/crash/KXCrashLogReporter.hpp"

#include "CrashTestSupport.hpp"
#include "Corbelle/common/KXUtility_File.hpp"
#include "Corbelle/crash/KXCrashHandler.hpp"
#include "Corbelle/crash/KXLocalFilePathManager.hpp"
#include "Corbelle/device/KXUtility_UDID.hpp"
#include "Corbelle/device/ZelDeviceInfo.hpp"
#include "Corbelle/remote/HttpClient.hpp"
#include "base/DeviceFacts.hpp"
#include "base/UserDefaults.hpp"
#include "support/ProgramHome.hpp"
#include "support/TempDir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace {

using corbelle::KXCrashHandler;
using corbelle::KXCrashLogReporter;
using corbelle::KXLocalFilePathManager;
using crashtest::listFolder;

std::string bodyOf(const std::string& request) {
    const auto end = request.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : request.substr(end + 4);
}
std::string headOf(const std::string& request) {
    return request.substr(0, request.find("\r\n\r\n") + 2);
}
// The file name the request's form names.
std::string formFileName(const std::string& request) {
    static const std::string marker = ";filename=\"";
    const std::string body = bodyOf(request);
    const auto start = body.find(marker);
    if (start == std::string::npos) return {};
    return body.substr(start + marker.size(), body.find('"', start + marker.size()) - start - marker.size());
}

class CrashUpload : public ::testing::Test {
protected:
    // The process-wide user defaults keep the config folder of their first use, and the
    // reports' device id writes them: the suite binds them to the program's HOME, which
    // outlives every case (a case's home goes at its end, and a later case's write would
    // make it again).
    static void SetUpTestSuite() {
        support::programHome();
        platform::UserDefaults::standard();
    }

    void SetUp() override { KXLocalFilePathManager::releaseInstance(); }
    void TearDown() override { KXLocalFilePathManager::releaseInstance(); }
    std::string folder() const { return KXLocalFilePathManager::sharedInstance()->crashLogSavingPath(); }
    // A zipped log of ours holding `text`; gives its path.
    std::string ownZip(const std::string& text) {
        const auto archive = KXCrashHandler::saveCrashLog(text, std::chrono::system_clock::now());
        EXPECT_TRUE(archive);
        return archive.value_or("");
    }
    KXCrashLogReporter::Options options(const crashtest::UploadStandIn& standIn) {
        KXCrashLogReporter::Options o;
        o.host = standIn.host();
        o.isAvailable = [] { return true; };
        o.timeout = std::chrono::milliseconds(1500);
        return o;
    }

    support::TempHome home;
};

// 200, 500, then no answer: the accepted log goes, the other two stay; each is tried
// once. Foreign files, a link named like ours and a ".log" are neither sent nor
// deleted.
TEST_F(CrashUpload, DeletesExactlyTheAcceptedLog) {
    crashtest::UploadStandIn standIn("200,500,hold");
    ASSERT_NE(standIn.port(), 0);
    const std::set<std::string> own {ownZip("first log\n"), ownZip("second log\n"), ownZip("third log\n")};

    support::writeFile(folder() + "/x", "foreign");
    ASSERT_TRUE(corbelle::KXUtility_File::compressFileToZip(folder() + "/x"));
    corbelle::KXUtility_File::deleteFile(folder() + "/x");
    support::writeFile(folder() + "/iMac_1.0.1.1_" + corbelle::KXUtility_UDID::udid() + "_20260101000000_7.log",
                       "never zipped");
    // A link named like our logs, to a secret file that even is a valid archive of ours.
    const std::string linkName = "iMac_1.0.1.1_" + corbelle::KXUtility_UDID::udid() + "_20260101000000_8.log";
    const std::string secretDir = home.path() + "/secret";
    ASSERT_EQ(::mkdir(secretDir.c_str(), 0700), 0);
    support::writeFile(secretDir + "/" + linkName, "secret");
    const auto secretZip = corbelle::KXUtility_File::compressFileToZip(secretDir + "/" + linkName);
    ASSERT_TRUE(secretZip);
    ASSERT_EQ(::symlink(secretZip->c_str(), (folder() + "/" + linkName + ".zip").c_str()), 0);
    const auto before = listFolder(folder());

    KXCrashLogReporter reporter(options(standIn));
    reporter.report();

    const auto requests = standIn.requests();
    ASSERT_EQ(requests.size(), 3u);
    std::set<std::string> sent;
    for (const auto& r : requests) sent.insert(folder() + "/" + formFileName(r));
    EXPECT_EQ(sent, own) << "only our own zipped logs, each once";
    const std::string accepted = folder() + "/" + formFileName(requests[0]);
    auto expected = before;
    expected.erase(std::find(expected.begin(), expected.end(), formFileName(requests[0])));
    EXPECT_EQ(listFolder(folder()), expected);
    EXPECT_FALSE(corbelle::KXUtility_File::fileExistsAtPath(accepted));
    EXPECT_TRUE(corbelle::KXUtility_File::justfileExistsAtPath(*secretZip));
    EXPECT_TRUE(reporter.crashLogPaths().empty());

    // A second pass of the same object sends nothing.
    reporter.report();
    EXPECT_EQ(standIn.requests().size(), 3u);
}

// The request, byte for byte: the body is built here from the layout table.
TEST_F(CrashUpload, RequestCarriesTheMultipartBodyAndHeaders) {
    crashtest::UploadStandIn standIn("200");
    ASSERT_NE(standIn.port(), 0);
    const std::string path = ownZip("log \x01\x02 bytes\n");
    const std::string fileName = path.substr(path.rfind('/') + 1);
    const std::string fileBytes = support::readFile(path);

    KXCrashLogReporter reporter(options(standIn));
    reporter.report();
    const auto requests = standIn.requests();
    ASSERT_EQ(requests.size(), 1u);

    const std::string LF = "\n", DQ = "\"";
    const std::string expected = "--uploadBoundary" + LF +                                                  // 1
                                 "Content-Disposition:form-data;name=" + DQ + "file" + DQ + ";filename=" + DQ +  // 2
                                 fileName + DQ + LF +                                                          //
                                 "Content-Type: image/png/zip" + LF + LF +                                     // 3
                                 fileBytes +                                                                   // 4
                                 "--uploadBoundary" + LF +                                                     // 5
                                 "Content-Disposition:form-data;name=" + DQ + "submit" + DQ + LF + LF +        // 6
                                 "Submit" + LF +                                                               // 7
                                 "--uploadBoundary--";                                                         // 8
    EXPECT_EQ(bodyOf(requests[0]), expected);

    const std::string head = headOf(requests[0]);
    EXPECT_THAT(head, ::testing::StartsWith("POST /app/index.php?type=crash&DeviceType="));
    EXPECT_THAT(head, ::testing::HasSubstr("\r\nContent-Length: " + std::to_string(expected.size()) + "\r\n"));
    EXPECT_THAT(head, ::testing::HasSubstr("\r\nContent-Type: multipart/form-data;boundary=uploadBoundary\r\n"));
    EXPECT_THAT(head, ::testing::Not(::testing::HasSubstr("Expect:")));
    EXPECT_FALSE(corbelle::KXUtility_File::fileExistsAtPath(path));
}

// URL values are percent-encoded: a device model with "&", "=", "+", "/" and
// non-ASCII text arrives encoded (its spaces are removed by the URL's rule).
TEST_F(CrashUpload, UrlValuesArriveEncoded) {
    support::TempDir dmi;
    support::writeFile(dmi.file("product_name"), "Mac & Book=Pro+/\xC3\xA9\n");
    platform::DeviceFacts facts(platform::DeviceFacts::Roots {dmi.path(), "/proc", "/etc"});
    platform::ScopedDeviceFacts scoped(facts);
    crashtest::UploadStandIn standIn("200");
    ASSERT_NE(standIn.port(), 0);
    ownZip("log\n");

    KXCrashLogReporter reporter(options(standIn));
    reporter.report();
    const auto requests = standIn.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string line = requests[0].substr(0, requests[0].find("\r\n"));
    const std::string release = corbelle::ZelDeviceInfo::systemVersion().value_or("");
    const std::string mac = corbelle::ZelDeviceInfo::macaddress().value_or("");
    EXPECT_EQ(line, "POST /app/index.php?type=crash&DeviceType=Mac%26Book%3DPro%2B%2F%C3%A9_" +
                        corbelle::HttpClient::percentEncode(release) + "&SDKVersion=" +
                        corbelle::HttpClient::percentEncode(release) + "&Brand=Apple&Mac=" + mac +
                        "&Type=imac&Version=1.0.1.1 HTTP/1.1");
}

// Not reachable at the start: no request in this pass, even once reachable.
TEST_F(CrashUpload, UnreachableAtStartSendsNothing) {
    crashtest::UploadStandIn standIn("200");
    ASSERT_NE(standIn.port(), 0);
    const std::string path = ownZip("log\n");
    bool reachable = false;
    auto o = options(standIn);
    o.isAvailable = [&reachable] { return reachable; };
    KXCrashLogReporter reporter(o);
    reporter.report();
    reachable = true;
    reporter.report();
    EXPECT_TRUE(standIn.requests().empty());
    EXPECT_TRUE(corbelle::KXUtility_File::justfileExistsAtPath(path));
}

// The host comes from the "CrashLogHost" setting; its placeholder default is never
// contacted and the logs stay.
TEST_F(CrashUpload, HostSettingAndPlaceholderDefault) {
    crashtest::UploadStandIn standIn("200");
    ASSERT_NE(standIn.port(), 0);
    const std::string path = ownZip("log\n");
    auto o = options(standIn);
    o.host.reset();
    auto& defaults = platform::UserDefaults::standard();
    defaults.remove(KXCrashLogReporter::kHostKey);
    {
        KXCrashLogReporter reporter(o);
        EXPECT_THAT(reporter.uploadURL(), ::testing::StartsWith("http://crashlog.velmora.invalid/app/index.php?"));
        reporter.report();
        EXPECT_TRUE(corbelle::KXUtility_File::justfileExistsAtPath(path));
    }
    defaults.set(KXCrashLogReporter::kHostKey, platform::JsonValue(standIn.host())); // kept in memory
    KXCrashLogReporter reporter(o);
    reporter.report();
    defaults.remove(KXCrashLogReporter::kHostKey);
    EXPECT_EQ(standIn.requests().size(), 1u);
    EXPECT_FALSE(corbelle::KXUtility_File::fileExistsAtPath(path));
}

TEST(CrashUploadNames, OwnZippedLogPattern) {
    const std::string id(64, 'A');
    struct Row {
        std::string name;
        bool own;
    };
    const Row rows[] = {
        {"iMac_1.0.1.1_" + id + "_20261213165501_0.log.zip", true},
        {"iMac_1.0.1.1_" + id + "_20261213165501_12.log.zip", true},
        {"iMac_1.0.1.1_" + id + "_20261213165501_0.log", false},
        {"x.zip", false},
        {"iMac_1.0.1.1_" + std::string(64, 'a') + "_20261213165501_0.log.zip", false},
        {"iMac_1.0.1.1_" + id + "_2026121316550_0.log.zip", false},
        {"iMac__" + id + "_20261213165501_0.log.zip", false},
        {"iMac_1.0/1.1_" + id + "_20261213165501_0.log.zip", false},
        {"iMac_1.0.1.1_" + id + "_20261213165501_.log.zip", false},
        {"iMac_1.0.1.1_" + id + "_20261213165501_0\".log.zip", false},
    };
    for (const auto& row : rows) EXPECT_EQ(KXCrashLogReporter::isOwnZippedLogName(row.name), row.own) << row.name;
}

} // namespace
