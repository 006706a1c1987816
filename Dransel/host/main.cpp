// dransel-host: starts the engine with this machine's facts, prints the address of its
// local web server and serves until SIGINT or SIGTERM; then stops the engine and exits
// with 0. When another engine already runs on the same HOME (it holds the engine
// folder's lock), or that folder cannot be locked or written (another user's), it
// starts nothing, says so on standard error and exits with 3. While
// it serves it reports to the engine what the interface layer reports in the
// application: whether the network can be reached (at the start and on each change)
// and the free memory (at the start and every few seconds). "dransel-host token"
// prints one fresh access token for that server instead (exit 1 when no server could
// accept it: no shared token key); "dransel-host token N" prints N of them, one a line,
// each made a millisecond or more after the one before, so no two are alike and each
// is accepted once within its minute (the road scripts take a stock of them at once: a
// start of this program costs more than a command).
//
// Threads: the main thread starts the engine, then waits in sigwait; SIGINT and SIGTERM
// are blocked before the engine starts, so every engine thread inherits the mask and
// only sigwait takes them.
#include "host_reports.hpp"
#include "machine_facts.hpp"

#include "libvelmora/engine/velmora_service.hpp"
#include "libvelmora/utility/scrambler.hpp"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace {

constexpr int desktop_client_type = 204;
constexpr char host_version[] = "1.0.1.1";
// How long the host waits for the web server to listen before it gives up.
constexpr auto port_wait_limit = std::chrono::seconds(15);
// Tokens a single "token N" prints at most: a token is good for a minute only.
constexpr long max_tokens_at_once = 1000;

libvelmora::init_st machine_init() {
    libvelmora::init_st init;
    auto const address = dransel_host::pick_machine_address(dransel_host::read_interfaces());
    init.client_type = desktop_client_type;
    init.local_ip = address.ipv4;
    init.mac_address = address.mac;
    init.ui_version = host_version;
    char const* home = std::getenv("HOME");
    init.sandbox_name = dransel_host::last_path_component(home != nullptr ? home : "");
    return init;
}

int wait_for_port() {
    auto const end = std::chrono::steady_clock::now() + port_wait_limit;
    for (;;) {
        int const port = get_web_server_port();
        if (port != 0 || std::chrono::steady_clock::now() >= end) return port;
        // The server usually listens within a few milliseconds of the engine's start:
        // a short look keeps the first command from waiting on this loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Prints `count` fresh tokens, one a line; 1 when none could be made or no server
// could accept them.
int print_tokens(long count) {
    for (long i = 0; i < count; ++i) {
        // Each token has a nonce of its own, so tokens of one millisecond differ too.
        std::string const token = get_web_server_token();
        if (token.empty()) {
            std::fprintf(stderr, "dransel-host: no token could be made\n");
            return 1;
        }
        // A token scrambled with a table of this process alone is refused by every
        // running server: say so instead of printing it.
        if (!libvelmora::utility::keys_shared()) {
            std::fprintf(stderr,
                         "dransel-host: the token key could not be read or stored in "
                         "$HOME/Documents/.kxkernel_token_key; no server would accept a token\n");
            return 1;
        }
        std::printf("%s\n", token.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "token") == 0) {
        long count = 1;
        if (argc == 3) {
            char* end = nullptr;
            count = std::strtol(argv[2], &end, 10);
            if (end == argv[2] || *end != '\0' || count < 1 || count > max_tokens_at_once) {
                std::fprintf(stderr, "usage: dransel-host token [1..%ld]\n", max_tokens_at_once);
                return 2;
            }
        }
        return print_tokens(count);
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: dransel-host [token [N]]\n");
        return 2;
    }

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    if (initialize_velmora_service(machine_init()) == engine_folder_in_use) {
        // The engine said which folder and why (the other engine's process, or what
        // stops the lock); nothing was started.
        std::fprintf(stderr, "dransel-host: this HOME's engine folder is held by another engine or cannot be "
                             "used; not started\n");
        return 3;
    }
    int const port = wait_for_port();
    if (port == 0) {
        std::fprintf(stderr, "dransel-host: the local web server did not start listening\n");
        release_velmora_service();
        return 1;
    }
    // Reported before the address is printed, so a command sent after it finds the
    // engine knowing its network and memory.
    auto reports = std::make_unique<dransel_host::machine_reports>(port);
    reports->settle();
    std::printf("listening http://127.0.0.1:%d\n", port);
    std::fflush(stdout);

    int signal_number = 0;
    while (sigwait(&stop_signals, &signal_number) != 0) {
    }
    reports.reset();

    // The stop ends every engine thread (running transfers are joined and their files
    // closed, so the next start resumes from what is on disk); main then returns and
    // the static objects are destroyed with no engine thread left to use them.
    release_velmora_service();
    return 0;
}
