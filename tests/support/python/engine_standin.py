# A stand-in for the engine's local web server, for the engine proxy's tests: HTTP/1.1
# with keep-alive, scripted answers for "/hello" and "/command", and a log of every
# request (head and body) with the number of the connection it came on.
#
# Usage: engine_standin.py PORT_FILE SCRIPT_FILE RECORD_DIR
#
# SCRIPT_FILE is JSON: {"hello": SPEC, "command": [SPEC, ...], "command_default": SPEC,
# "other": SPEC}. "/command" requests take the specs of "command" in order, then
# "command_default"; "/hello" always takes "hello"; any other path takes "other". A SPEC:
#   status        HTTP status (200)
#   body          reply body text ("")
#   echo          true: the body is "resp=" and the request's "data" field as it came
#   server        the "Server" header ("KxKernel/2.0.0.37Beta"); null: none
#   length        the Content-Length sent (the body's length); null: no header
#   close         true: close the connection after the reply
#   drop          true: close it after a reply that promised keep-alive
#   reset         true: abort the connection (RST) instead of answering
#   silent        true: never answer; the connection stays open until the client ends it
# Every reply says "Connection: Keep-Alive" unless it closes. Each request is recorded
# as RECORD_DIR/request-<n>: "<connection number>\n" followed by the request's bytes.
import json
import sys
import threading

import loopback

port_file, script_file, record_dir = sys.argv[1:4]
with open(script_file) as f:
    script = json.load(f)

lock = threading.Lock()
counters = {"request": 0, "connection": 0, "command": 0}


def next_number(name):
    with lock:
        n = counters[name]
        counters[name] += 1
    return n


def spec_for(path):
    if path == b"/hello":
        return script.get("hello", {})
    if path == b"/command":
        n = next_number("command")
        scripted = script.get("command", [])
        return scripted[n] if n < len(scripted) else script.get("command_default", {"echo": True})
    return script.get("other", {"status": 404})


def form_field(body, name):
    for piece in body.split(b"&"):
        key, eq, value = piece.partition(b"=")
        if eq and key == name:
            return value
    return b""


def serve(conn):
    number = next_number("connection")
    buffered = b""
    try:
        while True:
            request, buffered = loopback.read_kept_request(conn, buffered)
            if request is None:
                break
            loopback.record(record_dir, next_number("request"), (b"%d\n" % number) + request)
            words = request.split(b"\r\n", 1)[0].split(b" ")
            target = words[1] if len(words) > 1 else b""
            path = target.split(b"?", 1)[0]
            spec = spec_for(path)
            if spec.get("reset"):
                loopback.reset_on_close(conn)
                break
            if spec.get("silent"):
                while conn.recv(4096):
                    pass
                break
            body = spec.get("body", "").encode("latin-1")
            if spec.get("echo"):
                body = b"resp=" + form_field(request.split(b"\r\n\r\n", 1)[1], b"data")
            status = spec.get("status", 200)
            lines = [b"HTTP/1.1 %d Scripted" % status]
            server = spec.get("server", "KxKernel/2.0.0.37Beta")
            if server is not None:
                lines.append(b"Server: " + server.encode("latin-1"))
            length = spec.get("length", len(body))
            if length is not None:
                lines.append(b"Content-Length: %d" % length)
            close = spec.get("close", False)
            lines.append(b"Connection: Close" if close else b"Connection: Keep-Alive")
            conn.sendall(b"\r\n".join(lines) + b"\r\n\r\n" + body)
            if close or spec.get("drop"):
                break
    except OSError:
        pass
    finally:
        conn.close()


server = loopback.listen()
loopback.announce_port(port_file, server.getsockname()[1])
while True:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
