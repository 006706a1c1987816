#!/usr/bin/python3
# A stand-in for the crash-log host, for the upload tests. It listens on 127.0.0.1
# at a free port (written to PORT_FILE once listening), reads each request whole
# (header, then Content-Length bytes of body), records its raw bytes as
# RECORD_DIR/<n>.req (n counts from 1 in arrival order), then acts on the n-th word
# of PLAN: "200" or "500" answers with that status, "hold" never answers and keeps
# the connection until the client closes it. Requests past the plan get 200.
# Usage: upload_standin.py PORT_FILE RECORD_DIR PLAN(comma-separated)
import os
import socket
import sys
import threading

port_file, record_dir, plan = sys.argv[1], sys.argv[2], sys.argv[3].split(",")
counter = [0]
lock = threading.Lock()


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return head + b"\r\n\r\n" + rest


def serve(conn):
    with conn:
        request = read_request(conn)
        with lock:
            counter[0] += 1
            n = counter[0]
        tmp = os.path.join(record_dir, "%d.tmp" % n)
        with open(tmp, "wb") as f:
            f.write(request)
        os.rename(tmp, os.path.join(record_dir, "%d.req" % n))
        action = plan[n - 1] if n <= len(plan) else "200"
        if action == "hold":
            conn.settimeout(60)
            try:
                while conn.recv(65536):
                    pass
            except OSError:
                pass
            return
        reason = b"OK" if action == "200" else b"Error"
        body = b"done"
        conn.sendall(b"HTTP/1.1 " + action.encode() + b" " + reason + b"\r\nContent-Length: "
                     + str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" + body)


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
with open(port_file + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
