// The WebAssembly core (core/ built by web/build.sh): one fresh instance per
// join, so an instance that trapped is never used again. The core reads its
// sources and writes its destination through functions it imports from here,
// which keeps the bytes (Blobs, buffers, files) outside its memory.
import { coreFailure, JoinFailure } from './join_failures.js';

// The C library asks for a few system services that a join never needs; each
// answers "not supported" (WASI's ENOSYS), or nothing at all.
const kNotSupported = 52;
const kBadDescriptor = 8;
export function systemStubs(memory) {
  return new Proxy({}, {
    get(_, name) {
      if (name === 'proc_exit') return (status) => { throw new WebAssembly.RuntimeError(`exit ${status}`); };
      if (name === 'environ_sizes_get' || name === 'args_sizes_get') {
        return (countAt, sizeAt) => {
          const view = new DataView(memory().buffer);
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

// The core's file steps (node/node_env.js) belong to the command line's run: a
// join over bytes never calls them.
export const noFiles = new Proxy({}, { get: () => () => -1 });

// Whether the core can wait for a read or a write (JS Promise Integration):
// then a source or an output may answer with a promise.
export const coreCanWait = typeof WebAssembly.Suspending === 'function' && typeof WebAssembly.promising === 'function';

// Joins |video| and |audio| into |output| with the compiled core |module|.
// Sources are { size, read(position, length, into) } (join/sources.js), or
// recordings under way, which also have { complete, awaitGrowth() }
// (live/growing_sources.js); the output takes { write(position, bytes) }; a
// read or a write may return a promise where the core can wait. |meter| (a
// ProgressMeter or a JoinedTimeMeter, or null) hears of every read and of
// the recorded time joined. |audioOffsetNs| (a BigInt) plays the audio that
// much later, or the video, when negative. Resolves to the size of the
// WebAssembly memory the join ended with (the most it used: that memory
// never shrinks).
export async function runCore(module, video, audio, output, meter, audioOffsetNs = 0n) {
  const { instance, memory } = await instantiate(module, [video, audio], output, meter);
  const join = coreCanWait ? WebAssembly.promising(instance.exports.trackjoin_join) : instance.exports.trackjoin_join;
  const code = await runExport(instance, () => join(audioOffsetNs));
  if (code !== 0) throw coreFailure(code, coreMessage(instance));
  return memory().buffer.byteLength;
}

// What the core reads of |source| (as a join's sources are) when it
// describes it: { video, audio, durationNs } (web/wasm/join_export.cc), or
// the JoinFailure NOT_WEBM or DAMAGED.
export async function describeWithCore(module, source) {
  const { instance } = await instantiate(module, [source], null, null);
  const describe = coreCanWait
    ? WebAssembly.promising(instance.exports.trackjoin_describe)
    : instance.exports.trackjoin_describe;
  const outcome = await runExport(instance, () => describe());
  if (outcome === 1) throw new JoinFailure('This is not a WebM or Matroska file.', 'NOT_WEBM');
  if (outcome !== 0) throw new JoinFailure('This file is damaged: its headers or clusters cannot be read.', 'DAMAGED');
  return JSON.parse(coreMessage(instance));
}

function coreMessage(instance) {
  const pointer = instance.exports.trackjoin_message();
  const length = instance.exports.trackjoin_message_length();
  return new TextDecoder().decode(new Uint8Array(instance.exports.memory.buffer, pointer, length));
}

// Runs |call| of a fresh instance; a trap (or an abort through a read) is
// the join's stop.
async function runExport(instance, call) {
  try {
    instance.exports._initialize();
    return await call();
  } catch (error) {
    throw new JoinFailure(`The join stopped: ${error.message}`, 'ABORTED');
  }
}

// A fresh instance of the core over |sources| and |output| (null for none).
// Resolves to { instance, memory() }.
async function instantiate(module, sources, output, meter) {
  let memory = null;
  const settled = (pending, then) => pending.then(() => { then?.(); return 0; }, () => -1);
  const sourceRead = (source, position, pointer, length) => {
    // The memory may have grown (a new buffer) by the time a read is served.
    const into = () => new Uint8Array(memory.buffer, pointer, length);
    let pending;
    try {
      pending = sources[source].read(position, length, into);
    } catch {
      return -1;
    }
    if (pending) return settled(pending, () => meter?.read(length));
    meter?.read(length);
    return 0;
  };
  const destinationWrite = (position, pointer, length) => {
    let pending;
    try {
      pending = output.write(position, new Uint8Array(memory.buffer, pointer, length));
    } catch {
      return -1;
    }
    return pending ? settled(pending) : 0;
  };
  const imports = {
    trackjoin: {
      source_size: (source) => sources[source].size,
      source_complete: (source) => (sources[source].complete === false ? 0 : 1),
      // Only a recording under way is waited for; the core asks no other.
      source_await_growth: coreCanWait
        ? new WebAssembly.Suspending((source) => sources[source].awaitGrowth?.().then((grew) => (grew ? 1 : 0)) ?? 0)
        : () => 0,
      joined_until: (timeNs, videoNs, audioNs) => meter?.joinedUntil?.(timeNs / 1e9,
        { video: videoNs < 0 ? null : videoNs / 1e9, audio: audioNs < 0 ? null : audioNs / 1e9 }),
      source_read: coreCanWait ? new WebAssembly.Suspending(sourceRead) : sourceRead,
      destination_write: coreCanWait ? new WebAssembly.Suspending(destinationWrite) : destinationWrite,
    },
    trackjoin_files: noFiles,
    wasi_snapshot_preview1: systemStubs(() => memory),
  };
  const instance = await WebAssembly.instantiate(module, imports);
  memory = instance.exports.memory;
  return { instance, memory: () => memory };
}
