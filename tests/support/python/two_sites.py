# The HTML pages of the browser tests, served on 127.0.0.1 and on a second loopback
# address (127.0.0.2 unless the caller names another) at the same port (the second
# address is another site for the browser: an iframe or a link from there is
# cross-site). Each request is printed as "<host> <path>" on standard output
# (with its query when asked). Every answer is "no-store", so the browser asks again.
import http.server
import threading

import loopback


def serve(port_file, page_for, print_query=False, second_host="127.0.0.2"):
    """Serves page_for(path, query, port) -> HTML text (None: 404) until killed."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            path, _, query = self.path.partition("?")
            print(self.server.server_address[0], self.path if print_query else path, flush=True)
            page = page_for(path, query, self.server.server_address[1])
            if page is None:
                self.send_error(404)
                return
            body = page.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    first = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    port = first.server_address[1]
    second = http.server.ThreadingHTTPServer((second_host, port), Handler)
    threading.Thread(target=second.serve_forever, daemon=True).start()
    loopback.announce_port(port_file, port)
    first.serve_forever()
