// The engine's own Boost.System error categories: "libvelmora" for the engine's
// error codes (errors::error_code_enum, 170 values) and "http error", which gives an
// HTTP status code its reason phrase. The gzip decoder's category lives with the
// decoder in gzip.hpp.
//
// Each category exists once per process, made on the first call of its accessor
// (thread-safe) and never destroyed, so codes made from it stay valid until exit.
// Codes compare equal only when value and category instance are the same.
#pragma once

#include <boost/system/error_code.hpp>

#include <string>

namespace libvelmora::utility {

namespace errors {

// The engine's error codes. Messages are looked up by value, so the numbering is
// part of the contract: never renumber. The `reservedN` values have an empty text.
enum error_code_enum {
    no_error = 0,                                  // "no error"
    file_collision = 1,                            // "torrent file collides with file from another torrent"
    failed_hash_check = 2,                         // "hash check failed"
    torrent_is_no_dict = 3,                        // "torrent file is not a dictionary"
    torrent_missing_info = 4,                      // "missing or invalid 'info' section in torrent file"
    torrent_info_no_dict = 5,                      // "'info' entry is not a dictionary"
    torrent_missing_piece_length = 6,              // "invalid or missing 'piece length' entry in torrent file"
    torrent_missing_name = 7,                      // "missing name in torrent file"
    torrent_invalid_name = 8,                      // "invalid 'name' of torrent (possible exploit attempt)"
    torrent_invalid_length = 9,                    // "invalid length of torrent"
    torrent_file_parse_failed = 10,                // "failed to parse files from torrent file"
    torrent_missing_pieces = 11,                   // "invalid or missing 'pieces' entry in torrent file"
    torrent_invalid_hashes = 12,                   // "incorrect number of piece hashes in torrent file"
    too_many_pieces_in_torrent = 13,               // "too many pieces in torrent"
    invalid_swarm_metadata = 14,                   // "invalid metadata received from swarm"
    invalid_bencoding = 15,                        // "invalid bencoding"
    no_files_in_torrent = 16,                      // "no files in torrent"
    invalid_escaped_string = 17,                   // "invalid escaped string"
    session_is_closing = 18,                       // "session is closing"
    duplicate_torrent = 19,                        // "torrent already exists in session"
    invalid_torrent_handle = 20,                   // "invalid torrent handle used"
    invalid_entry_type = 21,                       // "invalid type requested from entry"
    missing_info_hash_in_uri = 22,                 // "missing info-hash from URI"
    file_too_short = 23,                           // "file too short"
    unsupported_url_protocol = 24,                 // "unsupported URL protocol"
    url_parse_error = 25,                          // "failed to parse URL"
    peer_sent_empty_piece = 26,                    // "peer sent 0 length piece"
    parse_failed = 27,                             // "parse failed"
    invalid_file_tag = 28,                         // "invalid file format tag"
    missing_info_hash = 29,                        // "missing info-hash"
    mismatching_info_hash = 30,                    // "mismatching info-hash"
    invalid_hostname = 31,                         // "invalid hostname"
    invalid_port = 32,                             // "invalid port"
    port_blocked = 33,                             // "port blocked by port-filter"
    expected_close_bracket_in_address = 34,        // "expected closing ] for address"
    destructing_torrent = 35,                      // "destructing torrent"
    timed_out = 36,                                // "timed out"
    upload_upload_connection = 37,                 // "upload to upload connection"
    uninteresting_upload_peer = 38,                // "uninteresting upload-only peer"
    invalid_info_hash = 39,                        // "invalid info-hash"
    torrent_paused = 40,                           // "torrent paused"
    invalid_have = 41,                             // "'have'-message with higher index than the number of pieces"
    invalid_bitfield_size = 42,                    // "bitfield of invalid size"
    too_many_requests_when_choked = 43,            // "too many piece requests while choked"
    invalid_piece = 44,                            // "invalid piece packet"
    no_memory = 45,                                // "out of memory"
    torrent_aborted = 46,                          // "torrent aborted"
    self_connection = 47,                          // "connected to ourselves"
    invalid_piece_size = 48,                       // "invalid piece size"
    timed_out_no_interest = 49,                    // "timed out: no interest"
    timed_out_inactivity = 50,                     // "timed out: inactivity"
    timed_out_no_handshake = 51,                   // "timed out: no handshake"
    timed_out_no_request = 52,                     // "timed out: no request"
    invalid_choke = 53,                            // "invalid choke message"
    invalid_unchoke = 54,                          // "invalid unchoke message"
    invalid_interested = 55,                       // "invalid interested message"
    invalid_not_interested = 56,                   // "invalid not-interested message"
    invalid_request = 57,                          // "invalid request message"
    invalid_hash_list = 58,                        // "invalid hash list"
    invalid_hash_piece = 59,                       // "invalid hash piece message"
    invalid_cancel = 60,                           // "invalid cancel message"
    invalid_dht_port = 61,                         // "invalid dht-port message"
    invalid_suggest = 62,                          // "invalid suggest piece message"
    invalid_have_all = 63,                         // "invalid have-all message"
    invalid_have_none = 64,                        // "invalid have-none message"
    invalid_reject = 65,                           // "invalid reject message"
    invalid_allow_fast = 66,                       // "invalid allow-fast message"
    invalid_extended = 67,                         // "invalid extended message"
    invalid_message = 68,                          // "invalid message"
    sync_hash_not_found = 69,                      // "sync hash not found"
    invalid_encryption_constant = 70,              // "unable to verify encryption constant"
    no_plaintext_mode = 71,                        // "plaintext mode not provided"
    no_rc4_mode = 72,                              // "rc4 mode not provided"
    unsupported_encryption_mode = 73,              // "unsupported encryption mode"
    unsupported_encryption_mode_selected = 74,     // "peer selected unsupported encryption mode"
    invalid_pad_size = 75,                         // "invalid encryption pad size"
    invalid_encrypt_handshake = 76,                // "invalid encryption handshake"
    no_incoming_encrypted = 77,                    // "incoming encrypted connections disabled"
    no_incoming_regular = 78,                      // "incoming regular connections disabled"
    duplicate_peer_id = 79,                        // "duplicate peer-id"
    torrent_removed = 80,                          // "torrent removed"
    packet_too_large = 81,                         // "packet too large"
    reserved82 = 82,                               // ""
    http_error = 83,                               // "HTTP error"
    missing_location = 84,                         // "missing location header"
    invalid_redirection = 85,                      // "invalid redirection"
    redirecting = 86,                              // "redirecting"
    invalid_range = 87,                            // "invalid HTTP range"
    no_content_length = 88,                        // "missing content-length"
    banned_by_ip_filter = 89,                      // "banned by IP filter"
    too_many_connections = 90,                     // "too many connections"
    peer_banned = 91,                              // "peer banned"
    stopping_torrent = 92,                         // "stopping torrent"
    too_many_corrupt_pieces = 93,                  // "too many corrupt pieces"
    torrent_not_ready = 94,                        // "torrent is not ready to accept peers"
    peer_not_constructed = 95,                     // "peer is not properly constructed"
    session_closing = 96,                          // "session is closing"
    optimistic_disconnect = 97,                    // "optimistic disconnect"
    torrent_finished = 98,                         // "torrent finished"
    no_router = 99,                                // "no router found"
    metadata_too_large = 100,                      // "metadata too large"
    invalid_metadata_request = 101,                // "invalid metadata request"
    invalid_metadata_size = 102,                   // "invalid metadata size"
    invalid_metadata_offset = 103,                 // "invalid metadata offset"
    invalid_metadata_message = 104,                // "invalid metadata message"
    pex_message_too_large = 105,                   // "pex message too large"
    invalid_pex_message = 106,                     // "invalid pex message"
    invalid_lt_tracker_message = 107,              // "invalid lt_tracker message"
    too_frequent_pex = 108,                        // "pex messages sent too frequent (possible attack)"
    no_metadata = 109,                             // "torrent has no metadata"
    invalid_dont_have = 110,                       // "invalid dont-have message"
    requires_ssl_connection = 111,                 // "SSL connection required"
    invalid_ssl_cert = 112,                        // "invalid SSL certificate"
    not_an_ssl_torrent = 113,                      // "not an SSL torrent"
    banned_by_port_filter = 114,                   // "banned by port filter"
    reserved115 = 115,                             // ""
    reserved116 = 116,                             // ""
    reserved117 = 117,                             // ""
    reserved118 = 118,                             // ""
    reserved119 = 119,                             // ""
    unsupported_protocol_version = 120,            // "unsupported protocol version"
    natpmp_not_authorized = 121,                   // "not authorized to create port map (enable NAT-PMP on your router)"
    network_failure = 122,                         // "network failure"
    no_resources = 123,                            // "out of resources"
    unsupported_opcode = 124,                      // "unsupported opcode"
    reserved125 = 125,                             // ""
    reserved126 = 126,                             // ""
    reserved127 = 127,                             // ""
    reserved128 = 128,                             // ""
    reserved129 = 129,                             // ""
    missing_file_sizes = 130,                      // "missing or invalid 'file sizes' entry"
    no_files_in_resume_data = 131,                 // "no files in resume data"
    missing_pieces = 132,                          // "missing 'slots' and 'pieces' entry"
    mismatching_number_of_files = 133,             // "mismatching number of files"
    mismatching_file_size = 134,                   // "mismatching file size"
    mismatching_file_timestamp = 135,              // "mismatching file timestamp"
    not_a_dictionary = 136,                        // "not a dictionary"
    invalid_blocks_per_piece = 137,                // "invalid 'blocks per piece' entry"
    missing_slots = 138,                           // "missing slots list"
    too_many_slots = 139,                          // "file has more slots than torrent"
    invalid_slot_list = 140,                       // "invalid entry type in slot list"
    invalid_piece_index = 141,                     // "invalid piece index in slot list"
    pieces_need_reorder = 142,                     // "pieces needs to be reordered"
    resume_data_not_modified = 143,                // "fastresume not modified since last save"
    reserved144 = 144,                             // ""
    reserved145 = 145,                             // ""
    reserved146 = 146,                             // ""
    reserved147 = 147,                             // ""
    reserved148 = 148,                             // ""
    reserved149 = 149,                             // ""
    http_parse_error = 150,                        // "Invalid HTTP header"
    http_missing_location = 151,                   // "missing Location header in HTTP redirect"
    http_failed_decompress = 152,                  // "failed to decompress HTTP response"
    reserved153 = 153,                             // ""
    reserved154 = 154,                             // ""
    reserved155 = 155,                             // ""
    reserved156 = 156,                             // ""
    reserved157 = 157,                             // ""
    reserved158 = 158,                             // ""
    reserved159 = 159,                             // ""
    no_scrape_response = 160,                      // "scrape not available on tracker"
    invalid_tracker_response = 161,                // "invalid tracker response"
    invalid_peer_dict = 162,                       // "invalid peer dictionary entry"
    tracker_failure = 163,                         // "tracker sent a failure message"
    invalid_files_entry = 164,                     // "missing or invalid 'files' entry"
    invalid_hash_entry = 165,                      // "missing or invalid 'hash' entry"
    invalid_peers_entry = 166,                     // "missing or invalid 'peers' and 'peers6' entry"
    invalid_tracker_response_length = 167,         // "udp tracker response packet has invalid size"
    invalid_tracker_transaction_id = 168,          // "invalid transaction id in udp tracker response"
    invalid_tracker_action = 169,                  // "invalid action field in udp tracker response"

    error_code_max                                 // number of values (170), not a code
};

// (e, get_libvelmora_category()).
boost::system::error_code make_error_code(error_code_enum e);

}  // namespace errors

// "libvelmora": message(v) is the text of value v, "Unknown error" outside 0-169.
class libvelmora_error_category : public boost::system::error_category {
public:
    char const* name() const noexcept override;
    std::string message(int ev) const override;
    boost::system::error_condition default_error_condition(int ev) const noexcept override;
};

// "http error": the value is an HTTP status code; message(404) is "404 Not Found",
// a status without a phrase of its own reads "<status> (unknown HTTP error)".
class http_error_category : public boost::system::error_category {
public:
    char const* name() const noexcept override;
    std::string message(int ev) const override;
    boost::system::error_condition default_error_condition(int ev) const noexcept override;
};

boost::system::error_category const& get_libvelmora_category();
boost::system::error_category const& get_http_category();

}  // namespace libvelmora::utility

namespace boost::system {
// Lets an engine error value construct, be assigned to, or be compared with a
// boost::system::error_code directly (through errors::make_error_code).
template <>
struct is_error_code_enum<libvelmora::utility::errors::error_code_enum> {
    static bool const value = true;
};
}  // namespace boost::system
