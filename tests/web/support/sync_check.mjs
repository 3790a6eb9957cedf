// How far a WebM file's sound is from its picture, for recordings of the
// flashes and beeps of flash_and_beep.js: each white frame's time and each
// tone's onset, on the file's presentation timeline, paired.
//
//   const { flashes, onsets, pairs, offsetMs } = measureSync('joined.webm');
//   // flashes, onsets: seconds; pairs: [{ flash, onset, offsetMs }];
//   // offsetMs: median of onset - flash in ms (> 0: the sound comes late)
//
// Both times are ffmpeg's decoded frames' timestamps, as ffmpeg gives them
// with -copyts (not shifted to the file's start): ffmpeg's Matroska demuxer
// takes CodecDelay off Opus block times and its Opus decoder drops the
// pre-skip and moves the first frame's time past it, so that a decoded
// sample's time is the time a player plays it at (the Matroska rule: block
// time - CodecDelay, pre-skip dropped; Chromium writes neither, Firefox
// both, 6.5 ms). Checked on files of known offset that ffmpeg made from
// sample-exact sources and build/trackjoin joined (found within 0.6 ms,
// the same onsets as ffmpeg's silencedetect). Throws with fewer than 2 pairs.
import { spawnSync } from 'node:child_process';

function run(command, args) {
  const result = spawnSync(command, args, { encoding: 'buffer', maxBuffer: 1 << 30 });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')}: ${result.stderr.toString()}`);
  return result.stdout;
}

// Times (s) of the first white frame of each flash: the first frame whose
// mean luma is high after a dark one (black is 16, white 235 in limited range).
function whiteFrames(file) {
  const printed = run('ffmpeg', ['-nostdin', '-v', 'error', '-copyts', '-i', file, '-map', '0:v:0',
    '-vf', 'signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-', '-f', 'null', '-']).toString();
  const flashes = [];
  let time = null;
  let dark = false;
  for (const line of printed.split('\n')) {
    const pts = /pts_time:(-?[\d.]+)/.exec(line);
    if (pts) time = Number(pts[1]);
    const yavg = /YAVG=([\d.]+)/.exec(line);
    if (!yavg) continue;
    const white = Number(yavg[1]) > 125;
    if (white && dark) flashes.push(time);
    dark = !white;
  }
  return flashes;
}

// Times (s) of each tone's first sample above the threshold after at least
// 100 ms below it, to the sample. Sample i of the decoded PCM is timed from
// the decoded frame it is in (its pts plus its place in the frame), so that
// a gap between the recording's packets does not shift what follows it.
function toneOnsets(file) {
  const probed = JSON.parse(run('ffprobe', ['-v', 'error', '-select_streams', 'a:0', '-show_entries',
    'stream=sample_rate:frame=pts_time,nb_samples', '-of', 'json', file]).toString());
  const sampleRate = Number(probed.streams[0].sample_rate);
  const pcm = run('ffmpeg', ['-nostdin', '-v', 'error', '-i', file, '-map', '0:a:0', '-ac', '1', '-f', 'f32le', '-']);
  const samples = new Float32Array(pcm.buffer.slice(pcm.byteOffset, pcm.byteOffset + pcm.length));
  const starts = [];  // [first sample index, pts] of each decoded frame
  let count = 0;
  for (const frame of probed.frames) {
    starts.push([count, Number(frame.pts_time)]);
    count += frame.nb_samples;
  }
  if (count !== samples.length) throw new Error(`${file}: ${samples.length} samples decoded, its frames hold ${count}`);
  const threshold = 0.05;  // the tone's amplitude is 0.5
  const onsets = [];
  let quiet = 0;
  let frame = 0;
  for (let i = 0; i < samples.length; i += 1) {
    while (frame + 1 < starts.length && starts[frame + 1][0] <= i) frame += 1;
    if (Math.abs(samples[i]) > threshold) {
      if (quiet >= 0.1 * sampleRate) onsets.push(starts[frame][1] + (i - starts[frame][0]) / sampleRate);
      quiet = 0;
    } else {
      quiet += 1;
    }
  }
  return onsets;
}

export function measureSync(file) {
  const flashes = whiteFrames(file);
  const onsets = toneOnsets(file);
  const pairs = [];
  for (const flash of flashes) {
    const onset = onsets.reduce((best, t) => (best === null || Math.abs(t - flash) < Math.abs(best - flash) ? t : best), null);
    if (onset !== null && Math.abs(onset - flash) <= 1) pairs.push({ flash, onset, offsetMs: (onset - flash) * 1000 });
  }
  if (pairs.length < 2) {
    throw new Error(`${file}: ${pairs.length} flash/tone pairs (flashes at ${JSON.stringify(flashes)} s, tones at ${JSON.stringify(onsets)} s); 2 are needed`);
  }
  const sorted = pairs.map((pair) => pair.offsetMs).sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  const offsetMs = sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  return { flashes, onsets, pairs, offsetMs };
}
