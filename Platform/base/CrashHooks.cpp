// The crash reporter's hooks and its pending-report file. See CrashHooks.hpp for the
// report layout and the async-signal-safety rules the signal path keeps.
#include "base/CrashHooks.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <dirent.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <filesystem>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

namespace platform {

namespace {

// ---- state the hooks read; written only by configure(), before enable() ----
constexpr std::size_t kHeaderCapacity = 4096;
constexpr std::size_t kFolderCapacity = 3800; // leaves room for "/crash-<digits>.writing"
char g_header[kHeaderCapacity];
// The header and the folder are copied in without a closing zero byte, so their lengths are what
// bounds each read of them.
std::size_t g_headerLength = 0;
char g_folder[kFolderCapacity];
std::size_t g_folderLength = 0;
// Seconds east of UTC, noted ahead of time because localtime_r is not async-signal-safe. A later
// change of the local offset shows in reports only after another configure().
long g_utcOffset = 0;
std::uintptr_t g_loadAddress = 0;
std::atomic<bool> g_configured {false};

// Set by the first crash that claims the report and not cleared again here, so one process writes
// at most one report.
std::atomic<bool> g_claimed {false};
std::atomic<bool> g_terminated {false};
std::atomic<bool> g_enabled {false};

constexpr int kFatalSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGBUS};
constexpr int kMaxFrames = 128;
// Has to hold the whole signal path: finishReport alone puts two path buffers of 3864 bytes each
// on it.
constexpr std::size_t kAltStackSize = 64 * 1024;

// ---- async-signal-safe text helpers ----

// A fixed buffer filled by appends; silently stops at its end.
struct Text {
    char* data;
    std::size_t capacity;
    std::size_t length = 0;

    void put(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n && length < capacity; ++i) data[length++] = s[i];
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    // Digits come out lowest first and are put in reverse. The width is a minimum: 7 at width 2
    // gives "07", while 2024 at width 2 stays whole. Zero still gives one digit, and 24 places are
    // enough for the 20 digits of the largest 64-bit value.
    void putDigits(unsigned long long value, int width) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && n < 24);
        for (int i = n; i < width; ++i) put("0", 1);
        while (n > 0) put(&digits[--n], 1);
    }
    // Two digits for each byte of the value fill the buffer at most; leading zeros are left out,
    // and 0 gives "0".
    void putHex(std::uintptr_t value) {
        char digits[2 * sizeof value];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value != 0);
        while (n > 0) put(&digits[--n], 1);
    }
};

// A write may take only part of the data, so the rest is offered again. An interrupted call is
// repeated; another error ends the writing without a message, and the report then stays shorter.
void writeAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(long long z, long long& year, unsigned& month, unsigned& day) {
    // Moves day 0 to 0000-03-01. With years that start in March the leap day is the last of its
    // year, so the month formula needs no leap case. Day 0 becomes 719468: era 4, day 135080 of
    // the era, year 369 in it, day 306 of that year, month index 10, which gives 1970-01-01.
    z += 719468;
    // An era is 400 years, or 146097 days. Division rounds toward zero, so a negative day is
    // lowered first to get the era below it.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and five of them in a row take 153 days, which gives the month
    // lengths without a table.
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year but belong to the next civil one.
    year = static_cast<long long>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

// "yyyy-MM-ddTHH:mm:ss+hhmm" of a UTC second in the offset noted at configure().
void putDate(Text& out, long long utcSeconds) {
    const long long local = utcSeconds + g_utcOffset;
    long long days = local / 86400;
    long long secs = local % 86400;
    // The remainder takes the sign of a negative time. Second -1 at offset 0 gives day 0 and -1
    // seconds, which becomes day -1 and 86399, so 1969-12-31T23:59:59.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    long long year;
    unsigned month, day;
    civilFromDays(days, year, month, day);
    out.putDigits(static_cast<unsigned long long>(year < 0 ? 0 : year), 4);
    out.put("-");
    out.putDigits(month, 2);
    out.put("-");
    out.putDigits(day, 2);
    out.put("T");
    out.putDigits(static_cast<unsigned long long>(secs / 3600), 2);
    out.put(":");
    out.putDigits(static_cast<unsigned long long>(secs / 60 % 60), 2);
    out.put(":");
    out.putDigits(static_cast<unsigned long long>(secs % 60), 2);
    // The sign is put on its own, because putDigits takes unsigned values: -12600 gives "-0330".
    const long offset = g_utcOffset < 0 ? -g_utcOffset : g_utcOffset;
    out.put(g_utcOffset < 0 ? "-" : "+");
    out.putDigits(static_cast<unsigned long long>(offset / 3600), 2);
    out.putDigits(static_cast<unsigned long long>(offset / 60 % 60), 2);
}

// <folder>/crash-<seconds><suffix>
void putPath(Text& out, long long seconds, const char* suffix) {
    out.put(g_folder, g_folderLength);
    out.put("/crash-");
    out.putDigits(static_cast<unsigned long long>(seconds < 0 ? 0 : seconds), 1);
    out.put(suffix);
    // open() and rename() need a terminated string, and appending adds no terminator. Callers that
    // pass one byte less than their buffer holds keep a spare byte for it.
    if (out.length < out.capacity) out.data[out.length] = '\0';
    else out.data[out.capacity - 1] = '\0';
}

long long nowSeconds() {
    timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec);
}

