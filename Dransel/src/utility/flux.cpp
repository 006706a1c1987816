// Rate meter and token buckets.
#include "libvelmora/utility/flux.hpp"

#include <algorithm>
#include <limits>

#include "libvelmora/utility/clock.hpp"

namespace libvelmora::utility {

namespace {

// Low 32 bits of the engine clock; differences of two such values are taken
// modulo 2^32 by unsigned subtraction.
std::uint32_t now32() { return static_cast<std::uint32_t>(run_time()); }

// A rate that does not fit the 32-bit fields is held at their top value.
std::uint32_t clamp32(std::uint64_t v) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// Bytes per second over elapsed ms, in steps of 1000 (the quotient is taken first).
std::uint64_t per_second(std::uint64_t bytes, std::uint32_t elapsed_ms) {
    return bytes / elapsed_ms * 1000;
}

constexpr std::uint32_t k_min_fresh_interval = 1000;
constexpr std::uint32_t k_long_window_ms = 30000;
constexpr std::uint32_t k_min_bucket_depth = 28672;    // 0x7000
constexpr std::uint32_t k_min_feedback_depth = 40960;  // 0xA000

}  // namespace

// ---------------------------------------------------------------- flux_statist

flux_statist::flux_statist() : m_first_byte_time(now32()) {}

flux_statist::update flux_statist::update_at(std::uint32_t now) const {
    const std::uint32_t elapsed = now - m_interval_start;
    update u{m_average_flux, false, 0};
    // While every byte lies in the first interval, estimate the average directly: the
    // bytes over the time measured, but at least one refresh interval. The first blocks
    // arrive within a few milliseconds of each other, and over that time alone one
    // 16 KiB block would read as 16 MB/s; until a whole interval has passed the meter
    // has measured only that these bytes came within it.
    if (m_total_bytes == m_interval_bytes && elapsed != 0)
        u.average = clamp32(per_second(m_total_bytes, std::max(elapsed, m_fresh_interval)));
    if (elapsed >= m_fresh_interval) {
        // Close the interval: average := 4/5 average + 1/5 interval rate, each fifth
        // rounded down on its own; the rate counts whole seconds only.
        u.closes = true;
        u.interval = m_interval_bytes / (elapsed / 1000);
        u.average = static_cast<std::uint32_t>(std::uint64_t{u.average} * 4 / 5);
        u.average += u.interval / 5;
    }
    return u;
}

void flux_statist::add(std::uint32_t bytes, std::int32_t type) {
    const std::uint32_t now = now32();
    if (m_total_bytes == 0) {
        // Nothing counted yet: the meter's life and its first interval start now.
        m_first_byte_time = now;
        m_interval_start = now;
    }

    m_total_bytes += bytes;
    m_interval_bytes += bytes;

    if (type == 1)
        m_type1_bytes += bytes;
    else if (type == 2)
        m_type2_bytes += bytes;

    const update u = update_at(now);
    m_average_flux = u.average;
    if (u.closes) {
        m_interval_flux = u.interval;
        m_interval_bytes = 0;
        m_interval_start = now;
        if (m_average_flux > m_max_flux) m_max_flux = m_average_flux;
        if (m_average_flux > m_watch_max_flux) m_watch_max_flux = m_average_flux;
    }

    m_window_bytes += bytes;
}

void flux_statist::refresh() { add(0, 0); }

std::uint32_t flux_statist::get_flux() {
    refresh();
    return m_interval_flux;
}

std::uint32_t flux_statist::get_average_flux() {
    refresh();
    return m_average_flux;
}

std::uint32_t flux_statist::peek_average_flux() const {
    // Before the first byte an update starts the interval at the reading itself, which
    // leaves the average as it is.
    if (m_total_bytes == 0) return m_average_flux;
    return update_at(now32()).average;
}

std::uint32_t flux_statist::get_max_flux() const { return m_max_flux; }

std::uint32_t flux_statist::get_max_flux_in_last_watching() const { return m_watch_max_flux; }

void flux_statist::reset_max_flux_in_last_watching() { m_watch_max_flux = 0; }

std::uint64_t flux_statist::get_total_average_flux() const {
    const std::uint32_t elapsed = now32() - m_first_byte_time;
    if (elapsed < m_fresh_interval) return 0;
    return per_second(m_total_bytes, elapsed);
}

std::uint64_t flux_statist::get_total_len(std::int32_t type) {
    std::uint64_t result;
    if (type == 1) {
        result = m_type1_bytes;
        m_type1_bytes = 0;
    } else if (type == 2) {
        result = m_type2_bytes;
        m_type2_bytes = 0;
    } else {
        result = m_total_bytes;
    }
    return result;
}

void flux_statist::set_fresh_time_interval(std::uint32_t ms) {
    m_fresh_interval = std::max(ms, k_min_fresh_interval);
}

void flux_statist::reset_flux(std::uint32_t rate) {
    m_interval_flux = rate;
    m_average_flux = rate;
    m_interval_bytes = 0;
    m_window_bytes = 0;
}

std::uint64_t flux_statist::get_interval_average_flux(std::int32_t flag) {
    const std::uint32_t now = now32();
    if (flag == 0) {
        m_window_bytes = 0;
        m_window_start = now;
        return 0;
    }
    const std::uint32_t elapsed = now - m_window_start;
    if (elapsed <= k_long_window_ms) return 0;
    return per_second(m_window_bytes, elapsed);
}

// ----------------------------------------------------------------- flux_bucket

flux_bucket::flux_bucket() : m_last_refill(now32()) {}

flux_bucket::~flux_bucket() = default;

void flux_bucket::set_bucket_depth(std::uint32_t depth) {
    m_depth = std::max(depth, k_min_bucket_depth);
}

std::uint32_t flux_bucket::get_token(std::uint32_t n) {
    generate();
    if (m_count > n) {
        m_count -= n;
        return n;
    }
    return 0;
}

void flux_bucket::give_back_token(std::uint32_t n) {
    m_count = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{m_count} + n, m_depth));
}

