// The ini store of "kxkernel.ini" and the process-wide access to it.
#include "libvelmora/logger/profile.hpp"

#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/engine_folder_guard.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "libvelmora/utility/replacement_file.hpp"

#include "own_log.hpp"

#include <algorithm>
#include <cerrno>
#include <istream>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Ascii.h>
#include <Poco/Exception.h>
#include <Poco/FileStream.h>
#include <Poco/String.h>

namespace libvelmora::logger {

namespace {

using utility::string2wstring;
using utility::wstring2string;

// True when `s` begins with `prefix`, ASCII letter case ignored.
bool begins_no_case(std::string const& s, std::string const& prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (Poco::Ascii::toLower(static_cast<unsigned char>(s[i])) !=
            Poco::Ascii::toLower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// "<section>.<name>" in UTF-8.
std::string full_key(std::wstring const& section, std::wstring const& name) {
    return wstring2string(section + L"." + name);
}

bool has_nul(std::wstring const& s) { return s.find(L'\0') != std::wstring::npos; }

// Whether the file format can hold this key and value as they are: no line breaks or
// NUL anywhere, no '=' in the key, and no name that would read back as a header.
bool storable(std::string const& key, std::string const& value) {
    static constexpr char line_breaks[] = {'\r', '\n', '\0'};
    std::string_view const breaks(line_breaks, sizeof line_breaks);
    if (key.find_first_of(breaks) != std::string::npos) return false;
    if (value.find_first_of(breaks) != std::string::npos) return false;
    if (key.find('=') != std::string::npos) return false;
    auto const dot = key.find('.');
    std::size_t const name_start = dot == std::string::npos ? 0 : dot + 1;
    return !(name_start < key.size() && key[name_start] == '[');
}

// Whether `key` is `removed` or lies under it ("<removed>." begins it), letter case
// ignored: the keys a removal of `removed` takes.
bool removed_by(std::string const& key, std::string const& removed) {
    return Poco::icompare(key, removed) == 0 || begins_no_case(key, removed.empty() ? removed : removed + ".");
}

// One line of ini text as the reader takes it (see parse_line): where it begins and
// ends in the text, what kind it is, and the section it lies in.
struct ini_item {
    enum kind_t { comment, header, key } kind;
    std::size_t begin;   // its first character
    std::size_t end;     // one past its last character; a key line's or comment's LF is not in it
    std::size_t eq;      // a key line's '=', npos without one
    std::string section; // the section open at it (a header: its own)
    std::string full_key;
};

bool is_blank(char c) { return Poco::Ascii::isSpace(static_cast<unsigned char>(c)); }

// The items of `text`, read by the same rules as parse_line.
std::vector<ini_item> scan_ini(std::string const& text) {
    std::vector<ini_item> items;
    std::string section;
    std::size_t pos = 0;
    std::size_t const size = text.size();
    while (true) {
        while (pos < size && is_blank(text[pos])) ++pos;
        if (pos >= size) break;
        ini_item item{ini_item::comment, pos, pos, std::string::npos, section, {}};
        if (text[pos] == ';') {
            std::size_t const lf = text.find('\n', pos);
            item.end = lf == std::string::npos ? size : lf;
            pos = item.end + 1;
        } else if (text[pos] == '[') {
            std::size_t stop = pos + 1;
            while (stop < size && text[stop] != ']' && text[stop] != '\n') ++stop;
            section = Poco::trim(text.substr(pos + 1, stop - pos - 1));
            item.kind = ini_item::header;
            item.section = section;
            item.end = stop < size ? stop + 1 : size;
            pos = item.end;
        } else {
            std::size_t stop = pos;
            while (stop < size && text[stop] != '=' && text[stop] != '\n') ++stop;
            std::string const name = Poco::trim(text.substr(pos, stop - pos));
            if (stop < size && text[stop] == '=') {
                item.eq = stop;
                while (stop < size && text[stop] != '\n') ++stop;
            }
            item.kind = ini_item::key;
            item.end = stop;
            item.full_key = section.empty() ? name : section + "." + name;
            pos = stop + 1;
        }
        items.push_back(std::move(item));
    }
    return items;
}

// The section of a full key as save writes it: the text before its first '.', "" for
// a bare key.
std::string section_of(std::string const& key) {
    auto const dot = key.find('.');
    return dot == std::string::npos ? std::string() : key.substr(0, dot);
}

// The file a save replaces: the ini path with the symbolic links of its last component
// followed, so a linked file is rewritten at its target and the link stays.
std::string write_target(std::string const& path) {
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string link(4096, '\0');
        ssize_t const n = ::readlink(current.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return current;
        link.resize(static_cast<std::size_t>(n));
        if (link[0] != '/') {
            auto const slash = current.rfind('/');
            link = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + link;
        }
        current = link;
    }
    return current;
}

// Replaces the file at the end of `path`'s links with `text`, keeping the permission
// bits of the file it replaces.
bool write_file(std::string const& path, std::string const& text) {
    std::string const target = write_target(path);
    struct stat st {};
    bool const existed = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    utility::replacement_file file(target);
    if (!file.open(true)) return false;
    if (existed && !file.set_mode(st.st_mode)) return false;
    return file.write(text.data(), text.size()) && file.commit();
}

template <typename Map>
void erase_under(Map& map, std::string const& removed) {
    for (auto it = map.begin(); it != map.end();) {
        if (removed_by(it->first, removed))
            it = map.erase(it);
        else
            ++it;
    }
}

}  // namespace

bool profile_imp::ICompare::operator()(std::string const& a, std::string const& b) const {
    return Poco::icompare(a, b) < 0;
}

profile_imp::profile_imp(std::wstring const& file_name) : ini_path_(get_ini_path() + file_name) {
    load(utility::WSTRINGtoUTF8(ini_path_));
}

profile_imp::~profile_imp() = default;

std::wstring profile_imp::get_ini_path() { return utility::user_profile_pathw() + L"/"; }

void profile_imp::load(std::string const& path) {
    std::lock_guard<std::mutex> lock(entries_mutex_);
    try {
        Poco::FileInputStream in(path);
        if (!in.good()) return;
        entries_.clear();
        section_key_.clear();
        while (!in.eof() && parseLine(in)) {
        }
    } catch (Poco::FileNotFoundException const&) {
        // No file yet (a first start): the store stays as it was.
    } catch (std::exception const& e) {
        // An unreadable file leaves the store as it was; what was parsed before a read
        // error stays.
        dump_failure(own_log_module, "profile|load", e);
    }
}

bool profile_imp::parseLine(std::istream& in) { return parse_line(in, entries_, section_key_); }

bool profile_imp::parse_line(std::istream& in, entry_map& into, std::string& section_key) {
    static constexpr int eof = std::char_traits<char>::eof();

    int c = in.get();
    while (c != eof && Poco::Ascii::isSpace(c)) c = in.get();
    if (c == eof) return false;

    if (c == ';') {
        while (c != eof && c != '\n') c = in.get();
    } else if (c == '[') {
        std::string section;
        c = in.get();
        while (c != eof && c != ']' && c != '\n') {
            section += static_cast<char>(c);
            c = in.get();
        }
        section_key = Poco::trim(section);
    } else {
        std::string name;
        while (c != eof && c != '=' && c != '\n') {
            name += static_cast<char>(c);
            c = in.get();
        }
        std::string value;
        if (c == '=') {
            c = in.get();
            while (c != eof && c != '\n') {
                value += static_cast<char>(c);
                c = in.get();
            }
        }
        std::string key = section_key;
        if (!key.empty()) key += '.';
        key += Poco::trim(name);
        into[key] = Poco::trim(value);
    }
    return true;
}

std::wstring profile_imp::svalue_of(std::wstring const& name, wchar_t const* def) const {
    return svalue_of(application_name, name, def);
}

std::wstring profile_imp::svalue_of(std::wstring const& section, std::wstring const& name,
                                    wchar_t const* def) const {
    std::wstring const fallback = def != nullptr ? std::wstring(def) : std::wstring();
    try {
        // getString without a default throws NotFoundException for a missing key.
        return string2wstring(getString(full_key(section, name)));
    } catch (Poco::NotFoundException const&) {
        return fallback;
    } catch (std::exception const& e) {
        dump_failure(own_log_module, "profile|svalue_of", e);
        return fallback;
    }
}

int profile_imp::lvalue_of(std::wstring const& name, int def) const {
    try {
        return getInt(full_key(application_name, name), def);
    } catch (std::exception const& e) {   // a value that is no number (SyntaxException)
        dump_failure(own_log_module, "profile|lvalue_of", e);
        return def;
    }
}

void profile_imp::svalue(std::wstring const& name, std::wstring const& value) {
    // The narrow conversion stops at a NUL: refuse it here rather than store a cut text.
    if (has_nul(name) || has_nul(value)) return;
    try {
        setString(full_key(application_name, name), wstring2string(value));
    } catch (std::exception const& e) {
        dump_failure(own_log_module, "profile|svalue", e);
    }
}

void profile_imp::lvalue(std::wstring const& name, int value) {
    if (has_nul(name)) return;
    try {
        setInt(full_key(application_name, name), value);
    } catch (std::exception const& e) {
        dump_failure(own_log_module, "profile|lvalue", e);
    }
}

bool profile_imp::modified() const {
    std::lock_guard<std::mutex> lock(entries_mutex_);
    return modified_;
}

std::map<std::string, std::string> profile_imp::entries() const {
    std::lock_guard<std::mutex> lock(entries_mutex_);
    return std::map<std::string, std::string>(entries_.begin(), entries_.end());
}

bool profile_imp::getRaw(std::string const& key, std::string& value) const {
    std::lock_guard<std::mutex> lock(entries_mutex_);
    auto const it = entries_.find(key);
    if (it == entries_.end()) return false;
    value = it->second;
    return true;
}

void profile_imp::setRaw(std::string const& key, std::string const& value) {
    if (!storable(key, value)) return;
    std::lock_guard<std::mutex> lock(entries_mutex_);
    entries_[key] = value;
    pending_sets_[key] = value;
    modified_ = true;
}

void profile_imp::enumerate(std::string const& key, Keys& range) const {
    std::string const prefix = key.empty() ? std::string() : key + ".";
    std::set<std::string> seen;
    std::lock_guard<std::mutex> lock(entries_mutex_);
    for (auto const& entry : entries_) {
        std::string const& full = entry.first;
        if (!begins_no_case(full, prefix)) continue;
        auto const end = full.find('.', prefix.size());
        std::string sub = full.substr(prefix.size(), end == std::string::npos ? std::string::npos
                                                                              : end - prefix.size());
        if (seen.insert(sub).second) range.push_back(std::move(sub));
    }
}

void profile_imp::removeRaw(std::string const& key) {
    std::lock_guard<std::mutex> lock(entries_mutex_);
    erase_under(entries_, key);
    // A removal comes after the writes made before it, so it takes them along; the
    // next save removes the keys from the file too.
    erase_under(pending_sets_, key);
    pending_removals_.insert(key);
}

std::string profile_imp::render(std::map<std::string, std::string> const& entries) {
    std::string text;
    // Keys read from before any header have no section; written first, before any
    // header, they read back as the same bare keys.
    for (auto const& [key, value] : entries) {
        if (key.find('.') != std::string::npos) continue;
        text += key;
        text += '=';
        text += value;
        text += '\n';
    }
    // Every key of one section begins with "<section>.", so in byte order a section's
    // keys follow one another: one header, then its names.
    std::string section;
    bool open = false;
    for (auto const& [key, value] : entries) {
        auto const dot = key.find('.');
        if (dot == std::string::npos) continue;
        if (!open || key.compare(0, dot, section) != 0) {
            section = key.substr(0, dot);
            open = true;
            text += '[';
            text += section;
            text += "]\n";
        }
        text.append(key, dot + 1, std::string::npos);
        text += '=';
        text += value;
        text += '\n';
    }
    std::lock_guard<std::mutex> lock(entries_mutex_);
    section_key_ = section;
    return text;
}

profile_imp::file_state profile_imp::read_file(entry_map& into, std::string& text) const {
    std::string const path = wstring2string(ini_path_);
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? file_state::absent : file_state::unreadable;
    text.clear();
    char buffer[16384];
    bool failed = false;
    for (;;) {
        ssize_t const n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            failed = true;   // a folder in the file's place, an I/O error
            break;
        }
    }
    ::close(fd);
    if (failed) return file_state::unreadable;
    std::istringstream in(text);
    std::string section;
    while (parse_line(in, into, section)) {
    }
    return file_state::read;
}

std::string profile_imp::edited(std::string const& text, entry_map const& sets, key_set const& removals,
                                entry_map const& expected) {
    std::vector<ini_item> const items = scan_ini(text);
    auto is_removed = [&](std::string const& key) {
        for (auto const& removed : removals)
            if (removed_by(key, removed)) return true;
        return false;
    };
    // (position, length replaced, new text), applied from the end of the text.
    struct edit {
        std::size_t pos, length;
        std::string with;
    };
    std::vector<edit> edits;
    key_set present;
    for (auto const& item : items) {
        if (item.kind != ini_item::key) continue;
        if (is_removed(item.full_key)) {
            // The line goes with its LF.
            std::size_t const end = item.end < text.size() ? item.end + 1 : item.end;
            edits.push_back({item.begin, end - item.begin, {}});
            continue;
        }
        auto const set = sets.find(item.full_key);
        if (set == sets.end()) continue;
        present.insert(item.full_key);
        // The value alone is replaced: the name as written, the blanks around '=' and
        // the line's end (a CR included) stay.
        std::size_t value_begin = item.eq == std::string::npos ? item.begin : item.eq + 1;
        if (item.eq != std::string::npos)
            while (value_begin < item.end && (text[value_begin] == ' ' || text[value_begin] == '\t')) ++value_begin;
        std::size_t value_end = item.end;
        while (value_end > value_begin && is_blank(text[value_end - 1])) --value_end;
        if (item.eq == std::string::npos) {
            edits.push_back({value_end, 0, "=" + set->second});
        } else {
            edits.push_back({value_begin, value_end - value_begin, set->second});
        }
    }
    // Keys the file lacks, by section, go after the section's last line; a section the
    // file lacks goes at its end; bare keys go before the first header.
    // New lines end as the file's first line does (CR LF or LF).
    std::size_t const first_lf = text.find('\n');
    std::string const eol = first_lf != std::string::npos && first_lf > 0 && text[first_lf - 1] == '\r' ? "\r\n" : "\n";
    std::map<std::string, std::string, ICompare> added;   // section -> its new lines
    for (auto const& [key, value] : sets) {
        if (present.count(key) != 0) continue;
        std::string const section = section_of(key);
        std::string const name = section.empty() ? key : key.substr(section.size() + 1);
        added[section] += name + "=" + value + eol;
    }
    std::string tail;
    for (auto const& [section, lines] : added) {
        std::size_t anchor = std::string::npos;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].kind != ini_item::comment && Poco::icompare(items[i].section, section) == 0) anchor = i;
        if (anchor == std::string::npos && section.empty()) {
            std::size_t first_header = text.size();
            for (auto const& item : items) {
                if (item.kind == ini_item::header) {
                    first_header = item.begin;
                    break;
                }
            }
            edits.push_back({first_header, 0, lines});
        } else if (anchor == std::string::npos) {
            tail += "[" + section + "]" + eol + lines;
        } else {
            std::size_t const lf = text.find('\n', items[anchor].end);
            if (lf == std::string::npos)
                edits.push_back({text.size(), 0, eol + lines});
            else
                edits.push_back({lf + 1, 0, lines});
        }
    }
    if (!tail.empty()) edits.push_back({text.size(), 0, (text.empty() || text.back() == '\n' ? "" : eol) + tail});

