#!/usr/bin/env python3
# A client of dransel-host's "/command" that keeps one control connection open, as the
# interface layer's engine proxy does: every command goes over the same HTTP/1.1
# connection while the server keeps it; when the server closes it after an answer (said
# in the answer, or found when the next command is sent), the next command opens a new
# one (counted and printed). BASE is the server's address
# ("http://127.0.0.1:<port>"); the server must run with force_check_web_token=0.
#
#   command_client.py fetch URL SIZE OUT   adds an HTTP task for URL saving into OUT,
#                                          starts it, queries it every 20 ms until its
#                                          progress is 1000, checks OUT/<name> has SIZE
#                                          bytes
#   command_client.py clean                removes every task with its files
#   command_client.py add COUNT URL OUT    adds COUNT HTTP tasks (left stopped), URL with
#                                          "?n=<i>" appended, saving into OUT
#   command_client.py magnet HASH DIAGNOSE TIMEOUT [SAVE]
#                                          reports the network up, adds the magnet link
#                                          "magnet:?xt=urn:btih:HASH" (type 5) and starts
#                                          it, then every 10 ms reads what the engine
#                                          added to its log file DIAGNOSE and queries the
#                                          task; prints, in seconds from the start
#                                          command, "first_peer" (the DHT's first peers
#                                          handed to the download manager),
#                                          "lookup_end" (the end of the get_peers lookup
#                                          that found them), "first_lookup_end" (the end
#                                          of the first get_peers lookup), "lookups" (how
#                                          many ended meanwhile) and "metadata" (the query
#                                          lists the files), each "none" when not seen
#                                          within TIMEOUT seconds; with SAVE, once the
#                                          files are listed it chooses them all into SAVE
#                                          and starts the task again, as the interface
#                                          layer does, and prints "complete" (progress
#                                          1000) as well
import hashlib
import http.client
import json
import os
import sys
import time
import urllib.parse


class Control:
    def __init__(self, base):
        parsed = urllib.parse.urlsplit(base)
        self.conn = http.client.HTTPConnection(parsed.hostname, parsed.port)
        self.connections = 0
        # When the last answer's bytes had all arrived (time.monotonic()), before this
        # client decoded them.
        self.received = None

    def command(self, obj):
        body = urllib.parse.urlencode({"data": json.dumps(obj)})
        for attempt in (0, 1):
            if self.conn.sock is None:
                self.connections += 1
            try:
                self.conn.request("POST", "/command", body,
                                  {"Content-Type": "application/x-www-form-urlencoded"})
                resp = self.conn.getresponse()
                break
            except (BrokenPipeError, ConnectionResetError, http.client.RemoteDisconnected):
                # Closed by the server after the last answer: this command never
                # reached it, so it is sent again on a new connection.
                self.conn.close()
                if attempt == 1:
                    raise
        raw = resp.read()
        self.received = time.monotonic()
        text = raw.decode()
        if resp.status != 200:
            sys.exit(f"command_client: status {resp.status} for {obj}")
        return json.loads(urllib.parse.unquote_plus(text[len("resp="):]))


def task_hash(url):
    return hashlib.sha1(url.encode()).hexdigest().upper()


def add(control, url, out):
    h = task_hash(url)
    reply = control.command({"cmd": 1, "param": {"task_list": [
        {"task_type": 2, "url": url, "infohash": h, "save_path": out}]}})
    if '"error_code": 0' not in json.dumps(reply):
        sys.exit(f"command_client: add refused: {reply}")
    return h


def query(h):
    return {"cmd": 2, "param": {"mode": 1, "file_mode": 0, "infohash_list": [{"infohash": h}]}}


def fetch(control, url, size, out):
    url = f"{url}?run={time.time_ns()}"   # a fresh task each time
    os.makedirs(out, exist_ok=True)
    h = add(control, url, out)
    control.command({"cmd": 3, "param": {"infohash": h, "key_id": 1}})
    while True:
        info = control.command(query(h))["data"]["task_info_list"][0]
        if info["download_progress"] == 1000:
            break
        time.sleep(0.02)
    name = os.path.join(out, os.path.basename(urllib.parse.urlsplit(url).path))
    if os.path.getsize(name) != size:
        sys.exit("command_client: wrong size saved")


