// The benchmark's side in a browser page: bench.mjs drives it through
// page.evaluate. The pair is held as Blobs and as bytes before any timing
// starts. A timed run goes from the call to the output, and then reads the
// output's first and last MiB: a browser may finish moving a Blob's bytes
// only after the call returns, and a page that uses the output reads them.
import { floorJoin, floorStatus, startFloor } from './floor.mjs';

const kMiB = 1024 * 1024;
const inputs = {};  // mode ('blob' or 'bytes') -> { video, audio }
const tools = {};
let joinSize = 0;

// The call under way, for status(): { call, step, since }.
let current = null;
function begin(call, step) {
  current = { call, step, since: performance.now() };
}
function step(name) {
  current.step = name;
  current.since = performance.now();
}

// What the page is doing, for a caller that has waited too long for a call:
// the call, its step and for how long, what the floor's Worker says, and the
// origin's private files.
export async function status() {
  if (!current) return 'no call under way';
  const seconds = ((performance.now() - current.since) / 1000).toFixed(0);
  let line = `${current.call}: ${current.step} for ${seconds} s`;
  if (current.call.startsWith('floor')) line += `; the floor's Worker: ${await floorStatus(5000)}`;
  try {
    const { usage } = await navigator.storage.estimate();
    line += `; private files ${(usage / kMiB).toFixed(1)} MiB`;
  } catch (error) {
    line += `; private files unknown (${error.message})`;
  }
  return line;
}

// Fetches |pair| from the server in each of |modes|; |outputSize| is the
// size of its join (the floor writes as many bytes).
export async function loadPair(pair, modes, outputSize) {
  for (const mode of Object.keys(inputs)) delete inputs[mode];
  const fetchOne = async (kind, mode) => {
    begin(`loading the ${pair} pair`, `fetching ${kind}-${pair}.webm as ${mode}`);
    const response = await fetch(`/data/${kind}-${pair}.webm`);
    if (!response.ok) throw new Error(`${kind}-${pair}.webm: HTTP ${response.status}`);
    return mode === 'blob' ? response.blob() : new Uint8Array(await response.arrayBuffer());
  };
  for (const mode of modes) inputs[mode] = { video: await fetchOne('video', mode), audio: await fetchOne('audio', mode) };
  joinSize = outputSize;
}

// Loads a tool's code and starts its Workers (not timed). |settings|:
// { baselineURL, floorPaths }. Resolves to { seconds, floorPaths }.
export async function prepare(tool, settings) {
  begin(`preparing ${tool}`, 'loading its code and starting its Workers');
  const started = performance.now();
  let floorPaths;
  if (tool === 'trackjoin') {
    tools[tool] = await import('/web/src/browser.js');
  } else if (tool === 'trackjoin 1.1.0') {
    tools[tool] = await import(settings.baselineURL);
  } else if (tool === 'mediabunny') {
    tools[tool] = await import('/build/mediabunny-join.js');
  } else if (tool === 'ffmpeg.wasm') {
    // A fresh core each time: one that failed a join may be left broken.
    tools[tool]?.state.ffmpeg.terminate();
    const module = await import('/build/ffmpeg-join.js');
    const core = new URL('/node_modules/@ffmpeg/core/dist/esm/', location.href);
    const state = await module.loadFfmpeg({
      coreURL: new URL('ffmpeg-core.js', core).href,
      wasmURL: new URL('ffmpeg-core.wasm', core).href,
      classWorkerURL: new URL('/build/ffmpeg-worker.js', location.href).href,
    });
    tools[tool] = { module, state };
  } else if (tool === 'floor') {
    floorPaths = await startFloor(settings.floorPaths);
  } else {
    throw new Error(`unknown tool ${tool}`);
  }
  return { seconds: (performance.now() - started) / 1000, floorPaths };
}

// The inputs of a run: the Blobs themselves, or fresh copies of the bytes (a
// join may move its input buffers into its Worker).
function inputsFor(mode) {
  const held = inputs[mode];
  if (!held) throw new Error(`the pair is not loaded as ${mode}`);
  return mode === 'blob' ? held : { video: held.video.slice(), audio: held.audio.slice() };
}

