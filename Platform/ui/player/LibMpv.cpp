// libmpv loaded on first use (see LibMpv.hpp).
#include "ui/player/LibMpv.hpp"

#include <dlfcn.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>

namespace platform::ui::player {
namespace {

mpv_handle* noPlayer() { return nullptr; }

template <class F>
bool find(void* library, F& function, const char* name) {
    function = reinterpret_cast<F>(::dlsym(library, name));
    if (!function) std::fprintf(stderr, "libmpv: no %s in %s\n", name, VELMORA_LIBMPV_SONAME);
    return function != nullptr;
}

LibMpv load() {
#if defined(__GLIBC__)
    // A playback's decoded frames and packets are large blocks that come and go with
    // it, on the decoder threads. glibc raises its mapping threshold after such a block
    // is freed and then serves the next ones from the threads' arenas, which keep the
    // memory once the playback has ended (tens of megabytes a play). A fixed threshold
    // keeps every large block in a mapping of its own, given back when it is freed.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
    LibMpv api;
    void* library = ::dlopen(VELMORA_LIBMPV_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "libmpv: %s\n", ::dlerror());
        api.create = &noPlayer;
        return api;
    }
    bool ok = true;
    ok &= find(library, api.create, "mpv_create");
    ok &= find(library, api.initialize, "mpv_initialize");
    ok &= find(library, api.terminate_destroy, "mpv_terminate_destroy");
    ok &= find(library, api.set_option_string, "mpv_set_option_string");
    ok &= find(library, api.observe_property, "mpv_observe_property");
    ok &= find(library, api.set_property_async, "mpv_set_property_async");
    ok &= find(library, api.command_async, "mpv_command_async");
    ok &= find(library, api.get_property, "mpv_get_property");
    ok &= find(library, api.get_property_string, "mpv_get_property_string");
    ok &= find(library, api.free, "mpv_free");
    ok &= find(library, api.free_node_contents, "mpv_free_node_contents");
    ok &= find(library, api.wait_event, "mpv_wait_event");
    ok &= find(library, api.wakeup, "mpv_wakeup");
    ok &= find(library, api.render_context_create, "mpv_render_context_create");
    ok &= find(library, api.render_context_set_update_callback, "mpv_render_context_set_update_callback");
    ok &= find(library, api.render_context_update, "mpv_render_context_update");
    ok &= find(library, api.render_context_render, "mpv_render_context_render");
    ok &= find(library, api.render_context_free, "mpv_render_context_free");
    if (!ok) {
        // The library stays open (closing a library that may have started threads is
        // unsafe); the player cannot start.
        api = LibMpv();
        api.create = &noPlayer;
        return api;
    }
    api.loaded = true;
    return api;
}

} // namespace

const LibMpv& libMpv() {
    static const LibMpv api = load();
    return api;
}

} // namespace platform::ui::player
