// The command line's run, in the core, over Node's files: what the package's
// command and joinFiles do. Synchronous: every step of Node's files is.
import { systemStubs } from '../core/core.js';
import { nodeFiles } from './node_env.js';

const encoder = new TextEncoder();

// The join over bytes is not used here.
const noSources = {
  source_size: () => 0,
  source_complete: () => 1,
  source_await_growth: () => 0,
  source_read: () => -1,
  destination_write: () => -1,
  joined_until: () => {},
};

// Runs the command line |args| (without the program's name) with the compiled
// core |module|. |interruptions|: interruptions.js's hooks, which stay held
// from the destination's replacement on: the process exits, or the job
// ends, right after. Returns { exitStatus, code, printed (UTF-8 bytes),
// reason, wasmMemoryBytes }; |code| is the core's StatusCode number, and
// |reason| the system's reason for a failure, where one is known.
export function runInCore(module, args, { onSourceRead, interruptions }) {
  let memory = null;
  const imports = {
    trackjoin: noSources,
    trackjoin_files: nodeFiles(() => memory, { onSourceRead, interruptions }),
    wasi_snapshot_preview1: systemStubs(() => memory),
  };
  const instance = new WebAssembly.Instance(module, imports);
  const core = instance.exports;
  memory = core.memory;
  core._initialize();
  const argv = encoder.encode(['trackjoin', ...args].map((arg) => `${arg}\0`).join(''));
  new Uint8Array(memory.buffer, core.trackjoin_arguments(argv.length), argv.length).set(argv);
  const exitStatus = core.trackjoin_run();
  const printed = new Uint8Array(memory.buffer, core.trackjoin_run_printed(), core.trackjoin_run_printed_length()).slice();
  const reason = new TextDecoder().decode(
    new Uint8Array(memory.buffer, core.trackjoin_run_reason(), core.trackjoin_run_reason_length()));
  return { exitStatus, code: core.trackjoin_run_code(), printed, reason, wasmMemoryBytes: memory.buffer.byteLength };
}

