// The scripted Python UDP tracker of the tracker tests
// (tests/support/python/udp_tracker_standin.py, started through
// support::PythonStandIn) as a C++ fixture: the script of replies (one line per
// datagram received, see the script's head), and the datagrams it recorded with the
// BEP 15 fields it parsed on its own.
//
// Calls from the test's thread only; the stand-in runs in its own process, stopped by
// pid when the fixture goes.
#pragma once

#include "support/LoopbackServer.hpp"
#include "support/PythonStandIn.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bt_test {

class udp_tracker_standin {
public:
    // One recorded datagram: field name -> value text ("from", "size", "hex", "kind",
    // then the parsed fields; "option" keeps the last option type, "url" its bytes).
    struct datagram {
        std::map<std::string, std::string> field;
        std::vector<std::string> options;
        std::string at(std::string const& name) const {
            auto const i = field.find(name);
            return i == field.end() ? "<absent>" : i->second;
        }
        long long num(std::string const& name) const { return std::stoll(at(name)); }
    };

    // Listens on `address` (a loopback address) at `port` (0: one the kernel picks)
    // and answers by `script`.
    explicit udp_tracker_standin(std::vector<std::string> const& script, std::string address = "127.0.0.1",
                                 int port = 0)
        : m_address(std::move(address)) {
        {
            std::ofstream out(m_standin.file("script"));
            for (auto const& line : script) out << line << "\n";
        }
        m_standin.start({m_address, std::to_string(port), m_standin.file("script"), m_standin.file("requests")});
    }

    std::string const& address() const { return m_address; }
    int port() const { return m_standin.port(); }
    // "udp://<address>:<port>" + path.
    std::string url(std::string const& path = "/announce") const {
        return "udp://" + m_address + ":" + std::to_string(port()) + path;
    }

    std::vector<datagram> received() const {
        std::vector<datagram> out;
        for (auto const& text : support::recordedRequests(m_standin.file("requests"))) {
            std::istringstream in(text);
            datagram d;
            std::string line;
            while (std::getline(in, line)) {
                auto const sp = line.find(' ');
                std::string const key = line.substr(0, sp);
                std::string const value = sp == std::string::npos ? std::string() : line.substr(sp + 1);
                if (key == "option") d.options.push_back(value);
                d.field[key] = value;
            }
            out.push_back(std::move(d));
        }
        return out;
    }

    // Polls (real time, bounded) until at least n datagrams are recorded.
    std::vector<datagram> wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        auto const end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto r = received();
            if (r.size() >= n || std::chrono::steady_clock::now() > end) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::string log() const { return m_standin.log(); }

private:
    std::string m_address;
    support::PythonStandIn m_standin{"udp_tracker_standin.py"};
};

// Runs the raw BEP 15 client (tests/support/python/udp_tracker_client.py: one
// connect, then one announce of `event` per info-hash, announcing `peer_port` with
// `peer_id`) against 127.0.0.1:`port` and returns what it printed.
inline std::string run_udp_tracker_client(int port, int peer_port, int event, std::string const& peer_id,
                                          std::vector<std::string> const& info_hashes_hex) {
    std::string cmd = "/usr/bin/python3 -B " + support::pythonStandInScript("udp_tracker_client.py") +
                      " 127.0.0.1 " + std::to_string(port) + " " + std::to_string(peer_port) + " " +
                      std::to_string(event) + " " + peer_id;
    for (auto const& h : info_hashes_hex) cmd += " " + h;
    cmd += " 2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// The bytes of a hex text ("0a1b...").
inline std::string hex_bytes(std::string const& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace bt_test
