#!/usr/bin/python3
"""A TCP proxy on 127.0.0.1 that puts a real peer behind network faults, for the peer tests.

fault_proxy.py LISTEN_PORT TARGET_PORT LOG [--fault FAULT ...]

FAULT is a comma list of key=value:
  conn=N | N+ | *     which connections (1-based, in accept order): one, from N on, or all
  dir=down | up       the bytes counted: server to client (down, the default) or client to server
  at=BYTES            the offset in that direction's bytes where the fault strikes
  do=cut              pass the bytes before the offset, then close both sides (FIN to the client)
  do=reset            pass the bytes before the offset, then reset the client's connection (RST)
  do=stall            pass the bytes before the offset, then forward nothing more either way while
                      the sockets stay open (the client's bytes are read and dropped)
  do=insert           insert bytes at the offset, then go on forwarding: hex=... gives them,
                      else count=N random bytes (seed=S, default 1)

The log gets a line per event, flushed at once:
  listening PORT (once, when it accepts connections) / open N / fault N <do> <dir> at K / close N down=D up=U
"""
import argparse
import random
import selectors
import socket
import struct
import sys
import threading


class Fault:
    def __init__(self, arg):
        kv = dict(p.split("=", 1) for p in arg.split(",") if p)
        conn = kv.get("conn", "*")
        if conn == "*":
            self.first, self.only = 1, False
        elif conn.endswith("+"):
            self.first, self.only = int(conn[:-1]), False
        else:
            self.first, self.only = int(conn), True
        self.dir = kv.get("dir", "down")
        if self.dir not in ("down", "up"):
            raise ValueError("dir must be down or up: " + arg)
        self.at = int(kv["at"])
        self.do = kv["do"]
        if self.do not in ("cut", "reset", "stall", "insert"):
            raise ValueError("unknown fault: " + arg)
        if self.do == "insert":
            if "hex" in kv:
                self.data = bytes.fromhex(kv["hex"])
            else:
                rnd = random.Random(int(kv.get("seed", "1")))
                self.data = bytes(rnd.getrandbits(8) for _ in range(int(kv.get("count", "4096"))))

    def applies(self, n):
        return n == self.first if self.only else n >= self.first


class Log:
    def __init__(self, path):
        self.f = open(path, "a", buffering=1)
        self.lock = threading.Lock()

    def line(self, text):
        with self.lock:
            self.f.write(text + "\n")
            self.f.flush()


def reset(sock):
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()


def serve(n, client, target_port, faults, log):
    log.line("open %d" % n)
    try:
        server = socket.create_connection(("127.0.0.1", target_port))
    except OSError as e:
        log.line("close %d down=0 up=0 (target: %s)" % (n, e))
        reset(client)
        return
    for s in (client, server):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    # Per direction: bytes passed so far and the faults still ahead, nearest first.
    ahead = {d: sorted((f for f in faults if f.dir == d and f.applies(n)), key=lambda f: f.at)
             for d in ("down", "up")}
    passed = {"down": 0, "up": 0}
    ends = {"down": (server, client), "up": (client, server)}
    sel = selectors.DefaultSelector()
    sel.register(server, selectors.EVENT_READ, "down")
    sel.register(client, selectors.EVENT_READ, "up")
    stalled = False
    outcome = ""
    try:
        while True:
            for key, _ in sel.select():
                d = key.data
                src, dst = ends[d]
                data = src.recv(65536)
                if not data:
                    # One side ended: end the other the same way.
                    outcome = "eof from " + ("server" if d == "down" else "client")
                    return
                if stalled:
                    continue
                while data:
                    pending = ahead[d]
                    if not pending or passed[d] + len(data) < pending[0].at:
                        dst.sendall(data)
                        passed[d] += len(data)
                        break
                    f = pending.pop(0)
                    head = max(0, f.at - passed[d])
                    dst.sendall(data[:head])
                    passed[d] += head
                    data = data[head:]
                    log.line("fault %d %s %s at %d" % (n, f.do, d, passed[d]))
                    if f.do == "cut":
                        outcome = "cut"
                        return
                    if f.do == "reset":
                        reset(client)
                        client = None
                        outcome = "reset"
                        return
                    if f.do == "stall":
                        stalled = True
                        sel.unregister(server)
                        break
                    dst.sendall(f.data)
    except OSError as e:
        outcome = "error: %s" % e
    finally:
        sel.close()
        for s in (client, server):
            if s is not None:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()
        log.line("close %d down=%d up=%d (%s)" % (n, passed["down"], passed["up"], outcome))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("listen_port", type=int)  # 0: a free port of the system's choice
    ap.add_argument("target_port", type=int)
    ap.add_argument("log")
    ap.add_argument("--fault", action="append", default=[])
    a = ap.parse_args()
    faults = [Fault(s) for s in a.fault]
    log = Log(a.log)
    ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", a.listen_port))
    ls.listen(64)
    log.line("listening %d" % ls.getsockname()[1])
    n = 0
    while True:
        client, _ = ls.accept()
        n += 1
        threading.Thread(target=serve, args=(n, client, a.target_port, faults, log), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
