// The package's Worker entry, with the benchmark's probe of its WebAssembly
// memory loaded first: the trackjoin options pass this as their workerURL.
import './wasm-memory-hook.mjs';
import '/node_modules/trackjoin/src/worker.js';
