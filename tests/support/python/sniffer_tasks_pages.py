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
import os
import sys
import time
import urllib.parse

import two_sites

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


def page_for(path, query, port):
    if path == "/go":
        # Each request has a thread of its own: the wait holds this answer alone.
        while not os.path.exists(GO_FILE):
            time.sleep(0.05)
        return "go"
    if path == "/s":
        return result_page(urllib.parse.parse_qs(query).get("wd", [""])[0], port)
    if path == "/found.html":
        return FOUND
    return None


GO_FILE = sys.argv[2]
two_sites.serve(sys.argv[1], page_for, print_query=True, second_host="127.0.0.4")
