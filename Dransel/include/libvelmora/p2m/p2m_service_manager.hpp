// Where the media-server connectors' results go: the p2m service manager's
// `connection_return`. That service is not built into this engine yet, so its place is
// a replaceable sink whose default shuts the record's connection and frees the record.
// Tests install a recording sink.
//
// Threads: called on whatever thread runs the p2m connectors' pass; installing is safe
// from any thread, the installed sink must outlive every call that reached it.
#pragma once

namespace libvelmora::net_io {
struct connectio_handle_msg;
}

namespace libvelmora::p2m {

class connection_sink {
public:
    virtual ~connection_sink() = default;
    // Takes the record.
    virtual void connection_return(net_io::connectio_handle_msg* msg) = 0;
};

// Hands the record to the installed sink (the default releases it).
void connection_return(net_io::connectio_handle_msg* msg);

// Installs the sink (null: the default); returns the previous one or null.
connection_sink* set_connection_sink(connection_sink* sink);

}  // namespace libvelmora::p2m