// ---------------------------------------------------------------- token_bucket

void token_bucket::set_token_generate_rate(std::uint32_t rate) {
    m_generate_rate = clamp32(std::uint64_t{rate / 1000} * m_window);
    set_bucket_depth(m_generate_rate);
}

std::uint32_t token_bucket::get_token_generate_rate() { return m_generate_rate; }

void token_bucket::generate() {
    const std::uint32_t now = now32();
    const std::uint32_t elapsed = now - m_last_refill;
    m_last_refill = now;
    const std::uint64_t gained = std::uint64_t{elapsed} * m_generate_rate / m_window;
    m_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_count + gained, m_depth));
}

// -------------------------------------------------------- flux_bucket_feedback

flux_bucket_feedback::flux_bucket_feedback(flux_statist& meter, std::uint32_t& limit)
    : m_meter(meter), m_limit(limit) {}

void flux_bucket_feedback::set_token_generate_rate(std::uint32_t rate) {
    m_depth = std::max(rate, k_min_feedback_depth);
}

std::uint32_t flux_bucket_feedback::get_token_generate_rate() { return m_limit; }

void flux_bucket_feedback::generate() {
    const std::uint32_t now = now32();
    const std::uint32_t elapsed = now - m_last_refill;
    m_last_refill = now;

    // Aim below the limit: halfway from the peak to the limit while the peak is
    // under 7/8 of it, then one eighth off.
    const std::uint64_t limit = m_limit;
    std::uint64_t target = m_meter.get_max_flux();
    if (limit * 7 / 8 > target) target = (target + limit) / 2;
    target -= target / 8;

    const std::uint64_t average = m_meter.get_average_flux();
    if (target <= average) return;

    const std::uint64_t gained = std::uint64_t{elapsed} * (target - average) / 1000000;
    m_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_count + gained, m_depth));
}

}  // namespace libvelmora::utility
