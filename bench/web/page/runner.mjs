// The benchmark's side in the browser page: bench.mjs drives it through
// page.evaluate. Inputs come from the local server and are held as Blobs or
// bytes before any timing starts; each timed run goes from the call to the
// finished Blob (or Uint8Array).
const inputs = { pair: null, form: null, video: null, audio: null };
const options = {};

// Fetches a pair from the server as 'blob' or 'bytes'.
export async function loadPair(pair, form) {
  inputs.video = null;
  inputs.audio = null;
  const fetchOne = async (kind) => {
    const response = await fetch(`/data/${kind}-${pair}.webm`);
    if (!response.ok) throw new Error(`${kind}-${pair}.webm: HTTP ${response.status}`);
    return form === 'blob' ? response.blob() : new Uint8Array(await response.arrayBuffer());
  };
  inputs.video = await fetchOne('video');
  inputs.audio = await fetchOne('audio');
  Object.assign(inputs, { pair, form });
  return { video: inputs.video.size ?? inputs.video.length, audio: inputs.audio.size ?? inputs.audio.length };
}

// Loads an option's code (not timed). Resolves to { seconds } spent loading.
export async function prepare(option) {
  const started = performance.now();
  if (option === 'trackjoin') {
    options.trackjoin = await import('/web/src/browser.js');
  } else if (option === 'mediabunny') {
    options.mediabunny = await import('/build/mediabunny-join.js');
  } else if (option === 'ffmpeg.wasm') {
    // A fresh core each time: one that failed a join may be left broken.
    if (options['ffmpeg.wasm']) options['ffmpeg.wasm'].state.ffmpeg.terminate();
    const module = await import('/build/ffmpeg-join.js');
    const core = new URL('/node_modules/@ffmpeg/core/dist/esm/', location.href);
    const state = await module.loadFfmpeg({
      coreURL: new URL('ffmpeg-core.js', core).href,
      wasmURL: new URL('ffmpeg-core.wasm', core).href,
      classWorkerURL: new URL('/build/ffmpeg-worker.js', location.href).href,
    });
    options['ffmpeg.wasm'] = { module, state };
  } else {
    throw new Error(`unknown option ${option}`);
  }
  return { seconds: (performance.now() - started) / 1000 };
}

async function sha256(output) {
  const bytes = output instanceof Blob ? await output.arrayBuffer() : output;
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

async function base64(output) {
  const bytes = output instanceof Blob ? new Uint8Array(await output.arrayBuffer()) : output;
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

// One join of the loaded pair with |option|. |check| adds the output's
// SHA-256 and, with 'bytes', the output itself in base64 (small pairs only).
// Resolves to { seconds, outputBytes, wasmMemoryBytes, sha256, base64 } or
// { error }.
export async function run(option, { check = null } = {}) {
  // Bytes go to the join as fresh copies, made before the timer starts: a
  // join may hand its input buffers to its Worker.
  const asBlob = inputs.form === 'blob';
  const video = asBlob ? inputs.video : inputs.video.slice();
  const audio = asBlob ? inputs.audio : inputs.audio.slice();
  let output;
  let wasmMemoryBytes = null;
  let seconds;
  try {
    if (option === 'trackjoin') {
      const { joinReport, joinBytes } = options.trackjoin;
      const started = performance.now();
      if (asBlob) {
        const report = await joinReport(video, audio);
        seconds = (performance.now() - started) / 1000;
        output = report.output;
        wasmMemoryBytes = report.wasmMemoryBytes;
      } else {
        output = await joinBytes(video, audio);
        seconds = (performance.now() - started) / 1000;
        // joinBytes reports no memory: the same join through joinReport, untimed.
        wasmMemoryBytes = (await joinReport(inputs.video.slice(), inputs.audio.slice())).wasmMemoryBytes;
      }
    } else if (option === 'mediabunny') {
      const started = performance.now();
      output = await options.mediabunny.mediabunnyJoin(video, audio);
      seconds = (performance.now() - started) / 1000;
    } else {
      const { module, state } = options['ffmpeg.wasm'];
      try {
        const started = performance.now();
        output = await module.ffmpegJoin(state, video, audio);
        seconds = (performance.now() - started) / 1000;
        wasmMemoryBytes = state.wasmMemoryBytes;
      } finally {
        await module.cleanUp(state);
      }
    }
  } catch (error) {
    return { error: String(error && error.message ? error.message : error).split('\n')[0] };
  }
  const result = { seconds, outputBytes: output.size ?? output.length, wasmMemoryBytes };
  if (check) {
    result.sha256 = await sha256(output);
    if (check === 'bytes') result.base64 = await base64(output);
  }
  return result;
}
