"""Stand-ins for the relay's entry server (BS) and an agentd relay server, on the twin
codec (own_server_codec.py, "relay" family), each over UDP and TCP on one port.

    relay_standin.py PORT_FILE --bs ADDR [--agentd ADDR] [--port P]
        [--login SPEC]... [--answer L,H,K] [--heart STATUS,...]
        [--proxy-outcome N] [--deliver-result N]

Both servers listen on the same port (P, or one the kernel gives the first socket),
reported through PORT_FILE once every socket is bound.

Login (288): the answer follows the --login SPECs, one per login received at either
server in arrival order (the last one repeats); without --login the BS redirects to
the agentd server when there is one and answers otherwise, and the agentd server
answers. A SPEC is
    answer            400 with the --answer values (default 5,30,20)
    answer=L,H,K      400 with these values
    redirect          401 towards the agentd server (same port)
    none              no answer
    late=MS:L,H,K     400 with these values, sent MS ms after the login
SPECs joined by "+" are all carried out (an answer and a late one, say).
Heartbeat (305): answered with 417 carrying the next status of --heart (the last one
repeats; "none" answers nothing). Default 0.
Proxy (308): its body goes on as 309 to the target peer's last login endpoint (over
the socket or connection it logged in on), with the result field set to
--deliver-result (default: as sent); with --proxy-outcome, a 420 with the proxy id and
that outcome goes back to the requester. Keepalive (307) and logout (306) are only
recorded.

Every event is one line on standard output (t: milliseconds since the start):
    recv t=T at=bs|agentd via=udp|tcp from=A:P cmd=C session=S len=L clear=HEX
    login t=T at=.. via=.. peer=HEX local=A:P flags=X,Y
    proxy t=T at=.. via=.. id=N target=HEX payload=LEN body=HEX
    sent t=T at=.. via=.. to=A:P cmd=C [late]
    unknown-target t=T target=HEX
"""
import argparse
import heapq
import random
import selectors
import socket
import struct
import sys
import time

import loopback
import own_server_codec as codec

FAMILY = "relay"
START = time.monotonic()


def now_ms():
    return int((time.monotonic() - START) * 1000)


def say(line):
    print(line, flush=True)


def text(ep):
    return "%s:%d" % ep


def message(command, session, body):
    msg = codec.encode(command, session, body)
    codec.scramble(FAMILY, msg)
    return bytes(msg)


class Endpoint:
    """Where a client can be answered: a UDP server socket and the client's address, or
    a TCP connection."""

    def __init__(self, role, via, sock, peer):
        self.role, self.via, self.sock, self.peer = role, via, sock, peer

    def send(self, data, command, late=False):
        try:
            if self.via == "udp":
                self.sock.sendto(data, self.peer)
            else:
                self.sock.sendall(data)
        except OSError:
            return
        say("sent t=%d at=%s via=%s to=%s cmd=%d%s" % (now_ms(), self.role, self.via, text(self.peer), command,
                                                          " late" if late else ""))