// Opens the report under its temporary name and writes the header with the date.
int beginReport(long long seconds) {
    // Pairs with the release store at the end of configure(): whoever reads true here also sees
    // the finished header, folder and offset.
    if (!g_configured.load(std::memory_order_acquire)) return -1;
    // The 64 extra bytes cover "/crash-", up to 19 digits, the suffix and the terminator, 35 bytes
    // at most.
    char pathBuffer[kFolderCapacity + 64];
    Text path {pathBuffer, sizeof pathBuffer - 1};
    putPath(path, seconds, ".writing");
    // An existing file or link of that name makes the open fail instead of being written to; the
    // callers then go without a report. Only the owner may read the file.
    const int fd = ::open(pathBuffer, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // The header ends with "Date:" and a line feed, so the date has to be the next thing written.
    writeAll(fd, g_header, g_headerLength);
    char dateBuffer[64];
    Text date {dateBuffer, sizeof dateBuffer};
    putDate(date, seconds);
    date.put("\n");
    writeAll(fd, date.data, date.length);
    return fd;
}

// The crashing thread's frames, one per line, then the closing line feeds.
void writeFramesAndEnd(int fd) {
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    // This variant writes straight to the descriptor; backtrace_symbols would allocate its result,
    // which a signal hook must not do.
    if (count > 0) ::backtrace_symbols_fd(frames, count, fd);
    writeAll(fd, "\n", 1);
}

// Closes the report and gives it its pending name.
void finishReport(int fd, long long seconds) {
    ::fsync(fd);
    ::close(fd);
    char fromBuffer[kFolderCapacity + 64];
    char toBuffer[kFolderCapacity + 64];
    Text from {fromBuffer, sizeof fromBuffer - 1};
    Text to {toBuffer, sizeof toBuffer - 1};
    // Both names are rebuilt from the seconds, so the value has to be the one given to
    // beginReport. The rename comes last, after the fsync: pendingPath looks for ".pending" alone,
    // so a report cut short by a second failure is not picked up.
    putPath(from, seconds, ".writing");
    putPath(to, seconds, ".pending");
    ::rename(fromBuffer, toBuffer);
}

extern "C" void fatalSignalHook(int signal, siginfo_t*, void*) {
    CrashHooks::handleSignal(signal);
}

void terminateHook() {
    CrashHooks::handleTerminate();
}

int mainObjectCallback(dl_phdr_info* info, std::size_t, void* data) {
    // The first object listed is the executable itself.
    *static_cast<std::uintptr_t*>(data) = static_cast<std::uintptr_t>(info->dlpi_addr);
    // A value other than 0 ends the walk, so later libraries cannot overwrite the address.
    return 1;
}

// "crash-<digits>.pending" -> the digits' value.
std::optional<long long> pendingSeconds(const char* name) {
    static constexpr char prefix[] = "crash-";
    static constexpr char suffix[] = ".pending";
    const std::size_t length = std::strlen(name);
    const std::size_t fixed = sizeof prefix - 1 + sizeof suffix - 1;
    // At least one digit and at most 18, which fit a long long without overflow. The length test
    // also has to come before the suffix test, which steps back from the end of the name.
    // "crash-1700000000.pending" has 24 characters, 14 of them fixed, so 10 digits.
    if (length <= fixed || length - fixed > 18) return std::nullopt;
    if (std::strncmp(name, prefix, sizeof prefix - 1) != 0) return std::nullopt;
    if (std::strcmp(name + length - (sizeof suffix - 1), suffix) != 0) return std::nullopt;
    long long value = 0;
    for (const char* p = name + sizeof prefix - 1; p != name + length - (sizeof suffix - 1); ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        value = value * 10 + (*p - '0');
    }
    return value;
}

} // namespace

