# A scripted KRPC node (BEP 5: bencoded dictionaries over UDP) for the DHT tests; the
# C++ side is tests/Dransel/bt_dht/krpc_stand_in.hpp. It decodes every datagram with
# its own bencoding reader (BEP 3), records it, and asks, answers or stays silent as
# the test tells it.
#
# Usage: krpc_node.py PORT_FILE BIND PORT RECORD_DIR ID_HEX   (PORT 0: any)
#
# Control: a datagram that starts with b"CTL " followed by JSON is a command; it is
# answered with b"OK" (or b"ERR <text>") to its sender once carried out, and is not
# recorded. Values in a command: JSON objects are dictionaries, numbers integers,
# lists lists; a string "hex:<digits>" is those bytes, any other string its UTF-8.
#   {"op": "send", "to": [host, port], "msg": {...}, "from": "other"?}
#        bencodes msg (keys sorted) and sends it, from the second socket with "other"
#   {"op": "answer", "q": NAME or "*", "rule": RULE}
#        how queries named NAME (or any without a rule of their own) are answered from
#        now on. RULE: {"mode": "silent"} (the default), or {"mode": "reply"} with
#        optional "r" (keys added to the reply's "r"; "id" is the stand-in's id unless
#        given), "t" (instead of the query's), "top" (keys added at the top level),
#        "from": "other"; or {"mode": "error", "e": [code, text]} with optional "t".
# Records: every other datagram becomes RECORD_DIR/NNNNNN (written whole through a
# rename), lines "<name> <value>":
#   from <address> <port>      (the sender)
#   to <port>                  (the stand-in socket's port that got it)
#   raw <hex>                  (the datagram)
#   bad                        (it did not decode to a dictionary)
#   keys <path> <k1,k2,...>    (the keys of each dictionary, sorted; "-" is the top)
#   <path> i <decimal>         (an integer)
#   <path> s <hex>             (a string)
#   <path> l <count>           (a list; its items are <path>.0, <path>.1, ...)
# where a path joins dictionary keys and list positions with ".".
import json
import os
import socket
import sys

import loopback

port_file, bind, port, record_dir, own_id_hex = sys.argv[1:6]
own_id = bytes.fromhex(own_id_hex)
os.makedirs(record_dir, exist_ok=True)


class BdecodeError(Exception):
    pass


def bdecode(data):
    def parse(i, depth):
        if depth > 50 or i >= len(data):
            raise BdecodeError("truncated")
        c = data[i:i + 1]
        if c == b"i":
            end = data.index(b"e", i)
            text = data[i + 1:end]
            if not text or text == b"-" or text.startswith(b"-0") or (text.startswith(b"0") and len(text) > 1):
                raise BdecodeError("bad integer")
            return int(text), end + 1
        if c.isdigit():
            colon = data.index(b":", i)
            length = int(data[i:colon])
            start = colon + 1
            if start + length > len(data):
                raise BdecodeError("string past the end")
            return data[start:start + length], start + length
        if c == b"l":
            items, i = [], i + 1
            while data[i:i + 1] != b"e":
                item, i = parse(i, depth + 1)
                items.append(item)
            return items, i + 1
        if c == b"d":
            items, i = {}, i + 1
            while data[i:i + 1] != b"e":
                key, i = parse(i, depth + 1)
                if not isinstance(key, bytes):
                    raise BdecodeError("key not a string")
                items[key], i = parse(i, depth + 1)
            return items, i + 1
        raise BdecodeError("bad token")

    try:
        value, end = parse(0, 0)
    except (ValueError, IndexError):
        raise BdecodeError("malformed")
    if end != len(data):
        raise BdecodeError("trailing bytes")
    return value


def bencode(value):
    if isinstance(value, bool):
        value = int(value)
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b"%d:" % len(value) + value
    if isinstance(value, list):
        return b"l" + b"".join(bencode(v) for v in value) + b"e"
    if isinstance(value, dict):
        keys = sorted((k.encode() if isinstance(k, str) else k, v) for k, v in value.items())
        return b"d" + b"".join(bencode(k) + bencode(v) for k, v in keys) + b"e"
    raise TypeError("cannot bencode %r" % (value,))


def from_json(value):
    if isinstance(value, dict):
        return {k.encode(): from_json(v) for k, v in value.items()}
    if isinstance(value, list):
        return [from_json(v) for v in value]
    if isinstance(value, str):
        return bytes.fromhex(value[4:]) if value.startswith("hex:") else value.encode()
    return value


def flatten(value, path, lines):
    name = path if path else "-"
    if isinstance(value, int):
        lines.append("%s i %d" % (name, value))
    elif isinstance(value, bytes):
        lines.append("%s s %s" % (name, value.hex()))
    elif isinstance(value, list):
        lines.append("%s l %d" % (name, len(value)))
        for n, item in enumerate(value):
            flatten(item, "%s.%d" % (path, n) if path else str(n), lines)
    else:
        keys = sorted(value)
        lines.append("keys %s %s" % (name, ",".join(k.decode("latin-1") for k in keys)))
        for k in keys:
            key = k.decode("latin-1")
            flatten(value[k], "%s.%s" % (path, key) if path else key, lines)


sock = loopback.listen_udp(bind, port)
other = loopback.listen_udp(bind, 0)
loopback.announce_port(port_file, sock.getsockname()[1])

rules = {}
count = 0


def answer(query, sender):
    name = query.get(b"q", b"")
    rule = rules.get(name, rules.get(b"*", {"mode": "silent"}))
    mode = rule.get("mode", "silent")
    if mode == "silent":
        return
    reply = {b"t": query.get(b"t", b"")}
    if "t" in rule:
        reply[b"t"] = from_json(rule["t"])
    if mode == "error":
        reply[b"y"] = b"e"
        reply[b"e"] = from_json(rule.get("e", [201, "error"]))
    else:
        reply[b"y"] = b"r"
        r = {b"id": own_id}
        r.update(from_json(rule.get("r", {})))
        reply[b"r"] = r
    reply.update(from_json(rule.get("top", {})))
    (other if rule.get("from") == "other" else sock).sendto(bencode(reply), sender)


def control(command, sender):
    op = command["op"]
    if op == "send":
        host, to_port = command["to"]
        out = other if command.get("from") == "other" else sock
        out.sendto(bencode(from_json(command["msg"])), (host, int(to_port)))
    elif op == "answer":
        rules[command["q"].encode()] = command["rule"]
    else:
        raise ValueError("unknown op " + op)


def record(data, sender, local):
    global count
    lines = ["from %s %d" % sender, "to %d" % local.getsockname()[1], "raw " + data.hex()]
    value = None
    try:
        value = bdecode(data)
    except BdecodeError:
        pass
    if isinstance(value, dict):
        flatten(value, "", lines)
    else:
        lines.append("bad")
    loopback.write_whole(os.path.join(record_dir, "%06d" % count), "\n".join(lines) + "\n")
    count += 1
    return value


def serve():
    import select
    while True:
        ready, _, _ = select.select([sock, other], [], [])
        for s in ready:
            data, sender = s.recvfrom(65536)
            if data.startswith(b"CTL "):
                try:
                    control(json.loads(data[4:].decode()), sender)
                    s.sendto(b"OK", sender)
                except Exception as error:  # the test reads the text
                    s.sendto(b"ERR " + str(error).encode(), sender)
                continue
            value = record(data, sender, s)
            if isinstance(value, dict) and value.get(b"y") == b"q":
                answer(value, sender)


serve()
