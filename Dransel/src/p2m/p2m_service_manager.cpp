// The p2m connection-result sink and its default (release the record).
#include "libvelmora/p2m/p2m_service_manager.hpp"

#include "libvelmora/p2p/connector_support.hpp"
#include "libvelmora/utility/replaceable.hpp"

namespace libvelmora::p2m {
namespace {

class releasing_sink final : public connection_sink {
public:
    void connection_return(net_io::connectio_handle_msg* msg) override { p2p::release_record(msg); }
};

releasing_sink releasing;
utility::replaceable<connection_sink*> sink{{"p2m", "p2m::set_connection_sink"}, &releasing};

}  // namespace

void connection_return(net_io::connectio_handle_msg* msg) { sink->connection_return(msg); }

connection_sink* set_connection_sink(connection_sink* s) { return sink.install(s); }

}  // namespace libvelmora::p2m
