#!/usr/bin/python3
# A stand-in for the search API host and the statistics host, for the search client
# and usage statistics tests. It listens on 127.0.0.1 at a free port (written to
# PORT_FILE once listening; with CERT and KEY it speaks TLS) and serves every request
# on a thread of its own.
#
# Replies come from SCRIPT_FILE (JSON, read afresh for each request), keyed by path:
#   {"/v2/btsync/media": [{"status": 200, "body": "<text>", "delay_ms": 0}, ...], ...}
# The n-th request to a path gets the n-th entry (the last one once they run out); a
# path without entries gets 200 with an empty body. The "/Tiko/" paths are answered
# the same way. With "pad_bytes": N, the text "@PAD@" in the body becomes N bytes "x"
# (large bodies without a large script).
#
# Every request is recorded, on arrival and before any delay, as one JSON line of
# RECORD_FILE: {"line": raw request line, "path": path, "query": [[key, value], ...]}
# with the query split and decoded by urllib.parse.parse_qsl (blank values kept).
# Usage: search_standin.py PORT_FILE SCRIPT_FILE RECORD_FILE [CERT KEY]
# (SEARCH_STANDIN_PORT in the environment asks for that port instead of a free one.)
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse

port_file, script_file, record_file = sys.argv[1], sys.argv[2], sys.argv[3]
cert, key = (sys.argv[4], sys.argv[5]) if len(sys.argv) > 5 else (None, None)
lock = threading.Lock()
counts = {}


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
        if len(data) > 1 << 20:
            return None
    return data.partition(b"\r\n\r\n")[0]


def script_entry(path, n):
    try:
        with open(script_file, "r", encoding="utf-8") as f:
            script = json.load(f)
    except (OSError, ValueError):
        script = {}
    entries = script.get(path) or []
    if not entries:
        return {"status": 200, "body": "", "delay_ms": 0}
    return entries[min(n, len(entries) - 1)]


def serve(conn):
    with conn:
        try:
            head = read_head(conn)
        except OSError:
            return
        if head is None:
            return
        line = head.split(b"\r\n", 1)[0].decode("latin-1")
        words = line.split(" ")
        target = words[1] if len(words) == 3 else ""
        path, _, query = target.partition("?")
        pairs = urllib.parse.parse_qsl(query, keep_blank_values=True, encoding="utf-8", errors="strict")
        with lock:
            n = counts.get(path, 0)
            counts[path] = n + 1
            with open(record_file, "a", encoding="utf-8") as f:
                f.write(json.dumps({"line": line, "path": path, "query": pairs}, ensure_ascii=False) + "\n")
        entry = script_entry(path, n)
        delay = entry.get("delay_ms", 0) / 1000.0
        if delay:
            time.sleep(delay)
        body = entry.get("body", "").replace("@PAD@", "x" * int(entry.get("pad_bytes", 0))).encode("utf-8")
        status = int(entry.get("status", 200))
        reply = b"HTTP/1.1 %d Status\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (
            status, len(body))
        try:
            conn.sendall(reply + body)
        except OSError:
            pass


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(os.environ.get("SEARCH_STANDIN_PORT", "0"))))
    listener.listen(64)
    context = None
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(tmp, port_file)
    while True:
        conn, _ = listener.accept()
        if context:
            try:
                conn.settimeout(10)
                conn = context.wrap_socket(conn, server_side=True)
                conn.settimeout(None)
            except (OSError, ssl.SSLError):
                conn.close()
                continue
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
