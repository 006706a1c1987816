"""A twin of the engine's own-server message codec, written apart from the C++ one so
that tests can check one against the other, and imported by the Python stand-ins of
the engine's own servers (relay, NAT detector, trackers, tuner).

Header (16 bytes, big-endian fields): mask word (0-1), scheme 1 and key row (2: low
and high nibble), scrambled length L XORed with key-row byte 0 (3), total length with
the random tail (4-7), command (8-9), version (10-11), session (12-13), RFC 1071 check
sum of the first L bytes (14-15). Bytes 4..L-1 are scrambled with a keyed XOR whose
table position runs by the family's rule ("relay", "nat" or "tas": the task tracker
and tuner family, whose groups wrap at the table's end like the relay's and whose
rest restarts like the NAT detector's; "ptv": the peer tracker family, which walks
like the NAT detector's with a table of its own and writes its random word
little-endian).

The key tables are wire obfuscation every client and server shares: row r is the
first 8 bytes of SHA-256 over "<seed>:<r>", seed "agentd_keyg_v1" (relay),
"natd_keyg_v1" (NAT detector), "tas_keyg_v1" (task tracker and tuner) or
"ptv_keyg_v1" (peer tracker). They are derived here from their seeds, not copied.

Run as a program it converts files of messages for the C++ tests:
    own_server_codec.py restore FAMILY IN OUT   each IN record restored (L or 0)
    own_server_codec.py scramble FAMILY IN OUT  each IN record scrambled
Records are a 2-byte big-endian length then that many bytes; an OUT record for
"restore" is the result as a 2-byte signed big-endian number, then the bytes.
"""
import hashlib
import os
import random
import struct
import sys

HEADER_LEN = 16
SEEDS = {"relay": "agentd_keyg_v1", "nat": "natd_keyg_v1", "tas": "tas_keyg_v1", "ptv": "ptv_keyg_v1"}
# Families whose groups skip the table's last four bytes and whose rest restarts.
NAT_WALK = ("nat", "ptv")


def make_table(seed):
    return b"".join(hashlib.sha256(("%s:%d" % (seed, r)).encode()).digest()[:8] for r in range(16))


TABLES = {family: make_table(seed) for family, seed in SEEDS.items()}


def positions(family, row, length):
    """The table positions the keyed XOR uses for bytes 4..L-1, in order."""
    if family == "relay":
        length %= 256
    out = []
    groups_end = length - length % 4
    pos = 8 * row
    for _ in range(4, groups_end, 4):
        if family in ("relay", "tas") and pos >= 128:
            pos = 0
        out.extend(range(pos, pos + 4))
        pos += 4
        if family in NAT_WALK and pos > 120:
            pos = 0
    if family in ("nat", "tas", "ptv"):
        pos = 8 * row + groups_end
        if pos >= 128:
            pos = 0
    for _ in range(max(groups_end, 4), length):
        if pos >= 128:
            pos = 0
        out.append(pos)
        pos += 1
    return out


def xor_pass(family, msg, length, table=None):
    """Scrambles or restores msg (a bytearray) in place over bytes 4..L-1."""
    table = TABLES[family] if table is None else table
    if family == "relay":
        length %= 256
    if length <= 4:
        return length
    row = msg[2] >> 4
    mask = (msg[0], msg[1], msg[0], msg[1])
    groups_end = length - length % 4
    for i, pos in zip(range(4, length), positions(family, row, length)):
        mix = mask[(i - 4) % 4] if i < groups_end else 0
        msg[i] ^= table[pos] ^ mix
    return length


