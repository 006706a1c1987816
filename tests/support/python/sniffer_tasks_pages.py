# The web pages of the sniffer's end-to-end test, served on 127.0.0.1 (the outside
# web search engine) and on 127.0.0.4 at the same port (a site that holds files). Each
# request is printed as "<host> <path and query>" on standard output.
#
# "/s?wd=<words>" is the engine's result page (title: the words and the engine's title
# suffix) with a link to "http://127.0.0.4:<port>/found.html". The page follows the
# link by itself once per view, as soon as "/go" answers; "/go" answers once the file
# GO_FILE exists (the test makes it when it wants the page to move on).
# Usage: sniffer_tasks_pages.py PORT_FILE GO_FILE
import html
import http.server
import os
import sys
import threading
import time
import urllib.parse

import loopback

SUFFIX = "_百度搜索"


def result_page(words, port):
    return ("<html><head><meta charset=\"utf-8\"><title>%s%s</title><script>"
            "window.addEventListener(\"load\", function () {"
            "  if (sessionStorage.getItem(location.href)) return;"
            "  sessionStorage.setItem(location.href, \"1\");"
            "  fetch(\"/go\", {cache: \"no-store\"}).then(function () {"
            "    document.getElementById(\"found\").click(); });"
            "});</script></head><body>"
            "<a id=\"found\" href=\"http://127.0.0.4:%d/found.html\">found</a>"
            "</body></html>") % (html.escape(words), SUFFIX, port)


FOUND = "<html><head><meta charset=\"utf-8\"><title>Found files</title></head><body>files</body></html>"


def main():
    port_file, go_file = sys.argv[1], sys.argv[2]

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            path, _, query = self.path.partition("?")
            print(self.server.server_address[0], self.path, flush=True)
            port = self.server.server_address[1]
            if path == "/go":
                while not os.path.exists(go_file):
                    time.sleep(0.05)
                page = "go"
            elif path == "/s":
                page = result_page(urllib.parse.parse_qs(query).get("wd", [""])[0], port)
            elif path == "/found.html":
                page = FOUND
            else:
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
    second = http.server.ThreadingHTTPServer(("127.0.0.4", port), Handler)
    threading.Thread(target=second.serve_forever, daemon=True).start()
    loopback.announce_port(port_file, port)
    first.serve_forever()


main()
