# An FTP server on 127.0.0.1 (Debian's pyftpdlib) serving ROOT.
# Usage: ftp_server.py PORT_FILE ROOT [options]
#   --anonymous              anonymous users may read ROOT
#   --user NAME PASSWORD PERM  a user whose home is ROOT (pyftpdlib permission letters)
#   --rest-log FILE          appends every REST argument to FILE, one a line
#   --no-rest                answers REST with 502
#   --slow-first             sends the first transfer at 128 KiB/s, later ones at full speed
#   --no-sendfile            data goes through send() instead of sendfile()
#   --quiet                  logs warnings only (pyftpdlib logs every command otherwise)
import argparse
import logging

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

import loopback

parser = argparse.ArgumentParser()
parser.add_argument("port_file")
parser.add_argument("root")
parser.add_argument("--anonymous", action="store_true")
parser.add_argument("--user", nargs=3, action="append", default=[], metavar=("NAME", "PASSWORD", "PERM"))
parser.add_argument("--rest-log")
parser.add_argument("--no-rest", action="store_true")
parser.add_argument("--slow-first", action="store_true")
parser.add_argument("--no-sendfile", action="store_true")
parser.add_argument("--quiet", action="store_true")
args = parser.parse_args()

auth = DummyAuthorizer()
if args.anonymous:
    auth.add_anonymous(args.root)
for name, password, perm in args.user:
    auth.add_user(name, password, args.root, perm=perm)


class Handler(FTPHandler):
    def ftp_REST(self, line):
        if args.rest_log:
            with open(args.rest_log, "a") as f:
                f.write(line + "\n")
        if args.no_rest:
            self.respond("502 Command not implemented.")
            return
        return FTPHandler.ftp_REST(self, line)


Handler.authorizer = auth
if args.no_sendfile:
    Handler.use_sendfile = False
if args.slow_first:
    transfers = [0]

    class Slow(ThrottledDTPHandler):
        read_limit = 0
        write_limit = 128 * 1024

        def __init__(self, sock, cmd_channel):
            transfers[0] += 1
            if transfers[0] > 1:
                self.write_limit = 0
            ThrottledDTPHandler.__init__(self, sock, cmd_channel)

    Handler.dtp_handler = Slow
if args.quiet:
    logging.basicConfig(level=logging.WARNING)
server = FTPServer(("127.0.0.1", 0), Handler)
loopback.announce_port(args.port_file, server.address[1])
server.serve_forever()
