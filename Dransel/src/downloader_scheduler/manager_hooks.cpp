// The replaceable download-manager hooks and their default implementation.
#include "libvelmora/downloader_scheduler/manager_hooks.hpp"

#include "libvelmora/utility/replaceable.hpp"

namespace libvelmora::downloader {
namespace {

// Supplies the download manager that the scheduler calls through manager(): the object installed
// last, or at first an idle one. The idle one ignores registrations and dispatch calls, answers
// with the initial per-peer upload limit and has no global limiter, so callers of
// global_rate_limit() have to handle null.
class idle_manager final : public manager_hooks {
public:
    void register_task(peers_pool_interface*) override {}
    void unregister_task(peers_pool_interface*) override {}
    void set_dispatch_task() override {}
    std::uint32_t get_upload_rate_limit_per_peer() override { return initial_upload_rate_limit_per_peer; }
    downloader_global_rate_limit* global_rate_limit() override { return nullptr; }
};

idle_manager idle;
utility::replaceable<manager_hooks*> installed{{"downloader", "downloader::set_manager_hooks"}, &idle};

}  // namespace

manager_hooks& manager() {
    return *installed.get();
}

manager_hooks* set_manager_hooks(manager_hooks* hooks) {
    return installed.install(hooks);
}

}  // namespace libvelmora::downloader
