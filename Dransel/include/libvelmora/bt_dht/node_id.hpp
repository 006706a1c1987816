// DHT node id arithmetic and the address helpers every DHT unit shares: BEP 42 ids from
// the external IPv4 address and their check, ids marked as the node's own, the XOR
// metric of BEP 5 and its bucket arithmetic, CRC-32C, the compact IPv4 forms and the
// text forms of addresses for log lines.
//
// IPv4 only: the id, compact and hashing operations take IPv4 addresses (endpoints come
// from IPv4 datagrams and compact IPv4 lists); `is_local` answers false for others.
// Ids are `utility::sha1_hash`, byte 0 most significant; its bit operators serve here.
//
// Threads: callers run on the BitTorrent service thread. The own-mark secret is drawn
// once, on first use, under a function-local static.
#pragma once

#include "libvelmora/utility/compact_endpoint.hpp"
#include "libvelmora/utility/sha1_hash.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace libvelmora::bt {

using node_id = utility::sha1_hash;
struct node_entry;

// The BEP 42 id of an IPv4 address for the given r: byte 19 = r, the first 21 bits
// from the CRC-32C of the masked address, the rest random.
node_id generate_id_impl(boost::asio::ip::address const& ip, std::uint32_t r);
// generate_id_impl with a fresh random r.
node_id generate_id(boost::asio::ip::address const& ip);
// Whether the first 21 bits of id are those BEP 42 gives the address for r = id[19];
// always true for a local address.
bool verify_id(node_id const& id, boost::asio::ip::address const& ip);
// 10/8, 172.16/12, 192.168/16, 169.254/16 or 127/8; false for anything not IPv4.
bool is_local(boost::asio::ip::address const& ip);

// SHA-1 of 20 random bytes.
node_id generate_random_id();
// Marks an id as the node's own: bytes 12..15 a random value, 16..19 the head of the
// SHA-1 of the process secret and those bytes. Bytes 0..11 stay.
void make_id_secret(node_id& in);
// generate_random_id, marked as own.
node_id generate_secret_id();
// Whether the id carries the own mark (false before any mark was made).
bool verify_secret_id(node_id const& nid);

// a XOR b.
node_id distance(node_id const& a, node_id const& b);
// Whether n1 is closer to ref than n2.
bool compare_ref(node_id const& n1, node_id const& n2, node_id const& ref);
// 159 minus the shared leading bits of a and b; 0 for equal ids.
int distance_exp(node_id const& a, node_id const& b);
// Whether the first byte of the entry's id shifted left by bucket_index + 1 bits, AND
// mask, equals prefix.
bool matching_prefix(node_entry const& n, int mask, int prefix, int bucket_index);
// The first bits (0..160) set, the rest clear.
node_id generate_prefix_mask(int bits);

// CRC-32C (Castagnoli, as BEP 42 uses it) of the 4 bytes of v as they lie in memory.
// The processor's instruction when it has SSE4.2, else the table.
std::uint32_t crc32c_32(std::uint32_t v);

namespace dht_detail {
// The table-driven CRC-32C of crc32c_32.
std::uint32_t crc32c_32_table(std::uint32_t v);
// Runs the table over len bytes from crc (no initial or final inversion).
std::uint32_t crc32c_table_update(std::uint32_t crc, void const* data, std::size_t len);
// The same by the SSE4.2 instruction; only when utility::sse42_support.
std::uint32_t crc32c_32_instruction(std::uint32_t v);
// The process's own-mark secret (1 .. 4294967294), drawn on first use.
std::uint32_t id_secret();
}  // namespace dht_detail

// Compact forms: 4 address bytes then 2 port bytes, big-endian.
std::string endpoint_to_bytes(boost::asio::ip::udp::endpoint const& ep);
std::string address_to_bytes(boost::asio::ip::address const& a);

template <class OutIt>
void write_uint16(std::uint32_t v, OutIt& out) {
    *out++ = static_cast<char>((v >> 8) & 0xff);
    *out++ = static_cast<char>(v & 0xff);
}

template <class OutIt>
void write_uint32(std::uint32_t v, OutIt& out) {
    *out++ = static_cast<char>((v >> 24) & 0xff);
    *out++ = static_cast<char>((v >> 16) & 0xff);
    *out++ = static_cast<char>((v >> 8) & 0xff);
    *out++ = static_cast<char>(v & 0xff);
}

template <class OutIt>
void write_address(boost::asio::ip::address const& a, OutIt& out) {
    write_uint32(a.to_v4().to_uint(), out);
}

template <class Endpoint, class OutIt>
void write_endpoint(Endpoint const& ep, OutIt& out) {
    write_address(ep.address(), out);
    write_uint16(ep.port(), out);
}

using utility::detail::read_v4_endpoint;

// Dotted-decimal text.
std::string print_address(boost::asio::ip::address const& a);
// "address:port".
std::string print_endpoint(boost::asio::ip::address const& a, int port);
std::string print_endpoint(boost::asio::ip::tcp::endpoint const& ep);
std::string print_endpoint(boost::asio::ip::udp::endpoint const& ep);

// SHA-1 of the compact address.
void hash_address(boost::asio::ip::address const& ip, node_id& h);

}  // namespace libvelmora::bt
