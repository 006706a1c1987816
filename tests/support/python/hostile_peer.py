# A BitTorrent peer on loopback that lies in one chosen way, for the hostile-peer
# tests. It listens on --bind (port from the kernel, reported through the port file,
# see loopback.py), announces itself to --announce (an HTTP tracker) from that address
# every second, dials every peer on 127.0.0.1 the tracker lists that it has no link to
# (the engine under test), and serves each link, dialled or accepted, on a thread.
#
#   hostile_peer.py PORT_FILE --bind ADDR --torrent FILE --content FILE --lie LIE
#                   --stats FILE [--announce URL]
#
# Lies (the rest of what it says is honest BitTorrent, BEP 3, 9 and 10):
#   metadata_flipped   answers metadata requests with one byte of the info dictionary flipped
#   metadata_empty     answers metadata requests with data messages that carry no bytes
#   metadata_size_4mib claims a metadata_size of 4 MiB and never answers a request
#   metadata_size_plus_one  claims the real size + 1 and answers with the real bytes
#                      under that total_size
#   bad_pieces         honest metadata, has every piece, and serves every block with one
#                      byte flipped
#
# The stats file (JSON, rewritten through a rename after every change) counts what
# passed with the engine (peers on 127.0.0.1; others, such as a seeder that dials every
# peer it hears of, are served but not counted): links (handshakes it answered),
# metadata_requests, blocks_sent, closed (its links that ended).
import argparse
import hashlib
import http.client
import json
import os
import socket
import struct
import sys
import threading
import time
import urllib.parse

from loopback import announce_port, listen, write_whole


def bdecode(data, i=0):
    """(value, end) of the bencoded value at data[i:]."""
    c = data[i:i + 1]
    if c == b"i":
        end = data.index(b"e", i)
        return int(data[i + 1:end]), end + 1
    if c == b"l":
        out, i = [], i + 1
        while data[i:i + 1] != b"e":
            v, i = bdecode(data, i)
            out.append(v)
        return out, i + 1
    if c == b"d":
        out, i = {}, i + 1
        while data[i:i + 1] != b"e":
            k, i = bdecode(data, i)
            v, i = bdecode(data, i)
            out[k] = v
        return out, i + 1
    colon = data.index(b":", i)
    n = int(data[i:colon])
    return data[colon + 1:colon + 1 + n], colon + 1 + n


def bencode(v):
    if isinstance(v, int):
        return b"i%de" % v
    if isinstance(v, bytes):
        return b"%d:%s" % (len(v), v)
    if isinstance(v, str):
        return bencode(v.encode())
    if isinstance(v, list):
        return b"l" + b"".join(bencode(x) for x in v) + b"e"
    items = sorted((k.encode() if isinstance(k, str) else k, x) for k, x in v.items())
    return b"d" + b"".join(bencode(k) + bencode(x) for k, x in items) + b"e"


def info_bytes(torrent):
    """The raw bytes of the torrent's info dictionary."""
    root_start = 1
    i = root_start
    while torrent[i:i + 1] != b"e":
        key, i = bdecode(torrent, i)
        start = i
        _, i = bdecode(torrent, i)
        if key == b"info":
            return torrent[start:i]
    raise ValueError("no info dictionary")


