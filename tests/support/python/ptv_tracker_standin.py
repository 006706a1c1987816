"""A peer tracker stand-in for the engine's peer tracker client: restores each command
with the twin codec (own_server_codec.py, family "ptv"), checks its layout, records it
and answers with the replies a script names. Commands and replies are built here from
the protocol's layouts:

    header (16): random word (little-endian), key row and algorithm number 1, masked
                 base length, total length (4-7), code (8-9), version 1 (10-11),
                 sequence (12-13), check word (14-15); bytes 4..base-1 scrambled
    7 login      base 60: peer id (20), public IPv4, local IPv4, public port, local
                 port, public port again (network order), NAT type, client type,
                 device IPv4, location (little-endian), two zero bytes; tail 0-7
    8 heartbeat, 9 logout   base 36: peer id; tail 0-7
    10 report    base 16: peer id, count, count x (info-hash, progress, 2 zero bytes)
    11 remove    base 40: peer id, count, count x info-hash
    114 redirect: 16 IPv4, 20 port      135 login: 16 reply time-out, 18 period, 20 spare
    136 heartbeat: two 32-bit values    137 logout      138/139: 16 accepted count

    ptv_tracker_standin.py PORT_FILE SCRIPT [BIND]

Serve: TCP and UDP on one port number of BIND (default 127.0.0.4), reported through
PORT_FILE (loopback.py). SCRIPT is JSON: {"udp": {CODE: [answer...]}, "tcp": {...}};
the i-th command of a code over a transport gets answer i of its list (the last one
repeats; no list: silence). An answer is {"replies": [reply...]} or "silent". Over
TCP every connection is read as a stream of commands and kept open.

A reply is an object with "kind": "login" ("timeout", "period", "spare"), "heartbeat",
"logout", "report" or "remove" ("count": a number, or "all" for the command's own
count), "redirect" ("ip", "port"); "bytewise" (TCP) sends the reply one byte per
segment.

Every command is recorded as request-<n> in the script's folder: "udp:" or "tcp:",
the verdict of the layout checks ("ok" or "bad-<what>") and ":", the restore result
(2 bytes, signed big-endian), then the restored bytes.
"""
import json
import os
import socket
import struct
import sys
import threading
import time

import loopback
import own_server_codec as codec

FAMILY = "ptv"
BASE = {7: 60, 8: 36, 9: 36, 10: 16, 11: 40}


def check(msg, result):
    """The layout verdict of a restored command."""
    if len(msg) < 16:
        return "bad-short"
    code, version = struct.unpack_from(">HH", msg, 8)
    total = struct.unpack_from(">I", msg, 4)[0]
    if code not in BASE:
        return "bad-code"
    if result != BASE[code]:
        return "bad-check"
    if version != 1 or total != len(msg):
        return "bad-header"
    if code in (7, 8, 9):
        if not BASE[code] <= total <= BASE[code] + 7:
            return "bad-tail"
        if code == 7 and msg[58:60] != b"\0\0":
            return "bad-reserved"
    else:
        count = struct.unpack_from(">I", msg, 36)[0]
        entry = 24 if code == 10 else 20
        if total != 40 + entry * count:
            return "bad-count"
        if code == 10 and any(msg[40 + 24 * i + 22: 40 + 24 * i + 24] != b"\0\0" for i in range(count)):
            return "bad-entry"
    return "ok"


def build(reply, request):
    kind = reply["kind"]
    if kind == "login":
        code, body = 135, struct.pack(">HHH", reply.get("timeout", 0), reply.get("period", 0), reply.get("spare", 0))
    elif kind == "heartbeat":
        code, body = 136, struct.pack(">II", 1, 2)
    elif kind == "logout":
        code, body = 137, b""
    elif kind in ("report", "remove"):
        count = reply.get("count", "all")
        if count == "all":
            count = struct.unpack_from(">I", request, 36)[0] if len(request) >= 40 else 0
        code, body = (138 if kind == "report" else 139), struct.pack(">I", count)
    elif kind == "redirect":
        code, body = 114, socket.inet_aton(reply["ip"]) + struct.pack(">H", reply["port"])
    else:
        raise ValueError("unknown reply kind %r" % kind)
    length = 16 + len(body)
    sequence = struct.unpack_from(">H", request, 12)[0] if len(request) >= 14 else 0
    msg = bytearray(struct.pack(">4sIHHHH", bytes([0, 0, 0, length]), length, code, 1, sequence, 0) + body)
    codec.scramble(FAMILY, msg)
    return bytes(msg)


class Script:
    def __init__(self, path):
        self.folder = os.path.dirname(os.path.abspath(path))
        with open(path) as f:
            self.answers = json.load(f)
        self.lock = threading.Lock()
        self.served = {}
        self.recorded = 0

    def next_answer(self, transport, code):
        with self.lock:
            answers = self.answers.get(transport, {}).get(str(code), [])
            i = self.served.get((transport, code), 0)
            self.served[(transport, code)] = i + 1
        if not answers:
            return "silent"
        return answers[min(i, len(answers) - 1)]

    def take(self, transport, message):
        """Records one command; returns (code, restored bytes, answer)."""
        msg = bytearray(message)
        result = codec.restore(FAMILY, msg)
        verdict = check(bytes(msg), result) if result > 0 else "bad-check"
        with self.lock:
            self.recorded += 1
            n = self.recorded
        loopback.record(self.folder, n,
                        transport.encode() + b":" + verdict.encode() + b":" + struct.pack(">h", result) + bytes(msg))
        code = struct.unpack_from(">H", msg, 8)[0] if len(msg) >= 10 else 0
        return bytes(msg), self.next_answer(transport, code)


def serve_udp(sock, script):
    while True:
        data, peer = sock.recvfrom(65536)
        request, answer = script.take("udp", data)
        if answer == "silent":
            continue
        for reply in answer.get("replies", []):
            sock.sendto(build(reply, request), peer)


def send_tcp(conn, data, bytewise):
    if not bytewise:
        conn.sendall(data)
        return
    for i in range(len(data)):
        conn.sendall(data[i:i + 1])
        time.sleep(0.002)


def serve_tcp_connection(conn, script):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    with conn:
        for message in codec.stream_messages(conn, FAMILY):
            request, answer = script.take("tcp", message)
            if answer == "silent":
                continue
            try:
                for reply in answer.get("replies", []):
                    send_tcp(conn, build(reply, request), reply.get("bytewise", False))
            except OSError:
                return


def main(argv):
    port_file, script_path = argv[1], argv[2]
    bind = argv[3] if len(argv) > 3 else "127.0.0.4"
    script = Script(script_path)
    server, udp, port = loopback.listen_pair(bind)
    threading.Thread(target=serve_udp, args=(udp, script), daemon=True).start()
    loopback.announce_port(port_file, port)
    loopback.accept_each(server, serve_tcp_connection, script)


if __name__ == "__main__":
    main(sys.argv)
