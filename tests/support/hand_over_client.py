#!/usr/bin/python3
"""Sends malformed and hostile frames to the hand-over socket, then a marker.

Usage: hand_over_client.py SOCKET MARKER
Frame: u32 body length, u32 msg, i64 wparam, i64 lparam, payload (little-endian).
Exit 0 when every frame was written and a frame with a bad length got the connection closed.
"""
import socket
import struct
import sys
import time


def frame(msg, w=0, l=0, payload=b""):
    body = struct.pack("<Iqq", msg, w, l) + payload
    return struct.pack("<I", len(body)) + body


def fixed(text, width):
    raw = text.encode() if isinstance(text, str) else text
    return raw[:width].ljust(width, b"\0")


def record(fields, size):
    out = bytearray(size)
    for offset, value in fields:
        out[offset:offset + len(value)] = value
    return bytes(out)


def main():
    path, marker = sys.argv[1], sys.argv[2]
    copy = 0x4A
    frames = [
        # plain addresses: a traversal in the path, no terminator, a huge one, a control byte
        frame(copy, 109, 0, b"http://127.0.0.1/%2e%2e/%2e%2e/escape-one.bin\0"),
        frame(copy, 300, 0, b"http://127.0.0.1/../../escape-two.bin"),
        frame(copy, 109, 0, b"http://127.0.0.1/" + b"a" * 60000),
        frame(copy, 109, 0, b"http://127.0.0.1/ctl\x01\x02.bin\0"),
        # capture records: short ones and full ones with hostile names
        frame(copy, 107, 0, b"\x50\0\0\0short"),
        frame(copy, 107, 0, record([(0, struct.pack("<i", 80)), (12, fixed("127.0.0.1", 300)),
                                    (312, fixed("/../../escape-three.mp3", 1300)),
                                    (2312, fixed("../../escape-three.mp3", 500))], 2912)),
        frame(copy, 108, 0, record([(16, fixed("rtmp://127.0.0.1/app", 500)),
                                    (3316, fixed("../../../escape-four", 100))], 3416)),
        frame(copy, 108, 0, b"\xff" * 3415),
        frame(copy, 200, 0, record([(0, struct.pack("<iii", 2, 4, 0x7FFFFFFF))], 316)),
        frame(copy, 200, 0, record([(0, struct.pack("<iii", 2, 4, -5))], 316)),
        frame(copy, 200, 0, b"\x02\0\0\0"),
        frame(copy, -1, -1, b""),
        # hand-over blocks: short, garbage
        frame(0x401, 0, 0, b"http://127.0.0.1/short"),
        frame(0x401, 0x7FFF0000DEAD, 0x7FFF0000BEEF, b"\xff" * 1000),
        frame(0x43C, 0, 0, b"\x01\x02"),
        # the program's own messages, with parameters that look like addresses
        frame(0x406, 0x7FFF0000DEAD, 4096, b""),
        frame(0x82C, 0, 0x7FFF0000BEEF, b""),
        frame(0x403), frame(0x40C, 1, 0x7FFFFFFFFFFF), frame(0x40B, -1, -1),
        frame(0x412, 2), frame(0x42B, 0, 0, b"http://evil.invalid/"), frame(0x12), frame(0x5F0, 1, 1),
        frame(0xC000), frame(0xFFFFFFFF),
        # the add dialog with garbage lines
        frame(0x411, 0, 0, b"\x00\x01\x02\n   \nhttp://127.0.0.1/listed.bin\n\x7f\n"),
    ]
    data = b"".join(frames) + frame(0x402, 0, 0, fixed(marker, 500) + fixed("end", 500))
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    # in small pieces, so frames are split everywhere
    for i in range(0, len(data), 7777):
        s.sendall(data[i:i + 7777])
    s.close()

    bad = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    bad.connect(path)
    bad.sendall(struct.pack("<I", 0x7FFFFFFF) + b"\0" * 16)
    bad.settimeout(20)
    try:
        closed = bad.recv(1) == b""
    except ConnectionResetError:
        closed = True
    bad.close()
    return 0 if closed else 3


if __name__ == "__main__":
    sys.exit(main())
