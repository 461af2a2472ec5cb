#!/usr/bin/env python3
"""A fast scripted ICY server on 127.0.0.1 for the benchmarks.

    icy_server.py PORT AUDIO STREAM [METAINT]

Builds STREAM from the bytes of AUDIO: METAINT audio bytes (default 16000), a metadata block,
and so on. Every eighth block carries StreamTitle='Bench Song'; the others are empty (a zero
length byte). Each request that sends "Icy-MetaData: 1" gets a reply with icy-metaint and the
whole STREAM; any other request gets AUDIO as it is. The connection is closed at the end.
"""
import socket
import sys
import threading

TITLE = b"StreamTitle='Bench Song';"


def build_stream(audio_path, stream_path, metaint):
    block = TITLE + b"\0" * (-len(TITLE) % 16)
    meta = bytes([len(block) // 16]) + block
    with open(audio_path, "rb") as src, open(stream_path, "wb") as out:
        n = 0
        while True:
            chunk = src.read(metaint)
            if not chunk:
                break
            out.write(chunk)
            if len(chunk) == metaint:
                out.write(meta if n % 8 == 0 else b"\0")
                n += 1


def serve(conn, audio_path, stream_path, metaint):
    with conn:
        request = b""
        while b"\r\n\r\n" not in request:
            part = conn.recv(4096)
            if not part:
                return
            request += part
        icy = b"icy-metadata: 1" in request.lower()
        head = b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: Bench\r\n"
        if icy:
            head += b"icy-metaint: %d\r\n" % metaint
        conn.sendall(head + b"\r\n")
        with open(stream_path if icy else audio_path, "rb") as f:
            try:
                conn.sendfile(f)
            except OSError:
                pass


def main():
    port, audio_path, stream_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    metaint = int(sys.argv[4]) if len(sys.argv) > 4 else 16000
    build_stream(audio_path, stream_path, metaint)
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", port))
    srv.listen(16)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=serve, args=(conn, audio_path, stream_path, metaint), daemon=True).start()


if __name__ == "__main__":
    main()
