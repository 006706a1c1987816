# The outside web search engine of the result page tests, served on 127.0.0.1, with
# another site on 127.0.0.2 at the same port. Each request is printed as
# "<host> <path and query as received>" on standard output.
#
# "/s?wd=<words>" is the engine's result page: its title is the words followed by the
# engine's title suffix, it holds an iframe from the other site with a title of its
# own and a search form. Some result pages act by themselves once per view
# (sessionStorage remembers it, so going back to them does nothing again), once the
# page and its frame have loaded:
#   words ending in "BT下载" (a search of the application): searches "inner" in the form;
#   "to other":  follows a link to the other site;
#   "to blank":  follows a link that opens a new window (target=_blank) to "/s?wd=from blank";
#   "to file":   follows a link to file:///etc/passwd, then one to a custom scheme, then
#                searches "after refused".
# The other site's "/frame.html" and "/other.html" are plain titled pages; "/plain.html"
# has no title (a page whose only report is its finish).
# Usage: result_page_engine_standin.py PORT_FILE
import html
import sys
import urllib.parse

import two_sites

SUFFIX = "_百度搜索"

# The action runs in a task after the load event: a navigation a page starts before
# its load has finished replaces its entry in the back list instead of adding one.
ONCE = """<script>
window.addEventListener("load", function () {
  if (sessionStorage.getItem(location.href)) return;
  sessionStorage.setItem(location.href, "1");
  setTimeout(function () { %s }, 0);
});
</script>"""


def result_page(words, port):
    other = "http://127.0.0.2:%d" % port
    action = ""
    if words.endswith("BT下载"):
        action = 'document.getElementById("wd").value = "inner"; document.getElementById("f").submit();'
    elif words == "to other":
        action = 'document.getElementById("other").click();'
    elif words == "to blank":
        action = 'document.getElementById("blank").click();'
    elif words == "to file":
        action = ('document.getElementById("file").click(); document.getElementById("custom").click();'
                  'document.getElementById("wd").value = "after refused"; document.getElementById("f").submit();')
    return ("<html><head><meta charset=\"utf-8\"><title>%s%s</title>%s</head><body>"
            "<form id=\"f\" action=\"/s\"><input id=\"wd\" name=\"wd\"></form>"
            "<a id=\"other\" href=\"%s/other.html\">other</a> "
            "<a id=\"blank\" target=\"_blank\" href=\"/s?wd=from%%20blank\">blank</a> "
            "<a id=\"file\" href=\"file:///etc/passwd\">file</a> "
            "<a id=\"custom\" href=\"velmora-custom:open\">custom</a>"
            "<iframe src=\"%s/frame.html\"></iframe></body></html>") % (
                html.escape(words), SUFFIX, ONCE % action if action else "", other, other)


PAGES = {
    "/frame.html": "<html><head><title>Framed page</title></head><body>frame</body></html>",
    "/other.html": "<html><head><title>Other site</title></head><body>other</body></html>",
    "/plain.html": "<html><body>plain</body></html>",
}


def page_for(path, query, port):
    if path == "/s":
        return result_page(urllib.parse.parse_qs(query).get("wd", [""])[0], port)
    return PAGES.get(path)


two_sites.serve(sys.argv[1], page_for, print_query=True)
