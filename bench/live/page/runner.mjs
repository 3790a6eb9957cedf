// The benchmark's side in a browser page: bench.mjs calls run() once per
// page. A run replays recordings as MediaRecorder delivers them with a 1 s
// timeslice, faster than real time, into one option (a live join that takes
// the chunks as they come, or a tool that gets the Blob of all of them at the
// last chunk, as apps call it), then plays the result in a <video> and seeks.
import { within } from './within.mjs';

const trackjoin = await import('/node_modules/trackjoin/src/browser.js');

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });
const epoch = (time) => performance.timeOrigin + time;

// recordrtc's getSeekableBlob, as it is written there (with ts-ebml's
// EBML.js), as a Promise.
function getSeekableBlob(inputBlob) {
  return new Promise((resolve, reject) => {
    const reader = new EBML.Reader();
    const decoder = new EBML.Decoder();
    const tools = EBML.tools;
    const fileReader = new FileReader();
    fileReader.onload = function onload() {
      try {
        const ebmlElms = decoder.decode(this.result);
        ebmlElms.forEach((element) => reader.read(element));
        reader.stop();
        const refinedMetadataBuf = tools.makeMetadataSeekable(reader.metadatas, reader.duration, reader.cues);
        const body = this.result.slice(reader.metadataSize);
        resolve(new Blob([refinedMetadataBuf, body], { type: 'video/webm' }));
      } catch (error) {
        reject(error);
      }
    };
    fileReader.onerror = () => reject(fileReader.error);
    fileReader.readAsArrayBuffer(inputBlob);
  });
}

// trackjoin's Worker is the package's own behind the benchmark's memory probe
// (bench-worker.mjs); its options are otherwise the defaults.
const workerURL = '/bench-worker.mjs';

// Each option: the recordings it takes ('recording': one of video and audio;
// 'video' and 'audio': one of each), and either |live|, called with their
// chunk streams before the first chunk, or |after|, called at the last
// chunk with a Blob of each recording's chunks; both resolve to the output.
// The control has neither: its chunks are let go as they come, to measure
// what the replay itself costs.
const options = {
  'replay alone (control)': { sources: ['recording'] },
  'trackjoin makeSeekableLive': {
    sources: ['recording'],
    live: ([recording], onProgress) => trackjoin.makeSeekableLive(recording, { onProgress, workerURL }),
  },
  'trackjoin joinLive': {
    sources: ['video', 'audio'],
    live: ([video, audio], onProgress) => trackjoin.joinLive(video, audio, { onProgress, workerURL }),
  },
  'trackjoin makeSeekable': { sources: ['recording'], after: ([recording]) => trackjoin.makeSeekable(recording, { workerURL }) },
  'trackjoin join': { sources: ['video', 'audio'], after: ([video, audio]) => trackjoin.join(video, audio, { workerURL }) },
  // It needs the duration: apps measure it while recording; here it is the true length.
  'fix-webm-duration': {
    sources: ['recording'], after: ([recording], seconds) => ysFixWebmDuration(recording, seconds * 1000, { logger: false }),
  },
  'webm-duration-fix': { sources: ['recording'], after: ([recording]) => webmDurationFix.default(recording) },
  'ts-ebml (getSeekableBlob)': { sources: ['recording'], after: ([recording]) => getSeekableBlob(recording) },
};

// Hands the bytes of |url| on as a MediaRecorder with a 1 s timeslice
// would: Blobs of about size / |seconds| bytes (cut anywhere, as the
// recorder's are), chunk k due at |start| + k / |rate| seconds. Each chunk is
// fetched as a Blob (a byte range), the next while one waits, so that, as
// with a recorder's, its bytes are the browser's and not the page's heap.
// Resolves to { chunks, chunkBytes } after the last.
async function replay(url, seconds, rate, start, deliver) {
  const head = await fetch(url, { method: 'HEAD' });
  if (!head.ok) throw new Error(`${url}: HTTP ${head.status}`);
  const size = Number(head.headers.get('Content-Length'));
  const chunkBytes = Math.ceil(size / Math.ceil(seconds));
  const chunks = Math.ceil(size / chunkBytes);
  const fetchChunk = async (k) => {
    const range = `bytes=${k * chunkBytes}-${Math.min(size, (k + 1) * chunkBytes) - 1}`;
    const response = await fetch(url, { headers: { Range: range } });
    if (response.status !== 206) throw new Error(`${url} ${range}: HTTP ${response.status}`);
    return response.blob();  // of type video/webm, as the server says
  };
  let next = fetchChunk(0);
  for (let k = 1; k <= chunks; k += 1) {
    const chunk = await next;
    if (k < chunks) next = fetchChunk(k);
    const wait = start + (k * 1000) / rate - performance.now();
    if (wait > 0) await sleep(wait);
    deliver(chunk);
  }
  return { chunks, chunkBytes };
}

function chunkStream() {
  let controller;
  const stream = new ReadableStream({ start(given) { controller = given; } });
  return { stream, push: (chunk) => controller.enqueue(chunk), end: () => controller.close() };
}


const once = (target, type) => new Promise((resolve) => target.addEventListener(type, resolve, { once: true }));

// Resolves once the <video> presents a new frame (requestVideoFrameCallback).
const nextFrame = (video) => new Promise((resolve) => { video.requestVideoFrameCallback(() => resolve(true)); });

