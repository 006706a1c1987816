"""A NAT lab inside the calling test's network namespace: a router and a public
network, each a child network namespace held by a process this script starts and
stops by its pid, joined by veth pairs:

    this namespace ("home")       router                      public
    h0 192.0.2.2/24 --------- r0 192.0.2.1/24
    default via 192.0.2.1      r1 203.0.113.1/24 ----------- p0 203.0.113.2, .3, .4 /24

The router forwards, drops new inbound datagrams addressed to itself (before their
connection entry is confirmed, so they take no public port) and applies the nftables
rules of --rules (nat table "lab"):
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

With --homes 2 a second home sits behind a second router, both routers' public sides
on a bridge in the public namespace:

    home2 (a namespace of its own)  router2
    h2 198.51.100.2/24 ------- r2 198.51.100.1/24
    default via 198.51.100.1    r3 203.0.113.5/24 ---- br0 (p0, p1) 203.0.113.2-4,6
                                                             (and router's r1 .1)
Router2 applies --rules2 (default: --rules; no dnat). The second home's namespace is
named by the pid written to PORT_FILE.home2 (for nsenter -t PID -n).

With --relay the relay stand-in (../python/relay_standin.py) serves its BS on
203.0.113.6 port 8000 (UDP and TCP), its lines on this script's standard output too.

    nat_lab.py PORT_FILE --rules RULES [--dnat] [--engine-port 9699] [--homes 2]
               [--rules2 RULES] [--relay] [-- STANDIN_ARGS...]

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
RELAY = os.path.join(HERE, "..", "python", "relay_standin.py")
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


def serve(ns, script, port_file, what, script_args):
    """Starts a stand-in script in the namespace and waits for its port file."""
    p = subprocess.Popen(["nsenter", "-t", str(ns), "-n", sys.executable, "-B", script, port_file] + script_args)
    children.append(p)
    for _ in range(10000):
        if os.path.exists(port_file) or p.poll() is not None:
            break
        time.sleep(0.002)
    if not os.path.exists(port_file):
        print("nat_lab: cannot start %s" % what, flush=True)
        raise SystemExit(3)


def rules_text(rules, dnat, engine_port, out="r1"):
    post, pre = [], []
    if rules == "masquerade":
        post.append('oifname "%s" masquerade' % out)
        mapped = [engine_port]
    elif rules in ("snat-up", "snat-down"):
        low, high = (40000, 40003) if rules == "snat-up" else (40003, 40000)
        public = "203.0.113.1" if out == "r1" else "203.0.113.5"
        post.append('oifname "%s" udp dport 8000 snat to %s:%d' % (out, public, low))
        post.append('oifname "%s" udp dport 8080 snat to %s:%d' % (out, public, high))
        mapped = [40000, 40003]
    else:
        mapped = []
    if dnat:
        for port in mapped:
            pre.append('iifname "%s" udp dport %d dnat to 192.0.2.2:%d' % (out, port, engine_port))
    def chain(name, hook, priority, rules):
        body = "".join("  %s\n" % rule for rule in rules)
        return " chain %s {\n  type nat hook %s priority %d;\n%s }\n" % (name, hook, priority, body)

    # Unsolicited datagrams to the router itself are dropped before their connection
    # entry is confirmed, as a home router drops them: such an entry would take the
    # public port that a later datagram from inside needs for its mapping.
    guard = ' chain guard {\n  type filter hook input priority 0;\n  iifname "%s" ct state new drop\n }\n' % out
    return "table ip lab {\n%s%s%s}\n" % (chain("post", "postrouting", 100, post), chain("pre", "prerouting", -100, pre),
                                         guard)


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
    parser.add_argument("--homes", type=int, default=1, choices=[1, 2])
    parser.add_argument("--rules2", choices=["none", "masquerade", "snat-up", "snat-down"])
    parser.add_argument("--relay", action="store_true")
    args = parser.parse_args(argv[1:])
    two = args.homes == 2
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        router, public = holder(), holder()
        run("ip", "link", "add", "h0", "type", "veth", "peer", "name", "r0")
        run("ip", "link", "set", "r0", "netns", str(router))
        run("ip", "link", "add", "r1", "type", "veth", "peer", "name", "p0")
        run("ip", "link", "set", "r1", "netns", str(router))
        run("ip", "link", "set", "p0", "netns", str(public))
        if two:
            home2, router2 = holder(), holder()
            run("ip", "link", "add", "h2", "type", "veth", "peer", "name", "r2")
            run("ip", "link", "set", "h2", "netns", str(home2))
            run("ip", "link", "set", "r2", "netns", str(router2))
            run("ip", "link", "add", "r3", "type", "veth", "peer", "name", "p1")
            run("ip", "link", "set", "r3", "netns", str(router2))
            run("ip", "link", "set", "p1", "netns", str(public))
            for ns in (home2, router2):
                run("ip", "link", "set", "lo", "up", ns=ns)
            run("ip", "addr", "add", "198.51.100.2/24", "dev", "h2", ns=home2)
            run("ip", "link", "set", "h2", "up", ns=home2)
            run("ip", "route", "add", "default", "via", "198.51.100.1", ns=home2)
            run("ip", "addr", "add", "198.51.100.1/24", "dev", "r2", ns=router2)
            run("ip", "addr", "add", "203.0.113.5/24", "dev", "r3", ns=router2)
            run("ip", "link", "set", "r2", "up", ns=router2)
            run("ip", "link", "set", "r3", "up", ns=router2)
            run("sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward", ns=router2)
            run("nft", "-f", "-", ns=router2,
                stdin=rules_text(args.rules2 or args.rules, False, args.engine_port, out="r3"))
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
        # One home: the addresses on p0; two: on a bridge joining both routers.
        face = "p0"
        if two:
            face = "br0"
            run("ip", "link", "add", "br0", "type", "bridge", ns=public)
            for port in ("p0", "p1"):
                run("ip", "link", "set", port, "master", "br0", ns=public)
                run("ip", "link", "set", port, "up", ns=public)
        addresses = ["203.0.113.2/24", "203.0.113.3/24", "203.0.113.4/24"] + (["203.0.113.6/24"] if args.relay else [])
        for address in addresses:
            run("ip", "addr", "add", address, "dev", face, ns=public)
        run("ip", "link", "set", face, "up", ns=public)
        if args.rules == "none":
            run("ip", "route", "add", "192.0.2.0/24", "via", "203.0.113.1", ns=public)
        run("nft", "-f", "-", ns=router, stdin=rules_text(args.rules, args.dnat, args.engine_port))
        serve(public, STANDIN, args.port_file + ".standin", "the stand-ins",
              ["--server", "203.0.113.2", "--server", "203.0.113.3", "--keepalive", "203.0.113.4:9900"] + standin_args)
        if args.relay:
            serve(public, RELAY, args.port_file + ".relay", "the relay stand-in", ["--bs", "203.0.113.6", "--port", "8000"])
        if two:
            with open(args.port_file + ".home2.tmp", "w") as f:
                f.write(str(home2))
            os.rename(args.port_file + ".home2.tmp", args.port_file + ".home2")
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
