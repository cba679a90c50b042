// Writes pcap captures of IPv4 and IPv6 packets on Ethernet for the monitor's tests.
import { writeFileSync } from "node:fs";
import { isIPv6 } from "node:net";

// The 16 bytes of an IPv6 address's text.
function ipv6Bytes(text) {
  const [head, tail] = text.includes("::") ? text.split("::") : [text, null];
  const words = (s) => (s ? s.split(":").map((w) => parseInt(w, 16)) : []);
  const front = words(head), back = tail === null ? [] : words(tail);
  const all = [...front, ...Array(8 - front.length - back.length).fill(0), ...back];
  const out = Buffer.alloc(16);
  all.forEach((w, i) => out.writeUInt16BE(w, 2 * i));
  return out;
}

const PROTOCOLS = { icmp: 1, tcp: 6, udp: 17 };

// The Ethernet type and the IPv6 packet after it (40-byte header, no extension headers).
function writeIpv6(frame, p) {
  frame.writeUInt16BE(0x86dd, 12);
  const ip = frame.subarray(14);
  ip[0] = 0x60;
  ip.writeUInt16BE(p.length - 40, 4);
  ip[6] = p.proto === "icmp" ? 58 : PROTOCOLS[p.proto];
  ip[7] = 64;
  ipv6Bytes(p.src).copy(ip, 8);
  ipv6Bytes(p.dst).copy(ip, 24);
  ip.writeUInt16BE(p.sport, 40);
  ip.writeUInt16BE(p.dport, 42);
  if (p.proto === "tcp") ip[52] = 0x50;
}

// The Ethernet type and the IPv4 packet after it (20-byte header).
function writeIpv4(frame, p) {
  frame.writeUInt16BE(0x0800, 12);
  const ip = frame.subarray(14);
  ip[0] = 0x45;
  ip.writeUInt16BE(p.length, 2);
  ip[8] = 64;
  ip[9] = PROTOCOLS[p.proto];
  p.src.split(".").forEach((b, j) => { ip[12 + j] = Number(b); });
  p.dst.split(".").forEach((b, j) => { ip[16 + j] = Number(b); });
  if (p.proto === "icmp") { ip[20] = 8; ip[21] = 0; ip.writeUInt16BE(0x1234, 22); }
  else { ip.writeUInt16BE(p.sport, 20); ip.writeUInt16BE(p.dport, 22); }
  if (p.proto === "tcp") ip[32] = 0x50;
}

// packets: [{ proto: "udp"|"tcp"|"icmp", src: "10.0.0.1", dst: "10.0.0.2", sport, dport, length }]; with IPv6
// addresses (src "2001:db8::1"), an IPv6 packet of that length (40-byte header, no extension headers).
export function writePcap(file, packets) {
  const chunks = [];
  const header = Buffer.alloc(24);
  header.writeUInt32LE(0xa1b2c3d4, 0);
  header.writeUInt16LE(2, 4);
  header.writeUInt16LE(4, 6);
  header.writeUInt32LE(65535, 16);
  header.writeUInt32LE(1, 20); // Ethernet
  chunks.push(header);
  packets.forEach((p, i) => {
    const frame = Buffer.alloc(14 + p.length);
    if (isIPv6(p.src)) writeIpv6(frame, p);
    else writeIpv4(frame, p);
    const record = Buffer.alloc(16);
    record.writeUInt32LE(1700000000 + Math.floor(i / 1000), 0);
    record.writeUInt32LE((i % 1000) * 1000, 4);
    record.writeUInt32LE(frame.length, 8);
    record.writeUInt32LE(frame.length, 12);
    chunks.push(record, frame);
  });
  writeFileSync(file, Buffer.concat(chunks));
}
