// The common report path: kind word, then the common query values of this client from
// global_info and the kind's value record, every value percent-encoded.
#include "libvelmora/reporter/report.hpp"

#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/platform_info.hpp"
#include "libvelmora/utility/url.hpp"

namespace libvelmora::reporter {

namespace {

// Cuts `path` to at most `limit` bytes. Every "%" in the path starts an escape of
// three bytes (a literal "%" in a value is itself escaped), so a cut that would keep
// only one or two bytes of an escape drops the whole escape.
void cut(std::string& path, std::size_t limit) {
    if (path.size() <= limit) return;
    std::size_t end = limit;
    if (end >= 1 && path[end - 1] == '%')
        end -= 1;
    else if (end >= 2 && path[end - 2] == '%')
        end -= 2;
    path.resize(end);
}

}  // namespace

std::string report_query(std::string const& kind, std::string const& value,
                         std::size_t buffer_size) {
    global_info const& info = *global_info::get_instance();
    std::string const mac(reinterpret_cast<char const*>(info.mac_address()), 6);
    std::string const peer_id(info.local_peer_id().data(), 20);

    std::string path = "/vnoV/" + kind;
    path += "?rprotocol=1";
    path += "&dev=" + utility::url_encode(info.get_client_dev_str());
    path += "&mac=" + utility::url_encode(utility::hex2string(mac));
    path += "&ver=" + utility::url_encode(info.ui_version());
    path += "&nt=" + utility::url_encode(std::to_string(static_cast<unsigned>(info.net_type())));
    path += "&qudid=" + utility::url_encode(utility::id2string(peer_id));
    path += "&kver=" + utility::url_encode(utility::versionmA());
    path += "&value=" + utility::url_encode(value);
    cut(path, buffer_size == 0 ? 0 : buffer_size - 1);
    return path;
}

}  // namespace libvelmora::reporter
