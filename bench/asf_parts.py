#!/usr/bin/env python3
"""Makes the part files of a long on-demand ASF recording, as four connections record them.

    asf_parts.py CLIP.asf BASE MIB PARTS

CLIP.asf gives the header and a data packet; the recording is that packet over and over with
the send times 0, 1, 2, ... ms, MIB mebibytes of packets. Part 1 (BASE.kaplo1) holds the header
and the first stretch; each later part begins three packets before the end of the one before
it, as a connection that resumes at the last send time it was given. Prints one line:
header size, packet size, packet count, SHA-256 of the packets in order, then each part's
record as START:END (send times of its first and last packet).
"""
import hashlib
import struct
import sys


def main():
    clip, base, mib, parts = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    data = open(clip, "rb").read()
    header_size = struct.unpack_from("<Q", data, 16)[0] + 50
    packet_size = struct.unpack_from("<I", data, 30 + 92)[0]
    packet = bytearray(data[header_size:header_size + packet_size])
    if len(packet) != packet_size or packet[0] != 0x82:
        sys.exit("no data packet behind the header of " + clip)
    flags = packet[3]
    size_of = lambda code: 4 if code == 3 else code
    at = 5 + size_of(flags >> 5 & 3) + size_of(flags >> 1 & 3) + size_of(flags >> 3 & 3)
    count = mib * 1024 * 1024 // packet_size
    cuts = [count * k // parts for k in range(parts + 1)]
    whole = hashlib.sha256()
    records = []
    batch = 4096
    for k in range(parts):
        first = 0 if k == 0 else cuts[k] - 3
        last = cuts[k + 1] - 1
        records.append("%d:%d" % (first, last))
        with open("%s.kaplo%d" % (base, k + 1), "wb") as out:
            if k == 0:
                out.write(data[:header_size])
            for start in range(first, last + 1, batch):
                n = min(batch, last + 1 - start)
                chunk = packet * n
                for i in range(n):
                    struct.pack_into("<I", chunk, i * packet_size + at, start + i)
                out.write(chunk)
                # The packets in order, once: the overlap at the part's start is counted before.
                skip = max(0, (cuts[k] - start)) if k > 0 else 0
                if skip < n:
                    whole.update(memoryview(chunk)[skip * packet_size:])
    print(header_size, packet_size, count, whole.hexdigest(), " ".join(records))


if __name__ == "__main__":
    main()
