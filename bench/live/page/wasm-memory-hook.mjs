// Imported first by bench-worker.mjs: keeps the WebAssembly memories that
// instances export, so that bench/live/memory.mjs can read their size over
// the DevTools protocol (self.benchWasmBytes()), which reaches the Worker's
// global scope but not the package's modules. (Runtime.queryObjects, which
// would find them without this, crashes Chromium's renderer when it walks a
// Worker whose join is suspended in JS Promise Integration.)
import { memories } from '/bench-web/wasm-memory-hook.mjs';

self.benchWasmBytes = () => memories.reduce((sum, memory) => sum + memory.buffer.byteLength, 0);
