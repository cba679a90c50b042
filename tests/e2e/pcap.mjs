// Writes pcap captures of IPv4 packets on Ethernet for the monitor's tests.
import { writeFileSync } from "node:fs";

const PROTOCOLS = { icmp: 1, tcp: 6, udp: 17 };

// packets: [{ proto: "udp"|"tcp"|"icmp", src: "10.0.0.1", dst: "10.0.0.2", sport, dport, length }]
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
    const record = Buffer.alloc(16);
    record.writeUInt32LE(1700000000 + Math.floor(i / 1000), 0);
    record.writeUInt32LE((i % 1000) * 1000, 4);
    record.writeUInt32LE(frame.length, 8);
    record.writeUInt32LE(frame.length, 12);
    chunks.push(record, frame);
  });
  writeFileSync(file, Buffer.concat(chunks));
}
