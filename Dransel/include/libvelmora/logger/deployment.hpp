// Endpoints of the maker's servers: keys of the section "deployment" of "kxkernel.ini",
// so that a deployment (or a test's stand-in server) names them. The remote settings
// merge never writes this section. Any thread may read.
//
//   [deployment]
//   settings_url=http://<host>[:<port>]/qrupdate/INI/config_update_tiko.txt
//   statistics_host=<host name or address>
//   statistics_port=<port>
//   web_service_word=<8 characters>
//   web_reply_wait_ms=<milliseconds>
//   web_body_cap=<bytes>
//   play_stall_ms=<milliseconds>
//   media_frame_max_bytes=<bytes>
//   transfer_connect_timeout_ms=<milliseconds>
//   transfer_low_speed_timeout_ms=<milliseconds>
//   allow_loopback_peers=<0 or 1>
//   dht_routers=<host[:port],host[:port],...>
//   task_tracker_1=<host name or address>
//   task_tracker_port_1=<port>
//   task_tracker_2=<host name or address>
//   task_tracker_port_2=<port>
//   peer_tracker_1=<host name or address>
//   peer_tracker_port_1=<port>
//   peer_tracker_2=<host name or address>
//   peer_tracker_port_2=<port>
//   tuner_1=<host name or address>
//   tuner_port_1=<port>
//   tuner_2=<host name or address>
//   tuner_port_2=<port>
//   nat_server_1=<host name or address>
//   nat_server_2=<host name or address>
//   nat_server_port_1=<port>
//   nat_server_port_2=<port>
//   nat_keepalive_host=<IPv4 address or host name>
//   nat_keepalive_port=<port>
//   relay_bs_host=<host name or address>
//   relay_bs_port=<port>
//
// settings_url: the full URL of the remote settings file; empty by default, which
// means no download.
// statistics_host, statistics_port: the statistics server of the reporter (plain
// HTTP); the host is empty by default, which means reports are dropped without a
// connection; the port is 80 by default.
// web_service_word: the word that every access token of the local web server carries
// (shared with the token maker); exactly 8 characters, "VelmoraS" by default. Never
// logged.
// web_reply_wait_ms: how long a local web server handler waits for the engine's reply
// before it answers 400; 60000 by default.
// web_body_cap: the largest request body the local web server reads; a longer stated
// length is refused unread. 8388608 (8 MiB) by default.
// play_stall_ms: how long a "/play?" stream waits for bytes that are not downloaded
// yet before it ends the response short; 300000 (5 minutes) by default.
// media_frame_max_bytes: the largest block a media-server message may announce (its
// length field beyond the 22-byte piece head); a longer message is malformed and its
// connection dropped. One value for the media-server codec and its TCP transport.
// 33554432 (32 MiB) by default.
// transfer_connect_timeout_ms: how long an HTTP/FTP task's attempt may take to connect;
// 30000 by default.
// transfer_low_speed_timeout_ms: how long an HTTP/FTP task's attempt may go without
// receiving a byte before it ends like a receive error (retried); 60000 by default.
// allow_loopback_peers: 1 lets candidate peers announced by the DHT, peer exchange and
// BitTorrent trackers name a 127.0.0.0/8 address, and peers from 127.0.0.0/8 that
// connect to the engine join a task (loopback test swarms); 0 (the default) refuses
// both, so a stranger's peer list cannot aim the engine at services on the user's own
// machine, nor a local program join a task the engine would not dial it for.
// dht_routers: the DHT's bootstrap routers, comma-separated "host[:port]" (port 6881
// when not given); when the key is set, even empty (no routers: the DHT starts from
// its saved nodes alone), it replaces the four public routers built in.
// task_tracker_1, task_tracker_port_1, task_tracker_2, task_tracker_port_2: the two
// task trackers of the peer network's task tracker client, resolved when its reactor
// starts and again periodically; the hosts are empty by default, which means never
// looked up; the ports are 8080 and 8000 by default.
// peer_tracker_1, peer_tracker_port_1, peer_tracker_2, peer_tracker_port_2: the two
// peer trackers this client logs in to, resolved when the peer tracker worker starts
// and again 500 s after the last resolution once no tracker is left; the hosts are
// empty by default, which means never looked up; the ports are 8080 and 8000 by
// default.
// tuner_1, tuner_port_1, tuner_2, tuner_port_2: the two tuner servers a media-server
// lookup asks, in this order; the hosts are empty by default (an empty host is not
// asked), the ports 8080 and 8000 by default.
// nat_server_1, nat_server_2: the two NAT detector servers the engine asks for its
// public address and NAT type from its shared UDP port; empty by default (nothing is
// contacted, the NAT type stays unknown). nat_server_port_1, nat_server_port_2: the
// two ports each server is asked on, 8000 and 8080 by default.
// nat_keepalive_host, nat_keepalive_port: where the engine sends an 18-byte keep-alive
// about every 500 ms while its NAT keeps ports (types 1 and 9); empty by default (no
// keep-alive), port 9900.
// relay_bs_host, relay_bs_port: the relay's entry server (BS), where the relay client
// logs in (and is accepted or sent on to a relay server); empty by default (every
// login attempt fails at once, nothing is sent), port 8000.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace libvelmora::logger::deployment {

