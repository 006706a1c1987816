"""A NAT lab inside the calling test's network namespace: a router and a public
network, each a child network namespace held by a process this script starts and
stops by its pid, joined by veth pairs:

    this namespace ("home")       router                      public
    h0 192.0.2.2/24 --------- r0 192.0.2.1/24
    default via 192.0.2.1      r1 203.0.113.1/24 ----------- p0 203.0.113.2, .3, .4 /24

The router forwards and applies the nftables rules of --rules (nat table "lab"):
    none             no rules (the public side routes 192.0.2.0/24 back through it)
    masquerade       masquerade out of r1 (the source port kept where it is free)
    snat-up          snat out of r1 to fixed ports per detector port: 8000 -> 40000,
                     8080 -> 40003 (higher towards 8080)
    snat-down        the same with 8000 -> 40003, 8080 -> 40000 (lower)
and with --dnat also a dnat in from r1 of the mapped port(s) to 192.0.2.2:--engine-port.

In the public namespace the NAT detector stand-ins (../python/nat_detector_standin.py)
serve 203.0.113.2 and 203.0.113.3 on ports 8000 and 8080, with their keep-alive sink
at 203.0.113.4:9900; the arguments after "--" go to them. Their lines appear on this
script's standard output.

    nat_lab.py PORT_FILE --rules RULES [--dnat] [--engine-port 9699] [-- STANDIN_ARGS...]

PORT_FILE gets 9900 once everything is up. SIGTERM (or SIGINT) stops the stand-ins
and the holders (so the namespaces and their links go); exit status 0. Any set-up
failure is printed with "nat_lab: cannot" and exits 3.
"""
import argparse
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "..", "python", "nat_detector_standin.py")
sys.path.insert(0, os.path.join(HERE, "..", "python"))
import loopback  # noqa: E402

children = []


def run(*argv, ns=None, stdin=None):
    cmd = (["nsenter", "-t", str(ns), "-n"] if ns else []) + list(argv)
    result = subprocess.run(cmd, input=stdin, capture_output=True, text=True)
    if result.returncode != 0:
        print("nat_lab: cannot run %s: %s" % (" ".join(cmd), result.stderr.strip()), flush=True)
        raise SystemExit(3)


def holder():
    """A process in a network namespace of its own; its pid names the namespace."""
    p = subprocess.Popen(["unshare", "-n", "--", "sleep", "1000000000"])
    children.append(p)
    own = os.readlink("/proc/self/ns/net")
    # unshare makes the namespace before it runs sleep: wait for that (a few ms).
    for _ in range(5000):
        try:
            if os.readlink("/proc/%d/ns/net" % p.pid) != own:
                return p.pid
        except OSError:
            pass
        if p.poll() is not None:
            break
        time.sleep(0.001)
    print("nat_lab: cannot make a network namespace (unshare -n)", flush=True)
    raise SystemExit(3)


def rules_text(rules, dnat, engine_port):
    post, pre = [], []
    if rules == "masquerade":
        post.append('oifname "r1" masquerade')
        mapped = [engine_port]
    elif rules in ("snat-up", "snat-down"):
        low, high = (40000, 40003) if rules == "snat-up" else (40003, 40000)
        post.append('oifname "r1" udp dport 8000 snat to 203.0.113.1:%d' % low)
        post.append('oifname "r1" udp dport 8080 snat to 203.0.113.1:%d' % high)
        mapped = [40000, 40003]
    else:
        mapped = []
    if dnat:
        for port in mapped:
            pre.append('iifname "r1" udp dport %d dnat to 192.0.2.2:%d' % (port, engine_port))
    def chain(name, hook, priority, rules):
        body = "".join("  %s\n" % rule for rule in rules)
        return " chain %s {\n  type nat hook %s priority %d;\n%s }\n" % (name, hook, priority, body)

    return "table ip lab {\n%s%s}\n" % (chain("post", "postrouting", 100, post), chain("pre", "prerouting", -100, pre))


def stop(*_):
    raise SystemExit(0)


def main(argv):
    if "--" in argv:
        at = argv.index("--")
        argv, standin_args = argv[:at], argv[at + 1:]
    else:
        standin_args = []
    parser = argparse.ArgumentParser()
    parser.add_argument("port_file")
    parser.add_argument("--rules", default="none", choices=["none", "masquerade", "snat-up", "snat-down"])
    parser.add_argument("--dnat", action="store_true")
    parser.add_argument("--engine-port", type=int, default=9699)
    args = parser.parse_args(argv[1:])
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        router, public = holder(), holder()
        run("ip", "link", "add", "h0", "type", "veth", "peer", "name", "r0")
        run("ip", "link", "set", "r0", "netns", str(router))
        run("ip", "link", "add", "r1", "type", "veth", "peer", "name", "p0")
        run("ip", "link", "set", "r1", "netns", str(router))
        run("ip", "link", "set", "p0", "netns", str(public))
        run("ip", "addr", "add", "192.0.2.2/24", "dev", "h0")
        run("ip", "link", "set", "h0", "up")
        run("ip", "route", "add", "default", "via", "192.0.2.1")
        for ns in (router, public):
            run("ip", "link", "set", "lo", "up", ns=ns)
        run("ip", "addr", "add", "192.0.2.1/24", "dev", "r0", ns=router)
        run("ip", "addr", "add", "203.0.113.1/24", "dev", "r1", ns=router)
        run("ip", "link", "set", "r0", "up", ns=router)
        run("ip", "link", "set", "r1", "up", ns=router)
        run("sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward", ns=router)
        for address in ("203.0.113.2/24", "203.0.113.3/24", "203.0.113.4/24"):
            run("ip", "addr", "add", address, "dev", "p0", ns=public)
        run("ip", "link", "set", "p0", "up", ns=public)
        if args.rules == "none":
            run("ip", "route", "add", "192.0.2.0/24", "via", "203.0.113.1", ns=public)
        run("nft", "-f", "-", ns=router, stdin=rules_text(args.rules, args.dnat, args.engine_port))
        standin_port = args.port_file + ".standin"
        standin = subprocess.Popen(["nsenter", "-t", str(public), "-n", sys.executable, "-B", STANDIN, standin_port,
                                    "--server", "203.0.113.2", "--server", "203.0.113.3",
                                    "--keepalive", "203.0.113.4:9900"] + standin_args)
        children.append(standin)
        for _ in range(10000):
            if os.path.exists(standin_port) or standin.poll() is not None:
                break
            time.sleep(0.002)
        if not os.path.exists(standin_port):
            print("nat_lab: cannot start the stand-ins", flush=True)
            raise SystemExit(3)
        print("nat_lab: up, rules %s%s" % (args.rules, " with dnat" if args.dnat else ""), flush=True)
        loopback.announce_port(args.port_file, 9900)
        while True:
            signal.pause()
    finally:
        for p in reversed(children):
            if p.poll() is None:
                p.kill()
            p.wait()


if __name__ == "__main__":
    main(sys.argv)
