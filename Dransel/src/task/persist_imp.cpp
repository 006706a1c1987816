// The task record model: typed members over persist_op and the sub-file list with
// its shared piece bit arrays.
#include "libvelmora/task/persist_imp.hpp"

#include "libvelmora/logger/log.hpp"
#include "libvelmora/task/persist_op.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/utf.hpp"
#include "task_log.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>

namespace libvelmora::task {

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

using detail::task_log_module;

// Keeps the record of one task: single members such as type, url and state live in m_record, while
// the sub-files with their piece bits live in m_sub_files. One constructor creates and writes a
// new record, the other reads an existing one, and both throw persist_error on failure. Changes to
// sub-files are made in memory first; write_sub_files then puts the whole list into the record,
// and update_task_state derives the task state from it. The bit arrays are held by shared pointers
// that are also handed out, so a bit set or cleared here is seen by the other holders.
void log_line(boost::format const& message) {
    if (logger::if_dump(task_log_module)) logger::dump(task_log_module, message);
}

bool is_utf8(std::string const& text) {
    auto const* begin = reinterpret_cast<utility::UTF8 const*>(text.data());
    return isLegalUTF8Sequence(begin, begin + text.size());
}

// A sub-file from one element of "files", or false for a damaged entry: no name, no
// "bits" above 0, or a "bf" that does not decode to ceil(bits / 8) bytes. No array is
// ever sized from "bits" alone.
bool sub_file_from(persist_op const& element, sub_file_info& out) {
    // Filled apart from out, so a damaged entry leaves the caller's object untouched.
    sub_file_info info;
    element.get("index", info.index);
    std::string name;
    element.get("name", name);
    info.name = utility::UTF8toWSTRING(name);
    element.get("offset", info.offset);
    element.get("len", info.len);
    element.get("state", info.state);
    std::string disk_name;
    element.get("disk_name", disk_name);
    info.disk_name = utility::UTF8toWSTRING(disk_name);
    std::string bf;
    element.get("bf", bf);
    std::int32_t bits = 0;
    element.get("bits", bits);
    if (info.name.empty() || bf.empty() || bits <= 0) return false;
    // Despite its name this call turns hex text into raw bytes; hex2string in sub_file_object goes
    // the other way.
    std::string const bytes = utility::string2hex(bf);   // empty for odd or non-hex text
    // The sum is made in 64 bits because bits + 7 could overflow 32. For 10 bits, 17 / 8 asks for
    // 2 bytes; surplus bytes are accepted.
    if (static_cast<std::int64_t>(bytes.size()) < (static_cast<std::int64_t>(bits) + 7) / 8)
        return false;
    auto array = std::make_shared<utility::bitfield>(bytes.data(), bits);
    if (array->size() != bits) return false;   // no memory for the array
    info.bits = std::move(array);
    out = std::move(info);
    return true;
}

// Builds the JSON form that sub_file_from reads back, so the member names in both must stay the
// same. file.bits must not be null. An array without memory is stored as an empty text, as a
// string cannot be built from a null pointer.
Object::Ptr sub_file_object(sub_file_info const& file) {
    utility::bitfield const& bits = *file.bits;
    Object::Ptr object(new Object);
    object->set("bf", utility::hex2string(std::string(bits.data() ? bits.data() : "",
                                                      static_cast<std::size_t>(bits.num_bytes()))));
    object->set("bits", static_cast<std::int32_t>(bits.size()));
    // Only a sub-file whose own name was taken on disk carries its disk name.
    if (!file.disk_name.empty()) object->set("disk_name", utility::WSTRINGtoUTF8(file.disk_name));
    object->set("index", file.index);
    object->set("len", file.len);
    object->set("name", utility::WSTRINGtoUTF8(file.name));
    object->set("offset", file.offset);
    object->set("state", file.state);
    return object;
}

}  // namespace

