# Python's own HTTP file server (http.server's handler, a thread per request) over
# ROOT on 127.0.0.1, at a port the kernel picks.
# Usage: file_server.py PORT_FILE ROOT
import functools
import http.server
import sys

import loopback

port_file, root = sys.argv[1:3]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=root)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
loopback.announce_port(port_file, server.server_address[1])
server.serve_forever()
