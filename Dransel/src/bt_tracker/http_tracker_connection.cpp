// HTTP tracker connection: request URL, the exchange on the engine's HTTP client,
// reply checks and the reply parser (layouts in http_tracker_connection.hpp).
#include "libvelmora/bt_tracker/http_tracker_connection.hpp"

#include "tracker_log.hpp"
#include "libvelmora/bt_tracker/tracker_manager.hpp"
#include "libvelmora/utility/error_code.hpp"
#include "libvelmora/utility/http_connection.hpp"
#include "libvelmora/utility/http_parser.hpp"
#include "libvelmora/utility/platform_info.hpp"
#include "libvelmora/utility/resolver_interface.hpp"
#include "libvelmora/utility/socket_type.hpp"
#include "libvelmora/utility_torrent/bdecode.hpp"
#include "libvelmora/utility/url_scrub.hpp"

#include <boost/asio/error.hpp>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <list>

namespace libvelmora::bt {

namespace errors = utility::errors;

namespace {

// escape_string keeps the part of this table from offset 11 on.
char const unreserved_chars[] =
    "%+;?:@=&,$/-_!.~*()ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
char const hex_chars[] = "0123456789abcdef";

// Gives the text that follows "&event=" in the URL. A value outside the four cases yields an empty
// string, and for none tracker_request_url leaves out the "&event=" prefix as well, so no empty
// parameter is sent.
char const* event_text(int event) {
    switch (event) {
        case tracker_request::completed: return "completed";
        case tracker_request::started: return "started";
        case tracker_request::stopped: return "stopped";
        case tracker_request::paused: return "paused";
        default: return "";
    }
}

// Bencoded integers are read as 64 bits while the reply fields hold 32. Clamping keeps a huge
// value huge where a plain cast would wrap: 5000000000 becomes 2147483647, not 705032704.
std::int32_t clamp_int32(std::int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return std::int32_t(v);
}

}  // namespace

// Percent-encodes len raw bytes, so str may contain zero bytes and needs no terminator. The kept
// characters begin at the '-' of the table, which means '/', '&', '=', '+' and '%' are escaped:
// the bytes 41 2F 1F come out as "A%2f%1f".
std::string escape_string(char const* str, int len) {
    static char const* const keep = unreserved_chars + 11;
    std::string ret;
    // The worst case is three output characters per input byte, so the string does not have to
    // grow inside the loop.
    ret.reserve(std::size_t(len) * 3);
    for (int i = 0; i < len; ++i) {
        char const c = str[i];
        // strchr also finds the terminating zero of the table, so without the first test a zero
        // byte would count as kept and land raw in the URL.
        if (c != 0 && std::strchr(keep, c) != nullptr) {
            ret += c;
        } else {
            // char may be signed. Without the cast a byte such as 0xE9 would be negative and its
            // shifted value would index before hex_chars.
            auto const u = static_cast<unsigned char>(c);
            ret += '%';
            ret += hex_chars[u >> 4];
            ret += hex_chars[u & 15];
        }
    }
    return ret;
}

// Builds the announce or scrape URL from the request. On failure it sets ec and returns an empty
// string; on success ec is left untouched, so the caller must pass in a clear one.
std::string tracker_request_url(tracker_request const& req, boost::system::error_code& ec) {
    std::string url = req.tracker_url;

    // A scrape address is derived from the announce address by swapping the word: "/announce?x=1"
    // becomes "/scrape?x=1". A URL without "announce" has no scrape form and is refused before
    // anything is sent.
    if (req.kind & tracker_request::scrape_request) {
        std::size_t const pos = url.find("announce");
        if (pos == std::string::npos) {
            ec = errors::no_scrape_response;
            return std::string();
        }
        url.replace(pos, 8, "scrape");
    }

    // The tracker URL may already carry a query of its own, in which case the parameters are
    // appended to it instead of opening a second one.
    url += url.find('?') != std::string::npos ? "&" : "?";
    url += "info_hash=";
    url += escape_string(reinterpret_cast<char const*>(req.info_hash.begin()), utility::sha1_hash::size);

    if (!(req.kind & tracker_request::scrape_request)) {
        // The buffer takes just the fields of bounded length: the escaped peer id is at most three
        // characters per byte and the rest are numbers or short words. The tracker id is a string
        // of the tracker's choosing, so it is appended to the std::string further down.
        char str[1024];
        // With send_counters off, the four counters in the format go out as 0 and "redundant" is
        // left out altogether.
        bool const counters = req.send_counters;
        std::string const pid = escape_string(req.peer_id.data(), int(utility::peer_id::size));
        std::snprintf(str, sizeof(str),
                      "&peer_id=%s&port=%d&uploaded=%" PRId64 "&downloaded=%" PRId64 "&left=%" PRId64
                      "&corrupt=%" PRId64 "&key=%08X%s%s&numwant=%d&compact=1&no_peer_id=1",
                      pid.c_str(), int(req.port), counters ? req.uploaded : std::int64_t(0),
                      counters ? req.downloaded : std::int64_t(0), counters ? req.left : std::int64_t(0),
                      counters ? req.corrupt : std::int64_t(0), unsigned(req.key),
                      req.event != tracker_request::none ? "&event=" : "", event_text(req.event), int(req.num_want));
        url += str;
        url += "&supportcrypto=1";
        if (counters) {
            url += "&redundant=";
            url += std::to_string(req.redundant);
        }
        // The id a tracker handed out in an earlier reply is sent back to it, escaped because it
        // may hold arbitrary bytes.
        if (!req.tracker_id.empty()) {
            url += "&trackerid=";
            url += escape_string(req.tracker_id.data(), int(req.tracker_id.size()));
        }
    }
    return url;
}

// The string is built on the first call and lives until the program ends, so the returned
// reference stays valid for callers.
std::string const& http_tracker_connection::user_agent() {
    static std::string const agent = "virizivuzuz/" + utility::versionmA();
    return agent;
}

http_tracker_connection::http_tracker_connection(boost::asio::io_context& ios, tracker_manager& man,
                                                 tracker_request const& req, std::weak_ptr<request_callback> c)
    : tracker_connection(man, req, ios, std::move(c)), m_man(man) {}

// Builds the URL, creates the HTTP client and starts the request. The result arrives later through
// on_response, while failures during setup are reported from here through fail().
void http_tracker_connection::start() {
    boost::system::error_code ec;
    std::string const url = tracker_request_url(tracker_req(), ec);
    if (ec) {
        fail(ec, -1, "", 0, 0);
        return;
    }

    // The handlers below hold this shared_ptr, and this object holds the client. The connection
    // therefore stays alive during the exchange, and resetting m_tracker_connection in close() is
    // what lets go of the client from this side.
    auto self = std::static_pointer_cast<http_tracker_connection>(shared_from_this());
    // A stopped announce gets its own time limit, client argument and resolver flag, separate from
    // those of the other requests.
    bool const stopping = tracker_req().event == tracker_request::stopped;
    try {
        m_tracker_connection = std::make_shared<utility::http_connection>(
            get_io_service(), m_man.host_resolver(),
            [self](boost::system::error_code const& e, utility::http_parser const& parser, char const* data,
                   int size, utility::http_connection&) { self->on_response(e, parser, data, size); },
            true, max_http_recv_buffer_size, [self](utility::http_connection& c) { self->on_connect(c); },
            [self](utility::http_connection& c, std::vector<boost::asio::ip::tcp::endpoint>& eps) {
                self->on_filter(c, eps);
            });
        m_tracker_connection->get(
            url, std::chrono::seconds(stopping ? stop_tracker_timeout : tracker_completion_timeout),
            stopping ? 2 : 1, 5, user_agent(), bind_interface(),
            stopping ? utility::resolver_interface::cache_any_age : utility::resolver_interface::abortable,
            std::string());
    } catch (std::exception const&) {
        // The HTTP client could not be set up (no memory, no socket): a failure like any other.
        m_tracker_connection.reset();
        fail(boost::asio::error::no_memory, -1, "", 0, 0);
        return;
    }

    if (tracker_log_on())
        tracker_log(boost::format("==> TRACKER_REQUEST [ url: %1% ]|") % utility::scrub_url(url));
}

// Closes the client before the base class does its part. The pointer is reset, so a second call
// skips the client and goes straight to the base.
void http_tracker_connection::close() {
    if (m_tracker_connection) {
        m_tracker_connection->close();
        m_tracker_connection.reset();
    }
    tracker_connection::close();
}

void http_tracker_connection::on_filter(utility::http_connection&,
                                        std::vector<boost::asio::ip::tcp::endpoint>& endpoints) {
    // Only remembered, never pruned: the reply reports every address of the host.
    m_endpoints = endpoints;
}

// Notes the address that was really connected to, which may be any one of the host's endpoints;
// on_response hands it to the requester. If the socket cannot name its peer, m_tracker_ip keeps
// its earlier value.
void http_tracker_connection::on_connect(utility::http_connection& c) {
    boost::system::error_code ec;
    auto const ep = c.socket().remote_endpoint(ec);
    if (!ec) m_tracker_ip = ep.address();
    if (tracker_log_on()) {
        boost::system::error_code ignore;
        tracker_log(boost::format("<== HTTP_TRACKER_CONNECT [ ip: %1% error: %2% ]|") %
                    m_tracker_ip.to_string(ignore) % ec.message());
    }
}

// Checks the reply from the outside in: transport error, complete header, status, and then the
// body through parse_tracker_response. Each stage reports through fail() and returns, so the
// requester's response callbacks see a reply that passed them all.
void http_tracker_connection::on_response(boost::system::error_code const& ec, utility::http_parser const& parser,
                                          char const* data, int size) {
    if (tracker_log_on())
        tracker_log(boost::format("<== HTTP_TRACKER_RESPONSE [ error code: %1% msg: %2% ][ header_finished: "
                                  "%3% status: %4% size: %5% ]|") %
                    ec.value() % ec.message() % (parser.header_finished() ? 1 : 0) % parser.status_code() % size);

    // This connection may be dropped by the manager while it handles the reply.
    std::shared_ptr<tracker_connection> const me = shared_from_this();

    // End of file is how a server ends a body sent without a length, so it does not count as an
    // error here. The header check that follows catches a connection that closed too early.
    if (ec && ec != boost::asio::error::eof) {
        fail(ec, -1, "", 0, 0);
        return;
    }
    if (!parser.header_finished()) {
        fail(boost::asio::error::eof, -1, "", 0, 0);
        return;
    }
    // Any status but 200 is a failure, other 2xx codes included. The status is passed both as the
    // error value and as the response code.
    if (parser.status_code() != 200) {
        fail(boost::system::error_code(parser.status_code(), utility::get_http_category()), parser.status_code(),
             parser.message().c_str(), 0, 0);
        return;
    }

    // The request was made with a weak_ptr, so the requester may be gone by now. There is then
    // nobody to report to, and the body is not parsed.
    std::shared_ptr<request_callback> const cb = requester();
    if (!cb) {
        close();
        return;
    }

    // A separate error code is needed because ec may still hold the end of file that was accepted
    // above.
    boost::system::error_code pec;
    tracker_response const resp =
        parse_tracker_response(data, size, pec, tracker_req().kind, tracker_req().info_hash);

    if (!resp.warning_message.empty()) cb->tracker_warning(tracker_req(), resp.warning_message);

    if (pec) {
        // The intervals were read before the failure reason, so a tracker that refuses can still
        // say when to retry. For a malformed body failure_reason is empty and pec alone tells what
        // went wrong.
        fail(pec, 200, resp.failure_reason.c_str(), resp.interval, resp.min_interval);
        close();
        return;
    }

    if (tracker_req().kind & tracker_request::scrape_request) {
        cb->tracker_scrape_response(tracker_req(), resp.complete, resp.incomplete, resp.downloaded,
                                    resp.downloaders);
    } else {
        std::list<boost::asio::ip::address> ip_list;
        for (auto const& ep : m_endpoints) ip_list.push_back(ep.address());
        cb->tracker_response(tracker_req(), m_tracker_ip, ip_list, resp);
    }
    close();
}

// Reads one entry of the dictionary form of the peer list. The ip and port are required, while a
// missing peer id or one of the wrong length is ignored. On false, ret may be partly filled and
// must be dropped.
bool extract_peer_info(utility::bdecode_node const& info, peer_entry& ret, boost::system::error_code& ec) {
    if (info.type() != utility::bdecode_node::dict_t) {
        ec = errors::invalid_peer_dict;
        return false;
    }
    utility::bdecode_node const pid = info.dict_find_string("peer id");
    if (pid && pid.string_length() == int(utility::peer_id::size))
        ret.peer_id = utility::peer_id(pid.string_ptr(), unsigned(utility::peer_id::size));

    utility::bdecode_node const ip = info.dict_find_string("ip");
    if (!ip) {
        ec = errors::invalid_tracker_response;
        return false;
    }
    ret.ip = ip.string_value();

    utility::bdecode_node const port = info.dict_find_int("port");
    if (!port) {
        ec = errors::invalid_tracker_response;
        return false;
    }
    // The low 16 bits are kept, so 70000 would be stored as 4464.
    ret.port = std::uint16_t(port.int_value() & 0xffff);
    return true;
}

// Turns a bencoded body into a tracker_response. Callers must look at ec first, since the fields
// read before an error are returned along with it.
tracker_response parse_tracker_response(char const* data, int size, boost::system::error_code& ec, int flags,
                                        utility::sha1_hash const& scrape_ih) {
    tracker_response resp;

    utility::bdecode_node e;
    // A negative size is treated as an empty body, so the end pointer never lies before data.
    int const res = utility::bdecode(data, data + (size > 0 ? size : 0), e, ec, nullptr, 100, 1000000);
    if (ec) return resp;
    if (res != 0 || e.type() != utility::bdecode_node::dict_t) {
        ec = errors::invalid_tracker_response;
        return resp;
    }

    int const interval = clamp_int32(e.dict_find_int_value("interval", 0));
    // A missing interval and an explicit 0 both become 1800 seconds. Other values pass as they
    // are; torrent::tracker_response later raises short ones to its own floor.
    resp.interval = interval == 0 ? 1800 : interval;
    resp.min_interval = clamp_int32(e.dict_find_int_value("min interval", 30));

    utility::bdecode_node const tracker_id = e.dict_find_string("tracker id");
    if (tracker_id) resp.tracker_id = tracker_id.string_value();

    // The warning is read first, so that a reply with both reaches the requester as a
    // warning and then as the failure.
    utility::bdecode_node const warning = e.dict_find_string("warning message");
    if (warning) resp.warning_message = warning.string_value();

    utility::bdecode_node const failure = e.dict_find_string("failure reason");
    if (failure) {
        resp.failure_reason = failure.string_value();
        ec = errors::tracker_failure;
        return resp;
    }

    // A scrape reply nests its counters under "files", keyed by the info hash, so a reply about
    // other torrents alone ends in invalid_hash_entry. Peers are not looked for on this path.
    if (flags & tracker_request::scrape_request) {
        utility::bdecode_node const files = e.dict_find_dict("files");
        if (!files) {
            ec = errors::invalid_files_entry;
            return resp;
        }
        utility::bdecode_node const scrape_data = files.dict_find_dict(scrape_ih.to_string());
        if (!scrape_data) {
            ec = errors::invalid_hash_entry;
            return resp;
        }
        resp.complete = clamp_int32(scrape_data.dict_find_int_value("complete", -1));
        resp.incomplete = clamp_int32(scrape_data.dict_find_int_value("incomplete", -1));
        resp.downloaded = clamp_int32(scrape_data.dict_find_int_value("downloaded", -1));
        resp.downloaders = clamp_int32(scrape_data.dict_find_int_value("downloaders", -1));
        return resp;
    }

    // -1 marks a counter the tracker did not send; torrent::tracker_response skips negative values
    // and keeps what it knew.
    resp.complete = clamp_int32(e.dict_find_int_value("complete", -1));
    resp.incomplete = clamp_int32(e.dict_find_int_value("incomplete", -1));
    resp.downloaded = clamp_int32(e.dict_find_int_value("downloaded", -1));

    utility::bdecode_node const peers = e.dict_find("peers");
    if (peers && peers.type() == utility::bdecode_node::string_t) {
        char const* p = peers.string_ptr();
        int const len = peers.string_length();
        resp.compact_peers.reserve(std::size_t(len / 6));
        for (int i = 0; i + 6 <= len; i += 6) {
            ipv4_peer_entry pe;
            std::memcpy(pe.ip, p + i, 4);
            char const* port = p + i + 4;
            pe.port = detail::read_uint16(port);
            resp.compact_peers.push_back(pe);
        }
    } else if (peers && peers.type() == utility::bdecode_node::list_t) {
        // One bad entry does not spoil the list. The error is reported just when no entry could be
        // read, so an empty list, like a missing "peers" key, is a valid reply with no peers.
        boost::system::error_code parse_error;
        int const n = peers.list_size();
        for (int i = 0; i < n; ++i) {
            peer_entry p;
            if (!extract_peer_info(peers.list_at(i), p, parse_error)) continue;
            resp.peers.push_back(std::move(p));
        }
        if (resp.peers.empty() && parse_error) {
            ec = parse_error;
            return resp;
        }
    }

    utility::bdecode_node const ip_ext = e.dict_find_string("external ip");
    // Four bytes are an IPv4 address. Any other length, such as the sixteen bytes of IPv6, is
    // ignored without an error.
    if (ip_ext && ip_ext.string_length() == 4) {
        char const* p = ip_ext.string_ptr();
        resp.external_ip = detail::read_v4_address(p);
    }
    return resp;
}

}  // namespace libvelmora::bt
