# Answers every connection with "200 OK" and a body that never ends: ini lines, sent
# as fast as the client reads them, or one line every PACE seconds when PACE is above
# 0. FRAMING says how the head frames the body: "close" (no length: the body runs to
# the connection's close), "declared" (a Content-Length of DECLARED bytes, far beyond
# what is ever sent) or "chunked" (one chunk per line). It creates SENT_FILE once the
# head and the first line went out, and counts the bytes each connection sent into
# SENT_FILE.bytes when the client goes away.
# Usage: endless_body_server.py PORT_FILE FRAMING PACE SENT_FILE [DECLARED]
import sys
import threading
import time

import loopback

port_file, framing, pace, sent_file = sys.argv[1:5]
pace = float(pace)
declared = int(sys.argv[5]) if len(sys.argv) > 5 else 2 << 30
server = loopback.listen(backlog=8)
loopback.announce_port(port_file, server.getsockname()[1])


def serve(conn):
    sent = 0
    try:
        loopback.read_head(conn)
        head = b"HTTP/1.1 200 OK\r\nConnection: close\r\n"
        if framing == "declared":
            head += b"Content-Length: %d\r\n" % declared
        elif framing == "chunked":
            head += b"Transfer-Encoding: chunked\r\n"
        conn.sendall(head + b"\r\n" + (b"" if framing == "chunked" else b"[common]\r\n"))
        n = 0
        while True:
            line = b"key%d=%s\r\n" % (n, b"v" * 200)
            if framing == "chunked":
                line = b"%x\r\n%s\r\n" % (len(line), line)
            conn.sendall(line)
            sent += len(line)
            if n == 0:
                loopback.write_whole(sent_file, "sent")
            n += 1
            if pace > 0:
                time.sleep(pace)
    except OSError:
        pass
    finally:
        loopback.write_whole(sent_file + ".bytes", str(sent))
        conn.close()


while True:
    c, _ = server.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
