// libmpv's functions, loaded on the first use rather than when the program starts.
// libmpv brings some two hundred libraries with it (the codecs, the audio and video
// outputs); a program that links the player but never plays (most screens, most of
// their tests) does not load them. The first call of libMpv() opens the library
// (dlopen of its soname, found by the linker's usual search) and looks up every
// function the player uses; the library stays loaded until the process ends. Before
// loading it fixes glibc's mapping threshold, so that the large blocks of a playback
// go back to the system when freed (see LibMpv.cpp).
//
// Threads: libMpv() may be called from any thread (the first call loads, the others
// wait for it); the functions are libmpv's own with its thread rules.
#pragma once

#include <mpv/client.h>
#include <mpv/render.h>

namespace platform::ui::player {

struct LibMpv {
    // False when the library or one of its functions could not be loaded: then every
    // pointer below is null and the player cannot start (create() answers null).
    bool loaded = false;

    decltype(&::mpv_create) create = nullptr;
    decltype(&::mpv_initialize) initialize = nullptr;
    decltype(&::mpv_terminate_destroy) terminate_destroy = nullptr;
    decltype(&::mpv_set_option_string) set_option_string = nullptr;
    decltype(&::mpv_observe_property) observe_property = nullptr;
    decltype(&::mpv_set_property_async) set_property_async = nullptr;
    decltype(&::mpv_command_async) command_async = nullptr;
    decltype(&::mpv_get_property) get_property = nullptr;
    decltype(&::mpv_get_property_string) get_property_string = nullptr;
    decltype(&::mpv_free) free = nullptr;
    decltype(&::mpv_free_node_contents) free_node_contents = nullptr;
    decltype(&::mpv_wait_event) wait_event = nullptr;
    decltype(&::mpv_wakeup) wakeup = nullptr;
    decltype(&::mpv_render_context_create) render_context_create = nullptr;
    decltype(&::mpv_render_context_set_update_callback) render_context_set_update_callback = nullptr;
    decltype(&::mpv_render_context_update) render_context_update = nullptr;
    decltype(&::mpv_render_context_render) render_context_render = nullptr;
    decltype(&::mpv_render_context_free) render_context_free = nullptr;
};

// The loaded functions (loaded on the first call).
const LibMpv& libMpv();

} // namespace platform::ui::player
