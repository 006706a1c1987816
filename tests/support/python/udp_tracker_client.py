# A raw BEP 15 client, independent of the engine: one connect, then one announce per
# info-hash, each waiting for its reply (5 s at most). Prints one line per announce,
# "<info-hash hex> <ip>:<port> ..." with the peers of the reply, and last
# "elapsed <seconds>" for the announces (connect included).
# Usage: udp_tracker_client.py HOST PORT PEER_PORT EVENT PEER_ID INFO_HASH_HEX...
#   EVENT: 0 none, 1 completed, 2 started, 3 stopped; PEER_ID: 20 characters
import os
import socket
import struct
import sys
import time

host, port, peer_port, event, peer_id = sys.argv[1:6]
hashes = sys.argv[6:]
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.settimeout(5)
sock.connect((host, int(port)))


def exchange(request, tid):
    sock.send(request)
    while True:
        data = sock.recv(65536)
        if len(data) >= 8 and struct.unpack(">I", data[4:8])[0] == tid:
            return data


start = time.monotonic()
tid = struct.unpack(">I", os.urandom(4))[0]
reply = exchange(struct.pack(">QII", 0x41727101980, 0, tid), tid)
action, _, cid = struct.unpack(">IIq", reply[:16])
if action != 0:
    sys.exit("connect refused: %r" % reply[8:])
for ih in hashes:
    tid = (tid + 1) & 0xffffffff
    request = struct.pack(">qII20s20sqqqIIIiH", cid, 1, tid, bytes.fromhex(ih), peer_id.encode()[:20].ljust(20, b"-"),
                          0, 1, 0, int(event), 0, 0, 50, int(peer_port))
    reply = exchange(request, tid)
    peers = []
    if struct.unpack(">I", reply[:4])[0] == 1:
        for i in range(20, len(reply) - 5, 6):
            peers.append("%s:%d" % (socket.inet_ntoa(reply[i:i + 4]), struct.unpack(">H", reply[i + 4:i + 6])[0]))
    print(ih, " ".join(peers))
print("elapsed %.6f" % (time.monotonic() - start))
