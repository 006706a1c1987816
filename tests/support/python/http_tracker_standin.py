# A scripted HTTP tracker stand-in for the tracker client's tests (the C++ side is
# tests/Dransel/bt_tracker/tracker_standin.hpp), on 127.0.0.1.
#
# For every connection it reads the request header and records it as
# RECORD_DIR/request-NNNNNN, lines
#   target <raw request target>
#   path <target before "?">
#   agent <User-Agent>
#   q <name> <value bytes in hex>      one per query field, in order
# (query fields decoded with urllib.parse, as an independent reader), then answers
# with the bytes of REPLIES_DIR/<path without the leading "/", "/" as "_"> verbatim
# and closes. Without such a file it holds the connection open until the client
# closes it.
# Usage: http_tracker_standin.py PORT_FILE RECORD_DIR REPLIES_DIR
import os
import sys
import threading
import urllib.parse

import loopback

port_file, record_dir, replies_dir = sys.argv[1:4]
os.makedirs(record_dir, exist_ok=True)
os.makedirs(replies_dir, exist_ok=True)
lock = threading.Lock()
counter = [0]


def record(header):
    first = header.split(b"\r\n", 1)[0].decode("latin-1")
    words = first.split(" ")
    target = words[1] if len(words) >= 3 else ""
    path, _, query = target.partition("?")
    agent = ""
    for line in header.split(b"\r\n")[1:]:
        name, _, value = line.decode("latin-1").partition(":")
        if name.strip().lower() == "user-agent":
            agent = value.strip()
    lines = ["target " + target, "path " + path, "agent " + agent]
    for name, value in urllib.parse.parse_qsl(query, keep_blank_values=True, encoding="latin-1"):
        lines.append("q " + name + " " + value.encode("latin-1").hex())
    with lock:
        counter[0] += 1
        n = counter[0]
    loopback.record(record_dir, n, ("\n".join(lines) + "\n").encode("latin-1"))
    return path


def serve(conn):
    try:
        data = loopback.read_head(conn)
        if b"\r\n\r\n" not in data:
            return
        path = record(loopback.head_only(data)[:-4])
        reply = os.path.join(replies_dir, path.lstrip("/").replace("/", "_"))
        if os.path.exists(reply):
            with open(reply, "rb") as f:
                conn.sendall(f.read())
            try:
                conn.shutdown(loopback.socket.SHUT_WR)
            except OSError:
                pass
            return
        # Silent: wait for the client to give up.
        loopback.drain(conn)
    except OSError:
        pass
    finally:
        conn.close()


server = loopback.listen("127.0.0.1", 0)
loopback.announce_port(port_file, server.getsockname()[1])
while True:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
