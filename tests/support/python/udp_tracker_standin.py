# A scripted UDP tracker stand-in (BEP 15) for the tracker client's tests; the C++
# side is tests/Dransel/bt_tracker/udp_tracker_standin.hpp. It parses every datagram
# on its own, independently of the engine's codec, records it, and answers as the
# script says.
#
# Usage: udp_tracker_standin.py PORT_FILE BIND PORT SCRIPT_FILE RECORD_DIR   (PORT 0: any)
#
# SCRIPT_FILE holds one line per datagram received, in order (after the last line the
# last line holds again; an empty script never answers). A line is one or more
# replies separated by " | ", each sent in order:
#   silent            nothing
#   auto              what a correct tracker answers: a connect reply with connection
#                     id 0x1122334455667788, an announce reply with interval 900,
#                     2 leechers, 3 seeders and no peers, a scrape reply 5, 6, 7
#   error:<text>      an error reply (action 3) with that text
#   hex:<hex digits>  these bytes; "{tid}" stands for the received transaction id
#                     (8 hex digits), "{cid}" for 1122334455667788
# A reply prefixed "other:" leaves from a second socket (same address, other port).
#
# Every datagram is recorded as RECORD_DIR/request-NNNNNN, lines "<name> <value>":
#   from <address>:<port>, size, hex, kind (connect, announce, scrape, other), and the
#   BEP 15 fields: connect: protocol, action, tid; announce: cid, action, tid,
#   info_hash, peer_id (hex), downloaded, left, uploaded, event, ip, key, num_want,
#   port, and for each option: "option <type>" (2: "url <hex>"); scrape: cid, action,
#   tid, info_hash.
import os
import struct
import sys

import loopback

port_file, bind, port, script_file, record_dir = sys.argv[1:6]
os.makedirs(record_dir, exist_ok=True)
with open(script_file) as f:
    script = [line.strip() for line in f if line.strip()]

CID = 0x1122334455667788
PROTOCOL = 0x41727101980

sock = loopback.listen_udp(bind, port)
other = loopback.listen_udp(bind, 0)
loopback.announce_port(port_file, sock.getsockname()[1])


def parse(data):
    lines = []
    if len(data) >= 16 and struct.unpack(">Q", data[:8])[0] == PROTOCOL:
        action, tid = struct.unpack(">II", data[8:16])
        lines += ["kind connect", "protocol %d" % PROTOCOL, "action %d" % action, "tid %d" % tid]
        return lines, tid
    if len(data) < 16:
        return ["kind other"], None
    cid, action, tid = struct.unpack(">qII", data[:16])
    if action == 1 and len(data) >= 98:
        lines += ["kind announce", "cid %d" % cid, "action 1", "tid %d" % tid,
                  "info_hash " + data[16:36].hex(), "peer_id " + data[36:56].hex()]
        downloaded, left, uploaded, event, ip, key, num_want, port = struct.unpack(">qqqIIIiH", data[56:98])
        lines += ["downloaded %d" % downloaded, "left %d" % left, "uploaded %d" % uploaded,
                  "event %d" % event, "ip %d" % ip, "key %d" % key, "num_want %d" % num_want,
                  "port %d" % port]
        i = 98
        while i < len(data):
            kind = data[i]
            lines.append("option %d" % kind)
            if kind == 0:
                break
            if kind == 1:
                i += 1
                continue
            if i + 1 >= len(data):
                lines.append("truncated")
                break
            n = data[i + 1]
            value = data[i + 2:i + 2 + n]
            if len(value) != n:
                lines.append("truncated")
            if kind == 2:
                lines.append("url " + value.hex())
            i += 2 + n
        return lines, tid
    if action == 2 and len(data) == 36:
        lines += ["kind scrape", "cid %d" % cid, "action 2", "tid %d" % tid, "info_hash " + data[16:36].hex()]
        return lines, tid
    return ["kind other", "action %d" % action, "tid %d" % tid], tid


def auto_reply(data, tid):
    if len(data) >= 16 and struct.unpack(">Q", data[:8])[0] == PROTOCOL:
        return struct.pack(">IIq", 0, tid, CID)
    action = struct.unpack(">I", data[8:12])[0] if len(data) >= 12 else None
    if action == 1:
        return struct.pack(">IIiii", 1, tid, 900, 2, 3)
    if action == 2:
        return struct.pack(">IIiii", 2, tid, 5, 6, 7)
    return None


n = 0
while True:
    data, sender = sock.recvfrom(65536)
    lines, tid = parse(data)
    lines = ["from %s:%d" % sender, "size %d" % len(data), "hex " + data.hex()] + lines
    n += 1
    loopback.record(record_dir, n, ("\n".join(lines) + "\n").encode())
    if not script:
        continue
    line = script[min(n - 1, len(script) - 1)]
    for reply in line.split(" | "):
        out = sock
        if reply.startswith("other:"):
            out, reply = other, reply[len("other:"):]
        body = None
        if reply == "auto" and tid is not None:
            body = auto_reply(data, tid)
        elif reply.startswith("error:") and tid is not None:
            body = struct.pack(">II", 3, tid) + reply[len("error:"):].encode()
        elif reply.startswith("hex:"):
            text = reply[len("hex:"):].replace("{tid}", "%08x" % (tid or 0)).replace("{cid}", "%016x" % CID)
            body = bytes.fromhex(text)
        if body is not None:
            out.sendto(body, sender)