class Peer:
    OUR_UT_METADATA = 3

    def __init__(self, args):
        self.lie = args.lie
        self.bind = args.bind
        self.stats_path = args.stats
        torrent = open(args.torrent, "rb").read()
        self.info = info_bytes(torrent)
        self.info_hash = hashlib.sha1(self.info).digest()
        decoded, _ = bdecode(self.info)
        self.piece_length = decoded[b"piece length"]
        self.content = open(args.content, "rb").read()
        self.pieces = (len(self.content) + self.piece_length - 1) // self.piece_length
        self.peer_id = b"-PY0001-" + os.urandom(6).hex().encode()
        self.lock = threading.Lock()
        self.stats = {"dials": 0, "links": 0, "metadata_requests": 0, "blocks_sent": 0, "closed": 0}
        self.linked = set()  # (address, port) of the engine's links now
        self.save_stats()

    def count(self, key, counted=True):
        if not counted:
            return
        with self.lock:
            self.stats[key] += 1
            self.save_stats()

    def save_stats(self):
        write_whole(self.stats_path, json.dumps(self.stats))

    def claimed_size(self):
        if self.lie == "metadata_size_4mib":
            return 4 * 1024 * 1024
        if self.lie == "metadata_size_plus_one":
            return len(self.info) + 1
        return len(self.info)

    def metadata_answer(self, piece, their_id):
        """The extension message answering a request for metadata piece `piece`."""
        if self.lie == "metadata_size_4mib":
            return None
        data = self.info[piece * 16384:(piece + 1) * 16384]
        if self.lie == "metadata_flipped" and data:
            data = bytes([data[0] ^ 0x01]) + data[1:]
        if self.lie == "metadata_empty":
            data = b""
        head = bencode({"msg_type": 1, "piece": piece, "total_size": self.claimed_size()})
        return self.message(20, bytes([their_id]) + head + data)

    @staticmethod
    def message(msg_id, payload=b""):
        return struct.pack(">IB", len(payload) + 1, msg_id) + payload

    def serve(self, conn, dialled=None):
        counted = conn.getpeername()[0] == "127.0.0.1"
        try:
            self.serve_link(conn, counted, dialled is not None)
        except OSError:
            pass
        finally:
            if dialled is not None:
                with self.lock:
                    self.linked.discard(dialled)
            conn.close()

    def dial(self, address, port):
        with self.lock:
            if (address, port) in self.linked:
                return
            self.linked.add((address, port))
        try:
            conn = socket.create_connection((address, port), timeout=10, source_address=(self.bind, 0))
            conn.settimeout(None)
            self.count("dials", address == "127.0.0.1")
        except OSError:
            with self.lock:
                self.linked.discard((address, port))
            return
        threading.Thread(target=self.serve, args=(conn, (address, port)), daemon=True).start()

    def serve_link(self, conn, counted, dialled):
        def recv_exact(n):
            data = b""
            while len(data) < n:
                chunk = conn.recv(n - len(data))
                if not chunk:
                    raise OSError("closed")
                data += chunk
            return data

        reserved = bytearray(8)
        reserved[5] |= 0x10  # the extension protocol
        ours = b"\x13BitTorrent protocol" + bytes(reserved) + self.info_hash + self.peer_id
        if dialled:
            conn.sendall(ours)
        hs = recv_exact(68)
        if hs[28:48] != self.info_hash:
            return
        if not dialled:
            conn.sendall(ours)
        self.count("links", counted)
        try:
            self.talk(conn, counted, recv_exact)
        finally:
            self.count("closed", counted)

    def talk(self, conn, counted, recv_exact):
        ext = {"m": {"ut_metadata": self.OUR_UT_METADATA}, "metadata_size": self.claimed_size()}
        conn.sendall(self.message(20, b"\x00" + bencode(ext)))
        bitfield = bytearray((self.pieces + 7) // 8)
        for p in range(self.pieces):
            bitfield[p // 8] |= 0x80 >> (p % 8)
        conn.sendall(self.message(5, bytes(bitfield)))
        their_ut_metadata = 0
        while True:
            length = struct.unpack(">I", recv_exact(4))[0]
            if length == 0:
                continue
            body = recv_exact(length)
            msg_id, payload = body[0], body[1:]
            if msg_id == 2:  # interested
                conn.sendall(self.message(1))
            elif msg_id == 6:  # request
                index, begin, size = struct.unpack(">III", payload[:12])
                block = self.content[index * self.piece_length + begin:][:size]
                if self.lie == "bad_pieces" and block:
                    block = bytes([block[0] ^ 0xFF]) + block[1:]
                conn.sendall(self.message(7, struct.pack(">II", index, begin) + block))
                self.count("blocks_sent", counted)
            elif msg_id == 20 and payload:
                if payload[0] == 0:
                    hs_dict, _ = bdecode(payload[1:])
                    their_ut_metadata = hs_dict.get(b"m", {}).get(b"ut_metadata", 0)
                elif payload[0] == self.OUR_UT_METADATA:
                    request, _ = bdecode(payload[1:])
                    if request.get(b"msg_type") == 0:
                        self.count("metadata_requests", counted)
                        answer = self.metadata_answer(request.get(b"piece", 0), their_ut_metadata)
                        if answer is not None and their_ut_metadata:
                            conn.sendall(answer)


def announce(url, bind, port, info_hash, peer_id):
    """One HTTP announce from `bind`, so the tracker lists this peer there; the peers it
    lists, as (address, port)."""
    parts = urllib.parse.urlsplit(url)
    query = "info_hash=%s&peer_id=%s&port=%d&uploaded=0&downloaded=0&left=0&compact=1&numwant=50" % (
        urllib.parse.quote(info_hash, safe=""), urllib.parse.quote(peer_id, safe=""), port)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=10, source_address=(bind, 0))
    conn.request("GET", parts.path + "?" + query)
    body = conn.getresponse().read()
    if b"failure" in body:
        sys.exit("announce refused: %r" % body)
    reply, _ = bdecode(body)
    compact = reply.get(b"peers", b"")
    peers = []
    for i in range(0, len(compact) - len(compact) % 6, 6):
        peers.append((socket.inet_ntoa(compact[i:i + 4]), struct.unpack(">H", compact[i + 4:i + 6])[0]))
    return peers


def keep_dialling(peer, url, port):
    """Every second: announce, and dial the engine's listed endpoints without a link."""
    while True:
        time.sleep(1)
        try:
            for address, their_port in announce(url, peer.bind, port, peer.info_hash, peer.peer_id):
                if address == "127.0.0.1":
                    peer.dial(address, their_port)
        except (OSError, ValueError):
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port_file")
    parser.add_argument("--bind", required=True)
    parser.add_argument("--torrent", required=True)
    parser.add_argument("--content", required=True)
    parser.add_argument("--lie", required=True)
    parser.add_argument("--stats", required=True)
    parser.add_argument("--announce", default="")
    args = parser.parse_args()
    peer = Peer(args)
    server = listen(args.bind)
    port = server.getsockname()[1]
    if args.announce:
        announce(args.announce, args.bind, port, peer.info_hash, peer.peer_id)
        threading.Thread(target=keep_dialling, args=(peer, args.announce, port), daemon=True).start()
    announce_port(args.port_file, port)
    while True:
        conn, _ = server.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=peer.serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