// Remembers the JSON of one sub-file together with the values it was made from. write_sub_files
// can then reuse it and need not turn unchanged bit arrays into hex again whenever one piece
// arrives.
struct persist_imp::file_element {
    Object::Ptr json;
    std::uint32_t index = 0;
    std::uint64_t offset = 0;
    std::uint64_t len = 0;
    std::int32_t state = 0;
    std::wstring name;
    std::wstring disk_name;
    int bits = 0;
    // A copy is needed because the array is changed in place through a shared pointer: the pointer
    // stays the same when a bit changes, so only the bytes show it.
    std::string bytes;   // the bit array's bytes when the element was made

    // Tells whether the stored JSON still describes the file. The bit counts are compared before
    // the bytes, so memcmp runs only on arrays of equal size, and it is skipped for an empty copy,
    // where the array may have no data.
    bool made_from(sub_file_info const& file) const {
        utility::bitfield const& array = *file.bits;
        return !json.isNull() && index == file.index && offset == file.offset && len == file.len &&
               state == file.state && bits == array.size() && name == file.name && disk_name == file.disk_name &&
               (bytes.empty() || std::memcmp(bytes.data(), array.data(), bytes.size()) == 0);
    }
    void make(sub_file_info const& file) {
        utility::bitfield const& array = *file.bits;
        // Puts a new object in place and does not alter the old one, which a list added to the
        // record earlier may still refer to. A field added to sub_file_info and stored in the JSON
        // must be handled here and in made_from, or its changes would not be written.
        json = sub_file_object(file);
        index = file.index;
        offset = file.offset;
        len = file.len;
        state = file.state;
        name = file.name;
        disk_name = file.disk_name;
        bits = array.size();
        bytes.assign(array.data() ? array.data() : "", static_cast<std::size_t>(array.num_bytes()));
    }
};

// ---- Construction ----

persist_imp::persist_imp(std::int32_t task_type, std::wstring const& url, std::wstring const& hash,
                         std::wstring const& record_path, std::wstring const& media_dir,
                         std::int32_t state, std::int32_t source_type,
                         std::string const& source_name, std::wstring const& backup_url)
    : m_record(std::make_unique<persist_op>()), m_path(record_path) {
    std::string const narrow_path = utility::wstring2string(record_path);
    m_record->set_file_path(narrow_path);
    // The members are set with false, which holds the write back, so the record reaches the disk
    // in a single write below. Empty texts and a source type of 0 or less are left out altogether.
    m_record->set("type", task_type, false);
    if (!url.empty()) m_record->set("url", utility::WSTRINGtoUTF8(url), false);
    if (!hash.empty()) m_record->set("hash", utility::wstring2string(hash), false);
    if (!media_dir.empty()) m_record->set("m_path", utility::WSTRINGtoUTF8(media_dir), false);
    if (source_type > 0) m_record->set("s_type", source_type, false);
    bool const name_ok = source_name.empty() || is_utf8(source_name);
    if (!source_name.empty() && name_ok) m_record->set("s_name", source_name, false);
    if (!backup_url.empty()) m_record->set("b_url", utility::WSTRINGtoUTF8(backup_url), false);
    m_record->set("state", state, false);
    // A source name that cannot be stored as it was received makes no record at all.
    if (!name_ok || !m_record->write()) {
        m_record.reset();
        log_line(boost::format("dat create fail|meta_path=%1%|") % narrow_path);
        // Throwing here means that no object exists with an empty m_record, which the other
        // methods use without a check.
        throw persist_error("task record not created: " + narrow_path);
    }
}

