# Answers its first connection with "200 OK", a Content-Length for the whole body and
# the first half of it, creates HALF_FILE, then waits until GO_FILE appears: "rest"
# sends the rest of the body, anything else closes. Then it idles until stopped.
# Usage: half_body_server.py PORT_FILE BODY_FILE HALF_FILE GO_FILE
import os
import sys
import time

import loopback

port_file, body_file, half_file, go_file = sys.argv[1:5]
with open(body_file, "rb") as f:
    body = f.read()
server = loopback.listen(backlog=8)
loopback.announce_port(port_file, server.getsockname()[1])
conn, _ = server.accept()
loopback.read_head(conn)
half = len(body) // 2
conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body[:half])
open(half_file, "w").close()
while not os.path.exists(go_file):
    time.sleep(0.01)
with open(go_file) as f:
    go = f.read()
if go == "rest":
    conn.sendall(body[half:])
conn.close()
while True:
    time.sleep(60)
