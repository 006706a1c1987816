// The download manager's tests' view of the manager: the registry (admitted pools in
// dispatch order, tasks waiting for admission), the priority table it read, the
// network type it last saw, whether a dispatch is due and the service results waiting
// for the pass. Reads of the registry and the result queues take their locks; the rest
// are read between passes, as the worker leaves them.
#pragma once

#include "libvelmora/downloader_manager/downloader_manager.hpp"

#include <cstddef>
#include <mutex>
#include <vector>

namespace libvelmora::downloader {

struct downloader_manager_peer {
    static downloader_task_pri& task_pri(downloader_manager& m) { return *m.task_pri_; }
    // Admitted pools in dispatch order.
    static std::vector<peers_pool_interface*> pools(downloader_manager& m) {
        std::lock_guard<std::recursive_mutex> lock(m.tasks_mutex_);
        std::vector<peers_pool_interface*> out;
        for (peers_pool_interface* p : m.pools_)
            if (p) out.push_back(p);
        return out;
    }
    // Tasks registered and not admitted yet.
    static std::size_t waiting_count(downloader_manager& m) {
        std::lock_guard<std::recursive_mutex> lock(m.tasks_mutex_);
        return m.new_tasks_.size();
    }
    static int net_type(downloader_manager const& m) { return m.net_type_; }
    static bool dispatch_pending(downloader_manager const& m) { return m.dispatch_now_.load(); }
    // Service results waiting for the pass (announce, connect and scrape queues).
    static std::size_t queued_results(downloader_manager& m) { return m.queued_results(); }
};

}  // namespace libvelmora::downloader
