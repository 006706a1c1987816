#!/usr/bin/env python3
"""Compares the seam table of docs/architecture.md with the seam list of a fresh
dransel-host.

The host runs in a temporary HOME whose "kxkernel.ini" switches the engine's
diagnostic log on ([participation] enable_kernel_dump=1) and UPnP off (enable_upnp=0:
its gateway search would leave loopback; the seams are installed all the same, the
setting only decides whether its start steps run); at the end of its start the
engine writes one line per seam, which the log echoes to standard output before the
host prints "listening http://127.0.0.1:<port>":

    [kernel component]:[engine]seam|name=<setter>|subsystem=<s>|state=<installed|default>|install=<i>|time=<t>|

The page's table (the rows under the heading "## Seams") holds the same four facts in
its first four columns: seam, subsystem, install, fresh host. Every difference is
printed; exit status 0 when page and host agree, 1 otherwise.

Usage: scripts/seam_table_check.py path/to/dransel-host [path/to/architecture.md]
       scripts/seam_table_check.py --dump path/to/dransel-host   (prints the host's list)
"""
import os
import re
import selectors
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SEAM_LINE = re.compile(r"\[engine\]seam\|name=([^|]*)\|subsystem=([^|]*)\|state=([^|]*)\|install=([^|]*)\|")
# A safety net only: the host normally listens within seconds.
START_LIMIT_S = 180


def host_seams(host):
    """The (name, subsystem, install, state) rows a fresh host writes, in its order."""
    with tempfile.TemporaryDirectory(prefix="seam_table_check.") as home:
        os.makedirs(os.path.join(home, "Documents"))
        with open(os.path.join(home, "Documents", "kxkernel.ini"), "w", encoding="utf-8") as ini:
            ini.write("[participation]\nenable_kernel_dump=1\nenable_upnp=0\n[deployment]\ndht_routers=\n")
        env = dict(os.environ, HOME=home)
        proc = subprocess.Popen([os.path.abspath(host)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, cwd=home)
        rows, seen = [], []
        try:
            sel = selectors.DefaultSelector()
            sel.register(proc.stdout, selectors.EVENT_READ)
            end = time.monotonic() + START_LIMIT_S
            buf = b""
            listening = False
            while not listening:
                left = end - time.monotonic()
                if left <= 0 or not sel.select(timeout=left):
                    raise SystemExit("dransel-host did not listen; its output:\n" + "\n".join(seen[-40:]))
                chunk = os.read(proc.stdout.fileno(), 65536)
                if not chunk:
                    raise SystemExit("dransel-host ended before it listened; its output:\n" + "\n".join(seen[-40:]))
                buf += chunk
                *lines, buf = buf.split(b"\n")
                for raw in lines:
                    line = raw.decode("utf-8", "replace")
                    seen.append(line)
                    m = SEAM_LINE.search(line)
                    if m:
                        name, subsystem, state, install = m.groups()
                        rows.append((name, subsystem, install, state))
                    if line.startswith("listening http://"):
                        listening = True
        finally:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
            try:
                proc.communicate(timeout=120)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.communicate()
    return rows


def page_seams(page):
    """The first four cells of every row of the table under "## Seams"."""
    rows, in_section = [], False
    with open(page, encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                in_section = line.strip() == "## Seams"
                continue
            if not in_section or not line.startswith("|"):
                continue
            cells = [c.strip().strip("`") for c in line.strip().strip("|").split("|")]
            if len(cells) < 4 or cells[0] == "seam" or set(cells[0]) <= set("-: "):
                continue
            rows.append(tuple(cells[:4]))
    return rows


def main(argv):
    if len(argv) == 3 and argv[1] == "--dump":
        for name, subsystem, install, state in host_seams(argv[2]):
            print(f"{name}\t{subsystem}\t{install}\t{state}")
        return 0
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    page = argv[2] if len(argv) == 3 else os.path.join(ROOT, "docs", "architecture.md")
    host = host_seams(argv[1])
    table = page_seams(page)
    if not host:
        print("seam check: the host wrote no seam lines", file=sys.stderr)
        return 1
    failed = False
    for label, rows in (("host", host), ("page", table)):
        names = [r[0] for r in rows]
        for dup in sorted({n for n in names if names.count(n) > 1}):
            print(f"seam check: the {label} lists {dup} more than once")
            failed = True
    by_host = {r[0]: r for r in host}
    by_page = {r[0]: r for r in table}
    for name in sorted(set(by_host) - set(by_page)):
        print(f"seam check: the page lacks {' | '.join(by_host[name])}")
        failed = True
    for name in sorted(set(by_page) - set(by_host)):
        print(f"seam check: the host has no seam {name} (the page lists it)")
        failed = True
    for name in sorted(set(by_host) & set(by_page)):
        if by_host[name] != by_page[name]:
            print(f"seam check: {name}: host says {' | '.join(by_host[name][1:])}, "
                  f"page says {' | '.join(by_page[name][1:])}")
            failed = True
    print(f"seam check: {len(host)} seams in the host, {len(table)} rows on the page: "
          + ("FAIL" if failed else "PASS"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
