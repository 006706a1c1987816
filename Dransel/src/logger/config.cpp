// The settings functions by id and by key name.
#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/config_imp.hpp"
#include "libvelmora/logger/download_ini_file.hpp"
#include "libvelmora/logger/config_proxy.hpp"

namespace libvelmora::logger {

namespace config {

namespace {

// Guards each index into config_name below.
bool valid(int id) { return id >= 0 && id < config_count; }

}  // namespace

// A watched variable is written later by the settings thread's ticks, so it must outlive them. An
// invalid id returns the default and registers nothing.
int lvalue_of(int id, int def, std::atomic<int>* watched) {
    if (!valid(id)) return def;
    return config_proxy::lvalue_of(config_name[id], def, watched);
}

std::uint32_t ulvalue_of(int id, int def, std::atomic<int>* watched) {
    // The bits are kept through the signed store: a stored -1 reads as 4294967295, and a default
    // above 2147483647 comes back unchanged.
    return static_cast<std::uint32_t>(lvalue_of(id, def, watched));
}

int svalue_of(int id, wchar_t const* def, std::wstring& out, std::atomic<int>* watched) {
    if (!valid(id)) {
        // The output is set even for an invalid id, so a caller ignoring the -1 still gets the
        // default, or an empty string for null.
        out = def != nullptr ? std::wstring(def) : std::wstring();
        return -1;
    }
    return config_proxy::svalue_of(config_name[id], out, def, watched);
}

int lvalue(int id, int value) {
    if (!valid(id)) return -1;
    return config_proxy::lvalue(config_name[id], value);
}

int svalue(int id, std::wstring const& value) {
    if (!valid(id)) return -1;
    return config_proxy::svalue(config_name[id], value);
}

void config_init() { config_proxy::config_init(); }

void config_release() { config_proxy::config_release(); }

void config_finalize() {
    // The settings thread goes first: its start calls download_ini_file::instance(), which would
    // make a new object after the finalize.
    config_imp::instance()->finalize_thread();
    download_ini_file::finalize();
}

void set_log_priority_listener(std::function<void(int)> listener) {
    // Blocks until another thread's call of the old listener has returned, so hold no lock that
    // listener needs.
    config_imp::instance()->set_log_priority_listener(std::move(listener));
}

}  // namespace config

void config_proxy::config_init() { config_imp::instance()->config_init(); }

void config_proxy::config_release() { config_imp::instance()->config_release(); }

int config_proxy::lvalue_of(std::wstring const& key, int def, std::atomic<int>* watched) {
    return config_imp::instance()->lvalue_of(key, def, watched);
}

int config_proxy::svalue_of(std::wstring const& key, std::wstring& out, wchar_t const* def,
                            std::atomic<int>* watched) {
    return config_imp::instance()->svalue_of(key, out, def, watched);
}

int config_proxy::lvalue(std::wstring const& key, int value) {
    return config_imp::instance()->lvalue(key, value);
}

int config_proxy::svalue(std::wstring const& key, std::wstring const& value) {
    return config_imp::instance()->svalue(key, value);
}

}  // namespace libvelmora::logger
