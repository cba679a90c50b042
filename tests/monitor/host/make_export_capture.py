#!/usr/bin/env python3
"""Writes a pcap capture (Ethernet) of IPv4 flows for the export tests, with the capture times spread so
that flows go idle and outlast the active timeout by the packets' own clock, and a JSON file of what each
flow carried: {"PROTO SRC SPORT DST DPORT": [bytes, packets]} (bytes: IP total lengths, for IPv6 40 plus the
payload length). With --ipv6 the capture also holds IPv6 flows among the IPv4 ones.
   make_export_capture.py [--ipv6] CAPTURE EXPECTED"""
import ipaddress
import json
import struct
import sys

T0 = 1_700_000_000  # seconds


def ip_packet(proto, src, sport, dst, dport, length):
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, length, 0, 0, 64, proto, 0,
                         bytes(map(int, src.split("."))), bytes(map(int, dst.split("."))))
    body = struct.pack("!HH", sport, dport) + bytes((i % 251 for i in range(length - 24)))
    return header + body


def ipv6_packet(proto, src, sport, dst, dport, length):
    header = struct.pack("!IHBB16s16s", 6 << 28, length - 40, proto, 64,
                         ipaddress.IPv6Address(src).packed, ipaddress.IPv6Address(dst).packed)
    body = struct.pack("!HH", sport, dport) + bytes((i % 251 for i in range(length - 44)))
    return header + body


def main():
    args = sys.argv[1:]
    ipv6 = "--ipv6" in args
    capture, expected_file = [a for a in args if a != "--ipv6"]
    packets = []  # (time in microseconds, proto, src, sport, dst, dport, length)
    # Many short flows, TCP and UDP, of 1 to 7 packets and sizes from 60 to 1400 bytes.
    for i in range(300):
        proto = 6 if i % 3 == 0 else 17
        src = "10.1.%d.%d" % (i // 200, i % 200 + 1)
        for j in range(1 + i % 7):
            packets.append((T0 * 10**6 + i * 10_000 + j * 300_000, proto, src, 1024 + i, "192.0.2.1",
                            443 if proto == 6 else 53, 60 + (i * 37 + j * 101) % 1340))
    # A flow idle for 40 s by the capture's clock, then back: two records at the collector.
    for t in (0, 1, 41, 42):
        packets.append(((T0 + t) * 10**6, 17, "10.2.0.1", 5000, "192.0.2.2", 5001, 500))
    # A flow of 31 packets over 150 s: a record every active timeout (60 s), then the last one.
    for t in range(0, 151, 5):
        packets.append(((T0 + t) * 10**6 + 500, 6, "10.3.0.1", 40000, "192.0.2.3", 22, 1000))
    # ICMP echoes of one size: one row (the port columns hold type, code and checksum).
    for t in range(3):
        packets.append(((T0 + t) * 10**6 + 700, 1, "10.4.0.1", 0x0800, "192.0.2.4", 0x1234, 84))
    if ipv6:
        # Short IPv6 flows, TCP and UDP, interleaved with the IPv4 ones; the table names them in RFC 5952 text.
        for i in range(120):
            proto = 6 if i % 2 == 0 else 17
            for j in range(1 + i % 5):
                packets.append((T0 * 10**6 + i * 20_000 + j * 250_000 + 3, proto, "2001:db8:1::%x" % (i + 1),
                                2000 + i, "2001:db8::1", 443 if proto == 6 else 53, 80 + (i * 53 + j * 97) % 1300))
        # A long IPv6 flow over 130 s: records at the active timeouts, as for IPv4.
        for t in range(0, 131, 10):
            packets.append(((T0 + t) * 10**6 + 900, 17, "2001:db8:2::2", 6000, "2001:db8::3", 6001, 1200))
    packets.sort()

    expected = {}
    with open(capture, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for time_us, proto, src, sport, dst, dport, length in packets:
            if ":" in src:
                frame = b"\x02\x00\x00\x00\x00\x01" + b"\x02\x00\x00\x00\x00\x02" + b"\x86\xdd" + \
                    ipv6_packet(proto, src, sport, dst, dport, length)
            else:
                frame = b"\x02\x00\x00\x00\x00\x01" + b"\x02\x00\x00\x00\x00\x02" + b"\x08\x00" + \
                    ip_packet(proto, src, sport, dst, dport, length)
            out.write(struct.pack("<IIII", time_us // 10**6, time_us % 10**6, len(frame), len(frame)))
            out.write(frame)
            key = "%d %s %d %s %d" % (proto, src, sport, dst, dport)
            b, p = expected.get(key, (0, 0))
            expected[key] = (b + length, p + 1)
    with open(expected_file, "w") as out:
        json.dump(expected, out)


main()