def clean(control):
    for t in control.command({"cmd": 2, "param": {"mode": 0, "file_mode": 0}})["data"]["task_info_list"]:
        control.command({"cmd": 3, "param": {"infohash": t["infohash"], "key_id": 5}})


def content(control, h, save, start, timeout):
    """Chooses every file the metadata lists into save, starts the task and waits for
    its progress to reach 1000: seconds from start, or None past the timeout."""
    listed = control.command({"cmd": 2, "param": {"mode": 3, "file_mode": 5, "infohash_list": [{"infohash": h}]}})
    names = [f["file_name"] for f in listed["data"]["task_info_list"][0]["file_list"]]
    os.makedirs(save, exist_ok=True)
    control.command({"cmd": 3, "param": {"infohash": h, "key_id": 8, "save_path": save, "file_list": names}})
    control.command({"cmd": 3, "param": {"infohash": h, "key_id": 1}})
    q = {"cmd": 2, "param": {"mode": 347, "file_mode": 0, "infohash_list": [{"infohash": h}]}}
    while time.monotonic() - start < timeout:
        tasks = control.command(q)["data"].get("task_info_list", [])
        if tasks and tasks[0].get("download_progress") == 1000:
            return time.monotonic() - start
        time.sleep(0.02)
    return None


def magnet(control, info_hash, diagnose, timeout, save=None):
    control.command({"cmd": 4, "param": {"global_params": [{"key_id": 3, "value": 1}]}})
    reply = control.command({"cmd": 1, "param": {"task_list": [
        {"task_type": 5, "url": f"magnet:?xt=urn:btih:{info_hash}", "type": 0}]}})
    entry = reply["data"]["task_list"][0]
    if entry["error_code"] != 0:
        sys.exit(f"command_client: magnet refused: {reply}")
    h = entry["infohash"]
    log = open(diagnose, "rb") if os.path.exists(diagnose) else None
    if log is not None:
        log.seek(0, os.SEEK_END)  # only what the start brings
    peer_mark = f"async announce callback|ih={info_hash}|".encode().lower()
    done_mark = b"done|type=get_peers|"
    first_peer = metadata = None
    lookups_done = []   # when each get_peers lookup ended
    pending = b""
    start = time.monotonic()
    control.command({"cmd": 3, "param": {"infohash": h, "key_id": 1}})
    q = {"cmd": 2, "param": {"mode": 3, "file_mode": 5, "infohash_list": [{"infohash": h}]}}

    def finished():
        return (metadata is not None and first_peer is not None
                and any(t >= first_peer for t in lookups_done))

    while not finished() and time.monotonic() - start < timeout:
        if log is None and os.path.exists(diagnose):
            log = open(diagnose, "rb")
        if log is not None:
            pending += log.read()
            lines = pending.split(b"\n")
            pending = lines.pop()
            now = time.monotonic() - start
            for line in lines:
                line = line.lower()
                if first_peer is None and peer_mark in line:
                    first_peer = now
                if done_mark in line:
                    lookups_done.append(now)
        if metadata is None:
            tasks = control.command(q)["data"].get("task_info_list", [])
            if tasks and tasks[0].get("file_list"):
                metadata = time.monotonic() - start
        time.sleep(0.01)
    found_end = next((t for t in lookups_done if first_peer is not None and t >= first_peer), None)
    complete = content(control, h, save, start, timeout) if save is not None and metadata is not None else None
    for key, value in (("first_peer", first_peer), ("lookup_end", found_end),
                       ("first_lookup_end", lookups_done[0] if lookups_done else None),
                       ("lookups", len(lookups_done)), ("metadata", metadata), ("complete", complete)):
        print(key, value if isinstance(value, int) else f"{value:.3f}" if value is not None else "none")


def main():
    control = Control(os.environ["BASE"])
    what = sys.argv[1]
    if what == "fetch":
        fetch(control, sys.argv[2], int(sys.argv[3]), sys.argv[4])
    elif what == "clean":
        clean(control)
    elif what == "add":
        for i in range(int(sys.argv[2])):
            add(control, f"{sys.argv[3]}?n={i}", sys.argv[4])
    elif what == "magnet":
        magnet(control, sys.argv[2], sys.argv[3], float(sys.argv[4]), sys.argv[5] if len(sys.argv) > 5 else None)
    else:
        sys.exit(f"command_client: unknown step {what}")


if __name__ == "__main__":
    main()
