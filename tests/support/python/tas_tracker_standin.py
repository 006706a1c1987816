"""A task tracker stand-in for the engine's task tracker client: restores each
announce (command 1, 84 bytes) and scrape (command 2, 40 bytes) with the twin codec
(own_server_codec.py, family "tas"), records it, and answers with the replies a
script names. Replies are built here from the protocol's layouts:

    header (16): scrambler word, selector and marker, masked scrambled length N,
                 total length (4-7), command (8-9), version (10-11), session (12-13),
                 check word (14-15); bytes 4..N-1 scrambled, N = min(length, 255)
    113/2 peer list: 20 leecher count, 24 seed count, 30 item count (bit 15: gzip),
                 32 items of 37 bytes: peer id (20), public IPv4, local IPv4, public
                 port, local port, UDP port, location, NAT type (1)
    114/2 redirect: 16 IPv4, 20 port, 22 two unread bytes
    115/2 failure: 16 failure code (4)
    116/2 scrape counts: 18 item count, 20 items of 40 bytes: info-hash (20), seed
                 count, leecher count, three further values
    118/1 multi-task redirect: 16 wait (flag 0), 18 wait (flag set), 20 flag,
                 22 entry count, 24 entries of 26 bytes: task key (20), IPv4, port

    tas_tracker_standin.py PORT_FILE SCRIPT [BIND]     serve
    tas_tracker_standin.py render SCRIPT OUT           replies to a file

Serve: TCP and UDP on one port number of BIND (default 127.0.0.2), reported through
PORT_FILE (loopback.py). SCRIPT is JSON: {"udp": [answer...], "tcp": [answer...]}; the
i-th request over a transport gets answer i (the last one repeats; none: silence). An
answer is {"replies": [reply...], "close": bool} or "silent" (TCP: the connection is
kept open and never answered). Every request is recorded as request-<n> in the
script's folder: "udp:" or "tcp:", the restore result (2 bytes, signed big-endian),
then the restored bytes.

Render: SCRIPT is a JSON list of replies; OUT gets each scrambled reply as a record
(4-byte big-endian length, then the bytes).

A reply is an object with "kind" (peers, redirect, failure, scrape, multi) and its
fields (see body_of(); a peers reply with "plain_ids" gives peer ids whose flag word is
0 except for the indices in "media_servers"; "public_base" and "local_base", dotted
IPv4 texts, move the peers' addresses from 10.0.0.0 and 192.168.0.0, e.g. onto
loopback for a client that dials them; a redirect's "port" "self" names the stand-in's
own port, "fresh" a new port of BIND that it opens for this reply and serves by the
same script, so every such redirect names an endpoint never seen before); "extra" appends zero bytes and "trim" drops bytes from the end
before scrambling, "cut" drops bytes from the end after it, "declared" overrides the
total length field, "command" and "version" override the header's.
"""
import gzip
import json
import os
import socket
import struct
import sys
import threading

import loopback
import own_server_codec as codec

FAMILY = "tas"
# The port the stand-in serves on (a redirect may name it as "self").
OWN_PORT = 0
# The address and script it serves, for the endpoints "fresh" redirects open.
BIND = "127.0.0.2"
SCRIPT = None


def fresh_port():
    """Opens TCP and UDP on a new port of BIND, serving the script; the port."""
    server, udp, port = loopback.listen_pair(BIND)
    threading.Thread(target=serve_udp, args=(udp, SCRIPT), daemon=True).start()
    threading.Thread(target=loopback.accept_each, args=(server, serve_tcp_connection, SCRIPT), daemon=True).start()
    return port


def ip_bytes(text):
    return socket.inet_aton(text)


def peer_item(i, plain=False, media_servers=(), public_base="10.0.0.0", local_base="192.168.0.0"):
    """The i-th synthetic peer (tests rebuild the same rule). With plain, the peer id is
    "-KXC", ten digits and six zero bytes, so its flag word (bytes 14-17) is 0 unless i
    is listed in media_servers, which sets the media-server bit (byte 14, 0x20). Its
    public and local IPv4 addresses are the bases plus i."""
    if plain:
        peer_id = bytearray(b"-KXC" + (b"%010d" % i) + bytes(6))
        if i in media_servers:
            peer_id[14] |= 0x20
        peer_id = bytes(peer_id)
    else:
        peer_id = b"-KXC" + (b"%016d" % i)
    public_ip = struct.pack(">I", struct.unpack(">I", ip_bytes(public_base))[0] + i)
    local_ip = struct.pack(">I", struct.unpack(">I", ip_bytes(local_base))[0] + i)
    return peer_id + public_ip + local_ip + struct.pack(">HHHHB", (1000 + i) & 0xFFFF, (2000 + i) & 0xFFFF,
                                                      (3000 + i) & 0xFFFF, (40 + i) & 0xFFFF, i % 5)


