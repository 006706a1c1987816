#!/usr/bin/python3
# A scripted HTTP tracker stand-in for the tracker client's tests, on 127.0.0.1.
#
#   tracker_standin.py DIR
#
# Writes its port to DIR/port. For every connection it reads the request header,
# records it in DIR/requests/request-NNNNNN as lines
#   target <raw request target>
#   path <target before "?">
#   agent <User-Agent>
#   q <name> <value bytes in hex>      one per query field, in order
# (query fields decoded with urllib.parse, as an independent reader), then answers
# with the bytes of DIR/replies/<path without the leading "/", "/" as "_"> verbatim
# and closes. Without such a file it holds the connection open until the client
# closes it.
import os
import socket
import socketserver
import sys
import threading
import urllib.parse

folder = sys.argv[1]
requests_dir = os.path.join(folder, "requests")
replies_dir = os.path.join(folder, "replies")
os.makedirs(requests_dir, exist_ok=True)
os.makedirs(replies_dir, exist_ok=True)
counter = [0]
lock = threading.Lock()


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
        name = "request-%06d" % counter[0]
    tmp = os.path.join(requests_dir, name + ".tmp")
    with open(tmp, "w", encoding="latin-1") as f:
        f.write("\n".join(lines) + "\n")
    os.rename(tmp, os.path.join(requests_dir, name))
    return path


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.request.recv(65536)
            if not chunk:
                return
            data += chunk
        path = record(data.split(b"\r\n\r\n", 1)[0])
        reply = os.path.join(replies_dir, path.lstrip("/").replace("/", "_"))
        if os.path.exists(reply):
            with open(reply, "rb") as f:
                self.request.sendall(f.read())
            try:
                self.request.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            return
        # Silent: wait for the client to give up.
        while self.request.recv(65536):
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
tmp = os.path.join(folder, "port.tmp")
with open(tmp, "w") as f:
    f.write(str(server.server_address[1]))
os.rename(tmp, os.path.join(folder, "port"))
server.serve_forever()
