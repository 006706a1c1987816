// Fuzz target of the ini store's reader and writer: any file text loads without
// failing, and once a write marks the store changed, the file that save writes loads
// back as the same store (saving it again gives the same bytes). Files holding keys
// that the format cannot write back unchanged are only loaded (see `writable`).
//
// Input: the bytes of "kxkernel.ini".
// links: dransel_logger
#include "libvelmora/logger/profile.hpp"

#include "temp_folder.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>

namespace {

using libvelmora::logger::profile_imp;

void check(bool ok) {
    if (!ok) std::abort();
}

std::string read_file(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whether save writes the key as lines that read back as the same full key: the text
// before its first '.' must survive as a header and the text after it as a key line.
// Keys without a '.' always do; the others fail only for odd hand-written files (a key
// "x].y" before any header, a header "[a.[b]").
bool writable(std::string const& key) {
    auto const dot = key.find('.');
    if (dot == std::string::npos) return true;
    std::string const section = key.substr(0, dot);
    std::string const name = key.substr(dot + 1);
    if (section.empty() || section.find(']') != std::string::npos || blank(section.front()) ||
        blank(section.back()))
        return false;
    if (name.find('=') != std::string::npos) return false;
    return name.empty() || !(name[0] == '[' || name[0] == ';' || blank(name[0]));
}

// The settings file under a temporary HOME made on the first call.
std::string const& ini_path() {
    static std::string const path = [] {
        std::string const documents = fuzz_support::temp_folder("ini", true) + "/Documents";
        ::mkdir(documents.c_str(), 0700);
        return documents + "/kxkernel.ini";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    {
        std::ofstream out(ini_path(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
    }
    std::string first_save;
    {
        profile_imp store(L"kxkernel.ini");
        check(!store.modified());
        for (auto const& entry : store.entries())
            if (!writable(entry.first)) return 0;
        store.lvalue(L"fuzz_marker", 1);
        check(store.modified());
        store.save();
        check(!store.modified());
        first_save = read_file(ini_path());
    }
    // The saved file loads back as the same store: saving that again gives the same
    // bytes, and the marker is there.
    profile_imp reread(L"kxkernel.ini");
    check(reread.lvalue_of(L"fuzz_marker", 0) == 1);
    reread.lvalue(L"fuzz_marker", 1);
    reread.save();
    check(read_file(ini_path()) == first_save);
    return 0;
}
