// trackjoin: joins the first video track of one WebM file and the first audio
// track of another into a new WebM file, without re-encoding, in browsers and
// Node. The join is the command line's own core, built to WebAssembly
// (trackjoin.wasm, found beside this module); nothing is fetched from the
// network.
//
// In a browser page every join runs in a Worker (trackjoin-worker.js), so the
// page never freezes; a Blob or File is read there in slices, never copied
// whole. In a Worker and in Node the join runs where it is called.

const isNode = typeof process === 'object' && typeof process.versions?.node === 'string';
const inBrowserPage = !isNode && typeof document === 'object';

// Failures carry the command line's message, trimmed, and a stable code.
export class TrackjoinError extends Error {
  constructor(message, code) {
    super(message);
    this.name = 'TrackjoinError';
    this.code = code;
  }
}

// The command line's messages, from its first words, and their codes.
const messageCodes = [
  [/^Video source file EBMLHeader::Parse\(\)/, 'VIDEO_NOT_WEBM'],
  [/^Audio source file EBMLHeader::Parse\(\)/, 'AUDIO_NOT_WEBM'],
  [/^Video source file Segment::/, 'VIDEO_DAMAGED'],
  [/^Audio source file Segment::/, 'AUDIO_DAMAGED'],
  [/^Video source file track /, 'VIDEO_TRACK_UNSUPPORTED'],
  [/^Audio source file track /, 'AUDIO_TRACK_UNSUPPORTED'],
  [/^Could not (add|get) video (track|private data)/, 'VIDEO_TRACK_UNSUPPORTED'],
  [/^Could not (add|get) audio (track|private data)/, 'AUDIO_TRACK_UNSUPPORTED'],
  [/video (first|next) block of cluster/, 'VIDEO_DAMAGED'],
  [/audio (first|next) block of cluster/, 'AUDIO_DAMAGED'],
  [/block time is too large/, 'TIME_OUT_OF_RANGE'],
  [/^Could not add frame/, 'FRAME_REFUSED'],
  [/^Could not initialize destination/, 'OUTPUT_FAILED'],
  [/^Finalization of segment failed/, 'OUTPUT_FAILED'],
];

function errorFor(message) {
  const trimmed = message.trim();
  for (const [pattern, code] of messageCodes) {
    if (pattern.test(trimmed)) return new TrackjoinError(trimmed, code);
  }
  // A frame that cannot be read or copied fails without a message, as on
  // the command line.
  return new TrackjoinError(trimmed || 'A frame could not be read or copied.', trimmed ? 'FAILED' : 'FRAME_UNREADABLE');
}

// ---------------------------------------------------------------------------
// The WebAssembly core.

let compiled = null;

function compileCore() {
  if (compiled) return compiled;
  const url = new URL('./trackjoin.wasm', import.meta.url);
  if (isNode) {
    compiled = import('node:fs/promises').then(({ readFile }) => readFile(url)).then((bytes) => WebAssembly.compile(bytes));
  } else {
    compiled = WebAssembly.compileStreaming(fetch(url)).catch(() =>
      fetch(url).then((response) => response.arrayBuffer()).then((bytes) => WebAssembly.compile(bytes)));
  }
  compiled.catch(() => { compiled = null; });
  return compiled;
}

// The C library asks for a few system services that a join never needs; each
// answers "not supported" (WASI's ENOSYS), or nothing at all.
const kNotSupported = 52;
const kBadDescriptor = 8;
function systemStubs(instanceMemory) {
  return new Proxy({}, {
    get(_, name) {
      if (name === 'proc_exit') return (status) => { throw new WebAssembly.RuntimeError(`exit ${status}`); };
      if (name === 'environ_sizes_get' || name === 'args_sizes_get') {
        return (countAt, sizeAt) => {
          const view = new DataView(instanceMemory().buffer);
          view.setUint32(countAt, 0, true);
          view.setUint32(sizeAt, 0, true);
          return 0;
        };
      }
      if (name === 'environ_get' || name === 'args_get') return () => 0;
      // No directories are open: "bad descriptor" ends the C library's
      // search for them.
      if (name === 'fd_prestat_get') return () => kBadDescriptor;
      return () => kNotSupported;
    },
  });
}