persist_imp::persist_imp(std::wstring const& record_path)
    : m_record(std::make_unique<persist_op>()), m_path(record_path) {
    std::string const narrow_path = utility::wstring2string(record_path);
    m_record->set_file_path(narrow_path);
    if (!m_record->read()) {
        m_record.reset();
        log_line(boost::format("dat read fail|meta_path=%1%|") % narrow_path);
        throw persist_error("task record not read: " + narrow_path);
    }
    std::vector<persist_op> elements;
    if (m_record->get("files", elements)) {
        for (persist_op const& element : elements) {
            sub_file_info info;
            // A damaged entry is dropped while the others load. The next write_sub_files stores
            // the list without it.
            if (sub_file_from(element, info)) m_sub_files.push_back(std::move(info));
        }
    }
    // The state the sub-files give is written only when the record just read from its
    // file does not hold it: a write of the same text would change nothing, yet make the
    // text again and look at the engine folder and at the record file, two path walks a
    // record at every start. A record read from its backup copy is written, which makes
    // its record file again.
    if (m_sub_files.empty()) return;
    std::int32_t const state = sub_files_state();
    if (m_record->knows_stored() && m_record->holds_integer("state", state)) return;
    m_record->set("state", state, true);
}

persist_imp::~persist_imp() = default;

int persist_imp::del_persistFile() { return m_record->delete_persist() ? 0 : -1; }

// ---- Members ----

std::int32_t persist_imp::get_task_type() const { return m_record->get<std::int32_t>("type"); }
void persist_imp::set_task_type(std::int32_t type) { m_record->set("type", type, true); }

std::wstring persist_imp::get_media_dir() const {
    return utility::UTF8toWSTRING(m_record->get<std::string>("m_path"));
}
void persist_imp::set_media_dir(std::wstring const& dir) {
    m_record->set("m_path", utility::WSTRINGtoUTF8(dir), true);
}

std::int32_t persist_imp::get_state() const {
    // A stored 0 is given out as stopped, so callers do not have to handle it as a state of its
    // own.
    std::int32_t const state = m_record->get<std::int32_t>("state");
    return state == 0 ? record_state_stopped : state;
}
bool persist_imp::set_state(std::int32_t state) {
    // Set without writing, so that the result of the separate write can be returned to the caller.
    m_record->set("state", state, false);
    return m_record->write();
}

std::uint32_t persist_imp::get_piece_size() const { return m_record->get<std::uint32_t>("piece"); }
void persist_imp::set_piece_size(std::uint32_t size) { m_record->set("piece", size, true); }

std::uint64_t persist_imp::get_task_size() const { return m_record->get<std::uint64_t>("size"); }
void persist_imp::set_task_size(std::uint64_t size) { m_record->set("size", size, true); }

std::wstring persist_imp::get_url() const {
    return utility::UTF8toWSTRING(m_record->get<std::string>("url"));
}
void persist_imp::set_url(std::wstring const& url) {
    m_record->set("url", utility::WSTRINGtoUTF8(url), true);
}

std::wstring persist_imp::get_hash() const {
    // The hash goes through the plain conversion and not the UTF-8 one used for url; set_hash uses
    // its counterpart, and the two must stay a pair.
    return utility::string2wstring(m_record->get<std::string>("hash"));
}
void persist_imp::set_hash(std::wstring const& hash) {
    m_record->set("hash", utility::wstring2string(hash), true);
}

std::int32_t persist_imp::get_s_type() const { return m_record->get<std::int32_t>("s_type"); }
std::string persist_imp::get_s_name() const { return m_record->get<std::string>("s_name"); }

std::wstring persist_imp::get_backup_url() const {
    return utility::UTF8toWSTRING(m_record->get<std::string>("b_url"));
}
void persist_imp::set_backup_url(std::wstring const& url) {
    m_record->set("b_url", utility::WSTRINGtoUTF8(url), true);
}

std::string persist_imp::get_file_name() const { return m_record->get<std::string>("file_name"); }
void persist_imp::set_file_name(std::string const& name) { m_record->set("file_name", name, true); }

bool persist_imp::get_file_own() const { return m_record->get<std::int32_t>("file_own") == 1; }
void persist_imp::set_file_own(bool own) { m_record->set("file_own", std::int32_t{own ? 1 : 0}, true); }
// Stores the name, empties the claim and marks the file as owned in one write: the first two calls
// hold the write back and the last one makes it. Separate writes could leave a record on disk with
// the new name but the old claim.
void persist_imp::set_own_file_name(std::string const& name) {
    m_record->set("file_name", name, false);
    m_record->set("file_claim", std::string(), false);
    m_record->set("file_own", std::int32_t{1}, true);
}
std::string persist_imp::get_file_claim() const { return m_record->get<std::string>("file_claim"); }
void persist_imp::set_file_claim(std::string const& name) { m_record->set("file_claim", name, true); }

