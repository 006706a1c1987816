// The global rate limit (three buckets per block, all or nothing, record 750 for a
// refused upload at 33792 B/s) and the priority blob codec with its writer; the blob's
// byte layout is written in downloader_load_pri.hpp.
#include "libvelmora/downloader/downloader_global_rate_limit.hpp"

#include "libvelmora/downloader/downloader_load_pri.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/utility/flux.hpp"

#include <Poco/MD5Engine.h>
#include <boost/format.hpp>

#include <algorithm>
#include <cstring>

namespace libvelmora::downloader {

// ==================================================================== rate limit

std::atomic<bool> subpiece_send_suc{false};

// Takes n tokens from all three buckets or from none, asking the global bucket first, then the
// task's, then the peer's. When a later bucket refuses, the earlier ones get their tokens back
// before 0 is returned, so a refused block costs nothing at any level. With n = 1000 and only the
// peer's bucket refusing, global and task each lose 1000 and regain 1000. The result is either n
// or 0, never a part.
std::uint32_t get_bucket_tokens(utility::flux_bucket& peer, utility::flux_bucket& task, utility::flux_bucket& global,
                                std::uint32_t n, bool upload) {
    if (!global.get_token(n)) {
        // The flag is taken in one step, so two refusals racing write the record once.
        if (upload && global.get_token_generate_rate() == refused_upload_report_rate &&
            subpiece_send_suc.exchange(false)) {
            // The rate is compared before the flag is exchanged, so a refusal at another rate
            // leaves the flag set. Once exchanged, the flag is used up even if this log id is
            // switched off.
            if (logger::upload_log::if_upload(refused_upload_log_id))
                logger::upload_log::record_log(refused_upload_log_id, boost::format("%1%|%2%|%3%|%4%") % 1 %
                                                                          global.get_token_generate_rate() %
                                                                          global.get_bucket_depth() %
                                                                          global.get_count());
        }
        // Nothing has been taken yet at this point, so there is nothing to give back.
        return 0;
    }
    if (!task.get_token(n)) {
        global.give_back_token(n);
        return 0;
    }
    if (!peer.get_token(n)) {
        global.give_back_token(n);
        task.give_back_token(n);
        return 0;
    }
    // Arms the refusal record again. A run of global refusals therefore logs at most one record,
    // and the next one needs an upload grant in between; refusals by the task or peer bucket
    // neither log nor clear the flag.
    if (upload) subpiece_send_suc = true;
    return n;
}

// Undoes a full grant, so n must be what get_bucket_tokens returned for the same buckets. All
// three calls run unconditionally, which lets the caller choose the order through the arguments.
void return_bucket_tokens(utility::flux_bucket& peer, utility::flux_bucket& task, utility::flux_bucket& global,
                          std::uint32_t n) {
    peer.give_back_token(n);
    task.give_back_token(n);
    global.give_back_token(n);
}

downloader_global_rate_limit::~downloader_global_rate_limit() = default;

std::uint32_t downloader_global_rate_limit::get_download_token(utility::flux_bucket& peer, utility::flux_bucket& task,
                                                               std::uint32_t n, downloader_interface_for_peer*) {
    return get_bucket_tokens(peer, task, global_info::get_instance()->download_token_bucket, n, false);
}

void downloader_global_rate_limit::give_back_download_token(utility::flux_bucket& peer, utility::flux_bucket& task,
                                                            std::uint32_t n, downloader_interface_for_peer*) {
    return_bucket_tokens(peer, task, global_info::get_instance()->download_token_bucket, n);
}

// Passing true is what ties the upload side to the refusal record; downloads pass false and never
// touch the flag.
std::uint32_t downloader_global_rate_limit::get_upload_token(utility::flux_bucket& peer, utility::flux_bucket& task,
                                                             std::uint32_t n, downloader_interface_for_peer*) {
    return get_bucket_tokens(peer, task, global_info::get_instance()->upload_token_bucket, n, true);
}

void downloader_global_rate_limit::give_back_upload_token(utility::flux_bucket& peer, utility::flux_bucket& task,
                                                          std::uint32_t n, downloader_interface_for_peer*) {
    // The upload side gives back in the opposite order: engine, task, peer.
    return_bucket_tokens(global_info::get_instance()->upload_token_bucket, task, peer, n);
}

// ==================================================================== priority blob

namespace {

constexpr std::uint8_t head_type = 8;
constexpr std::uint16_t head_version = 1;
// The digest follows two skipped bytes, the type, the version and the body length: 2 + 1 + 2 + 2 =
// 7.
constexpr std::size_t digest_offset = 7;
constexpr std::size_t digest_len = 16;
constexpr std::uint8_t energy_type = 5;
// Counts only the bytes after the three-byte record head (length, then type), so the whole energy
// record is 13 bytes.
constexpr std::uint16_t energy_body_len = 10;
constexpr std::uint8_t key_head_type = 6;
constexpr std::uint8_t flag_pause_dld = 0x01;
constexpr std::uint8_t flag_pause_seed = 0x02;
constexpr std::uint8_t flag_hold_upload = 0x04;
// A priority travels as one signed byte in units of 1024, so decoded values run from -128 * 1024 =
// -131072 to 127 * 1024 = 130048.
constexpr std::int32_t pri_unit = 1024;

// Reads big-endian fields from a bounded byte range; every read checks what is left and
// a failed read leaves the position where it was.
class bounded_reader {
public:
    // Keeps only the pointer, so the bytes must outlive the reader.
    bounded_reader(unsigned char const* data, std::size_t size) : data_(data), size_(size) {}

