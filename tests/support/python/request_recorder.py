# The sequential request recorder (support::RequestRecorder): connections are served
# one by one in accept order; each request is read up to the end of its header (5 s at
# most per read), recorded (empty for a connection that sent nothing), answered with
# STATUS and no body, and closed.
# Usage: request_recorder.py PORT_FILE PORT STATUS RECORD_DIR   (PORT 0: any)
import sys

import loopback

port_file, port, status, record_dir = sys.argv[1:5]
server = loopback.listen("127.0.0.1", port)
loopback.announce_port(port_file, server.getsockname()[1])

reply = ("HTTP/1.1 %s Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n" % status).encode()
n = 0
while True:
    conn, _ = server.accept()
    conn.settimeout(5)
    data = loopback.read_head(conn, keep_partial=True)
    loopback.record(record_dir, n, loopback.head_only(data))
    n += 1
    try:
        conn.sendall(reply)
    except OSError:
        pass
    conn.close()
