# The web pages of the web view tests, served on 127.0.0.1 and on 127.0.0.2 at the same
# port (the second address is another site for the browser: an iframe from there is a
# cross-site subframe). Each request is printed as "<host> <path>" on standard output.
# Usage: web_pages_standin.py PORT_FILE
import sys

import two_sites

# A link the page follows once by itself when it loads, then the link "then" if the page
# has one (sessionStorage remembers the clicks, so going back to the page does not
# follow them again).
AUTO_CLICK = """<script>
window.addEventListener("load", function () {
  if (sessionStorage.getItem(location.pathname)) return;
  sessionStorage.setItem(location.pathname, "clicked");
  document.getElementById("go").click();
  var then = document.getElementById("then");
  if (then) then.click();
});
</script>"""

PAGES = {
    "/one.html": "<html><head><title>One</title></head><body>one"
                 "<iframe src=\"http://127.0.0.2:{port}/frame.html\"></iframe></body></html>",
    "/two.html": "<html><head><title>Two</title></head><body>two</body></html>",
    "/frame.html": "<html><head><title>Framed</title></head><body>frame</body></html>",
    "/untitled.html": "<html><body>no title here</body></html>",
    "/new_window.html": "<html><head><title>New window</title>" + AUTO_CLICK + "</head><body>"
                        "<a id=\"go\" target=\"_blank\" href=\"/two.html\">two</a></body></html>",
    "/file_link.html": "<html><head><title>File link</title>" + AUTO_CLICK + "</head><body>"
                       "<a id=\"go\" href=\"file:///etc/passwd\">passwd</a>"
                       "<a id=\"then\" href=\"/two.html\">two</a></body></html>",
    "/custom_link.html": "<html><head><title>Custom link</title>" + AUTO_CLICK + "</head><body>"
                         "<a id=\"go\" href=\"foo:bar\">foo</a></body></html>",
}


def page_for(path, query, port):
    page = PAGES.get(path)
    return None if page is None else page.replace("{port}", str(port))


two_sites.serve(sys.argv[1], page_for)
