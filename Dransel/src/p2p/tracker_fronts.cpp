// The tracker-front factory hook; by default no front is made.
#include "libvelmora/p2p/tracker_fronts.hpp"

#include "libvelmora/utility/replaceable.hpp"

namespace libvelmora::p2p {
namespace {
tracker_front_factory no_fronts;
utility::replaceable<tracker_front_factory*> factory{{"p2p_trackers", "p2p::set_tracker_front_factory"}, &no_fronts};
}  // namespace

tracker_front_factory* set_tracker_front_factory(tracker_front_factory* f) { return factory.install(f); }
tracker_front_factory* get_tracker_front_factory() { return factory.get(); }

}  // namespace libvelmora::p2p