def check_sum(msg, n):
    """RFC 1071 over msg[:n] with bytes 14-15 as zero, written into 14-15; True when it
    equals what they held."""
    if n < HEADER_LEN:
        return False
    saved = bytes(msg[14:16])
    msg[14:16] = b"\0\0"
    data = bytes(msg[:n]) + (b"\0" if n % 2 else b"")
    total = sum(struct.unpack(">%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    result = struct.pack(">H", ~total & 0xFFFF)
    msg[14:16] = result
    return result == saved


def check_word(words):
    """The XOR of the 32-bit words of bytes whose length is a multiple of 4 (the NAT
    traversal messages' check word: set the last word to this with it zeroed; a
    message is whole when this is 0 over all its words)."""
    x = 0
    for (w,) in struct.iter_unpack("<I", bytes(words)):
        x ^= w
    return x


def encode(command, session, body=b"", tail=None, rng=random):
    """A clear message: header, body, random tail (0-7 bytes unless given)."""
    if tail is None:
        tail = bytes(rng.randrange(256) for _ in range(rng.randrange(8)))
    length = HEADER_LEN + len(body)
    header = struct.pack(">4sIHHHH", bytes([0, 0, 0, length & 0xFF]), length + len(tail), command, 1, session, 0)
    return bytearray(header + body + tail)


def scramble(family, msg, row=None, mask=None, rng=random):
    """Scrambles a clear message (byte 3 = L) in place; returns L, or 0 when the
    buffer is shorter than L or than a header."""
    table = TABLES[family]
    length = msg[3]
    if len(msg) < HEADER_LEN or len(msg) < length:
        return 0
    if row is None:
        row = 1 if family == "relay" else rng.randrange(16)
    if mask is None:
        mask = rng.randrange(65536)
    msg[0:2] = struct.pack("<H" if family == "ptv" else ">H", mask)
    msg[2] = (row << 4) | 1
    check_sum(msg, length)
    msg[3] = length ^ table[8 * row]
    return xor_pass(family, msg, length)


def restore(family, msg, available=None):
    """Restores and tests a scrambled message in place; returns L or 0 (-1 for the
    NAT family below 16 bytes; -1 for the peer tracker family below 16 bytes, with
    another algorithm number or L above the bytes at hand)."""
    table = TABLES[family]
    refused = -1 if family == "ptv" else 0
    available = len(msg) if available is None else available
    if available < HEADER_LEN:
        return -1 if family in NAT_WALK else 0
    if msg[2] & 0x0F != 1:
        return refused
    msg[3] ^= table[8 * (msg[2] >> 4)]
    length = msg[3]
    if length > available:
        return refused
    xor_pass(family, msg, length)
    return length if check_sum(msg, length) else 0


def getlen(family, head):
    """The total length a scrambled header announces (reads bytes 0-7)."""
    table = TABLES[family]
    pos = 8 * (head[2] >> 4)
    mask = (head[0], head[1], head[0], head[1])
    return struct.unpack(">I", bytes(head[4 + k] ^ mask[k] ^ table[pos + k] for k in range(4)))[0]


def cut_messages(family, stream):
    """(messages, rest): the whole messages at the front of a TCP stream, in order, as
    bytes (framed by the total length each scrambled header announces), and the bytes
    still waiting for more. After a header announcing less than 16 bytes nothing more
    is taken (the stream cannot be followed)."""
    messages = []
    while len(stream) >= 8:
        total = getlen(family, stream)
        if total < HEADER_LEN or total > len(stream):
            break
        messages.append(stream[:total])
        stream = stream[total:]
    return messages, stream


def stream_messages(conn, family):
    """Each whole message a TCP connection carries, in order, as bytes (framed by the
    total length its scrambled header announces); ends when the peer closes or the
    connection fails. After a header announcing less than 16 bytes nothing more is
    taken (the stream cannot be followed), but the connection is read on."""
    stream = b""
    while True:
        try:
            chunk = conn.recv(65536)
        except OSError:
            return
        if not chunk:
            return
        messages, stream = cut_messages(family, stream + chunk)
        yield from messages


def read_records(path):
    data = open(path, "rb").read()
    records, at = [], 0
    while at < len(data):
        (n,) = struct.unpack_from(">H", data, at)
        records.append(bytearray(data[at + 2 : at + 2 + n]))
        at += 2 + n
    return records


def main(argv):
    action, family, src, dst = argv[1:5]
    out = bytearray()
    for msg in read_records(src):
        if action == "restore":
            result = restore(family, msg)
            out += struct.pack(">hH", result, len(msg)) + msg
        else:
            scramble(family, msg)
            out += struct.pack(">H", len(msg)) + msg
    with open(dst + ".tmp", "wb") as f:
        f.write(out)
    os.rename(dst + ".tmp", dst)


if __name__ == "__main__":
    main(sys.argv)
