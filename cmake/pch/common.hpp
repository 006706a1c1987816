// Precompiled header shared by every target. <utility> comes first: Boost 1.74's Asio
// coroutine header uses std::exchange without including it, which breaks under C++20.
#pragma once
#include <utility>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>
