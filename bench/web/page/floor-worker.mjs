// The floor of a join in a Worker: both sources read once and as many bytes
// as the join has written through an output path, with nothing in between
// (no parsing, no muxing). A join in a Worker cannot be faster than this.
//
// Reads ('read'):
//  - 'stream': a Blob through a BYOB reader of Blob.stream() into one reused
//    1 MiB buffer (the fastest way to read a Blob measured here);
//  - 'filereadersync': a Blob with FileReaderSync in 16 MiB slices (the best
//    slice size for it), where a Blob's stream has no BYOB reader;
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
// mode ('auto' picks what the package picks where it can) and is answered
// with the paths taken; { type: 'run', video, audio, mode, outputSize } with
// { type: 'done', output } or { type: 'failed', error }.

const kChunk = 1024 * 1024;
const kSlice = 16 * 1024 * 1024;
const kStaging = 16 * 1024 * 1024;
const kFolder = 'trackjoin-bench-floor';

function hasByobBlobStream() {
  try {
    new Blob([]).stream().getReader({ mode: 'byob' }).releaseLock();
    return true;
  } catch {
    return false;
  }
}

const hasSyncAccessHandle = typeof FileSystemFileHandle === 'function' &&
  typeof FileSystemFileHandle.prototype.createSyncAccessHandle === 'function' &&
  typeof navigator.storage?.getDirectory === 'function';

const reads = { stream: readStream, filereadersync: readSlices, moved: readMoved };
const outputs = { opfs: openOpfsOutput, blob: openStagedBlobOutput, buffer: openBufferOutput };
const paths = {};

function choosePaths(mode, wanted) {
  const read = mode === 'bytes' ? 'moved' : (wanted.read === 'auto' ? (hasByobBlobStream() ? 'stream' : 'filereadersync') : wanted.read);
  const output = wanted.output === 'auto' ? (mode === 'bytes' ? 'buffer' : (hasSyncAccessHandle ? 'opfs' : 'blob')) : wanted.output;
  if (!reads[read]) throw new Error(`the floor has no read path '${read}' (${Object.keys(reads).join(', ')})`);
  if (!outputs[output]) throw new Error(`the floor has no output path '${output}' (${Object.keys(outputs).join(', ')})`);
  if (mode === 'bytes' && output !== 'buffer') throw new Error(`bytes mode ends in bytes: output 'buffer', not '${output}'`);
  if (mode === 'blob' && output === 'buffer') throw new Error('Blob mode ends in a Blob: output \'opfs\' or \'blob\'');
  return { read, output };
}

// The one buffer a Blob's stream reads into: each read moves it, and the
// filled view gives it back.
let streamBuffer = new ArrayBuffer(kChunk);
async function readStream(blob, take) {
  const reader = blob.stream().getReader({ mode: 'byob' });
  for (;;) {
    const { value, done } = await reader.read(new Uint8Array(streamBuffer));
    if (value) streamBuffer = value.buffer;
    if (done) break;
    take(value);
  }
}

async function readSlices(blob, take) {
  const reader = new FileReaderSync();
  for (let position = 0; position < blob.size; position += kSlice) {
    take(new Uint8Array(reader.readAsArrayBuffer(blob.slice(position, position + kSlice))));
  }
}

const reused = new Uint8Array(kChunk);
async function readMoved(bytes, take) {
  for (let position = 0; position < bytes.length; position += kChunk) {
    const length = Math.min(kChunk, bytes.length - position);
    reused.set(bytes.subarray(position, position + length));
    take(reused.subarray(0, length));
  }
}

// Each output: { write(position, bytes), result() } for a join of |size| bytes.
async function openOpfsOutput() {
  const root = await navigator.storage.getDirectory();
  const folder = await root.getDirectoryHandle(kFolder, { create: true });
  const handle = await folder.getFileHandle(`${crypto.randomUUID()}.webm`, { create: true });
  const access = await handle.createSyncAccessHandle();
  return {
    write(position, bytes) {
      const written = access.write(bytes, { at: position });
      if (written !== bytes.length) throw new Error(`wrote ${written} of ${bytes.length} bytes`);
    },
    async result() {
      access.flush();
      access.close();
      return handle.getFile();
    },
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
      flush();
      return new Blob(parts, { type: 'video/webm' });
    },
  };
}

async function openBufferOutput(size) {
  const bytes = new Uint8Array(size);
  return {
    write: (position, data) => bytes.set(data, position),
    result: async () => bytes,
  };
}

async function floor({ video, audio, mode, outputSize }) {
  const { read, output: path } = paths[mode];
  const output = await outputs[path](outputSize);
  let written = 0;
  const take = (bytes) => {
    const length = Math.min(bytes.length, outputSize - written);
    if (length > 0) output.write(written, bytes.subarray(0, length));
    written += length;
  };
  await reads[read](video, take);
  await reads[read](audio, take);
  // A join a little larger than its sources: the rest from the reused buffer.
  while (written < outputSize) take(reused);
  return output.result();
}

self.onmessage = async ({ data }) => {
  try {
    if (data.type === 'paths') {
      for (const mode of ['blob', 'bytes']) paths[mode] = choosePaths(mode, data[mode]);
      self.postMessage({ type: 'paths', ...paths });
      return;
    }
    const output = await floor(data);
    self.postMessage({ type: 'done', output }, output instanceof Uint8Array ? [output.buffer] : []);
  } catch (error) {
    self.postMessage({ type: 'failed', error: String(error?.message ?? error) });
  }
};
self.postMessage({ type: 'ready' });
