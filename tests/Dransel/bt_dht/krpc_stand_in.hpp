// The C++ side of the scripted KRPC node tests/support/python/krpc_node.py: starts it
// on a loopback address, sends it commands (send a message, answer queries by a rule),
// and reads what it recorded, decoded by its own reader and flattened to
// "path -> value" (see the script's header).
#pragma once

#include "support/PythonStandIn.hpp"
#include "support/TempDir.hpp"

#include <boost/asio/ip/udp.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace libvelmora::bt::testing {

// One datagram the stand-in received.
struct krpc_record {
    boost::asio::ip::udp::endpoint from;
    int to_port = 0;
    std::string raw;
    bool bad = false;
    // "<path>" -> "i <decimal>", "s <hex>" or "l <count>"; keys["-"] the top-level keys.
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> keys;

    bool has(std::string const& path) const { return values.count(path) != 0; }
    // The string at path as bytes; throws when there is none.
    std::string str(std::string const& path) const {
        std::string const& v = values.at(path);
        if (v.rfind("s ", 0) != 0) throw std::runtime_error(path + " is not a string: " + v);
        std::string out;
        for (std::size_t i = 2; i + 1 < v.size(); i += 2) out.push_back(char(std::stoi(v.substr(i, 2), nullptr, 16)));
        return out;
    }
    long long integer(std::string const& path) const {
        std::string const& v = values.at(path);
        if (v.rfind("i ", 0) != 0) throw std::runtime_error(path + " is not an integer: " + v);
        return std::stoll(v.substr(2));
    }
};

inline std::string to_hex(std::string const& bytes) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// A JSON string value for the script: bytes as "hex:<digits>".
inline std::string json_bytes(std::string const& bytes) { return "\"hex:" + to_hex(bytes) + "\""; }

class krpc_stand_in {
public:
    // Starts the script on bind (port 0: any) with the given 20-byte node id.
    krpc_stand_in(std::string const& bind, std::string const& id, int port = 0) : m_script("krpc_node.py") {
        m_script.start({bind, std::to_string(port), m_records.path(), to_hex(id)});
        m_endpoint = {boost::asio::ip::make_address_v4(bind), static_cast<unsigned short>(m_script.port())};
        m_control = ::socket(AF_INET, SOCK_DGRAM, 0);
        timeval tv{};
        tv.tv_sec = 20;  // safety net only: the script answers at once
        ::setsockopt(m_control, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~krpc_stand_in() { ::close(m_control); }
    krpc_stand_in(krpc_stand_in const&) = delete;
    krpc_stand_in& operator=(krpc_stand_in const&) = delete;

    boost::asio::ip::udp::endpoint endpoint() const { return m_endpoint; }

    // Sends one command (JSON text) and waits for its "OK".
    void command(std::string const& json) {
        std::string const data = "CTL " + json;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_endpoint.port());
        to.sin_addr.s_addr = htonl(m_endpoint.address().to_v4().to_uint());
        ::sendto(m_control, data.data(), data.size(), 0, reinterpret_cast<sockaddr const*>(&to), sizeof to);
        char buf[512];
        ssize_t const n = ::recv(m_control, buf, sizeof buf, 0);
        std::string const answer = n > 0 ? std::string(buf, std::size_t(n)) : std::string("no answer");
        if (answer != "OK") throw std::runtime_error("krpc stand-in: " + answer + "\n" + m_script.log());
    }

    // Sends msg (JSON object text) to `to`, from the second socket when other_port.
    void send(boost::asio::ip::udp::endpoint const& to, std::string const& msg_json, bool other_port = false) {
        command("{\"op\":\"send\",\"to\":[\"" + to.address().to_string() + "\"," + std::to_string(to.port()) +
                "],\"msg\":" + msg_json + (other_port ? ",\"from\":\"other\"" : "") + "}");
    }

    // Answers queries named q ("*": all others) by the rule (JSON object text).
    void answer(std::string const& q, std::string const& rule_json) {
        command("{\"op\":\"answer\",\"q\":\"" + q + "\",\"rule\":" + rule_json + "}");
    }

    // Everything recorded so far, in order.
    std::vector<krpc_record> records() const {
        std::vector<std::string> names;
        for (auto const& f : std::filesystem::directory_iterator(m_records.path())) {
            std::string const name = f.path().filename().string();
            if (name.find(".tmp") == std::string::npos) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        std::vector<krpc_record> out;
        for (std::string const& name : names) out.push_back(parse(support::readFile(m_records.file(name))));
        return out;
    }
    std::size_t count() const {
        std::size_t n = 0;
        for (auto const& f : std::filesystem::directory_iterator(m_records.path()))
            if (f.path().filename().string().find(".tmp") == std::string::npos) ++n;
        return n;
    }

    std::string log() const { return m_script.log(); }

private:
    static krpc_record parse(std::string const& text) {
        krpc_record r;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream l(line);
            std::string name;
            l >> name;
            std::string rest;
            std::getline(l, rest);
            if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
            if (name == "from") {
                std::istringstream f(rest);
                std::string addr;
                int port = 0;
                f >> addr >> port;
                r.from = {boost::asio::ip::make_address_v4(addr), static_cast<unsigned short>(port)};
            } else if (name == "to") {
                r.to_port = std::stoi(rest);
            } else if (name == "raw") {
                for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
                    r.raw.push_back(char(std::stoi(rest.substr(i, 2), nullptr, 16)));
            } else if (name == "bad") {
                r.bad = true;
            } else if (name == "keys") {
                auto const space = rest.find(' ');
                r.keys[rest.substr(0, space)] = space == std::string::npos ? std::string() : rest.substr(space + 1);
            } else {
                r.values[name] = rest;
            }
        }
        return r;
    }

    support::TempDir m_records;
    support::PythonStandIn m_script;
    boost::asio::ip::udp::endpoint m_endpoint;
    int m_control = -1;
};

}  // namespace libvelmora::bt::testing