// The frame |video| shows, as gray levels (BT.601 weights of RGB, as
// bench/live/frames.mjs weighs ffmpeg's), in base64.
function grayFrame(video) {
  const canvas = new OffscreenCanvas(video.videoWidth, video.videoHeight);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(video, 0, 0);
  const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
  let binary = '';
  for (let k = 0; k < data.length; k += 4) {
    binary += String.fromCharCode(Math.round(0.299 * data[k] + 0.587 * data[k + 1] + 0.114 * data[k + 2]));
  }
  return btoa(binary);
}

// Plays |blob| in a <video>: its duration once it has loaded its metadata,
// then seeks to 25, 50 and 90 % of |seconds|, one after the other: for each,
// the time from setting currentTime to 'seeked', currentTime then, and the
// frame presented (gray levels, for bench.mjs to tell which frame it is).
// Every wait is bounded by |limitMs|.
async function playBack(blob, seconds, limitMs) {
  const video = document.createElement('video');
  video.muted = true;
  video.preload = 'auto';
  document.body.append(video);
  const url = URL.createObjectURL(blob);
  const limit = `${limitMs / 1000} s`;
  const result = { seeks: [] };
  try {
    const started = performance.now();
    video.src = url;
    const loaded = await within(Promise.race([once(video, 'loadedmetadata'), once(video, 'error')]), limitMs, null);
    if (!loaded || loaded.type === 'error') {
      result.error = loaded ? `the video failed: ${video.error?.message || video.error?.code}` : `no loadedmetadata in ${limit}`;
      return result;
    }
    result.metadataMs = performance.now() - started;
    // Infinity or NaN when the file says no length (JSON would make either null).
    result.duration = Number.isFinite(video.duration) ? video.duration : String(video.duration);
    // The first frame is presented once it has loaded: a frame callback asked before it would see it.
    await within(nextFrame(video), limitMs, null);
    for (const fraction of [0.25, 0.5, 0.9]) {
      const target = fraction * seconds;
      const frame = nextFrame(video);
      const seekStarted = performance.now();
      video.currentTime = target;
      const seeked = await within(once(video, 'seeked'), limitMs, null);
      if (!seeked) {
        result.seeks.push({ fraction, target, error: `no seeked in ${limit}` });
        continue;
      }
      const seekMs = performance.now() - seekStarted;
      const landed = video.currentTime;
      const presented = await within(frame, limitMs, false);
      result.seeks.push({ fraction, target, seekMs, landed, presented, frame: grayFrame(video) });
    }
    return result;
  } finally {
    video.removeAttribute('src');
    video.load();
    video.remove();
    URL.revokeObjectURL(url);
  }
}

async function sha256(blob) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer()));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

const message = (error) => String(error && error.message ? error.message : error).split('\n')[0];

// One run of |option|. |files|: { recording, video, audio } -> URL; |seconds|:
// the recordings' true length; |rate|: the replay's speed (60: an hour in a
// minute). Resolves to the times (page clock, and epoch milliseconds for the
// memory samples of bench.mjs), the output's size and, with |digest|, its
// SHA-256, and what playback found; or { error } and what was measured.
export async function run({ option, files, seconds, rate, finishLimitMs, seekLimitMs, digest }) {
  const chosen = options[option];
  if (!chosen) throw new Error(`unknown option ${option}`);
  const result = { option };
  try {
    const streams = chosen.sources.map(() => chunkStream());
    const kept = chosen.sources.map(() => []);
    let joinedSeconds = 0;
    const onProgress = (joined) => { joinedSeconds = joined; };
    // A live join takes the recorders before their first chunk, as apps hand them over.
    const live = chosen.live?.(streams.map(({ stream }) => stream), onProgress);
    live?.catch(() => {});
    const start = performance.now();
    result.startEpoch = epoch(start);
    const deliver = (k) => (chunk) => {
      if (live) streams[k].push(chunk);
      else if (chosen.after) kept[k].push(chunk);  // as apps keep MediaRecorder's chunks
    };
    const replays = await Promise.all(chosen.sources.map((source, k) => replay(files[source], seconds, rate, start, deliver(k))));
    streams.forEach(({ end }) => end());
    const lastChunk = performance.now();
    result.lastChunkEpoch = epoch(lastChunk);
    result.replaySeconds = (lastChunk - start) / 1000;
    result.chunks = replays.map(({ chunks }) => chunks);
    result.chunkBytes = replays.map(({ chunkBytes }) => chunkBytes);
    result.joinedAtLastChunk = live ? joinedSeconds : null;
    if (!live && !chosen.after) {
      result.readyEpoch = result.lastChunkEpoch;
      return result;
    }
    // As apps make one Blob of the chunks when the recorder stops.
    const inputs = live ? null : kept.map((chunks) => new Blob(chunks, { type: 'video/webm' }));
    const output = await within(live ?? chosen.after(inputs, seconds), finishLimitMs, null);
    const ready = performance.now();
    result.readyEpoch = epoch(ready);
    if (!output) {
      result.error = `no output in ${finishLimitMs / 1000} s from the last chunk`;
      return result;
    }
    result.finishMs = ready - lastChunk;
    result.outputBytes = output.size;
    result.unchanged = inputs?.includes(output) ?? false;
    result.playback = await playBack(output, seconds, seekLimitMs);
    if (digest) result.sha256 = await sha256(output);
  } catch (error) {
    result.error = message(error);
  }
  return result;
}
