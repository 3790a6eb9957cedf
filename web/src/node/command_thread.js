// The thread of the package's command (bin/trackjoin.js): one run of the
// command line, whose outcome ends its job (jobs/job_lifecycle.js).
import { readFileSync } from 'node:fs';
import { parentPort } from 'node:worker_threads';
import { failureRecord } from '../core/join_failures.js';
import { interruptionHooks } from './interruptions.js';
import { runInCore } from './node_run.js';

parentPort.once('message', ({ args, interruptions }) => {
  try {
    const module = new WebAssembly.Module(readFileSync(new URL('../trackjoin.wasm', import.meta.url)));
    const hooks = interruptionHooks(interruptions, () => parentPort.postMessage({ type: 'released' }));
    const { exitStatus, printed } = runInCore(module, args, { interruptions: hooks });
    parentPort.postMessage({ type: 'done', exitStatus, printed }, [printed.buffer]);
  } catch (error) {
    parentPort.postMessage({ type: 'failed', error: failureRecord(error) });
  }
});
