// One JSON object held in memory and tied to a record file and its backup copy: the
// storage under every task record.
//
// Record file format (one file per task, "<40 upper-case hex digits of the info-hash>
// .dat" in the control folder, backup copy "<same>.dat.bak"):
//   one JSON object in compact form (no spaces, no line breaks), members in ascending
//   byte order of their names, numbers as decimal JSON integers, text as UTF-8.
//   Top-level members (all optional; a missing or unconvertible one reads as default):
//     "b_url" string   backup URL                 "piece" uint32  piece length
//     "file_name" str  HTTP/FTP file name         "s_name" string source name
//     "files" array    chosen sub-files (below)   "s_type" int32  source type
//     "hash" string    info-hash text             "size" uint64   content size
//     "m_path" string  media folder               "state" int32   1281 running,
//     "type" int32     task kind                                  1282 stopped
//     "url" string     task source
//     "file_own" int32 1: the HTTP/FTP task created the file at "file_name" (absent
//                      or 0: it did not, and never resumes into or deletes it)
//     "done" int32     1: the HTTP/FTP download completed (a 0-byte one included)
//     "file_claim" str the name at which the HTTP/FTP task is creating its file,
//                      written before the file is made and emptied with "file_own"
//     "error" int32    the error the task stopped on (7 file error, 2 disk full, ...),
//                      shown again after a restart; absent or 0: none
//   Readers ignore members they do not know, so older readers read these records.
//   A record whose "url", "b_url", "file_name", "m_path", "s_name" or "hash" text is
//   longer than max_record_text_bytes is refused on reading (see read()).
//   Each element of "files": "bf" string (the bit array's first ceil(bits/8) bytes
//   as upper-case hex; bit k is mask 0x80 >> (k % 8) of byte k / 8, trailing bits 0),
//   "bits" int32, "index" uint32, "len" uint64, "name" string, "offset" uint64,
//   "state" int32.
//   Example: {"files":[{"bf":"FFC0","bits":10,"index":0,"len":2500000,"name":"a",
//   "offset":0,"state":1281}],"piece":262144,"state":1281,"type":4}
//
// Writing only what changed: a record whose text is the one its file already holds is
// not written again. The object remembers the text its file holds (from its last good
// write, or the text its read would write back) with the file's identity then (device,
// inode, size, modification time); a write of the same text finds the file still so and
// returns true without touching it. A file replaced, removed or changed since, a write
// that failed, a read from the backup copy, a new path and a copy of the object all
// forget it, so their next write goes to disk.
//
// Writing: the text goes to a temporary file beside each target ("<path>.tmp" and
// "<path>.bak.tmp"; never a name ending in ".dat"), written whole and closed with
// every result checked, then put in place of the record and of the backup copy in one
// step (an exchange of names where the file system has it, else a rename). A process
// killed at any moment leaves each file either old or new, never torn. No fsync:
// durability against power loss is not asked for. Both temporary files are complete
// before either target changes: any failure up to the record's replacement returns
// false, leaves the old record and backup copy as they were and removes the temporary
// files; a backup copy that cannot be replaced after that is logged ("persist bake
// write failed|") and the write still counts. Text that is not valid UTF-8 is never stored (it
// could not be read back): such a `set` changes nothing and such a `write` fails.
//
// No lock: one thread at a time uses an object and its files. Nothing here throws.
// Diagnostic lines go to log module 11.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Poco's JSON types stay out of this header: only the record's own sources and the
// callers that hand Poco objects in or out include Poco's JSON headers.
namespace Poco::JSON {
class Array;
class Object;
}  // namespace Poco::JSON

struct stat;

namespace libvelmora::task {

class persist_op {
public:
    // Empty object, no paths.
    persist_op();
    // Empty paths, then from_string(text).
    explicit persist_op(std::string const& text);
    // Copies share nested arrays and objects, which no operation changes in place;
    // Poco objects going in or out (set of an array, set_json_obj, the conversion to
    // an object) are copied deeply, so nothing outside can change a record's values.
    // A copy does not know what the file holds: its first write goes to disk.
    persist_op(persist_op const& other);
    persist_op& operator=(persist_op const& other);
    // A moved-from object holds no members.
    persist_op(persist_op&&) noexcept;
    persist_op& operator=(persist_op&&) noexcept;
    ~persist_op();   // touches no file

    // Parses JSON text; when it is an object, its members replace the object's and
    // the result is true. Otherwise false and the object is unchanged.
    bool from_string(std::string const& text);

    // A non-empty path sets the record path and the backup path (path + ".bak"); an
    // empty one changes nothing.
    void set_file_path(std::string const& path);

