// The joins the benchmark runs in its own Node process, and the native
// command line. Bytes go to a join as fresh copies of the inputs, which are
// read into memory before any timing; files are paths, and the output a file.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const message = (error) => String(error && error.message ? error.message : error).split('\n')[0];

// Loads the Node side of each tool: { tools, errors } (tool -> module, or
// tool -> why it did not load).
export async function loadNodeTools({ packageEntry, baselineEntry }) {
  const tools = {};
  const errors = {};
  const load = async (tool, url) => {
    try {
      tools[tool] = await import(url);
    } catch (error) {
      errors[tool] = `not loaded: ${message(error)}`;
    }
  };
  await load('trackjoin', pathToFileURL(packageEntry).href);
  await load('trackjoin 1.1.0', pathToFileURL(baselineEntry).href);
  await load('mediabunny', new URL('./page/mediabunny-join.mjs', import.meta.url).href);
  await load('mediabunny files', 'mediabunny');
  return { tools, errors };
}

// The pair's files and, read once, its bytes.
export function pairFiles(data, pair) {
  const video = join(data, `video-${pair}.webm`);
  const audio = join(data, `audio-${pair}.webm`);
  return { video, audio, bytes: { video: new Uint8Array(readFileSync(video)), audio: new Uint8Array(readFileSync(audio)) } };
}

// One run of the command line: { seconds, outputBytes, sha256 } or { error }.
export function runCommandLine(program, files, output) {
  rmSync(output, { force: true });
  const started = process.hrtime.bigint();
  const run = spawnSync(program, [files.video, files.audio, output], { encoding: 'utf8' });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (run.status !== 0) return { error: `status ${run.status}: ${(run.stdout + run.stderr).trim()}` };
  const bytes = readFileSync(output);
  return { seconds, outputBytes: bytes.length, sha256: sha256(bytes) };
}

// One join in Node with |tool| in |mode| ('bytes' or 'files'), written to
// |output|. |check| adds the output's SHA-256; |keepBytes| the joined bytes
// of bytes mode; |memory| the WebAssembly memory of a join that does not
// report it (an untimed joinReport). Resolves to { seconds, outputBytes,
// wasmMemoryBytes, sha256, bytes } or { error }.
export async function runInNode({ tools }, tool, mode, files, output, { check = false, keepBytes = false, memory = false } = {}) {
  rmSync(output, { force: true });
  try {
    let seconds;
    let bytes = null;
    let wasmMemoryBytes = null;
    if (mode === 'bytes') {
      const [video, audio] = [files.bytes.video.slice(), files.bytes.audio.slice()];
      const started = performance.now();
      bytes = tool === 'mediabunny'
        ? await tools.mediabunny.mediabunnyJoin(video, audio)
        : await tools[tool].joinBytes(video, audio);
      seconds = (performance.now() - started) / 1000;
      if (memory && tools[tool].joinReport) {
        wasmMemoryBytes = (await tools[tool].joinReport(files.bytes.video.slice(), files.bytes.audio.slice())).wasmMemoryBytes;
      }
    } else if (tool === 'mediabunny') {
      const { FilePathSource, FilePathTarget } = tools['mediabunny files'];
      const started = performance.now();
      await tools.mediabunny.copyTracks(new FilePathSource(files.video), new FilePathSource(files.audio), new FilePathTarget(output));
      seconds = (performance.now() - started) / 1000;
    } else {
      const started = performance.now();
      ({ wasmMemoryBytes } = await tools[tool].joinFiles(files.video, files.audio, output));
      seconds = (performance.now() - started) / 1000;
    }
    const result = { seconds, outputBytes: bytes ? bytes.length : statSync(output).size, wasmMemoryBytes };
    if (check) result.sha256 = sha256(bytes ?? readFileSync(output));
    if (keepBytes && bytes) result.bytes = bytes;
    return result;
  } catch (error) {
    return { error: message(error) };
  }
}
