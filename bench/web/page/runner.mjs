// The benchmark's side in a browser page: bench.mjs drives it through
// page.evaluate. The pair is held as Blobs and as bytes before any timing
// starts. A timed run goes from the call to the output, and then reads the
// output's first and last MiB: a browser may finish moving a Blob's bytes
// only after the call returns, and a page that uses the output reads them.
import { floorJoin, startFloor } from './floor.mjs';

const kMiB = 1024 * 1024;
const inputs = {};  // mode ('blob' or 'bytes') -> { video, audio }
const tools = {};
let joinSize = 0;

// Fetches |pair| from the server in each of |modes|; |outputSize| is the
// size of its join (the floor writes as many bytes).
export async function loadPair(pair, modes, outputSize) {
  for (const mode of Object.keys(inputs)) delete inputs[mode];
  const fetchOne = async (kind, mode) => {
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

// Removes every file of the origin's private file system (the package's
// Blob outputs and the floor's live there until the page goes), so that runs
// do not fill the quota; the folders stay.
async function removePrivateFiles(folder) {
  const entries = [];
  for await (const entry of folder.entries()) entries.push(entry);
  for (const [name, handle] of entries) {
    if (handle.kind === 'directory') await removePrivateFiles(handle);
    else await folder.removeEntry(name);
  }
}

const message = (error) => String(error && error.message ? error.message : error).split('\n')[0];

// One run of |tool| in |mode|. |packageOptions| go to the package's join;
// |check| adds the output's SHA-256 and, with 'bytes', the output in base64
// (small pairs only); |memory| adds the WebAssembly memory of a join that
// does not report it (an untimed joinReport of the same inputs). Resolves to
// { seconds, outputBytes, wasmMemoryBytes, sha256, base64 } or { error }.
export async function run(tool, mode, { packageOptions = {}, check = null, memory = false } = {}) {
  const { video, audio } = inputsFor(mode);
  let result = {};
  try {
    let joined;
    try {
      const started = performance.now();
      joined = await joinWith(tool, mode, video, audio, packageOptions);
      await readEnds(joined.output);
      result.seconds = (performance.now() - started) / 1000;
    } finally {
      if (tool === 'ffmpeg.wasm') await tools[tool].module.cleanUp(tools[tool].state);
    }
    result.outputBytes = joined.output.size ?? joined.output.length;
    result.wasmMemoryBytes = joined.wasmMemoryBytes;
    if (check) result.sha256 = await sha256(joined.output);
    if (check === 'bytes') result.base64 = await base64(joined.output);
    joined = null;
    if (memory && result.wasmMemoryBytes == null && tools[tool]?.joinReport) {
      const again = inputsFor(mode);
      result.wasmMemoryBytes = (await tools[tool].joinReport(again.video, again.audio)).wasmMemoryBytes;
    }
  } catch (error) {
    result = { error: message(error) };
  }
  try {
    await removePrivateFiles(await navigator.storage.getDirectory());
  } catch (error) {
    result.error ??= `the private files were not removed: ${message(error)}`;
  }
  return result;
}

// Lets the browser free the inputs before it closes.
export function unloadPair() {
  for (const mode of Object.keys(inputs)) delete inputs[mode];
}
