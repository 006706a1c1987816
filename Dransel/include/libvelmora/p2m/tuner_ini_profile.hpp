// The stored tuner list: the tuners that answered a lookup, kept across restarts in
// engine setting 64 ("tuner") as one line of text,
//   <count>( <address> <port>)*&<check code>
// the address as the unsigned decimal of its 32-bit value (octets in network order in
// memory, so a.b.c.d is a + 256 b + 65536 c + 16777216 d), the check code the XOR of
// every byte before "&" as a signed 8-bit value. Example: "1 67305985 8080&50" for
// 1.2.3.4 port 8080. At most 10 tuners; the list recorded in a run replaces the stored
// one. A stored text over 4096 characters (the setting can be edited by hand) is
// refused unread.
//
// Threads: every list operation holds the object's mutex; instance may be called from
// any thread (the first call creates the object), release only when no lookup runs.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace libvelmora::p2m {

class tuner_ini_profile {
public:
    using tuner = std::pair<std::uint32_t, std::uint16_t>;
    static constexpr std::size_t max_tuners = 10;
    static constexpr std::size_t max_text = 4096;

    static tuner_ini_profile* instance();
    static int release();  // no lookup may run

    // Adds the tuner and rewrites the setting; false (nothing written) when it is
    // listed already or the list holds 10.
    bool record_tuner_ip(std::uint32_t address, std::uint16_t port);
    bool is_turner_ip_recorded(std::uint32_t address, std::uint16_t port);
    // The known tuners (the stored ones until this run records its own); false when
    // there are none.
    bool get_record_tuner(std::vector<tuner>& out);

    // Appends the count and the entries (the stored text without its check code).
    int tuner_info2str(std::string& out);
    // Appends "&" and the check code of text.
    static int add_code(std::string& text);
    static bool check_code(std::wstring const& text);
    // Reads and verifies the setting into out (replaced): 0, or -1.
    static int load_tuner_info(std::vector<tuner>& out);
    // Parses the stored text, appending to out: 0, or -1 (pairs read before the
    // failure stay).
    static int wstring2tuner_info(std::vector<tuner>& out, std::wstring const& text);
    // The next number field from position up to separator (or the end); 0 is a
    // failure (empty, zero, non-digit start or nothing left).
    static std::int64_t get_num(std::wstring const& text, wchar_t separator, std::size_t& position);

private:
    tuner_ini_profile() = default;

    std::recursive_mutex mutex_;
    std::vector<tuner> tuner_list_;
    bool need_load_ = true;
};

}  // namespace libvelmora::p2m