CrashHooks& CrashHooks::sharedInstance() {
    static CrashHooks* instance = new CrashHooks(); // never destroyed: the hooks outlive exit
    return *instance;
}

// Everything that can be refused is checked before the hooks' state is touched, so a false return
// leaves an earlier configuration in force, though the folder may already have been created.
bool CrashHooks::configure(const Config& config) {
    if (config.pendingFolder.empty() || config.pendingFolder.size() >= kFolderCapacity ||
        config.pendingFolder.find('\0') != std::string::npos)
        return false;
    std::error_code ec;
    std::filesystem::create_directories(config.pendingFolder, ec);
    // This test decides, not the error of the creation.
    if (!std::filesystem::is_directory(config.pendingFolder, ec)) return false;
    ::chmod(config.pendingFolder.c_str(), 0700);

    auto value = [](const std::optional<std::string>& v) { return v ? *v : std::string("(null)"); };
    const std::string header = "\nDev:\n" + value(config.device) + "\nqudid:\n" + value(config.identifier) +
                               "\nmac:\n" + value(config.mac) + "\nVer:\n" + value(config.version) + "\nDate:\n";
    // A header that is too long is refused, not cut; exactly 4096 bytes still fit, as no
    // terminator is stored.
    if (header.size() > kHeaderCapacity) return false;

    // Load libgcc's unwinder now: its first use may allocate, which a hook must not.
    void* warmUp[4];
    ::backtrace(warmUp, 4);

    std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    std::uintptr_t load = 0;
    ::dl_iterate_phdr(mainObjectCallback, &load);

    // Marked as not configured while the buffers are rewritten; beginReport gives up when it reads
    // false.
    g_configured.store(false, std::memory_order_release);
    std::memcpy(g_header, header.data(), header.size());
    g_headerLength = header.size();
    std::memcpy(g_folder, config.pendingFolder.data(), config.pendingFolder.size());
    g_folderLength = config.pendingFolder.size();
    g_utcOffset = local.tm_gmtoff;
    g_loadAddress = load;
    g_configured.store(true, std::memory_order_release);
    // The ordinary methods use this string; the hooks use the plain buffer instead.
    folder_ = config.pendingFolder;
    configured_ = true;
    return true;
}

// Needs a successful configure() first. The enabled flag is set last, so a call that failed part
// of the way can be repeated, and a call after success changes nothing.
bool CrashHooks::enable(std::error_code* error) {
    if (g_enabled.load()) return true;
    if (!configured_) {
        if (error) *error = std::make_error_code(std::errc::operation_not_permitted);
        return false;
    }
    struct sigaction action {};
    action.sa_sigaction = fatalSignalHook;
    // The hook runs on the thread's alternate stack if it has one, which is what lets a stack
    // overflow be reported. That stack is per thread, so each thread needs its own
    // installAlternateStack().
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) {
        if (::sigaction(signal, &action, nullptr) != 0) {
            if (error) *error = std::error_code(errno, std::generic_category());
            return false;
        }
    }
    std::set_terminate(terminateHook);
    g_enabled.store(true);
    return true;
}

bool CrashHooks::isEnabled() const {
    return g_enabled.load();
}

// Picks the oldest report, so loading, dating and purging refer to the same one while the folder
// is unchanged. With reports 100 and 200, 200 comes up once 100 is purged.
std::optional<std::string> CrashHooks::pendingPath() const {
    if (folder_.empty()) return std::nullopt;
    DIR* dir = ::opendir(folder_.c_str());
    if (dir == nullptr) return std::nullopt;
    std::optional<long long> oldest;
    while (dirent* entry = ::readdir(dir)) {
        const auto seconds = pendingSeconds(entry->d_name);
        // Compared as numbers, because by name "10" would sort before "9".
        if (seconds && (!oldest || *seconds < *oldest)) oldest = seconds;
    }
    ::closedir(dir);
    if (!oldest) return std::nullopt;
    return folder_ + "/crash-" + std::to_string(*oldest) + ".pending";
}

bool CrashHooks::hasPendingCrashReport() const {
    return pendingPath().has_value();
}

std::optional<std::string> CrashHooks::loadPendingCrashReport(std::error_code* error) const {
    auto fail = [error](int code) -> std::optional<std::string> {
        if (error) *error = std::error_code(code, std::generic_category());
        return std::nullopt;
    };
    const auto path = pendingPath();
    if (!path) return fail(ENOENT);
    const int fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    struct stat st {};
    // Checked on the open descriptor, so the file examined is the file read. Anything but a
    // regular file owned by the effective user is refused with EPERM.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return fail(EPERM);
    }
    std::string data;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close() may change errno.
            const int code = errno;
            ::close(fd);
            return fail(code);
        }
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

