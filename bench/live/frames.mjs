// Which frame a <video> presented after a seek: the page sends the frame it
// drew (gray levels, page/runner.mjs), and it is matched against the frames
// that ffmpeg decodes from the source around the seek's target. Frames of
// the benchmark's video (ffmpeg's testsrc2) differ from the next in about
// 3 % of their pixels by more than kLevels; the same frame decoded by a
// browser and by ffmpeg, in almost none.
import { spawnSync } from 'node:child_process';

const kAroundSeconds = 0.2;
const kLevels = 24;
const kMatching = 0.005;  // the share of pixels that may differ in the same frame

// The same gray levels as the page's: BT.601 weights of RGB.
function grayOf(rgb) {
  const gray = new Uint8Array(rgb.length / 3);
  for (let k = 0; k < gray.length; k += 1) {
    gray[k] = Math.round(0.299 * rgb[3 * k] + 0.587 * rgb[3 * k + 1] + 0.114 * rgb[3 * k + 2]);
  }
  return gray;
}

// The frames of |source| from |target| − kAroundSeconds to |target| +
// kAroundSeconds: [{ time, gray }].
export function framesAround(source, target) {
  // Times kept as they are in the source (-copyts): the trim and showinfo's pts_time are the source's.
  const trim = `trim=start=${target - kAroundSeconds}:end=${target + kAroundSeconds},showinfo`;
  const run = spawnSync('ffmpeg', ['-nostdin', '-loglevel', 'info', '-copyts', '-ss', String(Math.max(0, target - 1)),
    '-i', source, '-map', '0:v:0', '-vf', trim, '-pix_fmt', 'rgb24', '-f', 'rawvideo', 'pipe:'], { maxBuffer: 1 << 28 });
  if (run.status !== 0) throw new Error(`ffmpeg of ${source} at ${target} s: ${run.stderr}`);
  const times = [...String(run.stderr).matchAll(/pts_time:([\d.]+)/g)].map((match) => Number(match[1]));
  const frameBytes = run.stdout.length / times.length;
  return times.map((time, k) => ({ time, gray: grayOf(run.stdout.subarray(k * frameBytes, (k + 1) * frameBytes)) }));
}

// The time of the frame of |frames| that |base64| (the page's gray levels)
// is, or null when it is none of them.
export function frameTime(base64, frames) {
  const shown = Buffer.from(base64, 'base64');
  let best = null;
  for (const { time, gray } of frames) {
    if (gray.length !== shown.length) continue;
    let differing = 0;
    for (let k = 0; k < gray.length; k += 1) if (Math.abs(gray[k] - shown[k]) > kLevels) differing += 1;
    if (!best || differing < best.differing) best = { time, differing };
  }
  return best && best.differing <= kMatching * shown.length ? best.time : null;
}
