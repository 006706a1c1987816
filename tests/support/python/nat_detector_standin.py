"""Stand-ins for the engine's two NAT detector servers and its keep-alive target, on
the twin codec (own_server_codec.py, "nat" family).

    nat_detector_standin.py PORT_FILE --server ADDR [--server ADDR2]
        [--ports 8000,8080] [--open MODE] [--open-from ADDR] [--keepalive ADDR:PORT]
        [--silent ADDR:PORT]... [--reply-from ADDR:PORT=ADDR:PORT]...
        [--shift ADDR:PORT=DELTA]... [--seen ADDR] [--corrupt]

Each server listens on every port of --ports. A 1025 request is answered with a 1153
reply from the endpoint that was asked, carrying the address and port from which the
request arrived. A 1026 request is answered with a 1154 reply according to --open:
"same" (from the asked endpoint), "other-port" (the server's other port), "other-address"
(from --open-from, port as asked), or "never" (the default).

Faults: --silent ADDR:PORT answers nothing asked there; --reply-from A=B sends the
answers to requests asked at A from B instead; --shift A=DELTA adds DELTA to the port
reported for requests asked at A; --seen ADDR reports ADDR as the public address;
--corrupt spoils every reply's check sum.

--keepalive ADDR:PORT binds a sink that only logs what it receives. The port file gets
the first server's first port once every socket is bound. Every event is one line on
standard output:
    request at=A:P from=A:P cmd=C len=N local=A:P
    reply at=A:P via=A:P cmd=C public=A:P
    keepalive from=A:P len=N cmd=C tail=TEXT (the restored bytes after the header)
"""
import argparse
import random
import selectors
import socket
import struct
import sys

import loopback
import own_server_codec as codec


def endpoint(text):
    host, port = text.rsplit(":", 1)
    return host, int(port)


def pairs(items):
    out = {}
    for item in items:
        left, right = item.split("=", 1)
        out[endpoint(left)] = right
    return out


def say(line):
    print(line, flush=True)


def text(ep):
    return "%s:%d" % ep


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("port_file")
    parser.add_argument("--server", action="append", required=True)
    parser.add_argument("--ports", default="8000,8080")
    parser.add_argument("--open", default="never", choices=["same", "other-port", "other-address", "never"])
    parser.add_argument("--open-from")
    parser.add_argument("--keepalive")
    parser.add_argument("--silent", action="append", default=[])
    parser.add_argument("--reply-from", action="append", default=[])
    parser.add_argument("--shift", action="append", default=[])
    parser.add_argument("--seen")
    parser.add_argument("--corrupt", action="store_true")
    args = parser.parse_args(argv[1:])

    ports = [int(p) for p in args.ports.split(",")]
    silent = {endpoint(s) for s in args.silent}
    reply_from = {k: endpoint(v) for k, v in pairs(args.reply_from).items()}
    shift = {k: int(v) for k, v in pairs(args.shift).items()}

    sel = selectors.DefaultSelector()
    sockets = {}

    def bind(ep):
        if ep in sockets:
            return sockets[ep]
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(ep)
        sockets[ep] = s
        return s

    for server in args.server:
        for port in ports:
            sel.register(bind((server, port)), selectors.EVENT_READ, ("server", (server, port)))
    # The sockets replies may be sent from, when they are not a server endpoint.
    for ep in reply_from.values():
        bind(ep)
    if args.open_from:
        for port in ports:
            bind((args.open_from, port))
    if args.keepalive:
        ka = endpoint(args.keepalive)
        sel.register(bind(ka), selectors.EVENT_READ, ("keepalive", ka))

    def send(via, to, command, session, public):
        body = socket.inet_aton(public[0]) + struct.pack(">HH", public[1] & 0xFFFF, command)
        msg = codec.encode(command, session, body)
        codec.scramble("nat", msg)
        if args.corrupt:
            msg[20] ^= 0xFF
        sockets[via].sendto(bytes(msg), to)
        say("reply at=%s via=%s cmd=%d public=%s" % (text(asked), text(via), command, text(public)))

    loopback.announce_port(args.port_file, ports[0])
    while True:
        for key, _ in sel.select():
            kind, asked = key.data
            data, peer = key.fileobj.recvfrom(65536)
            if kind == "keepalive":
                clear = bytearray(data)
                ok = codec.restore("nat", clear) > 0
                cmd = struct.unpack_from(">H", clear, 8)[0] if ok else 0
                say("keepalive from=%s len=%d cmd=%d tail=%s" % (text(peer), len(data), cmd,
                                                                 bytes(clear[16:]).decode("latin-1") if ok else "?"))
                continue
            if len(data) < 8:
                continue
            total = codec.getlen("nat", data)
            msg = bytearray(data[:total])
            length = codec.restore("nat", msg) if 16 <= total <= len(data) else 0
            if length < 24:
                say("request at=%s from=%s invalid len=%d" % (text(asked), text(peer), len(data)))
                continue
            command, session = struct.unpack_from(">H2xH", msg, 8)
            local = (socket.inet_ntoa(bytes(msg[16:20])), struct.unpack_from(">H", msg, 20)[0])
            say("request at=%s from=%s cmd=%d len=%d local=%s" % (text(asked), text(peer), command, len(data),
                                                                    text(local)))
            if asked in silent:
                continue
            public = (args.seen or peer[0], peer[1] + shift.get(asked, 0))
            if command == 1025:
                send(reply_from.get(asked, asked), peer, 1153, session, public)
            elif command == 1026:
                if args.open == "same":
                    send(asked, peer, 1154, session, public)
                elif args.open == "other-port":
                    other = [p for p in ports if p != asked[1]][0]
                    send((asked[0], other), peer, 1154, session, public)
                elif args.open == "other-address":
                    send((args.open_from, asked[1]), peer, 1154, session, public)


if __name__ == "__main__":
    random.seed()
    main(sys.argv)
