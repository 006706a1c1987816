// The tracker-front factory hook (by default no front is made) and the report entry of
// a task_info.
#include "libvelmora/p2p/tracker_fronts.hpp"

#include "libvelmora/utility/replaceable.hpp"

namespace libvelmora::p2p {
namespace {
tracker_front_factory no_fronts;
utility::replaceable<tracker_front_factory*> factory{{"p2p_trackers", "p2p::set_tracker_front_factory"}, &no_fronts};
}  // namespace

std::string task_info::toString() const {
    std::string out = info_hash.substr(0, 20);
    out.resize(20, '\0');
    out.push_back(static_cast<char>(progress >> 8));
    out.push_back(static_cast<char>(progress));
    out.push_back(static_cast<char>(reserved >> 8));
    out.push_back(static_cast<char>(reserved));
    return out;
}

tracker_front_factory* set_tracker_front_factory(tracker_front_factory* f) { return factory.install(f); }
tracker_front_factory* get_tracker_front_factory() { return factory.get(); }

}  // namespace libvelmora::p2p
