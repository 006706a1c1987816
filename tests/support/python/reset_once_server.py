# An HTTP server that breaks its first download: the first request gets the header and
# half the body, then a RST; later requests get the rest as a 206 for their Range.
# Connections that send nothing (port probes) are closed.
# Usage: reset_once_server.py PORT_FILE BODY_FILE
import sys

import loopback

port_file, body_file = sys.argv[1:3]
with open(body_file, "rb") as f:
    body = f.read()
server = loopback.listen(backlog=16)
loopback.announce_port(port_file, server.getsockname()[1])
first = True
while True:
    conn, _ = server.accept()
    data = loopback.read_head(conn)
    if not data:  # a port probe
        conn.close()
        continue
    start = 0
    for line in data.split(b"\r\n"):
        if line.lower().startswith(b"range: bytes="):
            start = int(line.split(b"=")[1].split(b"-")[0])
    if first:
        first = False
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body[:len(body) // 2])
        loopback.reset_on_close(conn)
        conn.close()
        continue
    head = b"HTTP/1.1 206 Partial Content\r\nContent-Length: %d\r\nContent-Range: bytes %d-%d/%d\r\n\r\n" % (
        len(body) - start, start, len(body) - 1, len(body))
    conn.sendall(head + body[start:])
    conn.close()