    // Cannot wrap below zero, because pos_ only advances after a check against this value.
    std::size_t left() const { return size_ - pos_; }
    unsigned char const* here() const { return data_ + pos_; }

    bool u8(std::uint8_t& out) {
        if (left() < 1) return false;
        out = data_[pos_++];
        return true;
    }
    bool u16(std::uint16_t& out) {
        if (left() < 2) return false;
        // High byte first: 0x01 then 0x02 gives 258.
        out = static_cast<std::uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
        pos_ += 2;
        return true;
    }
    bool s8(std::int8_t& out) {
        std::uint8_t v = 0;
        if (!u8(v)) return false;
        out = static_cast<std::int8_t>(v);
        return true;
    }
    bool skip(std::size_t n) {
        if (left() < n) return false;
        pos_ += n;
        return true;
    }

private:
    unsigned char const* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

void put_u8(std::string& out, std::uint8_t v) { out.push_back(static_cast<char>(v)); }
void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xFF));
}

}  // namespace

std::string downloader_load_pri::md5_encrypt(std::string const& text) {
    Poco::MD5Engine md5;
    md5.update(text.data(), std::strlen(text.c_str()));  // up to the first zero byte
    Poco::DigestEngine::Digest const& d = md5.digest();
    return std::string(d.begin(), d.end());
}

// Checks run from cheap to costly: size, type, version, body length, then the digest. The stored
// length must equal the bytes after the head exactly; a two-key blob of 49 bytes has a 23-byte
// head and must say 26.
bool downloader_load_pri::is_vaild_head(unsigned char const* data, std::size_t length) {
    if (data == nullptr || length < head_len) return false;
    bounded_reader r(data, length);
    std::uint8_t type = 0;
    std::uint16_t version = 0;
    std::uint16_t body_len = 0;
    if (!r.skip(2) || !r.u8(type) || !r.u16(version) || !r.u16(body_len)) return false;
    if (type != head_type || version != head_version) return false;
    // The body length is a signed 16-bit field: a body of 32768 bytes or more never matches.
    if (static_cast<std::int64_t>(static_cast<std::int16_t>(body_len)) != static_cast<std::int64_t>(length - head_len))
        return false;
    std::string const body(reinterpret_cast<char const*>(data) + head_len, length - head_len);
    return md5_encrypt(body) == std::string(reinterpret_cast<char const*>(data) + digest_offset, digest_len);
}

// The range may run on past the energy record, since the keys follow it. The array is filled
// locally and moved out only at the end, so on -1 the caller's array is unchanged.
int downloader_load_pri::decode_energy(unsigned char const* data, std::size_t left, pri_energy_array& energys) {
    if (data == nullptr || left < energy_len) return -1;
    bounded_reader r(data, left);
    std::uint16_t len = 0;
    std::uint8_t type = 0;
    if (!r.u16(len) || !r.u8(type) || len != energy_body_len || type != energy_type) return -1;
    pri_energy_array out(new downloader_task_energy[energy_count]);
    for (int k = 0; k < energy_count; ++k) {
        std::uint16_t threshold = 0;
        if (!r.u16(threshold)) return -1;
        out[k].threshold = threshold;
        // The level is not in the blob; it comes from the position, 6 for the first threshold, 5
        // for the next and so on down.
        out[k].level = static_cast<std::int16_t>(6 - k);
    }
    energys = std::move(out);
    return static_cast<int>(energy_len);
}

