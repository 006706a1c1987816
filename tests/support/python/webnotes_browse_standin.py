# The pages of the web notes browsing tests, served on 127.0.0.1 (the outside web search
# engine) and on 127.0.0.2 at the same port (another site). Plain pages without
# scripts, so the browser only goes where the test sends it.
#   "/s?wd=<words>": the engine's result page, titled with the words and the engine's
#                    title suffix;
#   "/page-<n>.html": a page titled "Page <n>".
# Each request is printed as "<host> <path and query as received>" on standard output.
# Usage: webnotes_browse_standin.py PORT_FILE
import html
import re
import sys
import urllib.parse

import two_sites

SUFFIX = "_百度搜索"


def page_for(path, query, port):
    if path == "/s":
        words = urllib.parse.parse_qs(query).get("wd", [""])[0]
        return ("<html><head><meta charset=\"utf-8\"><title>%s%s</title></head>"
                "<body>results</body></html>") % (html.escape(words), SUFFIX)
    m = re.fullmatch(r"/page-(\d+)\.html", path)
    if m:
        return ("<html><head><meta charset=\"utf-8\"><title>Page %s</title></head>"
                "<body>page</body></html>") % m.group(1)
    return None


two_sites.serve(sys.argv[1], page_for, print_query=True)
