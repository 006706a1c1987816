"""A tuner server stand-in for the engine's tuner client: takes each 40-byte request
over TCP, restores it with the twin codec (own_server_codec.py, family "tas", scrambled
length 20), checks and records it, and answers as a script says. Layouts:

    request (40): scrambler word, selector and marker, masked scrambled length 20,
                  total length 40 (4-7), command 80 (8-9), version 1 (10-11), session
                  (12-13), check word (14-15), local IPv4 (16-19), info-hash (20-39,
                  sent clear)
    reply: the common header (command 208), entry count (16-17), two unread bytes,
           entries of 8 bytes: IPv4 (4), port (2), two unread bytes; bytes 4-19
           scrambled (N = 20)

    tuner_standin.py PORT_FILE SCRIPT [BIND]

Serves TCP on BIND (default 127.0.0.6) at a port of the kernel's choice, reported
through PORT_FILE (loopback.py). SCRIPT is a JSON list of answers; the i-th connection
gets answer i (the last one repeats). An answer is "silent" (the connection is kept
open and never answered) or an object:
    "servers": [["198.51.100.7", 80], ...]  the entries
    "count": the entry count field (default: the number of servers)
    "command": the reply's command (default 208)
    "declared": the total length field (default: the reply's length)
    "extra": zero bytes sent after the reply, not declared
    "chunks": [k, ...] the reply goes out cut at these offsets, 0.1 s apart
    "close_after": only this many bytes go out, then the connection closes
Every request is recorded as request-<n> in the script's folder: "ok" or "bad:<what>",
a newline, then the restored 40 bytes.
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

FAMILY = "tas"
SCRAMBLED = 20


def check(msg, result):
    if len(msg) != 40:
        return "length %d" % len(msg)
    if result != SCRAMBLED:
        return "restore %d" % result
    total, command, version = struct.unpack_from(">IHH", msg, 4)
    if (total, command, version) != (40, 80, 1):
        return "header %d %d %d" % (total, command, version)
    return None


def build(answer):
    servers = answer.get("servers", [])
    entries = b"".join(socket.inet_aton(ip) + struct.pack(">HH", port, 0) for ip, port in servers)
    count = answer.get("count", len(servers))
    length = 20 + len(entries)
    msg = bytearray(struct.pack(">4sIHHHHHH", bytes([0, 0, 0, SCRAMBLED]), answer.get("declared", length),
                                answer.get("command", 208), 1, 0, 0, count, 0) + entries)
    codec.scramble(FAMILY, msg)
    return bytes(msg) + b"\0" * answer.get("extra", 0)


class Script:
    def __init__(self, path):
        self.folder = os.path.dirname(os.path.abspath(path))
        with open(path) as f:
            self.answers = json.load(f)
        self.lock = threading.Lock()
        self.served = 0

    def next_answer(self):
        with self.lock:
            i = self.served
            self.served += 1
        if not self.answers:
            return "silent"
        return self.answers[min(i, len(self.answers) - 1)]

    def record(self, n, message):
        msg = bytearray(message)
        result = codec.restore(FAMILY, msg)
        problem = check(msg, result)
        verdict = b"ok" if problem is None else b"bad:" + problem.encode()
        loopback.record(self.folder, n, verdict + b"\n" + bytes(msg))


def serve(conn, script, n, held):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    request = b""
    try:
        while len(request) < 40:
            chunk = conn.recv(40 - len(request))
            if not chunk:
                break
            request += chunk
    except OSError:
        conn.close()
        return
    script.record(n, request)
    answer = script.next_answer()
    if answer == "silent":
        held.append(conn)
        return
    reply = build(answer)
    if "close_after" in answer:
        conn.sendall(reply[: answer["close_after"]])
        conn.close()
        return
    at = 0
    for cut in answer.get("chunks", []):
        conn.sendall(reply[at:cut])
        at = cut
        time.sleep(0.1)
    conn.sendall(reply[at:])
    loopback.drain(conn)
    conn.close()


def main(argv):
    port_file, script_path = argv[1], argv[2]
    bind = argv[3] if len(argv) > 3 else "127.0.0.6"
    script = Script(script_path)
    server = loopback.listen(bind)
    loopback.announce_port(port_file, server.getsockname()[1])
    held, n = [], 0
    while True:
        conn, _ = server.accept()
        n += 1
        threading.Thread(target=serve, args=(conn, script, n, held), daemon=True).start()


if __name__ == "__main__":
    main(sys.argv)
