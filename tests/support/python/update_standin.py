# The stand-in update server of the upgrade check's tests. It listens on 127.0.0.1 and
# serves every request on a thread of its own.
#
# Replies come from SCRIPT_FILE (JSON, read afresh for each request), keyed by the
# request's path after percent-decoding (UTF-8):
#   {"/interface/": {"status": 200, "body": "<text>"},
#    "/dl/App 1.dmg": {"status": 200, "body": "<installer bytes>", "hold": "go", "cut": false}}
# "hold": NAME keeps the reply back until the file NAME exists in the stand-in's folder
# (the folder of SCRIPT_FILE); "cut": true announces twice the body's length and closes
# after the body; "repeat": N sends the body N times over; "unsized": true sends no
# Content-Length (the body ends with the connection). A path without an entry gets 404
# with an empty body.
#
# Every request is recorded on arrival as one JSON line of RECORD_FILE:
# {"line": raw request line, "path": decoded path, "query": [[key, value], ...]}.
# Usage: update_standin.py PORT_FILE SCRIPT_FILE RECORD_FILE
import json
import os
import sys
import threading
import time
import urllib.parse

import loopback

port_file, script_file, record_file = sys.argv[1:4]
folder = os.path.dirname(os.path.abspath(script_file))
lock = threading.Lock()


def script_entry(path):
    try:
        with open(script_file, "r", encoding="utf-8") as f:
            script = json.load(f)
    except (OSError, ValueError):
        script = {}
    return script.get(path)


def serve(conn):
    with conn:
        try:
            data = loopback.read_head(conn, limit=1 << 20)
        except OSError:
            return
        request = loopback.request_line(data)
        if request is None:
            return
        line, raw_path, query = request
        path = urllib.parse.unquote(raw_path, encoding="utf-8", errors="replace")
        pairs = urllib.parse.parse_qsl(query, keep_blank_values=True, encoding="utf-8", errors="replace")
        with lock:
            with open(record_file, "a", encoding="utf-8") as f:
                f.write(json.dumps({"line": line, "path": path, "query": pairs}, ensure_ascii=False) + "\n")
        entry = script_entry(path)
        if entry is None:
            entry = {"status": 404, "body": ""}
        hold = entry.get("hold")
        if hold:
            # Released by the test creating the file; the bound only ends a stuck run.
            end = time.monotonic() + 120
            while not os.path.exists(os.path.join(folder, hold)) and time.monotonic() < end:
                time.sleep(0.01)
        body = entry.get("body", "").encode("utf-8")
        repeat = max(1, int(entry.get("repeat", 1)))
        length = len(body) * repeat * (2 if entry.get("cut") else 1)
        sized = b"" if entry.get("unsized") else b"Content-Length: %d\r\n" % length
        reply = b"HTTP/1.1 %d Status\r\nContent-Type: application/json\r\n%sConnection: close\r\n\r\n" % (
            int(entry.get("status", 200)), sized)
        try:
            conn.sendall(reply)
            for _ in range(repeat):
                conn.sendall(body)
        except OSError:
            pass


listener = loopback.listen("127.0.0.1", 0, backlog=64)
loopback.announce_port(port_file, listener.getsockname()[1])
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