inline constexpr wchar_t section[] = L"deployment";
inline constexpr wchar_t settings_url[] = L"settings_url";
inline constexpr wchar_t statistics_host[] = L"statistics_host";
inline constexpr wchar_t statistics_port[] = L"statistics_port";
inline constexpr wchar_t web_service_word[] = L"web_service_word";
inline constexpr wchar_t web_reply_wait_ms[] = L"web_reply_wait_ms";
inline constexpr wchar_t web_body_cap[] = L"web_body_cap";
inline constexpr wchar_t play_stall_ms[] = L"play_stall_ms";
inline constexpr wchar_t media_frame_max_bytes[] = L"media_frame_max_bytes";
inline constexpr wchar_t transfer_connect_timeout_ms[] = L"transfer_connect_timeout_ms";
inline constexpr wchar_t transfer_low_speed_timeout_ms[] = L"transfer_low_speed_timeout_ms";
inline constexpr wchar_t allow_loopback_peers[] = L"allow_loopback_peers";
inline constexpr wchar_t dht_routers[] = L"dht_routers";
inline constexpr wchar_t task_tracker_1[] = L"task_tracker_1";
inline constexpr wchar_t task_tracker_port_1[] = L"task_tracker_port_1";
inline constexpr wchar_t task_tracker_2[] = L"task_tracker_2";
inline constexpr wchar_t task_tracker_port_2[] = L"task_tracker_port_2";
inline constexpr wchar_t peer_tracker_1[] = L"peer_tracker_1";
inline constexpr wchar_t peer_tracker_port_1[] = L"peer_tracker_port_1";
inline constexpr wchar_t peer_tracker_2[] = L"peer_tracker_2";
inline constexpr wchar_t peer_tracker_port_2[] = L"peer_tracker_port_2";
inline constexpr wchar_t tuner_1[] = L"tuner_1";
inline constexpr wchar_t tuner_port_1[] = L"tuner_port_1";
inline constexpr wchar_t tuner_2[] = L"tuner_2";
inline constexpr wchar_t tuner_port_2[] = L"tuner_port_2";
inline constexpr wchar_t nat_server_1[] = L"nat_server_1";
inline constexpr wchar_t nat_server_2[] = L"nat_server_2";
inline constexpr wchar_t nat_server_port_1[] = L"nat_server_port_1";
inline constexpr wchar_t nat_server_port_2[] = L"nat_server_port_2";
inline constexpr wchar_t nat_keepalive_host[] = L"nat_keepalive_host";
inline constexpr wchar_t nat_keepalive_port[] = L"nat_keepalive_port";
inline constexpr wchar_t relay_bs_host[] = L"relay_bs_host";
inline constexpr wchar_t relay_bs_port[] = L"relay_bs_port";

inline constexpr std::uint64_t default_media_frame_max_bytes = 32ull << 20;

// The UTF-8 value of "deployment.<name>" from the settings store, or `def` (null:
// empty) when it is missing.
std::string value_of(std::wstring const& name, wchar_t const* def = nullptr);

// "deployment.<name>" as a count (milliseconds, bytes): `def` when the key is missing,
// not a number, not positive or above `max`. Read on each call; callers keep the value.
std::int64_t positive_value_of(std::wstring const& name, std::int64_t def,
                               std::int64_t max = std::numeric_limits<std::int64_t>::max());

// "deployment.media_frame_max_bytes" as a number: the default when the key is missing
// or not a positive number. Read on each call; callers keep the value.
std::uint64_t media_frame_max_bytes_value();

// "deployment.allow_loopback_peers" is "1". Read on each call; callers keep the value.
bool allow_loopback_peers_value();

}  // namespace libvelmora::logger::deployment