def body_of(reply):
    kind = reply["kind"]
    if kind == "peers":
        n = reply.get("n_peers", 0)
        items = b"".join(peer_item(i, reply.get("plain_ids", False), reply.get("media_servers", []),
                                   reply.get("public_base", "10.0.0.0"), reply.get("local_base", "192.168.0.0"))
                         for i in range(n))
        count = reply.get("count", n)
        if reply.get("gzip"):
            items = gzip.compress(items)
            count |= 0x8000
        return 113, 2, struct.pack(">HHIIHH", 0, 7, reply.get("leechers", 0), reply.get("seeds", 0), 0, count) + items
    if kind == "redirect":
        port = {"self": OWN_PORT}.get(reply["port"], reply["port"]) if isinstance(reply["port"], str) else reply["port"]
        if port == "fresh":
            port = fresh_port()
        return 114, 2, ip_bytes(reply["ip"]) + struct.pack(">HH", port, 0)
    if kind == "failure":
        return 115, 2, struct.pack(">I", reply.get("code", 1))
    if kind == "scrape":
        items = b""
        for i, item in enumerate(reply.get("items", [])):
            items += bytes.fromhex(item["hash"]) + struct.pack(">IIIII", item["seeds"], item["leechers"], i, 0, 0)
        count = reply.get("count", len(reply.get("items", [])))
        return 116, 2, struct.pack(">HH", 0, count) + items
    if kind == "multi":
        entries = b""
        for e in reply.get("entries", []):
            entries += bytes.fromhex(e["key"]) + ip_bytes(e["ip"]) + struct.pack(">H", e["port"])
        count = reply.get("count", len(reply.get("entries", [])))
        return 118, 1, struct.pack(">HHHH", reply.get("wait0", 0), reply.get("wait1", 0), reply.get("flag", 0),
                                   count) + entries
    raise ValueError("unknown reply kind %r" % kind)


def build(reply):
    """One reply, scrambled, as bytes."""
    command, version, body = body_of(reply)
    body += b"\0" * reply.get("extra", 0)
    if reply.get("trim"):
        body = body[: len(body) - reply["trim"]]
    length = 16 + len(body)
    scrambled = min(length, 255)
    header = struct.pack(">4sIHHHH", bytes([0, 0, 0, scrambled]), reply.get("declared", length),
                         reply.get("command", command), reply.get("version", version), 0, 0)
    msg = bytearray(header + body)
    codec.scramble(FAMILY, msg)
    cut = reply.get("cut", 0)
    return bytes(msg[: len(msg) - cut] if cut else msg)


class Script:
    def __init__(self, path):
        self.folder = os.path.dirname(os.path.abspath(path))
        with open(path) as f:
            self.answers = json.load(f)
        self.lock = threading.Lock()
        self.served = {"udp": 0, "tcp": 0}
        self.recorded = 0

    def next_answer(self, transport):
        with self.lock:
            answers = self.answers.get(transport, [])
            i = self.served[transport]
            self.served[transport] += 1
        if not answers:
            return "silent"
        return answers[min(i, len(answers) - 1)]

    def record(self, transport, message):
        msg = bytearray(message)
        result = codec.restore(FAMILY, msg)
        with self.lock:
            self.recorded += 1
            n = self.recorded
        loopback.record(self.folder, n, transport.encode() + b":" + struct.pack(">h", result) + bytes(msg))


def serve_udp(sock, script):
    while True:
        data, peer = sock.recvfrom(65536)
        script.record("udp", data)
        answer = script.next_answer("udp")
        if answer == "silent":
            continue
        for reply in answer.get("replies", []):
            sock.sendto(build(reply), peer)


def serve_tcp_connection(conn, script):
    with conn:
        for message in codec.stream_messages(conn, FAMILY):
            script.record("tcp", message)
            answer = script.next_answer("tcp")
            if answer == "silent":
                continue  # the connection stays open, unanswered
            for reply in answer.get("replies", []):
                conn.sendall(build(reply))
            if answer.get("close"):
                return


def render(script_path, out_path):
    with open(script_path) as f:
        replies = json.load(f)
    out = b""
    for reply in replies:
        data = build(reply)
        out += struct.pack(">I", len(data)) + data
    loopback.write_whole(out_path, out)


def main(argv):
    if argv[1] == "render":
        render(argv[2], argv[3])
        return
    port_file, script_path = argv[1], argv[2]
    bind = argv[3] if len(argv) > 3 else "127.0.0.2"
    script = Script(script_path)
    global BIND, SCRIPT
    BIND, SCRIPT = bind, script
    server, udp, port = loopback.listen_pair(bind)
    global OWN_PORT
    OWN_PORT = port
    threading.Thread(target=serve_udp, args=(udp, script), daemon=True).start()
    loopback.announce_port(port_file, port)
    loopback.accept_each(server, serve_tcp_connection, script)


if __name__ == "__main__":
    main(sys.argv)
