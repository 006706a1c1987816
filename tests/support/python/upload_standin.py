# The stand-in crash-log host of the upload tests (UploadStandIn in
# tests/Corbelle/crash/CrashTestSupport.hpp). It listens on 127.0.0.1 at a free port,
# reads each request whole (header, then Content-Length bytes of body), records its raw
# bytes (loopback.record: request n, counted from 0 in arrival order), then acts on the
# n-th word of PLAN: "200" or "500" answers with that status, "hold" never answers and
# keeps the connection until the client closes it (60 s at most per read). Requests
# past the plan get 200.
# Usage: upload_standin.py PORT_FILE RECORD_DIR PLAN(comma-separated)
import sys
import threading

import loopback

port_file, record_dir, plan = sys.argv[1], sys.argv[2], sys.argv[3].split(",")
counter = [0]
lock = threading.Lock()


def serve(conn):
    with conn:
        request = loopback.read_request(conn)
        with lock:
            n = counter[0]
            counter[0] += 1
        loopback.record(record_dir, n, request)
        action = plan[n] if n < len(plan) else "200"
        if action == "hold":
            conn.settimeout(60)
            loopback.drain(conn)
            return
        reason = b"OK" if action == "200" else b"Error"
        body = b"done"
        conn.sendall(b"HTTP/1.1 " + action.encode() + b" " + reason + b"\r\nContent-Length: "
                     + str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" + body)


listener = loopback.listen("127.0.0.1", 0, backlog=16)
loopback.announce_port(port_file, listener.getsockname()[1])
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
