# The scripted HTTP stand-in (support::ScriptedHttpServer). For every connection, on a
# thread of its own, it reads the request up to the end of its header and records those
# bytes; then in "reply" mode it sends the response for the request's target (a route,
# else the default response) verbatim and closes; in "silent" mode it sends nothing and
# holds the connection until the client closes it; in "reset" mode it aborts the
# connection (RST) without answering.
# Usage: http_standin.py PORT_FILE BIND PORT MODE RESPONSE_FILE RECORD_DIR ROUTES_DIR
# (PORT 0: any; ROUTES_DIR holds N.path, a request target, and N.body, its response).
import os
import sys
import threading

import loopback

port_file, bind, port, mode, response_file, record_dir, routes_dir = sys.argv[1:8]
with open(response_file, "rb") as f:
    response = f.read()
routes = {}
for name in os.listdir(routes_dir):
    if name.endswith(".path"):
        with open(os.path.join(routes_dir, name), "rb") as f:
            target = f.read()
        with open(os.path.join(routes_dir, name[:-5] + ".body"), "rb") as f:
            routes[target] = f.read()

server = loopback.listen(bind, port)
loopback.announce_port(port_file, server.getsockname()[1])

lock = threading.Lock()
count = [0]


def record(data):
    with lock:
        n = count[0]
        count[0] += 1
    loopback.record(record_dir, n, data)


def serve(conn):
    try:
        data = loopback.read_head(conn)
        if data:
            record(loopback.head_only(data))
        if mode == "silent":
            loopback.drain(conn)
        elif mode == "reset":
            loopback.reset_on_close(conn)
        elif data:
            words = data.split(b"\r\n", 1)[0].split(b" ")
            target = words[1] if len(words) > 1 else b""
            conn.sendall(routes.get(target, response))
            conn.shutdown(loopback.socket.SHUT_WR)
            loopback.drain(conn)
    except OSError:
        pass
    finally:
        conn.close()


while True:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
