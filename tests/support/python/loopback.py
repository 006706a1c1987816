# The shared pieces of the Python stand-in servers that tests start on loopback:
# listening, reporting the port the kernel picked, reading a request head and its
# request line, recording it, and the ways to end a connection. Each server script of
# this folder imports it (Python puts a script's own folder first on its module path).
#
# The port file protocol: a server binds port 0 (or the port it is given), then writes
# the port as decimal text to PORT_FILE through PORT_FILE.tmp and a rename, so the
# launcher (support/PythonStandIn.hpp) never reads half a number.
import os
import socket
import struct
import threading


def listen(bind="127.0.0.1", port=0, backlog=128):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((bind, int(port)))
    server.listen(backlog)
    return server


def write_whole(path, data):
    """Writes data (bytes or text) to path through path.tmp and a rename."""
    with open(path + ".tmp", "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)
    os.rename(path + ".tmp", path)


def announce_port(port_file, port):
    write_whole(port_file, str(port))


def read_head(conn, keep_partial=False, limit=None):
    """The bytes received up to and including the first empty line (all of them when
    the peer ends first). A socket error is raised, or with keep_partial ends the read
    with what came before it. With limit, a head that runs past limit bytes gives
    b"" (too long to serve)."""
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
            if limit is not None and len(data) > limit:
                return b""
    except OSError:
        if not keep_partial:
            raise
    return data



def request_line(data):
    """(line, raw path, query) of a request whose whole head is in data: the request
    line as latin-1 text and its target split at the first "?" (both "" when the line
    is not METHOD TARGET VERSION); None when the head is not whole."""
    if b"\r\n\r\n" not in data:
        return None
    line = data.partition(b"\r\n\r\n")[0].split(b"\r\n", 1)[0].decode("latin-1")
    words = line.split(" ")
    target = words[1] if len(words) == 3 else ""
    path, _, query = target.partition("?")
    return line, path, query

def _content_length(head):
    """The Content-Length a request head names (0 without one)."""
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    return length


def _read_body(conn, rest, length):
    """rest, extended by reads until it holds length bytes (or the peer ends)."""
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return rest


def read_request(conn):
    """A request whole: its head, then the body bytes its Content-Length names (fewer
    when the peer ends first); what came when the peer ended within the head."""
    data = read_head(conn)
    if b"\r\n\r\n" not in data:
        return data
    head, _, rest = data.partition(b"\r\n\r\n")
    return head + b"\r\n\r\n" + _read_body(conn, rest, _content_length(head))


def read_kept_request(conn, buffered):
    """For a kept-alive connection: (request, after), one request whole (head and the
    body bytes its Content-Length names, fewer when the peer ends first) read on from
    the bytes buffered after the previous one, and the bytes that came after it; (None,
    b"") when the peer ends before a whole head."""
    data = buffered
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
    end = data.index(b"\r\n\r\n") + 4
    head, rest = data[:end], data[end:]
    length = _content_length(head)
    rest = _read_body(conn, rest, length)
    return head + rest[:length], rest[length:]


def head_only(data):
    """data cut after its first empty line, when it has one."""
    end = data.find(b"\r\n\r\n")
    return data if end < 0 else data[:end + 4]


def record(record_dir, n, data):
    """Records one request as RECORD_DIR/request-<n, six digits>."""
    write_whole(os.path.join(record_dir, "request-%06d" % n), data)


def drain(conn):
    """Reads until the peer closes (or the connection fails)."""
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


def reset_on_close(conn):
    """Makes the next close abort the connection with a RST."""
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


def listen_udp(bind="127.0.0.1", port=0):
    """A UDP socket bound to bind:port (port 0: the kernel picks one)."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((bind, int(port)))
    return sock


def listen_pair(bind):
    """A TCP listener and a UDP socket on one port number of bind: (server, udp, port)."""
    for _ in range(100):
        server = listen(bind)
        port = server.getsockname()[1]
        try:
            return server, listen_udp(bind, port), port
        except OSError:
            server.close()
    raise RuntimeError("no port free for both TCP and UDP")


def accept_each(server, handle, *args):
    """Accepts connections for ever; each is served by handle(conn, *args) on a thread
    of its own."""
    while True:
        conn, _ = server.accept()
        threading.Thread(target=handle, args=(conn,) + args, daemon=True).start()
