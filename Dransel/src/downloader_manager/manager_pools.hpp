// The walk over the manager's admitted pools: each slot is read under the registry
// lock and the pool is called after the lock is given back, so a pool unregistered
// meanwhile (its slot emptied) is skipped and no pool runs under the lock.
#pragma once

#include "libvelmora/downloader_manager/downloader_manager.hpp"

#include <cstddef>
#include <mutex>

namespace libvelmora::downloader {

template <class F>
void downloader_manager::for_each_pool(F&& f) {
    for (std::size_t i = 0;; ++i) {
        peers_pool_interface* pool = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(tasks_mutex_);
            if (i >= pools_.size()) return;
            pool = pools_[i];
        }
        if (pool) f(pool);
    }
}

}  // namespace libvelmora::downloader