bool persist_imp::get_done() const { return m_record->get<std::int32_t>("done") == 1; }
void persist_imp::set_done(bool done) { m_record->set("done", std::int32_t{done ? 1 : 0}, true); }

std::int32_t persist_imp::get_error() const { return m_record->get<std::int32_t>("error"); }
void persist_imp::set_error(std::int32_t error) {
    // An unchanged error causes no write.
    if (error == get_error()) return;
    // No error is no member: records of tasks that never failed stay as they were.
    if (error == 0)
        m_record->remove("error");
    else
        m_record->set("error", error, false);
    m_record->write();
}

std::wstring persist_imp::get_dat_full_name() const { return m_path; }

// ---- Sub-files ----

sub_file_info const* persist_imp::find(std::wstring const& name) const {
    for (sub_file_info const& file : m_sub_files)
        if (file.name == name) return &file;
    return nullptr;
}

sub_file_info* persist_imp::find(std::wstring const& name) {
    for (sub_file_info& file : m_sub_files)
        if (file.name == name) return &file;
    return nullptr;
}

// One running sub-file is enough to make the whole task running; any other mix, and an empty list,
// counts as stopped.
std::int32_t persist_imp::sub_files_state() const {
    bool const running = std::any_of(m_sub_files.begin(), m_sub_files.end(), [](sub_file_info const& f) {
        return f.state == record_state_running;
    });
    return running ? record_state_running : record_state_stopped;
}

void persist_imp::update_task_state() {
    // A task without sub-files has its state set directly, and deriving one from an empty list
    // would overwrite it with stopped.
    if (m_sub_files.empty()) return;
    m_record->set("state", sub_files_state(), true);
}

void persist_imp::write_sub_files() {
    // An empty list is not written from here; delete_sub_files stores the empty "files" itself.
    if (m_sub_files.empty()) return;
    // Elements are matched to sub-files by position. After a removal the later ones shift,
    // made_from finds them different, and they are made anew.
    m_elements.resize(m_sub_files.size());
    Array files;
    for (std::size_t i = 0; i < m_sub_files.size(); ++i) {
        file_element& element = m_elements[i];
        if (!element.made_from(m_sub_files[i])) element.make(m_sub_files[i]);
        files.add(element.json);   // elements are never changed once made
    }
    m_record->set("files", std::move(files), true);
}

// Marks a finished piece in the running sub-files that it touches and writes the record if a bit
// changed. The loop does not stop at the first match, because a piece on a border belongs to two
// or more files. With a piece length of 100, a file at offset 250 with 300 bytes covers pieces 2
// to 5, so piece 5 is its bit 3. The result is 0 in every case.
int persist_imp::write_piece(std::uint32_t piece_len, std::int32_t piece) {
    if (piece_len == 0) return 0;   // callers pass the task's piece length, never 0
    auto const p = static_cast<std::uint32_t>(piece);
    bool changed = false;
    for (sub_file_info& file : m_sub_files) {
        if (file.state != record_state_running) continue;
        auto const first = static_cast<std::uint32_t>(file.offset / piece_len);
        // For an empty file offset + len - 1 would lie before the file, and at offset 0 it would
        // wrap to a huge number.
        auto const last = file.len == 0 ? first
                                        : static_cast<std::uint32_t>((file.offset + file.len - 1) / piece_len);
        if (p < first || p > last) continue;
        std::uint32_t const bit = p - first;
        // The array comes from the record file: a bit past its end is never touched.
        if (bit >= static_cast<std::uint32_t>(file.bits->size())) continue;
        // A piece reported twice changes nothing and so causes no write.
        if (file.bits->get_bit(static_cast<int>(bit))) continue;
        file.bits->set_bit(static_cast<int>(bit));
        changed = true;
    }
    if (changed) write_sub_files();
    return 0;
}

