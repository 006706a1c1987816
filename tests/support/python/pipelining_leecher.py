# A BitTorrent leecher that pipelines, for the upload tests of the peer links: it
# listens on 127.0.0.1 at a free port and serves one connection. It reads the engine's
# 68-byte handshake and answers with its own for the same info-hash (extension protocol
# and DHT bits set), reads the engine's extended handshake, says it is interested and,
# while unchoked, keeps PIPELINE requests of 16 KiB blocks in flight, whatever "reqq"
# the engine states. A choke voids every request in flight (they are asked again after
# the next unchoke). When every block of PIECES pieces of PIECE_LENGTH bytes (the last
# piece LAST_LENGTH bytes) has arrived it writes RESULT_FILE, one "key value" line each:
# reqq (the engine's, -1 when none came), blocks, pieces_received (piece messages,
# duplicates included), chokes, unchokes, requests (sent), sha1 (of the blocks in order),
# and closes the connection.
# Usage: pipelining_leecher.py PORT_FILE PIECES PIECE_LENGTH LAST_LENGTH PIPELINE RESULT_FILE
import hashlib
import struct
import sys

import loopback
from hostile_peer import bdecode

port_file = sys.argv[1]
pieces, piece_length, last_length, pipeline = (int(v) for v in sys.argv[2:6])
result_file = sys.argv[6]
BLOCK = 16384


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError("the engine closed the connection")
        data += chunk
    return data


def send(conn, msg_id, payload=b""):
    conn.sendall(struct.pack(">IB", 1 + len(payload), msg_id) + payload)


wanted = []
for index in range(pieces):
    length = last_length if index == pieces - 1 else piece_length
    for begin in range(0, length, BLOCK):
        wanted.append((index, begin, min(BLOCK, length - begin)))
total = len(wanted)

listener = loopback.listen("127.0.0.1", 0, backlog=1)
loopback.announce_port(port_file, listener.getsockname()[1])
conn, _ = listener.accept()
with conn:
    theirs = read_exact(conn, 68)
    reserved = bytearray(8)
    reserved[5] |= 0x10  # extension protocol
    reserved[7] |= 0x01  # DHT
    conn.sendall(b"\x13BitTorrent protocol" + bytes(reserved) + theirs[28:48] + b"-PL0001-pipelining01")
    send(conn, 2)  # interested
    reqq, chokes, unchokes, requests, received = -1, 0, 0, 0, 0
    blocks = {}
    in_flight = []
    choked = True
    while len(blocks) < total:
        if not choked:
            while len(in_flight) < pipeline and wanted:
                index, begin, length = wanted.pop(0)
                in_flight.append((index, begin, length))
                send(conn, 6, struct.pack(">III", index, begin, length))
                requests += 1
        (length,) = struct.unpack(">I", read_exact(conn, 4))
        if length == 0:
            continue
        body = read_exact(conn, length)
        msg_id = body[0]
        if msg_id == 0:
            chokes += 1
            choked = True
            wanted = [r for r in in_flight if (r[0], r[1]) not in blocks] + wanted
            in_flight = []
        elif msg_id == 1:
            unchokes += 1
            choked = False
        elif msg_id == 7:
            received += 1
            index, begin = struct.unpack(">II", body[1:9])
            blocks[(index, begin)] = body[9:]
            in_flight = [r for r in in_flight if (r[0], r[1]) != (index, begin)]
        elif msg_id == 20 and body[1] == 0:
            handshake, _ = bdecode(body, 2)
            if isinstance(handshake, dict) and isinstance(handshake.get(b"reqq"), int):
                reqq = handshake[b"reqq"]
    digest = hashlib.sha1(b"".join(blocks[k] for k in sorted(blocks))).hexdigest()
    loopback.write_whole(result_file, "".join(
        f"{k} {v}\n" for k, v in (("reqq", reqq), ("blocks", len(blocks)), ("pieces_received", received),
                                  ("chokes", chokes), ("unchokes", unchokes), ("requests", requests),
                                  ("sha1", digest))))
