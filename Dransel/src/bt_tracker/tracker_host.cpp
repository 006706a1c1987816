// The installed BitTorrent service host of the tracker client, and the stand-in that
// answers while none is installed.
#include "libvelmora/bt_tracker/tracker_host.hpp"

#include "libvelmora/utility/replaceable.hpp"

namespace libvelmora::bt {

namespace {

// A host without a scheduler: nothing is sent, no counts are known, peers go nowhere.
class absent_host final : public tracker_host {
public:
    int send(char const*, int, sockaddr_in const&, int) override { return -1; }
    void get_task_stats(std::string const&, std::int64_t&, std::int64_t&, std::int64_t&) override {}
    void announce_return(std::string const&, std::vector<boost::asio::ip::tcp::endpoint> const&, bool) override {}
};

utility::replaceable<std::shared_ptr<tracker_host>> host_seam{{"bt", "bt::set_tracker_host"},
                                                              std::make_shared<absent_host>()};

}  // namespace

void set_tracker_host(std::shared_ptr<tracker_host> host) { host_seam.install(std::move(host)); }

std::shared_ptr<tracker_host> get_tracker_host() { return host_seam.get(); }

}  // namespace libvelmora::bt
