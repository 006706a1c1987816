// The installed BitTorrent service host of the tracker client, and the stand-in that
// answers while none is installed.
#include "libvelmora/bt/tracker/tracker_host.hpp"

#include <mutex>

namespace libvelmora::bt {

namespace {

// A host without a scheduler: nothing is sent, no counts are known, peers go nowhere.
class absent_host final : public tracker_host {
public:
    int send(char const*, int, sockaddr_in const&, int) override { return -1; }
    void get_task_stats(std::string const&, std::int64_t&, std::int64_t&, std::int64_t&) override {}
    void announce_return(std::string const&, std::vector<boost::asio::ip::tcp::endpoint> const&, bool) override {}
};

std::mutex& host_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<tracker_host>& installed_host() {
    static std::shared_ptr<tracker_host> h;
    return h;
}

}  // namespace

void set_tracker_host(std::shared_ptr<tracker_host> host) {
    std::lock_guard lock(host_mutex());
    installed_host() = std::move(host);
}

std::shared_ptr<tracker_host> get_tracker_host() {
    static std::shared_ptr<tracker_host> const absent = std::make_shared<absent_host>();
    std::lock_guard lock(host_mutex());
    if (installed_host()) return installed_host();
    return absent;
}

}  // namespace libvelmora::bt
