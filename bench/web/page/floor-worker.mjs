// The floor of a join in a Worker: both sources read once, the way the
// package reads them, and as many bytes as the join has written through an
// output path, with nothing in between (no parsing, no muxing). A join in a
// Worker cannot be faster than this.
//
// Reads ('read'):
//  - 'stream': a Blob in 16 MiB windows, each a byte stream of its slice
//    read into one reused buffer, as the package reads a Blob where its core
//    can wait for a read;
//  - 'filereadersync': a Blob with FileReaderSync in 16 MiB slices, as the
//    package reads it where its core cannot wait;
//  - 'moved': bytes moved into the Worker by the page, copied through a
//    reused 1 MiB buffer, as a join copies them into its memory.
// Outputs ('output'):
//  - 'opfs': positioned writes to a file of the origin's private file system
//    through a FileSystemSyncAccessHandle, then the file's getFile();
//  - 'blob': a reused 16 MiB staging buffer, made a Blob each time it fills,
//    and one Blob of those at the end;
//  - 'buffer': one buffer of the join's size, moved to the page.
//
// Messages: { type: 'paths', blob, bytes } names the paths wanted for each
// mode ('auto' picks what the package picks) and is answered with the paths
// taken; { type: 'run', video, audio, mode, outputSize } with { type: 'done',
// output } or { type: 'failed', error }; { type: 'status' } at any time with
// { type: 'status', doing }, what the Worker is doing.

const kChunk = 1024 * 1024;
const kWindow = 16 * 1024 * 1024;
const kStaging = 16 * 1024 * 1024;
const kFolder = 'trackjoin-bench-floor';
const kMiB = 1024 * 1024;

// What the package checks before its core waits for reads (JS Promise
// Integration): then it reads a Blob through streams, else with FileReaderSync.
const coreCanWait = typeof WebAssembly.Suspending === 'function' && typeof WebAssembly.promising === 'function';

const reads = { stream: readWindows, filereadersync: readSlices, moved: readMoved };
const outputs = { opfs: openOpfsOutput, blob: openStagedBlobOutput, buffer: openBufferOutput };
const paths = {};

// What the Worker is doing, for a page that waits too long for it: a
// string, or a function that describes the read under way.
let doing = 'waiting for a run';
const mib = (bytes) => (bytes / kMiB).toFixed(1);

function choosePaths(mode, wanted) {
  const read = mode === 'bytes' ? 'moved' : (wanted.read === 'auto' ? (coreCanWait ? 'stream' : 'filereadersync') : wanted.read);
  const output = wanted.output === 'auto' ? (mode === 'bytes' ? 'buffer' : 'blob') : wanted.output;
  if (!reads[read]) throw new Error(`the floor has no read path '${read}' (${Object.keys(reads).join(', ')})`);
  if (!outputs[output]) throw new Error(`the floor has no output path '${output}' (${Object.keys(outputs).join(', ')})`);
  if (mode === 'bytes' && output !== 'buffer') throw new Error(`bytes mode ends in bytes: output 'buffer', not '${output}'`);
  if (mode === 'blob' && output === 'buffer') throw new Error('Blob mode ends in a Blob: output \'opfs\' or \'blob\'');
  return { read, output };
}

// The one buffer every window is read into: each read moves it, and the
// filled view gives it back.
let windowBuffer = new ArrayBuffer(kWindow);
// The reader of the window being read, held by the module: Chromium 156
// collects a Blob's byte stream whose read is pending when nothing but that
// read's own promises holds its reader, and the read then never settles (the
// run is collected with it, and the Worker sits idle).
const readersInUse = new Set();
async function readWindows(blob, take, name) {
  for (let start = 0; start < blob.size; start += kWindow) {
    const length = Math.min(kWindow, blob.size - start);
    const reader = blob.slice(start, start + length).stream().getReader({ mode: 'byob' });
    readersInUse.add(reader);
    let filled = 0;
    doing = () => `reading ${name}: a read of the byte stream of its ${mib(start)} to ${mib(start + length)} MiB, `
      + `${mib(start + filled)} of ${mib(blob.size)} MiB read`;
    try {
      while (filled < length) {
        const { value, done } = await reader.read(new Uint8Array(windowBuffer, filled, length - filled));
        if (done) break;
        windowBuffer = value.buffer;
        filled += value.byteLength;
      }
    } finally {
      readersInUse.delete(reader);
      reader.releaseLock();
    }
    if (filled !== length) throw new Error(`${name}: short read at ${start}: ${filled} of ${length} bytes`);
    take(new Uint8Array(windowBuffer, 0, length));
  }
}

