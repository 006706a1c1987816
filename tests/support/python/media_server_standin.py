"""A media server stand-in for the engine's media-server peers: serves one file of a
single-file torrent over TCP in the media-server framing.

Frame: a 14-byte header, then the body. Header (big-endian on the wire):
    0-1    salt (random)
    2      key index (high nibble) and scramble mark 1 (low nibble)
    3      zero
    4-7    total length, header included; each 16-bit half XOR key
    8-9    command XOR key
    10-11  version XOR key (1)
    12-13  session XOR key
key = KEYS[key index] XOR salt; KEYS are the high 16 bits of the first 16 outputs of
MT19937 seeded (init_genrand) with 0x4E5A454C. A header whose mark is not 1 is plain.

Commands: 0x0601 handshake (body: info-hash 20, peer id 20), 0x0603-0x0606 choke,
unchoke, interested, not interested (4 filler bytes), 0x0608 bitfield (bitfield
bytes), 0x060a request (index, begin, length: u32), 0x060b piece (index, begin: u32,
then the block).

On each connection the stand-in waits for the client's handshake, checks its info-hash,
answers with its own handshake, the full bitfield and an unchoke, then answers every
request with its bytes (a request may span several sub-pieces; the block is cut at the
file's end). Other commands are read and dropped.

    media_server_standin.py PORT_FILE FILE PIECE_LENGTH INFO_HASH_HEX [BIND]

Serves on BIND (default 127.0.0.8) at a port of the kernel's choice (loopback.py).
Each request served is appended to "served.log" beside PORT_FILE as "index begin length".
"""
import os
import random
import socket
import struct
import sys
import threading

import loopback

HEADER = 14
HANDSHAKE, CHOKE, UNCHOKE, INTERESTED, NOT_INTERESTED, BITFIELD, REQUEST, PIECE = (
    0x0601, 0x0603, 0x0604, 0x0605, 0x0606, 0x0608, 0x060A, 0x060B)


def mt19937_outputs(seed, count):
    """The first outputs of the standard 32-bit Mersenne Twister seeded by init_genrand."""
    mt = [0] * 624
    mt[0] = seed & 0xFFFFFFFF
    for i in range(1, 624):
        mt[i] = (1812433253 * (mt[i - 1] ^ (mt[i - 1] >> 30)) + i) & 0xFFFFFFFF
    for i in range(624):
        y = (mt[i] & 0x80000000) | (mt[(i + 1) % 624] & 0x7FFFFFFF)
        mt[i] = mt[(i + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
    out = []
    for y in mt[:count]:
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        out.append(y & 0xFFFFFFFF)
    return out


KEYS = [v >> 16 for v in mt19937_outputs(0x4E5A454C, 16)]


def encode_header(length, command, session):
    salt = random.getrandbits(16)
    index = random.getrandbits(4)
    key = KEYS[index] ^ salt
    return struct.pack(">HBBHHHHH", salt, (index << 4) | 1, 0, (length >> 16) ^ key, (length & 0xFFFF) ^ key,
                       command ^ key, 1 ^ key, session ^ key)


def decode_header(raw):
    salt, marks, _zero, high, low, command, version, session = struct.unpack(">HBBHHHHH", raw)
    if marks & 0x0F == 1:
        key = KEYS[marks >> 4] ^ salt
        high, low, command, version, session = (v ^ key for v in (high, low, command, version, session))
    return (high << 16) | low, command


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


class Server:
    def __init__(self, path, piece_length, info_hash, log_path):
        with open(path, "rb") as f:
            self.content = f.read()
        self.piece_length = piece_length
        self.info_hash = info_hash
        self.log_path = log_path
        self.log_lock = threading.Lock()
        self.peer_id = b"-KXM0001-" + bytes(random.getrandbits(8) for _ in range(11))
        pieces = (len(self.content) + piece_length - 1) // piece_length
        bits = bytearray((pieces + 7) // 8)
        for i in range(pieces):
            bits[i // 8] |= 0x80 >> (i % 8)
        self.bitfield = bytes(bits)

    def serve(self, conn):
        session = 0

        def send(command, body):
            nonlocal session
            session = (session + 1) & 0xFFFF
            conn.sendall(encode_header(HEADER + len(body), command, session) + body)

        try:
            shook = False
            while True:
                length, command = decode_header(read_exact(conn, HEADER))
                if length < HEADER:
                    return
                body = read_exact(conn, length - HEADER)
                if command == HANDSHAKE and not shook:
                    if body[:20] != self.info_hash:
                        return
                    shook = True
                    send(HANDSHAKE, self.info_hash + self.peer_id)
                    send(BITFIELD, self.bitfield)
                    send(UNCHOKE, os.urandom(4))
                elif command == REQUEST and shook and len(body) >= 12:
                    index, begin, size = struct.unpack(">III", body[:12])
                    start = index * self.piece_length + begin
                    block = self.content[start:start + size]
                    with self.log_lock, open(self.log_path, "a") as log:
                        log.write("%d %d %d\n" % (index, begin, size))
                    send(PIECE, struct.pack(">II", index, begin) + block)
        except (ConnectionError, OSError):
            pass
        finally:
            conn.close()


def main():
    port_file, path, piece_length, info_hash_hex = sys.argv[1:5]
    bind = sys.argv[5] if len(sys.argv) > 5 else "127.0.0.8"
    server = Server(path, int(piece_length), bytes.fromhex(info_hash_hex),
                    os.path.join(os.path.dirname(os.path.abspath(port_file)), "served.log"))
    listener = loopback.listen(bind)
    loopback.announce_port(port_file, listener.getsockname()[1])
    while True:
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=server.serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
