// The settings by key name: each operation forwards to the settings singleton
// (`config_imp`). No state of its own; any thread.
#pragma once

#include <atomic>
#include <string>

namespace libvelmora::logger {

class config_proxy {
public:
    static void config_init();
    static void config_release();
    static int lvalue_of(std::wstring const& key, int def, std::atomic<int>* watched);
    static int svalue_of(std::wstring const& key, std::wstring& out, wchar_t const* def,
                         std::atomic<int>* watched);
    static int lvalue(std::wstring const& key, int value);
    static int svalue(std::wstring const& key, std::wstring const& value);
};

}  // namespace libvelmora::logger