// Takes the indexes of the sub-files that keep their bits and clears the others. Returns 0 if
// nothing was cleared, 1 if some arrays were, and 2 if all were or if indexes is empty and at
// least one was cleared. The test for equal counts comes first and ends the call without comparing
// any index.
int persist_imp::reset_bitfield(std::vector<std::uint32_t> const& indexes) {
    if (indexes.size() == m_sub_files.size()) return 0;
    std::size_t cleared = 0;
    for (sub_file_info& file : m_sub_files) {
        if (std::find(indexes.begin(), indexes.end(), file.index) != indexes.end()) continue;
        // Arrays that are already clear are not counted. With three files, no indexes and one
        // clear array, cleared is 2, and the second half of the condition below still gives 2.
        if (file.bits->count() == 0) continue;
        file.bits->clear_all();
        ++cleared;
    }
    if (cleared > 0) write_sub_files();
    if (cleared == m_sub_files.size() || (cleared > 0 && indexes.empty())) return 2;
    return cleared > 0 ? 1 : 0;
}

// Gives the progress in thousandths, counted in piece bits and not in bytes. A piece shared by two
// files counts once in each.
std::uint32_t persist_imp::get_download_progress() const {
    std::uint32_t set = 0;
    std::uint32_t total = 0;
    for (sub_file_info const& file : m_sub_files) {
        // A file of no bytes is whole once it exists: its bit (the piece at its offset)
        // says nothing about it.
        if (file.len == 0) continue;
        set += static_cast<std::uint32_t>(file.bits->count());
        total += static_cast<std::uint32_t>(file.bits->size());
    }
    // Chosen files that hold no piece (only empty files) have nothing left to fetch:
    // they are whole. With no file chosen yet nothing is.
    if (total == 0) return m_sub_files.empty() ? 0 : 1000;
    // The division rounds down, so 1999 of 2000 bits give 999, and 1000 appears only when no bit
    // is missing.
    return set * 1000u / total;
}

// Counts each missing bit as a full piece, so the result can exceed the bytes really left: a
// file's last piece may be short, and a piece on a border is counted for each file. Three missing
// bits with pieces of 262144 bytes give 786432.
std::uint64_t persist_imp::get_undownload_size() const {
    std::uint32_t missing = 0;
    for (sub_file_info const& file : m_sub_files)
        if (file.len != 0) missing += static_cast<std::uint32_t>(file.bits->size() - file.bits->count());
    // Widened before the multiplication, because the product of two 32-bit numbers may not fit in
    // 32 bits.
    return static_cast<std::uint64_t>(get_piece_size()) * missing;
}

// Appends to the list without clearing it. The bitfield is assigned by value here, while
// get_download_info passes on the shared pointer itself.
void persist_imp::get_subfile_list(std::vector<file_io::subfile_info>& list) const {
    for (sub_file_info const& file : m_sub_files) {
        file_io::subfile_info info;
        info.index = file.index;
        info.offset = file.offset;
        info.length = file.len;
        info.bitfield = *file.bits;
        info.name = file.name;
        info.disk_name = file.disk_name;
        list.push_back(std::move(info));
    }
}

void persist_imp::get_download_info(std::vector<downloader::download_info>& list) const {
    for (sub_file_info const& file : m_sub_files)
        list.emplace_back(static_cast<std::int32_t>(file.index), file.state, file.offset, file.len, file.bits);
}

std::uint64_t persist_imp::get_offset_by_filename(std::wstring const& name) const {
    sub_file_info const* file = find(name);
    // An unknown name gives 0, which is also the offset of a file at the start, so this result
    // does not show whether the name exists.
    return file ? file->offset : 0;
}

