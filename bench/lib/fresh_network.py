# Gives each timed start a network of its own: a new network namespace with only the
# loopback interface up, entered by this (single-threaded) bench process, so that the
# program it starts next and the queries it sends share it.
#
# Why: the engine's web server binds 9909 without address reuse and, when the port is
# taken, sleeps 10 ms and tries the next one. Every start that answered a command leaves
# its port held by connections in TIME_WAIT for a minute, so in one shared network the
# n-th start of a series searches past n ports and pays n times 10 ms that a user's
# start (or a start a minute later) does not. A fresh namespace per start measures the
# start itself; the previous namespace goes when its last process has ended.
#
# Only root may do this (unshare(CLONE_NEWNET)); elsewhere `fresh_loopback()` returns
# False and the runs share the machine's network; `summary()` is the line a bench prints
# to say which it was.
import ctypes
import os
import subprocess

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


_own = []   # whether each start had a network of its own


# default_route: the namespace also gets a default route through loopback, for a program
# that asks the kernel whether the network is reachable before it starts its downloads
# (the application restarts its tasks only then); a packet to any other address stays
# in the namespace.
def fresh_loopback(default_route=False):
    own = os.geteuid() == 0 and _libc.unshare(CLONE_NEWNET) == 0
    if own:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        if default_route:
            subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)
    _own.append(own)
    return own


def summary():
    return "each start in a network of its own (loopback only): %s" % (
        "yes" if all(_own) else "no (not root): the starts shared the machine's network")
