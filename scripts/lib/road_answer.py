"""Reads a "/command" answer of dransel-host's control server.

The body is "resp=<URL-encoded JSON>"; `load(path)` returns the decoded reply object
and ends the calling script with a message when the body is anything else.
"""
import json
import sys
import urllib.parse


def load(path):
    with open(path, encoding="utf-8") as f:
        body = f.read()
    if not body.startswith("resp="):
        sys.exit("answer body does not start with resp=: " + body[:200])
    return json.loads(urllib.parse.unquote_plus(body[5:]))
