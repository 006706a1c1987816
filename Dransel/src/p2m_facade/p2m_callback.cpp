// The media-server directory service's start, stop and callback registration as the download manager
// calls them, with their replaceable implementation and the default that only keeps
// the handler.
#include "libvelmora/p2m_facade/p2m_callback.hpp"

#include "libvelmora/utility/service_control.hpp"

namespace libvelmora::p2m {
namespace {

utility::service_control<p2m_service_control, callback_handler, init_info> control{
    {"p2m", "p2m::set_p2m_service_control"}};

}  // namespace

void register_callback(callback_handler* handler) { control.register_callback(handler); }

int start_service(init_info const& info) { return control.start_service(info); }

void stop_service() { control.stop_service(); }

callback_handler* callback_of_service() { return control.handler(); }

p2m_service_control* set_p2m_service_control(p2m_service_control* c) { return control.install(c); }

}  // namespace libvelmora::p2m