int downloader_load_pri::decode_key(unsigned char const* data, std::size_t left, pri_key_array& keys,
                                    std::int32_t& key_count) {
    // A head and at least one key.
    if (data == nullptr || left < key_head_len + key_len) return -1;
    bounded_reader r(data, left);
    std::uint16_t len = 0;
    std::uint8_t type = 0;
    if (!r.u16(len) || !r.u8(type) || type != key_head_type) return -1;
    std::size_t const list_len = left - key_head_len;
    // The key list has to fill the rest of the range exactly, in whole five-byte records. Two keys
    // need a length field of 10; trailing bytes or a partial key refuse the table.
    if (len != list_len || list_len % key_len != 0) return -1;
    std::size_t const count = list_len / key_len;
    if (count == 0) return -1;
    pri_key_array out(new downloader_task_pri_key[count]);
    for (std::size_t i = 0; i < count; ++i) {
        std::int8_t app = 0, energy = 0, age = 0, pri = 0;
        std::uint8_t flags = 0;
        if (!r.s8(app) || !r.s8(energy) || !r.s8(age) || !r.s8(pri) || !r.u8(flags)) return -1;
        downloader_task_pri_key& k = out[i];
        k.app = app;
        k.energy = energy;
        k.age = age;
        k.pri = static_cast<std::int32_t>(pri) * pri_unit;
        k.pause_dld = (flags & flag_pause_dld) != 0;
        k.pause_seed = (flags & flag_pause_seed) != 0;
        k.hold_upload = (flags & flag_hold_upload) != 0;
    }
    keys = std::move(out);
    key_count = static_cast<std::int32_t>(count);
    // Returns the list's bytes without its three-byte head, so 10 for two keys; decode only looks
    // at whether it is negative.
    return static_cast<int>(list_len);
}

// Decodes both parts into locals and hands them over only when everything has passed, so a refused
// blob leaves the caller's keys, count and energies as they were.
int downloader_load_pri::decode(std::string const& blob, pri_key_array& keys, std::int32_t& key_count,
                                pri_energy_array& energys) {
    std::size_t const n = blob.size();
    // A one-key blob is 44 bytes: a table needs at least two keys.
    if (n <= head_len + energy_len + key_head_len + key_len) return -1;
    auto const* data = reinterpret_cast<unsigned char const*>(blob.data());
    if (!is_vaild_head(data, n)) return -1;
    pri_energy_array new_energys;
    if (decode_energy(data + head_len, n - head_len, new_energys) < 0) return -1;
    pri_key_array new_keys;
    std::int32_t new_count = 0;
    std::size_t const keys_at = head_len + energy_len;
    if (decode_key(data + keys_at, n - keys_at, new_keys, new_count) < 0) return -1;
    keys = std::move(new_keys);
    key_count = new_count;
    energys = std::move(new_energys);
    // The success value is the blob's size less 3, so 46 for a two-key blob of 49 bytes; callers
    // can tell it from failure by its sign.
    return static_cast<int>(n - 3);
}

// Writes only the thresholds, as decode_energy rebuilds the levels from position. A null array
// still gives a full-size record, filled with zeros.
std::string downloader_load_pri::encode_energy(downloader_task_energy const* energys) {
    std::string out;
    put_u16(out, energy_body_len);
    put_u8(out, energy_type);
    for (int k = 0; k < energy_count; ++k)
        put_u16(out, static_cast<std::uint16_t>(energys ? energys[k].threshold : 0));
    return out;
}

std::string downloader_load_pri::encode_header(std::string const& body) {
    std::string out;
    // These are the two bytes that is_vaild_head skips without looking at them.
    put_u16(out, 0);
    put_u8(out, head_type);
    put_u16(out, head_version);
    put_u16(out, static_cast<std::uint16_t>(body.size()));
    out += md5_encrypt(body);
    return out;
}

std::string downloader_load_pri::encode(downloader_task_pri_key const* keys, std::int32_t count,
                                        downloader_task_energy const* energys) {
    std::string body = encode_energy(energys);
    // Null keys or a negative count are written as an empty list, so the loop below never reads
    // through a null pointer.
    std::int32_t const n = keys ? std::max(count, 0) : 0;
    put_u16(body, static_cast<std::uint16_t>(n * static_cast<std::int32_t>(key_len)));
    put_u8(body, key_head_type);
    for (std::int32_t i = 0; i < n; ++i) {
        downloader_task_pri_key const& k = keys[i];
        put_u8(body, static_cast<std::uint8_t>(k.app));
        put_u8(body, static_cast<std::uint8_t>(k.energy));
        put_u8(body, static_cast<std::uint8_t>(k.age));
        // Division drops what is below one unit: 3072 is stored as 3 and comes back whole, while
        // 1500 is stored as 1 and comes back as 1024.
        put_u8(body, static_cast<std::uint8_t>(static_cast<std::int8_t>(k.pri / pri_unit)));
        put_u8(body, static_cast<std::uint8_t>((k.pause_dld ? flag_pause_dld : 0) |
                                               (k.pause_seed ? flag_pause_seed : 0) |
                                               (k.hold_upload ? flag_hold_upload : 0)));
    }
    // The head is built last because it carries the length and digest of the finished body.
    return encode_header(body) + body;
}

}  // namespace libvelmora::downloader