// Runs one join on a fresh instance (an instance that trapped is never used
// again). |video| and |audio| are sources: { size, readInto(position, target) }
// where target is a Uint8Array to fill whole; |output| takes positioned
// writes: { write(position, bytes) }.
async function runCore(video, audio, output) {
  const module = await compileCore();
  let memory = null;
  const sources = [video, audio];
  const imports = {
    trackjoin: {
      source_size: (source) => sources[source].size,
      source_read: (source, position, pointer, length) => {
        try {
          sources[source].readInto(position, new Uint8Array(memory.buffer, pointer, length));
          return 0;
        } catch {
          return -1;
        }
      },
      destination_write: (position, pointer, length) => {
        try {
          output.write(position, new Uint8Array(memory.buffer, pointer, length));
          return 0;
        } catch {
          return -1;
        }
      },
    },
    wasi_snapshot_preview1: systemStubs(() => memory),
  };
  const instance = await WebAssembly.instantiate(module, imports);
  memory = instance.exports.memory;
  let status;
  try {
    instance.exports._initialize();
    status = instance.exports.trackjoin_join();
  } catch (error) {
    throw new TrackjoinError(`The join stopped: ${error.message}`, 'ABORTED');
  }
  const wasmMemoryBytes = memory.buffer.byteLength;
  if (status !== 0) {
    const pointer = instance.exports.trackjoin_message();
    const length = instance.exports.trackjoin_message_length();
    throw errorFor(new TextDecoder().decode(new Uint8Array(memory.buffer, pointer, length)));
  }
  return wasmMemoryBytes;
}

// ---------------------------------------------------------------------------
// Sources and the output.

function bytesOf(input) {
  if (input instanceof Uint8Array) return input;
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  return null;
}

function byteSource(bytes) {
  return {
    size: bytes.length,
    readInto(position, target) {
      target.set(bytes.subarray(position, position + target.length));
    },
  };
}

// A Blob read in slices with FileReaderSync (Workers only). Each call costs
// about half a millisecond whatever its size, so reads are served from a
// window of 16 MiB; a forward jump under 512 KiB reads on through the gap.
const kWindow = 16 * 1024 * 1024;
const kReadThrough = 512 * 1024;
function blobSource(blob) {
  const reader = new FileReaderSync();
  let windowStart = 0;
  let window = new Uint8Array(0);
  return {
    size: blob.size,
    readInto(position, target) {
      const offset = position - windowStart;
      if (offset >= 0 && offset + target.length <= window.length) {
        target.set(window.subarray(offset, offset + target.length));
        return;
      }
      if (target.length >= kWindow) {
        target.set(new Uint8Array(reader.readAsArrayBuffer(blob.slice(position, position + target.length))));
        return;
      }
      const end = windowStart + window.length;
      const start = position > end && position - end < kReadThrough ? end : position;
      window = new Uint8Array(reader.readAsArrayBuffer(blob.slice(start, Math.min(blob.size, start + kWindow))));
      windowStart = start;
      target.set(window.subarray(position - start, position - start + target.length));
    },
  };
}

// The output as bytes, outside the WebAssembly memory: one buffer that the
// writes fill and, when it goes back (sizes, cues), patch. A join is about as
// large as its sources, so the buffer starts at their size: pages the join
// never writes are never touched, and the output is copied only once, out of
// the core.
class OutputBuffer {
  constructor(expectedSize) {
    this.bytes = new Uint8Array(expectedSize);
    this.size = 0;
  }

  write(position, data) {
    const end = position + data.length;
    if (end > this.bytes.length) {
      const grown = new Uint8Array(Math.max(end, Math.floor(this.bytes.length * 1.5)));
      grown.set(this.bytes.subarray(0, this.size));
      this.bytes = grown;
    }
    this.bytes.set(data, position);
    this.size = Math.max(this.size, end);
  }

  toBytes() {
    return this.bytes.subarray(0, this.size);
  }
}

// The output as a Blob, for joins that return one. What the core writes goes
// through a staging buffer of 16 MiB, reused, which becomes a Blob each time
// it fills: one copy into the browser's storage, in few Blobs (each costs a
// call into the browser). The few writes that go back before the staged bytes
// (sizes, the header at the end) are kept as patches, laid over the written
// Blobs by reference when the join is done.
const kStaging = 16 * 1024 * 1024;
class BlobOutput {
  constructor() {
    this.parts = [];
    this.flushed = 0;  // bytes in |parts|
    this.staging = null;
    this.staged = 0;  // bytes in |staging|, at |flushed| on
    this.patches = new Map();  // position -> byte
  }

