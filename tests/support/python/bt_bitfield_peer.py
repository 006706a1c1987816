# A BitTorrent peer for the bitfield tests of the peer links: it listens on 127.0.0.1
# at a free port and serves one connection: it reads the engine's 68-byte handshake,
# answers with its own for the same info-hash, sends a bitfield of BITFIELD_BYTES bytes
# with every bit set, then unchoke. Every message the engine sends after that is
# written to RECORD_FILE as one line "id" (a request: "6 index begin length"), each
# line flushed as it arrives, until the engine ends the connection.
# Usage: bt_bitfield_peer.py PORT_FILE BITFIELD_BYTES RECORD_FILE
import struct
import sys

import loopback

port_file, bitfield_bytes, record_file = sys.argv[1], int(sys.argv[2]), sys.argv[3]


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


listener = loopback.listen("127.0.0.1", 0, backlog=1)
loopback.announce_port(port_file, listener.getsockname()[1])
conn, _ = listener.accept()
with conn, open(record_file, "w") as record:
    theirs = read_exact(conn, 68)
    if theirs is None:
        sys.exit(0)
    info_hash = theirs[28:48]
    conn.sendall(b"\x13BitTorrent protocol" + bytes(8) + info_hash + b"-PY0001-bitfieldpeer")
    conn.sendall(struct.pack(">IB", bitfield_bytes + 1, 5) + b"\xff" * bitfield_bytes)
    conn.sendall(struct.pack(">IB", 1, 1))
    try:
        while True:
            head = read_exact(conn, 4)
            if head is None:
                break
            (length,) = struct.unpack(">I", head)
            if length == 0:
                continue
            body = read_exact(conn, length)
            if body is None:
                break
            if body[0] == 6 and length == 13:
                record.write("6 %d %d %d\n" % struct.unpack(">III", body[1:13]))
            else:
                record.write("%d\n" % body[0])
            record.flush()
    except OSError:
        pass
