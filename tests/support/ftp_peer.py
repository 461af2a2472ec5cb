#!/usr/bin/python3
"""A scripted FTP server for the peer tests, on pyftpdlib.

ftp_peer.py PORT ROOT LOG [--user U --password P] [--no-anonymous] [--dos] [--max-cons N]
            [--send-limit BYTES] [--extra-listing FILE] [--follow-links]

--follow-links lists a symbolic link as what it points to (a link to a folder is a "d" line),
as servers that hide links do.

Names go out and come in as the bytes the disk holds (a Latin-1 name is listed in Latin-1 and
found by its Latin-1 bytes), as vsftpd serves them.
"""
import argparse
import os
import stat
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("port", type=int)
    ap.add_argument("root")
    ap.add_argument("log")
    ap.add_argument("--user", default="")
    ap.add_argument("--password", default="")
    ap.add_argument("--no-anonymous", action="store_true")
    ap.add_argument("--dos", action="store_true")
    ap.add_argument("--max-cons", type=int, default=0)
    ap.add_argument("--send-limit", type=int, default=0)
    ap.add_argument("--extra-listing", default="")
    ap.add_argument("--follow-links", action="store_true")
    a = ap.parse_args()

    extra = b""
    if a.extra_listing:
        with open(a.extra_listing, "rb") as f:
            extra = f.read()
    root_real = os.path.realpath(a.root)

    class PeerFS(AbstractedFS):
        if a.follow_links:
            lstat = AbstractedFS.stat

        def format_list(self, basedir, listing, ignore_err=True):
            if a.dos:
                for name in listing:
                    try:
                        st = os.stat(os.path.join(basedir, name))
                    except OSError:
                        continue
                    when = time.strftime("%m-%d-%y  %I:%M%p", time.localtime(st.st_mtime))
                    mid = "%-14s" % "<DIR>" if stat.S_ISDIR(st.st_mode) else "%14d" % st.st_size
                    yield ("%s %s %s\r\n" % (when, mid, name)).encode("utf8", self.cmd_channel.unicode_errors)
            else:
                yield from AbstractedFS.format_list(self, basedir, listing, ignore_err)
            listing_dir = getattr(self.cmd_channel, "listing_dir", False)
            if extra and listing_dir and os.path.realpath(basedir) == root_real:
                yield extra

    class PeerHandler(FTPHandler):
        abstracted_fs = PeerFS
        auth_failed_timeout = 0.2
        unicode_errors = "surrogateescape"

        def ftp_LIST(self, path):
            self.listing_dir = os.path.isdir(path)
            return FTPHandler.ftp_LIST(self, path)

        def pre_process_command(self, line, cmd, arg):
            with open(a.log, "a", encoding="utf-8", errors="surrogateescape") as f:
                f.write("%s %s\n" % (cmd, "****" if cmd == "PASS" else arg or ""))
            return FTPHandler.pre_process_command(self, line, cmd, arg)

    auth = DummyAuthorizer()
    if a.user:
        auth.add_user(a.user, a.password, a.root, perm="elr")
    if not a.no_anonymous:
        auth.add_anonymous(a.root, perm="elr")
    PeerHandler.authorizer = auth
    PeerHandler.use_sendfile = False
    if a.send_limit:
        class Dtp(ThrottledDTPHandler):
            write_limit = a.send_limit

        PeerHandler.dtp_handler = Dtp
    server = FTPServer(("127.0.0.1", a.port), PeerHandler)
    if a.max_cons:
        server.max_cons = a.max_cons
    server.serve_forever()


if __name__ == "__main__":
    main()