    // From the end backwards; at one position a replacement before an insertion, so
    // the inserted lines come first.
    std::stable_sort(edits.begin(), edits.end(), [](edit const& a, edit const& b) {
        return a.pos != b.pos ? a.pos > b.pos : a.length > b.length;
    });
    std::string out = text;
    for (auto const& e : edits) out.replace(e.pos, e.length, e.with);

    // The edit must read back as the intended keys; a file too odd for it (a header
    // and a key on one line, a key of two sections) is written whole instead.
    entry_map reread;
    std::istringstream in(out);
    std::string section;
    while (parse_line(in, reread, section)) {
    }
    if (reread.size() != expected.size()) return {};
    for (auto const& [key, value] : expected) {
        auto const found = reread.find(key);
        if (found == reread.end() || found->second != value) return {};
    }
    return out;
}

void profile_imp::keep_pending(entry_map const& sets, key_set const& removals) {
    std::lock_guard<std::mutex> lock(entries_mutex_);
    for (auto const& [key, value] : sets) {
        bool newer = pending_sets_.count(key) != 0;
        for (auto const& removed : pending_removals_) newer = newer || removed_by(key, removed);
        if (!newer) pending_sets_.emplace(key, value);
    }
    pending_removals_.insert(removals.begin(), removals.end());
    modified_ = true;
}