// One join with |tool|; resolves to { output, wasmMemoryBytes }.
async function joinWith(tool, mode, video, audio, packageOptions) {
  if (tool === 'trackjoin' || tool === 'trackjoin 1.1.0') {
    const { joinReport, joinBytes } = tools[tool];
    if (mode === 'blob') return joinReport(video, audio, packageOptions);
    return { output: await joinBytes(video, audio, packageOptions), wasmMemoryBytes: null };
  }
  if (tool === 'mediabunny') return { output: await tools[tool].mediabunnyJoin(video, audio), wasmMemoryBytes: null };
  if (tool === 'ffmpeg.wasm') {
    const { module, state } = tools[tool];
    return { output: await module.ffmpegJoin(state, video, audio), wasmMemoryBytes: state.wasmMemoryBytes };
  }
  if (tool === 'floor') return { ...(await floorJoin(video, audio, mode, joinSize)), wasmMemoryBytes: null };
  throw new Error(`unknown tool ${tool}`);
}

async function readEnds(output) {
  if (output instanceof Blob) {
    await output.slice(0, kMiB).arrayBuffer();
    await output.slice(Math.max(0, output.size - kMiB)).arrayBuffer();
    return;
  }
  output.slice(0, kMiB);
  output.slice(Math.max(0, output.length - kMiB));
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

// Removes every file of the origin's private file system, so that runs do
// not fill the quota (the package falls back to Blobs in memory when the
// quota cannot hold a join); the folders stay. The package's Blob outputs are
// files of its folder trackjoin/SESSION/, readable until the page goes, and
// the floor's are files of its own: called only once a run has settled, when
// neither holds a handle on a file. Resolves to the files that could not be
// removed, with why.
async function removePrivateFiles(folder, path = '') {
  const entries = [];
  for await (const entry of folder.entries()) entries.push(entry);
  const kept = [];
  for (const [name, handle] of entries) {
    if (handle.kind === 'directory') {
      kept.push(...await removePrivateFiles(handle, `${path}${name}/`));
      continue;
    }
    try {
      await folder.removeEntry(name);
    } catch (error) {
      kept.push(`${path}${name} (${error.name})`);
    }
  }
  return kept;
}

const message = (error) => String(error && error.message ? error.message : error).split('\n')[0];

// One run of |tool| in |mode|. |packageOptions| go to the package's join;
// |check| adds the output's SHA-256 and, with 'bytes', the output in base64
// (small pairs only); |memory| adds the WebAssembly memory of a join that
// does not report it (an untimed joinReport of the same inputs). Resolves to
// { seconds, outputBytes, wasmMemoryBytes, sha256, base64 } or { error }.
// The output is let go before the call returns: the caller may then collect
// garbage, so that no run's output is held while the next one runs.
export async function run(tool, mode, { packageOptions = {}, check = null, memory = false } = {}) {
  begin(`${tool}, ${mode}`, 'joining');
  const { video, audio } = inputsFor(mode);
  let result = {};
  try {
    let joined;
    try {
      const started = performance.now();
      joined = await joinWith(tool, mode, video, audio, packageOptions);
      step('reading the output\'s first and last MiB');
      await readEnds(joined.output);
      result.seconds = (performance.now() - started) / 1000;
    } finally {
      if (tool === 'ffmpeg.wasm') {
        step('removing the files of ffmpeg\'s file system');
        await tools[tool].module.cleanUp(tools[tool].state);
      }
    }
    result.outputBytes = joined.output.size ?? joined.output.length;
    result.wasmMemoryBytes = joined.wasmMemoryBytes;
    if (check) {
      step('reading the whole output for its SHA-256');
      result.sha256 = await sha256(joined.output);
    }
    if (check === 'bytes') {
      step('reading the whole output for ffprobe');
      result.base64 = await base64(joined.output);
    }
    joined = null;
    if (memory && result.wasmMemoryBytes == null && tools[tool]?.joinReport) {
      step('an untimed joinReport for the WebAssembly memory');
      const again = inputsFor(mode);
      result.wasmMemoryBytes = (await tools[tool].joinReport(again.video, again.audio)).wasmMemoryBytes;
    }
  } catch (error) {
    result = { error: message(error) };
  }
  // WebKit has no private file system: its outputs are Blobs in memory.
  if (typeof navigator.storage?.getDirectory === 'function') {
    step('removing the private files');
    try {
      const kept = await removePrivateFiles(await navigator.storage.getDirectory());
      if (kept.length) result.error ??= `private files not removed: ${kept.join(', ')}`;
    } catch (error) {
      result.error ??= `the private files were not removed: ${message(error)}`;
    }
  }
  current = null;
  return result;
}

// Lets the browser free the inputs before it closes.
export function unloadPair() {
  begin('unloading the pair', 'letting go of the inputs');
  for (const mode of Object.keys(inputs)) delete inputs[mode];
}
