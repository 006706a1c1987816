#!/usr/bin/env python3
"""Waits until a DHT lookup from the swarm's entry node finds the seeder.

Usage: dht_swarm_settle.py ENTRY_ADDRESS SEEDER_ADDRESS INFO_HASH_HEX TIMEOUT_SECONDS

A just-started swarm of aria2c nodes needs a few seconds before its nodes know each
other and the seeder's announce_peer has reached them; a lookup made earlier ends at
the entry node with no peers. This walks the swarm the way a lookup does: get_peers
at the entry node, then at the nodes each answer names (breadth first, 127.0.0.0/8
only), and succeeds once an answer's "values" hold the seeder's address. It asks again
every half second until the time-out. Exit 0 when found, 1 otherwise.
"""

import os
import socket
import sys
import time


def bdecode(data, i=0):
    c = data[i:i + 1]
    if c == b"i":
        end = data.index(b"e", i)
        return int(data[i + 1:end]), end + 1
    if c.isdigit():
        colon = data.index(b":", i)
        start = colon + 1
        end = start + int(data[i:colon])
        return data[start:end], end
    if c in (b"l", b"d"):
        items, i = [], i + 1
        while data[i:i + 1] != b"e":
            item, i = bdecode(data, i)
            items.append(item)
        if c == b"l":
            return items, i + 1
        return dict(zip(items[::2], items[1::2])), i + 1
    raise ValueError("bad bencoding")


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, bytes):
        return b"%d:" % len(value) + value
    if isinstance(value, dict):
        return b"d" + b"".join(bencode(k) + bencode(v) for k, v in sorted(value.items())) + b"e"
    raise TypeError(value)


def get_peers(sock, node, info_hash, own_id):
    query = bencode({b"t": b"sq", b"y": b"q", b"q": b"get_peers",
                     b"a": {b"id": own_id, b"info_hash": info_hash}})
    sock.sendto(query, node)
    deadline = time.monotonic() + 1.0
    while time.monotonic() < deadline:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            data, sender = sock.recvfrom(65536)
        except socket.timeout:
            return None
        if sender != node:
            continue
        try:
            reply, _ = bdecode(data)
        except (ValueError, IndexError):
            return None
        return reply.get(b"r") if isinstance(reply, dict) else None
    return None


def lookup_finds(sock, entry, seeder, info_hash, own_id):
    asked, queue = set(), [entry]
    while queue and len(asked) < 32:
        node = queue.pop(0)
        if node in asked:
            continue
        asked.add(node)
        answer = get_peers(sock, node, info_hash, own_id)
        if not isinstance(answer, dict):
            continue
        for value in answer.get(b"values", []):
            if isinstance(value, bytes) and len(value) == 6 and socket.inet_ntoa(value[:4]) == seeder:
                return True
        nodes = answer.get(b"nodes", b"")
        for k in range(0, len(nodes) - len(nodes) % 26, 26):
            address = socket.inet_ntoa(nodes[k + 20:k + 24])
            port = int.from_bytes(nodes[k + 24:k + 26], "big")
            if address.startswith("127.") and port:
                queue.append((address, port))
    return False


def main():
    entry, seeder, hash_hex, timeout = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    info_hash = bytes.fromhex(hash_hex)
    own_id = os.urandom(20)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if lookup_finds(sock, (entry, 6881), seeder, info_hash, own_id):
            return 0
        time.sleep(0.5)
    return 1


if __name__ == "__main__":
    sys.exit(main())