def parse_values(spec):
    return [int(v) for v in spec.split(",")]


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("port_file")
    parser.add_argument("--bs", required=True)
    parser.add_argument("--agentd")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--login", action="append", default=[])
    parser.add_argument("--answer", default="5,30,20")
    parser.add_argument("--heart", default="0")
    parser.add_argument("--proxy-outcome", type=int)
    parser.add_argument("--deliver-result", type=int)
    args = parser.parse_args(argv[1:])

    sel = selectors.DefaultSelector()
    servers = [("bs", args.bs)] + ([("agentd", args.agentd)] if args.agentd else [])

    def bind_all(port):
        """Every server's TCP and UDP socket on `port` (0: the kernel's pick for the
        first), or None when one of them is taken."""
        bound = []
        try:
            for role, addr in servers:
                tcp = loopback.listen(addr, port)
                bound.append(tcp)
                port = tcp.getsockname()[1]
                udp = loopback.listen_udp(addr, port)
                bound.append(udp)
        except OSError:
            for sock in bound:
                sock.close()
            return None
        return port, bound

    # A port the kernel gives for TCP may be held by another program's UDP socket:
    # then another one is tried.
    for _ in range(50):
        got = bind_all(args.port)
        if got is not None or args.port:
            break
    if got is None:
        sys.exit("relay_standin: no port for every server")
    port, bound = got
    for i, (role, _) in enumerate(servers):
        tcp, udp = bound[2 * i], bound[2 * i + 1]
        sel.register(tcp, selectors.EVENT_READ, ("accept", role, tcp))
        sel.register(udp, selectors.EVENT_READ, ("udp", role, udp))
    loopback.announce_port(args.port_file, port)

    logins = [0]
    hearts = [0]
    heart_script = args.heart.split(",")
    last_login = {}  # peer id hex -> Endpoint
    timers = []  # (due, seq, endpoint, data, command)
    streams = {}

    def login_spec(role):
        if args.login:
            spec = args.login[min(logins[0], len(args.login) - 1)]
        else:
            spec = "redirect" if role == "bs" and args.agentd else "answer"
        logins[0] += 1
        return spec

    def handle(ep, clear):
        command, session = struct.unpack_from(">H2xH", clear, 8)
        say("recv t=%d at=%s via=%s from=%s cmd=%d session=%d len=%d clear=%s" %
            (now_ms(), ep.role, ep.via, text(ep.peer), command, session, len(clear), clear.hex()))
        if command == 288 and len(clear) >= 44:
            peer = clear[16:36].hex().upper()
            local = (socket.inet_ntoa(bytes(clear[36:40])), struct.unpack_from(">H", clear, 40)[0])
            say("login t=%d at=%s via=%s peer=%s local=%s flags=%d,%d" %
                (now_ms(), ep.role, ep.via, peer, text(local), clear[42], clear[43]))
            last_login[peer] = ep
            for spec in login_spec(ep.role).split("+"):
                if spec == "none":
                    continue
                if spec == "redirect":
                    body = socket.inet_aton(args.agentd) + b"\0\0" + struct.pack(">H", port)
                    ep.send(message(401, session, body), 401)
                elif spec.startswith("late="):
                    delay, values = spec[5:].split(":", 1)
                    due = time.monotonic() + int(delay) / 1000.0
                    answer = message(400, session, bytes(parse_values(values)))
                    heapq.heappush(timers, (due, random.random(), ep, answer, 400))
                else:
                    values = parse_values(spec[7:] if spec.startswith("answer=") else args.answer)
                    ep.send(message(400, session, bytes(values)), 400)
        elif command == 305:
            status = heart_script[min(hearts[0], len(heart_script) - 1)]
            hearts[0] += 1
            if status != "none":
                ep.send(message(417, session, b"\0\0" + struct.pack(">H", int(status)) + b"\0" * 4), 417)
        elif command == 308 and len(clear) >= 155:
            proxy_id = struct.unpack_from(">H", clear, 38)[0]
            target = clear[40:60].hex().upper()
            payload_len = struct.unpack_from(">H", clear, 60)[0]
            body = bytearray(clear[62:155])
            say("proxy t=%d at=%s via=%s id=%d target=%s payload=%d body=%s" %
                (now_ms(), ep.role, ep.via, proxy_id, target, payload_len, body.hex()))
            if args.deliver_result is not None:
                body[1:5] = struct.pack(">I", args.deliver_result)
            to = last_login.get(target)
            if to is None:
                say("unknown-target t=%d target=%s" % (now_ms(), target))
            else:
                to.send(message(309, 0, struct.pack(">H", 93) + bytes(body)), 309)
            if args.proxy_outcome is not None:
                ep.send(message(420, session, b"\0\0" + struct.pack(">HH", proxy_id, args.proxy_outcome)), 420)

    def take(ep, data):
        """Restores one whole scrambled message and handles it."""
        msg = bytearray(data)
        length = codec.restore(FAMILY, msg)
        if length <= 0:
            say("invalid t=%d at=%s via=%s from=%s len=%d" % (now_ms(), ep.role, ep.via, text(ep.peer), len(data)))
            return
        handle(ep, msg[:length])

    while True:
        timeout = None
        if timers:
            timeout = max(0.0, timers[0][0] - time.monotonic())
        for key, _ in sel.select(timeout):
            kind, role, sock = key.data
            if kind == "accept":
                conn, peer = sock.accept()
                streams[conn] = (b"", Endpoint(role, "tcp", conn, peer))
                sel.register(conn, selectors.EVENT_READ, ("tcp", role, conn))
            elif kind == "udp":
                data, peer = sock.recvfrom(65536)
                if len(data) >= 8 and 16 <= codec.getlen(FAMILY, data) <= len(data):
                    take(Endpoint(role, "udp", sock, peer), data[:codec.getlen(FAMILY, data)])
            else:
                stream, ep = streams[sock]
                try:
                    chunk = sock.recv(65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    sel.unregister(sock)
                    sock.close()
                    del streams[sock]
                    continue
                messages, stream = codec.cut_messages(FAMILY, stream + chunk)
                for whole in messages:
                    take(ep, whole)
                streams[sock] = (stream, ep)
        while timers and timers[0][0] <= time.monotonic():
            _, _, ep, data, command = heapq.heappop(timers)
            ep.send(data, command, late=True)


if __name__ == "__main__":
    random.seed()
    main(sys.argv)
