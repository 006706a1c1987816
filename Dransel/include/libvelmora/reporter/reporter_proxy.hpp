// The reporter's front: the statistics server's address and the reactor. One per
// process (reporter_proxy_instance), made on first use and destroyed at process exit.
//
// The server is named by the keys "statistics_host" and "statistics_port" of the
// section "deployment" of "kxkernel.ini" (see logger/deployment.hpp), read when the
// proxy is made and again by every init. With no host, reports are dropped without a
// connection. Reports made before the first init, when there is no reactor yet, are
// dropped too.
//
// Threads: init and release from the engine's start and stop thread; report and
// add_report_job from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace libvelmora::reporter {

class reporter_reactor;

// The port used when "deployment.statistics_port" is missing or not a port number.
inline constexpr std::uint16_t default_statistics_port = 80;

class reporter_proxy {
public:
    reporter_proxy(std::string host, std::uint16_t port);
    virtual ~reporter_proxy();

    reporter_proxy(reporter_proxy const&) = delete;
    reporter_proxy& operator=(reporter_proxy const&) = delete;

    // Rereads the server's address, makes the reactor if there is none and starts it.
    // Always 0.
    virtual int init();
    // Stops the reactor's worker (see reporter_reactor::stop). Always 0.
    virtual int release();
    // Queues the NUL-terminated path as a job tried once; a null path is ignored.
    // Never waits on the network.
    virtual void report(char const* path);

    // Queues one request for the path with the given maximum retry count.
    void add_report_job(std::string const& path, std::uint32_t max_retry_count);

    std::string host() const;
    std::uint16_t port() const;
    // The reactor, or null before the first init.
    reporter_reactor* reactor() const;

private:
    mutable std::mutex mutex_;  // guards host_, port_ and the making of reactor_
    std::string host_;
    std::uint16_t port_;
    std::unique_ptr<reporter_reactor> reactor_;
};

// The process's proxy, made on the first call (safe between threads).
reporter_proxy& reporter_proxy_instance();

// The statistics server's address as the settings give it now.
std::string statistics_host();
std::uint16_t statistics_port();

}  // namespace libvelmora::reporter
