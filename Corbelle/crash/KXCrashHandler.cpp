// Crash capture's own handlers, the pending-report hand-over and the crash-log files.
#include "Corbelle/crash/KXCrashHandler.hpp"

#include "Corbelle/common/KXUtility_File.hpp"
#include "Corbelle/common/ProductConstants.hpp"
#include "Corbelle/crash/KXLocalFilePathManager.hpp"
#include "Corbelle/device/KXUtility_UDID.hpp"
#include "Corbelle/device/ZelDeviceInfo.hpp"
#include "base/CrashHooks.hpp"
#include "base/FileIO.hpp"
#include "base/StandardFolders.hpp"

#include <atomic>
#include <cmath>
#include <csignal>
#include <ctime>
#include <mutex>
#include <sys/stat.h>
#include <syslog.h>

namespace corbelle {

namespace {

// Sets up crash capture and turns pending reports into zipped log files. Setup first hands
// CrashHooks the report folder and device details, then installs handlers, and only the first call
// in a process does this work. Pending reports are drained by handleCrashReport, which passes each
// loaded one through saveBytes: name it, write the ".log", zip it, drop the plain copy. The
// remaining crash operations forward to CrashHooks, which holds the claimed and terminated state;
// only the installation result is kept here.
std::once_flag g_installOnce;
// Written only inside the call_once body; call_once makes that write visible to every caller that
// reads it afterwards.
bool g_installed = false;

// A pass over pending reports stops after this many, whatever the folder holds.
constexpr int kMaxPendingPerStart = 64;

// lstat does not follow links, so even a dangling link counts as something holding the name.
bool somethingAt(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Gives the archive's path, ending in ".log.zip", or none when the name is taken, the log did not
// reach the disk or zipping failed.
std::optional<std::string> saveBytes(const std::string& bytes, KXCrashHandler::Date date) {
    const auto paths = KXLocalFilePathManager::sharedInstance();
    const std::string path = paths->crashLogFullFileName(KXCrashHandler::generateCrashFileName(date));
    if (somethingAt(path)) return std::nullopt; // the name is taken: this log is dropped
    platform::replaceFileAtomically(path, bytes);
    // The write's outcome is judged by whether the file is there, and zipping needs it in place.
    if (!KXUtility_File::justfileExistsAtPath(path)) return std::nullopt;
    const auto archive = KXUtility_File::compressFileToZip(path);
    if (archive && KXUtility_File::justfileExistsAtPath(*archive)) {
        // The plain log goes only once its archive is confirmed, so one readable copy remains at
        // each step.
        KXUtility_File::deleteFile(path);
        return archive;
    }
    return std::nullopt; // the ".log" stays
}

std::string formatLocal(KXCrashHandler::Date date, const char* format) {
    const std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm local {};
    ::localtime_r(&t, &local);
    char buffer[128];
    // strftime returns 0 when the text does not fit the buffer, which makes the result an empty
    // string.
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

const char* dateFormat(KXCrashHandler::DateStyle style) {
    switch (style) {
    case KXCrashHandler::DateStyle::shortStyle: return "%m/%d/%y";
    case KXCrashHandler::DateStyle::medium: return "%b %d, %Y";
    case KXCrashHandler::DateStyle::longStyle: return "%B %d, %Y";
    case KXCrashHandler::DateStyle::full: return "%A, %B %d, %Y";
    case KXCrashHandler::DateStyle::none: break;
    }
    // Null tells dateStringWithIntervalFromNow to leave this part out.
    return nullptr;
}

const char* timeFormat(KXCrashHandler::DateStyle style) {
    switch (style) {
    case KXCrashHandler::DateStyle::shortStyle: return "%H:%M";
    case KXCrashHandler::DateStyle::medium: return "%H:%M:%S";
    case KXCrashHandler::DateStyle::longStyle:
    case KXCrashHandler::DateStyle::full: return "%H:%M:%S %Z";
    case KXCrashHandler::DateStyle::none: break;
    }
    return nullptr;
}

} // namespace

std::string KXCrashHandler::pendingReportFolder() {
    return platform::StandardFolders::data() + "/brivano/CrashReporter";
}

// Must succeed before any handler is installed. The strings are gathered here, in ordinary
// context, because allocating memory inside a signal handler is not permitted.
bool KXCrashHandler::prepareCrashHooks() {
    platform::CrashHooks::Config config;
    config.pendingFolder = pendingReportFolder();
    config.device = ZelDeviceInfo::dev();
    config.identifier = KXUtility_UDID::udid();
    config.mac = ZelDeviceInfo::macaddress();
    config.version = std::string(PRODUCT_VERSION);
    return platform::CrashHooks::sharedInstance().configure(config);
}

// The first call decides: later calls, even with another generateVersion, skip the body and return
// the first outcome. A failed preparation also counts as that first call, so the result stays
// false for the rest of the process.
bool KXCrashHandler::setDefaultCrashHandler(int generateVersion) {
    std::call_once(g_installOnce, [generateVersion] {
        if (!prepareCrashHooks()) return;
        if (generateVersion == 0) {
            g_installed = platform::CrashHooks::sharedInstance().enable();
        } else {
            std::set_terminate(UnCaughtExceptionHandler);
            g_installed = true;
        }
    });
    return g_installed;
}

void KXCrashHandler::appTerminated() {
    platform::CrashHooks::markTerminated();
}

void KXCrashHandler::handleCrashReport(bool useCrashDate) {
    auto& reporter = platform::CrashHooks::sharedInstance();
    for (int i = 0; i < kMaxPendingPerStart && reporter.hasPendingCrashReport(); ++i) {
        Date date = std::chrono::system_clock::now();
        if (useCrashDate) {
            // A report without a readable crash date keeps the current time set above.
            if (const auto crashDate = reporter.pendingCrashDate()) date = *crashDate;
        }
        std::error_code error;
        if (const auto data = reporter.loadPendingCrashReport(&error)) {
            saveCrashLogFromCache(*data, date);
        } else {
            ::syslog(LOG_WARNING, "Could not load crash report: %s", error.message().c_str());
        }
        // Purging follows a failed load too, so an unreadable report cannot hold up those behind
        // it. If purging itself fails, the loop ends, since the same report could come up again.
        if (!reporter.purgePendingCrashReport()) break;
    }
}

bool KXCrashHandler::checkAndMakCrashHasReported() {
    return !platform::CrashHooks::claimCrash();
}

bool KXCrashHandler::crashReported() {
    return platform::CrashHooks::crashClaimed();
}

bool KXCrashHandler::appTerminate() {
    return platform::CrashHooks::terminated();
}

void KXCrashHandler::catchCrashWithException() {
    platform::CrashHooks::handleTerminate();
}

void KXCrashHandler::catchCrashWithSignal(int signal) {
    platform::CrashHooks::handleSignal(signal);
}

void KXCrashHandler::createCrashLogWithException(const std::string& name, const std::string& reason) {
    platform::CrashHooks::writeExceptionReport(name, reason);
}

void KXCrashHandler::createCrashLogWithSignal(int signal) {
    platform::CrashHooks::writeSignalReport(signal);
}

std::optional<std::string> KXCrashHandler::saveCrashLog(const std::string& text, Date date) {
    return saveBytes(text, date);
}

std::optional<std::string> KXCrashHandler::saveCrashLogFromCache(const std::string& data, Date date) {
    return saveBytes(data, date);
}

// For 5 March 2024, 14:07:09 at UTC+1, the name form is "20240305140709" and the other
// "2024-03-05T14:07:09+0100". Both use local time.
std::string KXCrashHandler::currentTimeString(Date date, bool forName) {
    if (forName) return formatLocal(date, "%Y%m%d%H%M%S");
    return formatLocal(date, "%Y-%m-%dT%H:%M:%S%z");
}

std::string KXCrashHandler::generateCrashFileName(Date date) {
    const auto paths = KXLocalFilePathManager::sharedInstance();
    const auto entries = KXUtility_File::GetAllFiles(paths->crashLogSavingPath());
    const std::string raw = std::string("iMac_") + PRODUCT_VERSION + "_" + KXUtility_UDID::udid() + "_" +
                            currentTimeString(date, true) + "_" +
                            std::to_string(entries ? entries->size() : 0);
    // Prefix, version, time digits and count hold no colon or space, so this filter can only alter
    // the udid part.
    std::string name;
    for (char c : raw)
        if (c != ':' && c != ' ') name += c;
    return name + ".log";
}

// Negative seconds give a past moment. At 14:07 on 5 March 2024, 3600 with shortStyle for both
// parts gives "03/05/24, 15:07"; none for both gives an empty string.
std::string KXCrashHandler::dateStringWithIntervalFromNow(double seconds, DateStyle dateStyle, DateStyle timeStyle) {
    // Beyond about 3000 years either way the moment has no calendar text here.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e11) return {};
    const auto when = std::chrono::system_clock::now() +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(
                          std::chrono::duration<double>(seconds));
    const char* d = dateFormat(dateStyle);
    const char* t = timeFormat(timeStyle);
    std::string text;
    if (d) text = formatLocal(when, d);
    // The comma appears only between two parts, so a time alone starts without one.
    if (t) text += (text.empty() ? "" : ", ") + formatLocal(when, t);
    return text;
}

// Registered through std::set_terminate, whose handlers must not return to their caller.
void UnCaughtExceptionHandler() {
    KXCrashHandler::catchCrashWithException();
}

// A signal can interrupt code at nearly any point, so whatever this path reaches must keep to
// async-signal-safe calls.
void mySignalHandler(int signal) {
    KXCrashHandler::catchCrashWithSignal(signal);
}

} // namespace corbelle
