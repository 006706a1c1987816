// DHT node ids and address helpers (layout in node_id.hpp).
#include "libvelmora/bt_dht/node_id.hpp"

#include "libvelmora/bt_dht/node_entry.hpp"
#include "libvelmora/utility/platform_info.hpp"
#include "libvelmora/utility/random.hpp"
#include "libvelmora/utility_torrent/sha1.hpp"

#include <nmmintrin.h>

#include <array>
#include <atomic>
#include <cstring>
#include <iterator>

namespace libvelmora::bt {

namespace {

// BEP 42's mask of the IPv4 address bytes that enter the id.
constexpr unsigned char v4mask[] = {0x03, 0x0f, 0x3f, 0xff};

// The reflected Castagnoli polynomial 1EDC6F41.
constexpr std::uint32_t crc32c_poly = 0x82F63B78u;

constexpr std::array<std::uint32_t, 256> make_crc32c_table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ crc32c_poly : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr std::array<std::uint32_t, 256> crc32c_table = make_crc32c_table();

__attribute__((target("sse4.2"))) std::uint32_t crc32c_sse42(std::uint32_t v) {
    return ~_mm_crc32_u32(0xFFFFFFFFu, v);
}

// The own-mark secret of the process; 0 until the first mark.
std::atomic<std::uint32_t> own_mark_secret{0};

// The low byte of one draw of the shared generator.
unsigned char random_byte() { return static_cast<unsigned char>(utility::random() & 0xff); }

void put_le32(std::uint32_t v, unsigned char* out) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

node_id mark_digest(std::uint32_t secret, unsigned char const* rand_bytes) {
    unsigned char buf[8];
    put_le32(secret, buf);
    std::memcpy(buf + 4, rand_bytes, 4);
    return utility::hasher(reinterpret_cast<char const*>(buf), 8).final();
}

}  // namespace

namespace dht_detail {

std::uint32_t crc32c_table_update(std::uint32_t crc, void const* data, std::size_t len) {
    auto const* p = static_cast<unsigned char const*>(data);
    for (std::size_t i = 0; i < len; ++i) crc = crc32c_table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
    return crc;
}

std::uint32_t crc32c_32_table(std::uint32_t v) {
    // The word's bytes as they lie in memory, as the instruction reads them.
    return ~crc32c_table_update(0xFFFFFFFFu, &v, sizeof v);
}

std::uint32_t crc32c_32_instruction(std::uint32_t v) { return crc32c_sse42(v); }

std::uint32_t id_secret() {
    std::uint32_t s = own_mark_secret.load(std::memory_order_acquire);
    if (s != 0) return s;
    // Drawn from the kernel's CSPRNG, not the shared generator: the generator's
    // outputs show in ids and transaction ids, so its state could be recovered and the
    // own mark forged. Never 0, which means "not drawn yet".
    std::uint32_t r = 0;
    utility::secure_random_bytes(&r, sizeof r);
    std::uint32_t const drawn = 1 + r % 4294967294u;
    // Should two threads race here, the first stored value wins for both.
    return own_mark_secret.compare_exchange_strong(s, drawn, std::memory_order_acq_rel) ? drawn : s;
}

}  // namespace dht_detail

std::uint32_t crc32c_32(std::uint32_t v) {
    return utility::sse42_support ? crc32c_sse42(v) : dht_detail::crc32c_32_table(v);
}

node_id generate_id_impl(boost::asio::ip::address const& ip, std::uint32_t r) {
    auto b = ip.to_v4().to_bytes();
    for (int i = 0; i < 4; ++i) b[i] &= v4mask[i];
    b[0] |= static_cast<unsigned char>((r & 7) << 5);
    // ip[0] must be the first byte the CRC sees: the word as it lies in memory.
    std::uint32_t word;
    std::memcpy(&word, b.data(), 4);
    std::uint32_t const c = crc32c_32(word);

    node_id id;
    id[0] = static_cast<unsigned char>((c >> 24) & 0xff);
    id[1] = static_cast<unsigned char>((c >> 16) & 0xff);
    id[2] = static_cast<unsigned char>(((c >> 8) & 0xf8) | (utility::random() & 0x7));
    for (int i = 3; i < 19; ++i) id[i] = random_byte();
    id[19] = static_cast<unsigned char>(r & 0xff);
    return id;
}

node_id generate_id(boost::asio::ip::address const& ip) { return generate_id_impl(ip, utility::random()); }

bool is_local(boost::asio::ip::address const& ip) {
    if (!ip.is_v4()) return false;
    std::uint32_t const a = ip.to_v4().to_uint();
    return (a & 0xff000000u) == 0x0a000000u      // 10.0.0.0/8
           || (a & 0xfff00000u) == 0xac100000u   // 172.16.0.0/12
           || (a & 0xffff0000u) == 0xc0a80000u   // 192.168.0.0/16
           || (a & 0xffff0000u) == 0xa9fe0000u   // 169.254.0.0/16
           || (a & 0xff000000u) == 0x7f000000u;  // 127.0.0.0/8
}

bool verify_id(node_id const& id, boost::asio::ip::address const& ip) {
    if (is_local(ip)) return true;
    node_id const h = generate_id_impl(ip, id[19]);
    return id[0] == h[0] && id[1] == h[1] && (id[2] & 0xf8) == (h[2] & 0xf8);
}

node_id generate_random_id() {
    char r[20];
    for (char& c : r) c = static_cast<char>(random_byte());
    return utility::hasher(r, 20).final();
}

void make_id_secret(node_id& in) {
    std::uint32_t const secret = dht_detail::id_secret();
    unsigned char rand_bytes[4];
    put_le32(utility::random(), rand_bytes);
    node_id const d = mark_digest(secret, rand_bytes);
    std::memcpy(&in[16], &d[0], 4);
    std::memcpy(&in[12], rand_bytes, 4);
}

node_id generate_secret_id() {
    node_id id = generate_random_id();
    make_id_secret(id);
    return id;
}

bool verify_secret_id(node_id const& nid) {
    // The secret is drawn at the first mark; before it nothing carries the mark, and
    // asking does not draw it.
    std::uint32_t const secret = own_mark_secret.load(std::memory_order_acquire);
    if (secret == 0) return false;
    node_id const d = mark_digest(secret, &nid[12]);
    return std::memcmp(&nid[16], &d[0], 4) == 0;
}

node_id distance(node_id const& a, node_id const& b) { return a ^ b; }

bool compare_ref(node_id const& n1, node_id const& n2, node_id const& ref) {
    return distance(n1, ref) < distance(n2, ref);
}

int distance_exp(node_id const& a, node_id const& b) {
    int const e = 159 - distance(a, b).count_leading_zeroes();
    return e < 0 ? 0 : e;
}

bool matching_prefix(node_entry const& n, int mask, int prefix, int bucket_index) {
    node_id id = n.id;
    id <<= bucket_index + 1;
    return (id[0] & mask) == prefix;
}

node_id generate_prefix_mask(int bits) {
    node_id mask;
    int b = 0;
    for (; b < bits - 7; b += 8) mask[b / 8] = 0xff;
    if (bits < 160) mask[b / 8] |= static_cast<unsigned char>((0xff << (8 - (bits & 7))) & 0xff);
    return mask;
}

std::string endpoint_to_bytes(boost::asio::ip::udp::endpoint const& ep) {
    std::string ret;
    auto out = std::back_inserter(ret);
    write_endpoint(ep, out);
    return ret;
}

std::string address_to_bytes(boost::asio::ip::address const& a) {
    std::string ret;
    auto out = std::back_inserter(ret);
    write_address(a, out);
    return ret;
}

std::string print_address(boost::asio::ip::address const& a) {
    boost::system::error_code ec;
    return a.to_string(ec);
}

std::string print_endpoint(boost::asio::ip::address const& a, int port) {
    return print_address(a) + ":" + std::to_string(port);
}

std::string print_endpoint(boost::asio::ip::tcp::endpoint const& ep) { return print_endpoint(ep.address(), ep.port()); }

std::string print_endpoint(boost::asio::ip::udp::endpoint const& ep) { return print_endpoint(ep.address(), ep.port()); }

void hash_address(boost::asio::ip::address const& ip, node_id& h) {
    std::string const bytes = address_to_bytes(ip);
    h = utility::hasher(bytes.data(), int(bytes.size())).final();
}

}  // namespace libvelmora::bt
