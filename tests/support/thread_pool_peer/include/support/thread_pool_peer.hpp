// The view of the thread pool's worker that the global information's tests and the
// message pipe's tests share: how many times it has slept between passes for want of
// work (a sleeping worker's count stands still).
#pragma once

#include "libvelmora/global_info/thread_pool.hpp"

#include <cstdint>

namespace libvelmora {

struct thread_pool_peer {
    static std::uint64_t idle_sleeps(thread_pool const& pool) { return pool.idle_sleeps_.load(); }
};

}  // namespace libvelmora
