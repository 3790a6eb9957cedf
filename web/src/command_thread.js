// The thread of the package's command (bin/trackjoin.js): one run of the
// command line, then its outcome to the command's thread.
import { readFileSync } from 'node:fs';
import { parentPort, workerData } from 'node:worker_threads';
import { interruptionHooks } from './interruptions.js';
import { runInCore } from './node_run.js';

const module = new WebAssembly.Module(readFileSync(new URL('./trackjoin.wasm', import.meta.url)));
const interruptions = interruptionHooks(workerData.state, () => parentPort.postMessage({ type: 'released' }));
const { exitStatus, printed } = runInCore(module, workerData.args, { interruptions, holdUntilExit: true });
parentPort.postMessage({ type: 'outcome', exitStatus, printed }, [printed.buffer]);