  write(position, data) {
    let at = position;
    let from = 0;
    while (from < data.length) {
      if (at < this.flushed) {
        const length = Math.min(data.length - from, this.flushed - at);
        for (let i = 0; i < length; ++i) this.patches.set(at + i, data[from + i]);
        at += length;
        from += length;
        continue;
      }
      if (at - this.flushed >= kStaging) {
        this.flush();
        if (at > this.flushed) {
          this.parts.push(new Blob([new Uint8Array(at - this.flushed)]));
          this.flushed = at;
        }
        continue;
      }
      this.staging ??= new Uint8Array(kStaging);
      const offset = at - this.flushed;
      if (offset > this.staged) this.staging.fill(0, this.staged, offset);
      const length = Math.min(data.length - from, kStaging - offset);
      this.staging.set(data.subarray(from, from + length), offset);
      this.staged = Math.max(this.staged, offset + length);
      at += length;
      from += length;
      if (this.staged === kStaging) this.flush();
    }
  }

  flush() {
    if (this.staged === 0) return;
    this.parts.push(new Blob([this.staging.subarray(0, this.staged)]));
    this.flushed += this.staged;
    this.staged = 0;
  }

  toBlob() {
    this.flush();
    const written = new Blob(this.parts);
    const positions = [...this.patches.keys()].sort((x, y) => x - y);
    const parts = [];
    let at = 0;
    for (let i = 0; i < positions.length;) {
      let end = i;
      while (end + 1 < positions.length && positions[end + 1] === positions[end] + 1) ++end;
      parts.push(written.slice(at, positions[i]), Uint8Array.from(positions.slice(i, end + 1), (p) => this.patches.get(p)));
      at = positions[end] + 1;
      i = end + 1;
    }
    parts.push(written.slice(at));
    return new Blob(parts, { type: 'video/webm' });
  }
}

// Room for the join of sources of |size| bytes: their size, and a little for
// what the join adds (cues, a few bytes a frame).
const expectedOutput = (size) => size + Math.ceil(size / 64) + 1024 * 1024;

async function sourceFor(input, what) {
  const bytes = bytesOf(input);
  if (bytes) return byteSource(bytes);
  if (typeof Blob === 'function' && input instanceof Blob) {
    if (typeof FileReaderSync === 'function') return blobSource(input);
    return byteSource(new Uint8Array(await input.arrayBuffer()));
  }
  throw new TypeError(`trackjoin: the ${what} source must be a Blob, File, ArrayBuffer or Uint8Array`);
}

// The join where it is called: in a Worker, or in Node.
async function joinHere(video, audio, asBytes) {
  const videoSource = await sourceFor(video, 'video');
  const audioSource = await sourceFor(audio, 'audio');
  const output = asBytes ? new OutputBuffer(expectedOutput(videoSource.size + audioSource.size)) : new BlobOutput();
  const wasmMemoryBytes = await runCore(videoSource, audioSource, output);
  return { output: asBytes ? output.toBytes() : output.toBlob(), wasmMemoryBytes };
}

// ---------------------------------------------------------------------------
// The Worker, for joins called from a page: one, made on first use, taking
// the joins one after another.

let worker = null;
let nextJob = 0;
const pending = new Map();

function pageWorker() {
  if (worker) return worker;
  worker = new Worker(new URL('./trackjoin-worker.js', import.meta.url), { type: 'module' });
  worker.onmessage = ({ data }) => {
    const job = pending.get(data.id);
    pending.delete(data.id);
    if (data.ok) job.resolve({ output: data.output, wasmMemoryBytes: data.wasmMemoryBytes });
    else job.reject(data.code === 'TYPE' ? new TypeError(data.message) : new TrackjoinError(data.message, data.code));
  };
  worker.onerror = (event) => {
    for (const job of pending.values()) job.reject(new TrackjoinError(`The join stopped: ${event.message}`, 'ABORTED'));
    pending.clear();
    worker = null;
  };
  return worker;
}

