// Node: a join that can be aborted runs in a worker thread of its own, which
// an abort ends at once (a join in the calling thread holds it until done).
// A join of files is ended as the command line is by a signal: its hidden
// file removed, but never while it replaces its output (interruptions.js).
import { Worker } from 'node:worker_threads';
import { abortReason, errorFromRecord } from './errors.js';
import { sourceBuffers } from './inputs.js';
import { interruptionState, interruptJoin } from './interruptions.js';

// Runs |job| in a new thread: { module, video, audio, asBytes } or
// { module, files }.
export function joinInThread(job, { signal, onProgress, transfer }) {
  if (signal?.aborted) return Promise.reject(abortReason(signal));
  const interruptions = job.files ? interruptionState() : null;
  return new Promise((resolve, reject) => {
    const thread = new Worker(new URL('./node_thread_main.js', import.meta.url));
    let settled = false;
    let aborting = false;
    const finish = (settle, value) => {
      if (settled) return;
      settled = true;
      signal?.removeEventListener('abort', onAbort);
      const end = () => settle(value);
      thread.terminate().then(end, end);
    };
    const abortNow = () => {
      if (!interruptions || interruptJoin(interruptions)) finish(reject, abortReason(signal));
    };
    const onAbort = () => {
      aborting = true;
      abortNow();
    };
    signal?.addEventListener('abort', onAbort, { once: true });
    thread.on('message', (data) => {
      if (data.type === 'progress') onProgress?.(data.fraction);
      else if (data.type === 'released') {
        if (aborting) abortNow();
      } else if (data.type === 'done') finish(resolve, { output: data.output, wasmMemoryBytes: data.wasmMemoryBytes });
      else finish(reject, errorFromRecord(data.error));
    });
    thread.on('error', (error) => finish(reject, error));
    thread.postMessage({ ...job, interruptions, wantsProgress: Boolean(onProgress) }, transfer ? sourceBuffers(job) : []);
  });
}
