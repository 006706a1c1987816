// Rate meters and token buckets, the engine's transfer-rate toolkit.
//
// flux_statist measures a rate: callers add the bytes they move; it keeps totals, the
// rate of the last interval, a smoothed average, peaks and a long-window average.
// Before its first interval closes, the average is the bytes so far over the time since
// the first byte, counted as at least one whole interval (so a first block read a
// millisecond later does not show as megabytes per second).
// flux_bucket is a bucket of tokens (bytes) with a depth; token_bucket refills it at
// a fixed rate, flux_bucket_feedback from the gap between a target taken from a limit
// and a measured rate.
//
// Times are the low 32 bits of run_time() in milliseconds; every time difference is
// taken modulo 2^32, so intervals stay right across the wrap. Intermediate rate
// products are 64-bit. None of these classes locks: each instance is used by one
// thread at a time (its owner's), and no operation allocates.
#pragma once

#include <cstdint>

namespace libvelmora::utility {

class flux_statist {
public:
    flux_statist();

    // Counts bytes of a caller-chosen category: type 1 and type 2 also feed their own
    // totals; any other type feeds only the common ones. Closes the current interval
    // when it has lasted the refresh interval.
    void add(std::uint32_t bytes, std::int32_t type);

    // Brings the meter up to date, as adding no bytes does: closes the current interval
    // when it has lasted the refresh interval (an idle meter's average decays this way).
    void refresh();

    // Rate of the last closed interval (bytes/s), after bringing the meter up to date.
    std::uint32_t get_flux();
    // Smoothed rate (bytes/s), after bringing the meter up to date.
    std::uint32_t get_average_flux();
    // The smoothed rate get_average_flux would answer now, leaving the meter as it is:
    // for readers that must not change it (its owner brings it up to date).
    std::uint32_t peek_average_flux() const;
    // Highest smoothed rate ever reached; does not update the meter.
    std::uint32_t get_max_flux() const;
    // Highest smoothed rate since the watch peak was last cleared.
    std::uint32_t get_max_flux_in_last_watching() const;
    void reset_max_flux_in_last_watching();

    // Bytes per second over the meter's whole life (from its first byte); 0 until one
    // refresh interval has passed.
    std::uint64_t get_total_average_flux() const;

    // Type 1 or 2: that category's total, which is then cleared. Other types: the total
    // of every byte, unchanged.
    std::uint64_t get_total_len(std::int32_t type);

    // Length of a measuring interval in ms. An interval rate divides by its whole
    // seconds, so values below 1000 are raised to 1000.
    void set_fresh_time_interval(std::uint32_t ms);

    // Sets the interval and average rates to rate and clears the interval and window
    // bytes; totals, peaks and start times stay.
    void reset_flux(std::uint32_t rate);

    // flag 0: starts the long window and returns 0. Other flags: bytes per second
    // over the window once it is more than 30000 ms old, else 0.
    std::uint64_t get_interval_average_flux(std::int32_t flag);

private:
    // What bringing the meter up to date at `now` gives, from its current counts.
    struct update {
        std::uint32_t average;
        bool closes;              // the interval has lasted the refresh interval
        std::uint32_t interval;   // its rate, when it closes
    };
    update update_at(std::uint32_t now) const;

    std::uint64_t m_total_bytes = 0;
    std::uint64_t m_type1_bytes = 0;
    std::uint64_t m_type2_bytes = 0;
    std::uint32_t m_fresh_interval = 1000;
    std::uint32_t m_interval_flux = 0;
    std::uint32_t m_average_flux = 0;
    std::uint32_t m_interval_start = 0;
    std::uint32_t m_interval_bytes = 0;
    std::uint32_t m_first_byte_time;
    std::uint32_t m_max_flux = 0;
    std::uint32_t m_watch_max_flux = 0;
    std::uint64_t m_window_bytes = 0;
    std::uint32_t m_window_start = 0;
};

// A bucket of tokens with a depth; subclasses decide how it refills.
class flux_bucket {
public:
    flux_bucket();
    virtual ~flux_bucket();

    virtual void set_token_generate_rate(std::uint32_t rate) = 0;
    virtual std::uint32_t get_token_generate_rate() = 0;
    // Refills the bucket for the time since the last refill.
    virtual void generate() = 0;

    // Depth := max(depth, 28672). The token count is left as it is.
    void set_bucket_depth(std::uint32_t depth);

    // Refills, then takes n tokens only when strictly more than n are there: returns
    // n, or 0 and takes nothing (a bucket holding exactly n refuses n).
    std::uint32_t get_token(std::uint32_t n);

    // Returns unused tokens: count := min(count + n, depth).
    void give_back_token(std::uint32_t n);

    std::uint32_t get_bucket_depth() const { return m_depth; }
    std::uint32_t get_count() const { return m_count; }

protected:
    std::uint32_t m_depth = 104857600;  // 100 MiB
    std::uint32_t m_count = 0;
    std::uint32_t m_last_refill;        // low 32 bits of run_time()
};

// Refills at a fixed rate: generate rate tokens per window, holding at most one
// window's worth when the rate was set through set_token_generate_rate.
class token_bucket : public flux_bucket {
public:
    token_bucket() = default;

    // Rate in bytes/s: generate rate := (rate / 1000) * window, and the depth is set
    // (through set_bucket_depth) to that same value.
    void set_token_generate_rate(std::uint32_t rate) override;
    // Tokens per window (the rounded value).
    std::uint32_t get_token_generate_rate() override;
    // count := min(count + elapsed * generate rate / window, depth).
    void generate() override;

protected:
    std::uint32_t m_generate_rate = 104857600;  // tokens per window
    std::uint32_t m_window = 1000;              // ms; subclasses may shorten it
};

// Refills from the gap between a target rate, derived from the meter's peak and the
// caller's limit, and the meter's measured average. The meter and the limit variable
// belong to the caller and must outlive the bucket; the limit is read at every refill.
class flux_bucket_feedback : public flux_bucket {
public:
    flux_bucket_feedback(flux_statist& meter, std::uint32_t& limit);

    // Depth := max(rate, 40960), set directly.
    void set_token_generate_rate(std::uint32_t rate) override;
    // The current limit (bytes/s): the rate this bucket steers towards.
    std::uint32_t get_token_generate_rate() override;
    void generate() override;

private:
    flux_statist& m_meter;
    std::uint32_t& m_limit;
};

}  // namespace libvelmora::utility