function joinInWorker(video, audio, asBytes) {
  return new Promise((resolve, reject) => {
    const id = nextJob++;
    pending.set(id, { resolve, reject });
    pageWorker().postMessage({ id, video, audio, asBytes });
  });
}

// Serves a job posted to the Worker (see trackjoin-worker.js).
export async function serveWorkerJob({ id, video, audio, asBytes }) {
  try {
    const { output, wasmMemoryBytes } = await joinHere(video, audio, asBytes);
    return { id, ok: true, output, wasmMemoryBytes };
  } catch (error) {
    if (error instanceof TrackjoinError) return { id, ok: false, message: error.message, code: error.code };
    return { id, ok: false, message: error.message, code: error instanceof TypeError ? 'TYPE' : 'ABORTED' };
  }
}

// ---------------------------------------------------------------------------
// The API.

// The join, as a Blob of type video/webm.
export async function join(video, audio) {
  return (await joinReport(video, audio)).output;
}

// The join, and the size of the WebAssembly memory it ended with (the most it
// used: that memory never shrinks).
export async function joinReport(video, audio) {
  return inBrowserPage ? joinInWorker(video, audio, false) : joinHere(video, audio, false);
}

// The join, as bytes.
export async function joinBytes(video, audio) {
  const { output } = inBrowserPage ? await joinInWorker(video, audio, true) : await joinHere(video, audio, true);
  return output;
}

// Node: joins two files into a third, reading and writing them in place, so
// that an hour-long recording takes no more memory than a short one. Like the
// command line, it writes a hidden temporary file beside the output and
// renames it into place only once the join is whole.
export async function joinFiles(videoPath, audioPath, outputPath) {
  if (!isNode) throw new TypeError('trackjoin: joinFiles is for Node; in a browser, use join');
  const fs = await import('node:fs');
  const path = await import('node:path');
  const opened = [];
  const open = (file, flags) => {
    const fd = fs.openSync(file, flags);
    opened.push(fd);
    return fd;
  };
  const fileSource = (file, what) => {
    let fd;
    try {
      fd = open(file, 'r');
    } catch {
      throw new TrackjoinError(`${file} is invalid or error while opening.`, `${what}_UNREADABLE`);
    }
    const identity = fs.fstatSync(fd);
    if (!identity.isFile()) throw new TrackjoinError(`${file} is invalid or error while opening.`, `${what}_UNREADABLE`);
    return {
      size: identity.size,
      identity,
      readInto(position, target) {
        let done = 0;
        while (done < target.length) {
          const got = fs.readSync(fd, target, done, target.length - done, position + done);
          if (got <= 0) throw new Error('short read');
          done += got;
        }
      },
    };
  };
  const outputFailed = () => new TrackjoinError(`${outputPath} is invalid or error while opening.`, 'OUTPUT_FAILED');
  // The rename replaces the file a symbolic link names, never the link.
  let target = outputPath;
  try {
    target = fs.realpathSync(outputPath);
  } catch {
    // No such file yet: it is made.
  }
  const temporary = path.join(path.dirname(target), `.${path.basename(target)}.trackjoin-${process.pid}-${Date.now()}`);
  let renamed = false;
  try {
    const video = fileSource(videoPath, 'VIDEO');
    const audio = fileSource(audioPath, 'AUDIO');
    // The output is never one of the sources, whatever path names it.
    const existing = fs.statSync(target, { throwIfNoEntry: false });
    if (existing && (!existing.isFile() || [video, audio].some(({ identity }) =>
      identity.dev === existing.dev && identity.ino === existing.ino))) throw outputFailed();
    let fd;
    try {
      fd = open(temporary, 'wx');
    } catch {
      throw outputFailed();
    }
    const output = {
      write(position, bytes) {
        let done = 0;
        while (done < bytes.length) done += fs.writeSync(fd, bytes, done, bytes.length - done, position + done);
      },
    };
    const wasmMemoryBytes = await runCore(video, audio, output);
    if (existing) fs.chmodSync(temporary, existing.mode & 0o7777);
    fs.closeSync(opened.pop());
    fs.renameSync(temporary, target);
    renamed = true;
    return { wasmMemoryBytes };
  } finally {
    for (const fd of opened) fs.closeSync(fd);
    if (!renamed) fs.rmSync(temporary, { force: true });
  }
}