void profile_imp::save() {
    std::lock_guard<std::mutex> saving(save_mutex_);
    // An engine whose folder path now names another folder (moved or replaced while it
    // runs) saves nothing more: the file at the path may be another engine's.
    if (!utility::engine_folder_guard::intact()) return;
    std::map<std::string, std::string> whole;   // plain byte order
    entry_map sets;
    key_set removals;
    {
        std::lock_guard<std::mutex> lock(entries_mutex_);
        if (!modified_) return;
        whole.insert(entries_.begin(), entries_.end());
        sets.swap(pending_sets_);
        removals.swap(pending_removals_);
        // Cleared now so that a write arriving while the file is written marks the
        // store again; a failed save below marks it again too.
        modified_ = false;
    }
    bool saved = false;
    try {
        // The file as it is now, not as it was loaded: keys added, changed or removed
        // by hand (or by another program) since then are the user's and stay as they
        // are; the store's own changes go over them.
        entry_map on_disk;
        std::string text;
        switch (read_file(on_disk, text)) {
        case file_state::read: {
            for (auto const& removed : removals) erase_under(on_disk, removed);
            for (auto const& [key, value] : sets) on_disk[key] = value;
            std::string out = edited(text, sets, removals, on_disk);
            if (out.empty() && !on_disk.empty())
                out = render(std::map<std::string, std::string>(on_disk.begin(), on_disk.end()));
            saved = write_file(wstring2string(ini_path_), out);
            break;
        }
        case file_state::absent:
            saved = write_file(wstring2string(ini_path_), render(whole));
            break;
        case file_state::unreadable:
            // Writing without its contents would drop them: the file stays.
            saved = false;
            break;
        }
    } catch (std::exception const& e) {
        dump_failure(own_log_module, "profile|save", e);
        saved = false;
    }
    if (!saved) keep_pending(sets, removals);
}

namespace profile {

profile_imp& profile_instance() {
    static profile_imp instance(L"kxkernel.ini");
    return instance;
}

int lvalue_of(std::wstring const& name, int def) { return profile_instance().lvalue_of(name, def); }

std::uint32_t ulvalue_of(std::wstring const& name, std::uint32_t def) {
    return static_cast<std::uint32_t>(lvalue_of(name, static_cast<int>(def)));
}

int svalue_of(std::wstring const& name, std::wstring& out, wchar_t const* def) {
    out = profile_instance().svalue_of(name, def);
    return 0;
}

void svalue(std::wstring const& name, std::wstring const& value) {
    profile_instance().svalue(name, value);
}

void lvalue(std::wstring const& name, int value) { profile_instance().lvalue(name, value); }

void ulvalue(std::wstring const& name, std::uint32_t value) {
    lvalue(name, static_cast<int>(value));
}

void save_inifile() { profile_instance().save(); }

}  // namespace profile

}  // namespace libvelmora::logger
