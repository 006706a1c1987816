# The stand-in search API host and statistics host of the search client and usage
# statistics tests (corbelle::test::SearchStandIn). It listens on 127.0.0.1 (with CERT
# and KEY it speaks TLS) and serves every request on a thread of its own.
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
# with the query split and decoded by urllib.parse.parse_qsl (blank values kept). A
# connection that ends before its header does, or sends more than 1 MiB of header, is
# closed unanswered.
# Usage: search_standin.py PORT_FILE PORT SCRIPT_FILE RECORD_FILE [CERT KEY]   (PORT 0: any)
import json
import ssl
import sys
import threading
import time
import urllib.parse

import loopback

port_file, port, script_file, record_file = sys.argv[1:5]
cert, key = (sys.argv[5], sys.argv[6]) if len(sys.argv) > 6 else (None, None)
lock = threading.Lock()
counts = {}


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
            data = loopback.read_head(conn, limit=1 << 20)
        except OSError:
            return
        request = loopback.request_line(data)
        if request is None:
            return
        line, path, query = request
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


listener = loopback.listen("127.0.0.1", port, backlog=64)
context = None
if cert:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
loopback.announce_port(port_file, listener.getsockname()[1])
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