    // Sets one member; with write_now, calls write() and ignores its result.
    void set(std::string const& key, std::int32_t value, bool write_now);
    void set(std::string const& key, std::uint32_t value, bool write_now);
    void set(std::string const& key, std::uint64_t value, bool write_now);
    // Text that is not valid UTF-8 is refused: the member and the files stay as they
    // were ("persist write failed|" is logged).
    void set(std::string const& key, std::string const& value, bool write_now);
    // The array is copied deeply; the rvalue form takes it over without a copy (the
    // caller keeps no reference into it).
    void set(std::string const& key, Poco::JSON::Array const& value, bool write_now);
    void set(std::string const& key, Poco::JSON::Array&& value, bool write_now);
    // An array of the list's objects in list order; an empty list changes nothing
    // and writes nothing.
    void set(std::string const& key, std::vector<persist_op> const& list, bool write_now);

    // True with the value stored when the member exists and converts to the kind;
    // false with `value` untouched otherwise (arrays, objects and null never convert).
    bool get(std::string const& key, std::int32_t& value) const;
    bool get(std::string const& key, std::uint32_t& value) const;
    bool get(std::string const& key, std::uint64_t& value) const;
    bool get(std::string const& key, std::string& value) const;
    // The value, or 0 / the empty string when the flagged form fails. T is one of
    // std::int32_t, std::uint32_t, std::uint64_t, std::string.
    template <class T>
    T get(std::string const& key) const {
        T value{};
        get(key, value);
        return value;
    }
    // The member must be an array of objects: each element becomes a persist_op with
    // empty paths, appended in array order. False when the member is missing or not
    // an array, or at the first element that is not an object (the elements before
    // it stay appended).
    bool get(std::string const& key, std::vector<persist_op>& list) const;

    // Writes the object to the record file and refreshes the backup copy (see the
    // top of this file), unless the record file holds that text already (true, no
    // file touched). False with no path, when the text cannot be made, when the
    // record could not be replaced, or when the engine's folder path no longer names
    // the folder it locked (engine_folder_guard.hpp: nothing is written then).
    bool write();
    // Loads the object from the record file, else from the backup copy.
    bool read();
    // Whether the object knows the text its record file holds: from the last read of
    // the record file itself or the last good write (the file is not looked at again);
    // false after a read from the backup copy, a failed write or a change of path.
    // Members set since then are not compared.
    bool knows_stored() const;
    // Whether the member holds the integer `value` in one of the integer forms a write
    // stores as that number (not a text or a fraction that reads as it): setting the
    // value again would leave the record's text as it is.
    bool holds_integer(std::string const& key, std::int64_t value) const;
    // Deletes the backup copy, then the record file; the result is the record's. Any
    // temporary file a killed writer left beside them goes too. Nothing (false) when
    // the engine's folder path no longer names the folder it locked.
    bool delete_persist();

    void remove(std::string const& key);   // no write
    void clear();                          // no write

    // The compact JSON text write() would store; empty when it cannot be made (text
    // that is not UTF-8).
    std::string to_string() const;
    explicit operator std::string() const { return to_string(); }

    // A deep copy of the object; set_json_obj replaces the members by a deep copy.
    explicit operator Poco::JSON::Object() const;
    void set_json_obj(Poco::JSON::Object const& object);

private:
    // Serialises into `text`; false (and logs) when the JSON writer fails or the
    // text is not valid UTF-8.
    bool serialise(std::string& text) const;
    // The members; an object that never held any (or was moved from) reads as empty
    // and allocates on its first change.
    Poco::JSON::Object const& view() const;
    Poco::JSON::Object& edit();

    // Remembers `text` as what the record file holds now, with the file's identity
    // (looked up, or `seen` when the caller has it); forgets it when the file cannot be
    // looked at.
    void remember_stored(std::string&& text);
    void remember_stored(std::string&& text, struct stat const& seen);
    // Whether the record file still holds `text` as remembered.
    bool holds(std::string const& text) const;

    std::unique_ptr<Poco::JSON::Object> m_object;
    std::string m_path;
    std::string m_backup_path;
    // The text the record file held at the last good write or read, and the file then;
    // null when not known.
    struct stored_file;
    std::unique_ptr<stored_file> m_stored;
};

// Parses the file at `path`; when it holds one JSON object, its members replace
// `object`'s and the result is true. An empty path, a missing file, a read error,
// text that is not one JSON object or one whose URL, name, path or hash member is
// longer than max_text_bytes (checked before parsing) gives false and leaves `object`
// unchanged.
bool read_from_file(std::string const& path, Poco::JSON::Object& object);

// Removes one file (never a folder tree). A missing file counts as deleted.
bool delete_file(std::string const& path);

}  // namespace libvelmora::task