async function readSlices(blob, take, name) {
  const reader = new FileReaderSync();
  for (let position = 0; position < blob.size; position += kWindow) {
    doing = `reading ${name}: FileReaderSync at ${mib(position)} of ${mib(blob.size)} MiB`;
    take(new Uint8Array(reader.readAsArrayBuffer(blob.slice(position, position + kWindow))));
  }
}

const reused = new Uint8Array(kChunk);
async function readMoved(bytes, take, name) {
  doing = `copying ${name}: ${mib(bytes.length)} MiB moved into the Worker`;
  for (let position = 0; position < bytes.length; position += kChunk) {
    const length = Math.min(kChunk, bytes.length - position);
    reused.set(bytes.subarray(position, position + length));
    take(reused.subarray(0, length));
  }
}

// Each output: { write(position, bytes), result(), discard() } for a join of
// |size| bytes. discard() lets go of what a failed run holds.
async function openOpfsOutput() {
  const root = await navigator.storage.getDirectory();
  const folder = await root.getDirectoryHandle(kFolder, { create: true });
  const handle = await folder.getFileHandle(`${crypto.randomUUID()}.webm`, { create: true });
  const access = await handle.createSyncAccessHandle();
  let open = true;
  const close = () => {
    if (open) access.close();
    open = false;
  };
  return {
    write(position, bytes) {
      const written = access.write(bytes, { at: position });
      if (written !== bytes.length) throw new Error(`wrote ${written} of ${bytes.length} bytes`);
    },
    async result() {
      doing = 'closing the private file (flush, close, getFile)';
      access.flush();
      close();
      return handle.getFile();
    },
    // The page removes the file once no handle holds it.
    discard: close,
  };
}

async function openStagedBlobOutput() {
  const parts = [];
  const staging = new Uint8Array(kStaging);
  let staged = 0;
  const flush = () => {
    if (staged === 0) return;
    parts.push(new Blob([staging.subarray(0, staged)]));
    staged = 0;
  };
  return {
    // The floor writes in order: each write goes at the end.
    write(position, bytes) {
      for (let from = 0; from < bytes.length;) {
        const length = Math.min(bytes.length - from, kStaging - staged);
        staging.set(bytes.subarray(from, from + length), staged);
        staged += length;
        from += length;
        if (staged === kStaging) flush();
      }
    },
    async result() {
      doing = 'making the output Blob';
      flush();
      return new Blob(parts, { type: 'video/webm' });
    },
    discard() {},
  };
}

async function openBufferOutput(size) {
  const bytes = new Uint8Array(size);
  return {
    write: (position, data) => bytes.set(data, position),
    result: async () => bytes,
    discard() {},
  };
}

async function floor({ video, audio, mode, outputSize }) {
  const { read, output: path } = paths[mode];
  doing = `opening the ${path} output`;
  const output = await outputs[path](outputSize);
  let written = 0;
  const take = (bytes) => {
    const length = Math.min(bytes.length, outputSize - written);
    if (length > 0) output.write(written, bytes.subarray(0, length));
    written += length;
  };
  try {
    await reads[read](video, take, 'the video source');
    await reads[read](audio, take, 'the audio source');
    // A join a little larger than its sources: the rest from the reused buffer.
    while (written < outputSize) take(reused);
    return await output.result();
  } catch (error) {
    output.discard();
    throw error;
  }
}

self.onmessage = async ({ data }) => {
  if (data.type === 'status') {
    self.postMessage({ type: 'status', doing: typeof doing === 'function' ? doing() : doing });
    return;
  }
  try {
    if (data.type === 'paths') {
      for (const mode of ['blob', 'bytes']) paths[mode] = choosePaths(mode, data[mode]);
      self.postMessage({ type: 'paths', ...paths });
      return;
    }
    const output = await floor(data);
    doing = 'waiting for a run';
    self.postMessage({ type: 'done', output }, output instanceof Uint8Array ? [output.buffer] : []);
  } catch (error) {
    doing = 'waiting for a run';
    self.postMessage({ type: 'failed', error: String(error?.message ?? error) });
  }
};
self.postMessage({ type: 'ready' });