std::uint64_t persist_imp::get_size_by_filename(std::wstring const& name) const {
    sub_file_info const* file = find(name);
    // Unknown names give the largest 64-bit value, since 0 is a real length for an empty file.
    return file ? file->len : ~std::uint64_t{0};
}

std::int32_t persist_imp::get_subfile_info_by_filename(std::wstring const& name, sub_file_info& info) const {
    sub_file_info const* file = find(name);
    if (!file) return -1;
    // Copies the fields, but the copy points to the same bit array as the list. On -1 the caller's
    // info is left as it was.
    info = *file;
    return 0;
}

void persist_imp::set_subfiles(std::vector<sub_file_info> const& files) {
    // The copied entries share their bit arrays with the caller's, so bits set later by
    // write_piece show up there too.
    m_sub_files = files;
    // Every sub-file holds an array, so no operation meets a missing one.
    for (sub_file_info& file : m_sub_files)
        if (!file.bits) file.bits = std::make_shared<utility::bitfield>();
    update_task_state();
    write_sub_files();
}

void persist_imp::set_disk_names(std::vector<std::pair<std::uint32_t, std::wstring>> const& names) {
    bool changed = false;
    for (auto const& [index, name] : names) {
        // Entries are matched by index and not by name. The lambda makes its own copy of index
        // because C++17 does not let it capture a structured binding directly.
        auto it = std::find_if(m_sub_files.begin(), m_sub_files.end(),
                               [index = index](sub_file_info const& f) { return f.index == index; });
        // Unknown indexes and unchanged names are passed over, so a call that brings nothing new
        // does not write the record.
        if (it == m_sub_files.end() || it->disk_name == name) continue;
        it->disk_name = name;
        changed = true;
    }
    if (changed) write_sub_files();
}

// Sets the state of the named sub-files, or of all when names is empty. An unknown name makes the
// result -1, yet the known ones are still changed and written.
std::int32_t persist_imp::set_file_status(std::vector<std::wstring> const& names, std::int32_t state) {
    std::int32_t result = 0;
    if (!names.empty()) {
        for (std::wstring const& name : names) {
            if (sub_file_info* file = find(name)) file->state = state;
            else result = -1;
        }
    } else if (m_sub_files.empty()) {
        // Without sub-files there is nothing to derive a state from, so it goes straight into the
        // record.
        m_record->set("state", state, true);
        return 0;
    } else {
        for (sub_file_info& file : m_sub_files) file.state = state;
    }
    update_task_state();
    write_sub_files();
    return result;
}

bool persist_imp::contain_all_sub_files(std::vector<std::wstring> const& names) const {
    // Fewer names than sub-files cannot cover them all, so the search is spared.
    if (names.size() < m_sub_files.size()) return false;
    std::size_t matched = 0;
    // Names that match no sub-file are ignored and do not make the answer false. With no sub-files
    // at all the answer is true.
    for (std::wstring const& name : names)
        if (find(name)) ++matched;
    return matched == m_sub_files.size();
}

// Removes the named sub-files from the list and the record. An unknown name gives -1 but does not
// stop the removal of the others.
std::int32_t persist_imp::delete_sub_files(std::vector<std::wstring> const& names) {
    std::int32_t result = 0;
    bool removed = false;
    for (std::wstring const& name : names) {
        auto it = std::find_if(m_sub_files.begin(), m_sub_files.end(),
                               [&name](sub_file_info const& f) { return f.name == name; });
        if (it == m_sub_files.end()) {
            result = -1;
            continue;
        }
        // Must come before the erase, which destroys the entry and with it this list's pointer to
        // the array.
        it->bits->clear_all();   // other holders keep the (now clear) array alive
        m_sub_files.erase(it);
        removed = true;
    }
    if (!m_sub_files.empty()) {
        // The list is stored without the removed entries, so they are not loaded at the next
        // start.
        write_sub_files();
    } else if (removed) {
        // The last sub-file went: an empty "files" keeps them from loading again.
        m_record->set("files", Array(), true);
    }
    return result;
}

}  // namespace libvelmora::task
