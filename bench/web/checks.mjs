// How outputs are checked against the command line's: trackjoin's byte for
// byte (SHA-256), the other tools' on the 3-second pair packet for packet
// (ffprobe), since they write their own WebM around the same frames.
import { spawnSync } from 'node:child_process';

// The packets of each stream of a WebM file, as ffprobe reads them: one
// line per stream, its codec and the SHA-256 of every packet in order.
export function packetsOf(file) {
  const probe = spawnSync('ffprobe', ['-v', 'error', '-show_packets', '-show_data_hash', 'SHA256',
    '-show_entries', 'packet=stream_index,data_hash:stream=index,codec_name', '-of', 'json', file],
  { encoding: 'utf8', maxBuffer: 1 << 28 });
  if (probe.status !== 0) return `ffprobe failed: ${probe.stderr.trim()}`;
  const parsed = JSON.parse(probe.stdout);
  return parsed.streams.map((stream) => `${stream.codec_name}: ${parsed.packets
    .filter((packet) => packet.stream_index === stream.index).map((packet) => packet.data_hash).join(' ')}`)
    .sort().join('\n');
}
