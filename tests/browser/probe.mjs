// What ffprobe reads in a recording, for the tests that record in a browser:
// each stream's kind and the times of its packets, an independent witness of
// what the recorder wrote.
//
//   const { streams, error } = probeStreams(file);
//   // streams: [{ kind: 'video', codec: 'vp8', first, last, end }] (seconds;
//   // end is the last packet's time plus its duration)
//   const { video, audio } = packetsByKind(file);
//   // each packet as 'PTS FLAGS SHA256-OF-ITS-DATA', in file order
import { spawnSync } from 'node:child_process';

export function probeStreams(file) {
  const run = spawnSync('ffprobe', ['-v', 'error', '-show_entries',
    'stream=index,codec_type,codec_name:packet=stream_index,pts_time,duration_time', '-of', 'json', file],
  { encoding: 'utf8', maxBuffer: 64 << 20 });
  if (run.status !== 0) return { streams: [], error: `ffprobe ${file}: status ${run.status}: ${run.stderr.trim()}` };
  const { streams = [], packets = [] } = JSON.parse(run.stdout);
  const probed = streams.map((stream) => ({
    index: stream.index, kind: stream.codec_type, codec: stream.codec_name, first: Infinity, last: -Infinity, end: -Infinity,
  }));
  for (const packet of packets) {
    const stream = probed.find((candidate) => candidate.index === packet.stream_index);
    const time = Number(packet.pts_time);
    if (!stream || !Number.isFinite(time)) continue;
    stream.first = Math.min(stream.first, time);
    stream.last = Math.max(stream.last, time);
    stream.end = Math.max(stream.end, time + (Number(packet.duration_time) || 0));
  }
  return { streams: probed, error: null };
}

// Each stream's packets, by kind: time, key flag and SHA-256 of the data.
export function packetsByKind(file) {
  const run = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=index,codec_type:packet=stream_index,pts,flags,data_hash',
    '-show_data_hash', 'SHA256', '-of', 'json', file], { encoding: 'utf8', maxBuffer: 64 << 20 });
  if (run.status !== 0) throw new Error(`ffprobe ${file}: ${run.stderr}`);
  const { streams, packets } = JSON.parse(run.stdout);
  const kinds = Object.fromEntries(streams.map((stream) => [stream.index, stream.codec_type]));
  const byKind = { video: [], audio: [] };
  for (const packet of packets) (byKind[kinds[packet.stream_index]] ??= []).push(`${packet.pts} ${packet.flags} ${packet.data_hash}`);
  return byKind;
}