std::optional<std::chrono::system_clock::time_point> CrashHooks::pendingCrashDate() const {
    const auto path = pendingPath();
    if (!path) return std::nullopt;
    const auto seconds = pendingSeconds(path->c_str() + path->rfind('/') + 1);
    if (!seconds) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::seconds(*seconds));
}

// Removes one report, the oldest; others may remain. No report, or one already gone, counts as
// success.
bool CrashHooks::purgePendingCrashReport() {
    const auto path = pendingPath();
    if (!path) return true;
    return ::unlink(path->c_str()) == 0 || errno == ENOENT;
}

// The exchange returns the old value, so of several threads crashing at once just one gets true.
// After markTerminated() no claim succeeds.
bool CrashHooks::claimCrash() {
    if (g_terminated.load()) return false;
    return !g_claimed.exchange(true);
}

void CrashHooks::markTerminated() {
    g_terminated.store(true);
}

bool CrashHooks::crashClaimed() {
    return g_claimed.load();
}

bool CrashHooks::terminated() {
    return g_terminated.load();
}

bool CrashHooks::installAlternateStack() {
    stack_t current {};
    // A stack the thread already has is kept, which also makes a repeated call harmless.
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return true;
    void* memory = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    stack_t stack {};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackSize;
    stack.ss_flags = 0;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, kAltStackSize);
        return false;
    }
    return true; // kept for the thread's life
}

void CrashHooks::handleSignal(int signal) {
    const int savedErrno = errno;
    if (claimCrash()) writeSignalReport(signal);
    // The default action must be back before the raise, or the signal would enter this hook again
    // instead of ending the process.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    // Blocked while this hook runs: delivered, with the default action, on return.
    ::raise(signal);
    errno = savedErrno;
}

void CrashHooks::writeSignalReport(int signal) {
    // Read once, so that the file name and the date inside the report agree.
    const long long seconds = nowSeconds();
    const int fd = beginReport(seconds);
    if (fd < 0) return;
    char buffer[256];
    Text text {buffer, sizeof buffer};
    text.put("\nSIGIN:\n");
    text.put(signalName(signal));
    text.put("\nmain function address:\n0x");
    text.putHex(g_loadAddress);
    text.put("\n\nCallStackSymbols:\n");
    writeAll(fd, text.data, text.length);
    writeFramesAndEnd(fd);
    finishReport(fd, seconds);
}

void CrashHooks::writeExceptionReport(const std::string& name, const std::string& reason) {
    const long long seconds = nowSeconds();
    const int fd = beginReport(seconds);
    if (fd < 0) return;
    // Allocates, which is possible here because this runs from the terminate hook and not inside a
    // signal hook.
    const std::string text = "\nName:\n" + name + "\n\nReason:\n" + reason + "\n\nCallStackSymbols:\n";
    writeAll(fd, text.data(), text.size());
    writeFramesAndEnd(fd);
    finishReport(fd, seconds);
}

void CrashHooks::handleTerminate() {
    if (claimCrash()) {
        // These stay when terminate was called without an active exception.
        std::string name = "(null)";
        std::string reason = "(null)";
        if (const std::type_info* type = abi::__cxa_current_exception_type()) {
            int status = 0;
            // The result comes from malloc and is freed below; if the name cannot be demangled,
            // the raw type name is reported.
            char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
            name = status == 0 && readable != nullptr ? readable : type->name();
            std::free(readable);
            try {
                // Throwing the current exception again is the way to reach its what() text from
                // here.
                std::rethrow_exception(std::current_exception());
            } catch (const std::exception& e) {
                reason = e.what();
            } catch (...) {
                // A foreign exception has no reason text: the report says "(null)".
            }
        }
        writeExceptionReport(name, reason);
    }
    // The signal hook finds the crash claimed and ends the process by SIGABRT.
    std::abort();
}

const char* CrashHooks::signalName(int signal) {
    switch (signal) {
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGSEGV: return "SIGSEGV";
    default: return "UNKNOWN";
    }
}

// Walks the loaded objects afresh, so it works before configure() too. The result is 0 for an
// executable loaded at its linked address.
std::uintptr_t CrashHooks::loadAddress() {
    std::uintptr_t load = 0;
    ::dl_iterate_phdr(mainObjectCallback, &load);
    return load;
}

} // namespace platform
