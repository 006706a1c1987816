"""An own-server stand-in that echoes every message back: it restores each message
with the twin codec (own_server_codec.py), answers with the same command, session
and body under a fresh random tail and fresh scrambling, and drops what does not
restore.

    own_server_echo.py PORT_FILE udp|tcp relay|nat [BIND]

Listens on BIND (default 127.0.0.2), port from the kernel, reported through
PORT_FILE (loopback.py). TCP: one connection at a time, cut by the announced
length; UDP: each datagram on its own.
"""
import socket
import struct
import sys

import loopback
import own_server_codec as codec


def answer(family, message):
    """The reply to one whole scrambled message, or None when it does not restore."""
    msg = bytearray(message)
    length = codec.restore(family, msg)
    if length <= 0:
        return None
    command, session = struct.unpack_from(">H2xH", msg, 8)
    reply = codec.encode(command, session, bytes(msg[16:length]))
    codec.scramble(family, reply)
    return bytes(reply)


def serve_udp(sock, family):
    while True:
        data, peer = sock.recvfrom(65536)
        if len(data) < 8 or codec.getlen(family, data) > len(data):
            continue
        reply = answer(family, data[: codec.getlen(family, data)])
        if reply is not None:
            sock.sendto(reply, peer)


def serve_tcp(server, family):
    while True:
        conn, _ = server.accept()
        stream = b""
        with conn:
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                stream += chunk
                while len(stream) >= 16:
                    total = codec.getlen(family, stream)
                    if total < 16 or total > 256:
                        stream = b""
                        break
                    if total > len(stream):
                        break
                    reply = answer(family, stream[:total])
                    stream = stream[total:]
                    if reply is not None:
                        conn.sendall(reply)


def main(argv):
    port_file, kind, family = argv[1:4]
    bind = argv[4] if len(argv) > 4 else "127.0.0.2"
    if kind == "udp":
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((bind, 0))
        loopback.announce_port(port_file, sock.getsockname()[1])
        serve_udp(sock, family)
    else:
        server = loopback.listen(bind)
        loopback.announce_port(port_file, server.getsockname()[1])
        serve_tcp(server, family)


if __name__ == "__main__":
    main(sys.argv)
