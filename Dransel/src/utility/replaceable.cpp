// The registry of the program's seams (see replaceable.hpp): a list every seam joins
// when it is made and leaves when it ends.
#include "libvelmora/utility/replaceable.hpp"

#include <algorithm>
#include <tuple>

namespace libvelmora::utility {
namespace {

// Constant-initialised, so seams made during static initialisation find them ready.
constinit std::mutex registry_mutex;
constinit seam_base* registry_head = nullptr;

}  // namespace

seam_base::seam_base(seam_id id) noexcept : id_(id) {
    std::lock_guard lock(registry_mutex);
    next_ = registry_head;
    if (next_ != nullptr) next_->prev_ = this;
    registry_head = this;
}

void seam_base::leave() noexcept {
    std::lock_guard lock(registry_mutex);
    if (prev_ != nullptr)
        prev_->next_ = next_;
    else
        registry_head = next_;
    if (next_ != nullptr) next_->prev_ = prev_;
}

std::vector<seam_state> seam_states() {
    std::vector<seam_state> out;
    {
        std::lock_guard lock(registry_mutex);
        for (seam_base const* s = registry_head; s != nullptr; s = s->next_)
            out.push_back({s->id_.subsystem, s->id_.name, s->id_.use, s->installed()});
    }
    std::sort(out.begin(), out.end(), [](seam_state const& a, seam_state const& b) {
        return std::tie(a.subsystem, a.name) < std::tie(b.subsystem, b.name);
    });
    return out;
}

}  // namespace libvelmora::utility
