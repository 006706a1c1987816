// The engine test program's HOME, the end of the program's task layer, and the
// process's thread list.
#include "engine_home.hpp"

#include "libvelmora/engine/velmora_service.hpp"
#include "libvelmora/task/task_interface_for_engine.hpp"
#include "libvelmora/utility/url.hpp"
#include "support/ProgramHome.hpp"
#include "support/RawHttp.hpp"

#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace engine_test {

namespace {

// The engine stop leaves the task loader alone; like dransel-host, the program ends the
// task layer (joining the loader) before its HOME goes away.
[[maybe_unused]] bool const release_tasks_at_end = [] {
    // Registered from a static initializer, so the hook is in place without a test having to call
    // anything.
    support::atProgramHomeEnd([] { libvelmora::task::release(); });
    return true;
}();

}  // namespace

std::string const& engine_home() { return support::programHome(); }

std::size_t thread_count() {
    std::size_t n = 0;
    std::error_code ec;
    // The error_code overloads keep a failed open or step from throwing: the loop just ends, and
    // the count is what was reached so far, 0 if the directory did not open.
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

std::string thread_names() {
    std::string out;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // A thread can exit between the listing and this open; its name then stays empty and the
        // entry reads like "123: ".
        std::ifstream comm(it->path() / "comm");
        std::string name;
        std::getline(comm, name);
        out += it->path().filename().string() + ":" + name + " ";
    }
    return out;
}

bool wait_for_thread_count(std::size_t count, std::chrono::milliseconds limit) {
    auto const end = std::chrono::steady_clock::now() + limit;
    // The match is exact, so too few threads keep it waiting just as too many do. The count comes
    // before the deadline check, so even a zero limit gets one look.
    while (thread_count() != count) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool blocked_in_futex(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    // The kernel writes "running" instead of a number for a thread that is not blocked, so the
    // extraction fails and the answer is false, as it is when the file cannot be opened.
    return (in >> number) && number == SYS_futex;
}

libvelmora::init_st loopback_init() {
    libvelmora::init_st init;
    init.client_type = 204;
    init.local_ip = 0x7F000001;
    init.mac_address = "02005E1000AB";
    init.ui_version = "1.0.1.1";
    init.sandbox_name = "ann";
    return init;
}

int wait_for_web_server_port(std::chrono::milliseconds limit) {
    auto const end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (int const port = get_web_server_port(); port != 0) return port;
        if (std::chrono::steady_clock::now() > end) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string command_answer(int port, std::string const& json) {
    // Encoding keeps an & or = inside the JSON from splitting the form; the token is appended as
    // it is. Content-Length below counts this encoded body.
    std::string const body = "data=" + libvelmora::utility::url_encode(json) + "&token=" + get_web_server_token();
    return support::rawRoundTrip(static_cast<std::uint16_t>(port),
                                 "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

std::string command_reply(int port, std::string const& json) {
    std::string const answer = command_answer(port, json);
    std::size_t const at = answer.find("\r\n\r\nresp=");
    // The 9 skips the marker: four characters of line ends plus the five of "resp=". The status
    // line is not checked, so an error answer with such a body is decoded too.
    return at == std::string::npos ? std::string() : libvelmora::utility::url_decode(answer.substr(at + 9));
}

}  // namespace engine_test
