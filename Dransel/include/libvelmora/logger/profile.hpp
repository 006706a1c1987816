// The ini store behind "kxkernel.ini": `profile_imp` reads the file once into memory,
// answers reads and writes of single keys from there and writes the file back on
// `save`; the `profile` functions reach the one process-wide store and always work in
// the section "participation".
//
// A save writes the file as it stands on disk at that moment with the store's own
// writes and removals since the last save laid over it: what the user (or any other
// program) put into the file after the store read it stays, and only the keys the
// store itself changed take the store's values. The text stays as it stands, its
// comments, blank lines, order and spacing included: a changed key's line gets the new
// value in place of the old, a removed key's line goes, and a new key is added after
// the last line of its section (a new section at the end). Without a file on disk the
// whole store is written in the layout below. The file is replaced at the end of its
// symbolic links (a linked file stays a link to the rewritten target) and keeps its
// permission bits.
//
// File format (read and written here; the remote settings file follows the same
// reading rules through Poco's own ini class):
//
//   line        := blank* ( ';' comment | '[' section (']' | LF | end) | key ['=' value] ) LF
//   - blanks (space, TAB, LF, VT, FF, CR) before a line are skipped, so blank lines and
//     CRLF line ends vanish; no quoting, escaping, continuation or inline comment;
//   - a section header's text is trimmed; only the ']' is consumed, so text after it on
//     the same line is read as a line of its own;
//   - a key line's name runs to the first '=' (or the line end), its value from there to
//     the line end, further '=' included; both are trimmed; the full key is
//     "<section>.<name>", or the bare name before any header;
//   - keys compare without regard to ASCII letter case (`ICompare`); a key keeps the
//     letter case it was first stored with, and the last value read wins.
//
//   Written by a save without a file (and by one whose edit of the file would not
//   read back as intended), all lines ending in a single LF, no blanks, no spaces
//   around '=':
//     <bare keys, if any: name=value, in byte order>
//     [<section>]            sections in ascending byte order of their full keys
//     <name>=<value>         names in ascending byte order within the section
//
// Because the format has no escaping, a write whose key or value holds CR, LF or NUL,
// or whose key holds '=' or whose name starts with '[', is refused (nothing stored):
// it would add lines, sections or keys at the next start.
//
// Threads: any thread reads and writes (the base class's lock plus the store's own
// lock over the map); `save` runs on the settings thread and at engine stop, one save
// at a time.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <Poco/Util/AbstractConfiguration.h>

namespace libvelmora::logger {

// The section of every engine setting.
inline constexpr wchar_t application_name[] = L"participation";

class profile_imp : public Poco::Util::AbstractConfiguration {
public:
    // Keys ordered by Poco::icompare: ASCII letter case ignored, a prefix first.
    struct ICompare {
        bool operator()(std::string const& a, std::string const& b) const;
    };

    // The store of the file `get_ini_path()` + file_name, loaded at once.
    explicit profile_imp(std::wstring const& file_name);
    ~profile_imp() override;   // does not save

    // user_profile_pathw() + "/".
    static std::wstring get_ini_path();

    // Replaces the entries with those of the file at `path` (UTF-8) when it opens;
    // keeps them when it does not. Never fails outward, never marks the store changed.
    void load(std::string const& path);
    // Reads one line of ini text into the entries; false when the input ended before
    // anything but white space. Called by load, under the store's lock.
    bool parseLine(std::istream& in);

    // The value of "participation.<name>" (or "<section>.<name>"), references to other
    // keys expanded; `def` (null: empty) when the key is missing or cannot be read.
    std::wstring svalue_of(std::wstring const& name, wchar_t const* def) const;
    std::wstring svalue_of(std::wstring const& section, std::wstring const& name,
                           wchar_t const* def) const;
    // The value read as a 32-bit integer (decimal with a sign, or "0x" hexadecimal);
    // `def` when missing or not an integer.
    int lvalue_of(std::wstring const& name, int def) const;
    // Store text, or the decimal text of the number, under "participation.<name>".
    // Refused writes (see the file comment) store nothing.
    void svalue(std::wstring const& name, std::wstring const& value);
    void lvalue(std::wstring const& name, int value);

    // Writes the file when a write happened since the last successful save: the file's
    // current text with the store's changes since then edited into it (the whole store
    // in the layout above when there is no file). The text goes to a temporary file
    // beside the file's last link target, flushed to disk and renamed over that target,
    // with the old file's permission bits (0666 before the process mask for a new
    // file). When any step fails, the file cannot be read back included, the old file
    // stays and the changes stay pending, so the next save tries again. Nothing is
    // written while the engine's folder path no longer names the folder it locked
    // (utility/engine_folder_guard.hpp).
    void save();

    std::wstring const& ini_path() const { return ini_path_; }
    // A copy of every full key with its raw value, in plain byte order of the keys.
    std::map<std::string, std::string> entries() const;
    // True while there are writes not yet saved.
    bool modified() const;

protected:
    bool getRaw(std::string const& key, std::string& value) const override;
    void setRaw(std::string const& key, std::string const& value) override;
    void enumerate(std::string const& key, Keys& range) const override;
    void removeRaw(std::string const& key) override;

private:
    using entry_map = std::map<std::string, std::string, ICompare>;
    using key_set = std::set<std::string, ICompare>;

    // One line of ini text into `into`, `section` being the open section.
    static bool parse_line(std::istream& in, entry_map& into, std::string& section);
    enum class file_state { read, absent, unreadable };
    // The keys and the text of the file as it is on disk now.
    file_state read_file(entry_map& into, std::string& text) const;
    // `text` with the changes edited in, every other byte kept (see the file comment);
    // empty when the result would not read back as `expected`.
    static std::string edited(std::string const& text, entry_map const& sets, key_set const& removals,
                              entry_map const& expected);
    // The file's text for a byte-ordered copy of the entries.
    std::string render(std::map<std::string, std::string> const& entries);
    // Puts back the changes of a save that did not reach the file, under the changes
    // made since it began (those are newer).
    void keep_pending(entry_map const& sets, key_set const& removals);

    entry_map entries_;
    std::wstring ini_path_;
    std::string section_key_;
    bool modified_ = false;
    // The store's own changes since the last successful save, which a save lays over
    // the file as it finds it: keys removed (with every key under them), applied
    // first, then keys written with their values.
    entry_map pending_sets_;
    key_set pending_removals_;

    // Guards entries_, section_key_, modified_ and the pending changes. Taken inside
    // the base's own lock by getRaw and setRaw, and alone by save's copy, so a save
    // never reads the map while another thread writes it.
    mutable std::mutex entries_mutex_;
    // One save at a time, so two saves cannot rename out of order.
    std::mutex save_mutex_;
};

namespace profile {

// The process-wide store of "kxkernel.ini", created on the first call (thread-safe)
// and destroyed at process exit without saving.
profile_imp& profile_instance();

int lvalue_of(std::wstring const& name, int def);
// lvalue_of with the bits of default and result reinterpreted as unsigned.
std::uint32_t ulvalue_of(std::wstring const& name, std::uint32_t def);
// Replaces `out` with the value (or the default; null stands for empty). Returns 0.
int svalue_of(std::wstring const& name, std::wstring& out, wchar_t const* def);
void svalue(std::wstring const& name, std::wstring const& value);
void lvalue(std::wstring const& name, int value);
void ulvalue(std::wstring const& name, std::uint32_t value);
// profile_instance().save().
void save_inifile();

}  // namespace profile

}  // namespace libvelmora::logger
