// Node: a join that can be aborted runs in a worker thread of its own, which
// an abort ends at once (a join in the calling thread holds it until done).
import { Worker } from 'node:worker_threads';
import { abortReason, errorFromRecord } from './errors.js';
import { sourceBuffers } from './inputs.js';

// Runs |job| in a new thread: { module, video, audio, asBytes } or
// { module, files }. |cleanUp| runs once the thread has ended, however.
export function joinInThread(job, { signal, onProgress, transfer }, cleanUp = () => {}) {
  if (signal?.aborted) {
    cleanUp();
    return Promise.reject(abortReason(signal));
  }
  return new Promise((resolve, reject) => {
    const thread = new Worker(new URL('./node_thread_main.js', import.meta.url));
    let settled = false;
    const finish = (settle, value) => {
      if (settled) return;
      settled = true;
      signal?.removeEventListener('abort', onAbort);
      thread.terminate().then(cleanUp, cleanUp).then(() => settle(value));
    };
    const onAbort = () => finish(reject, abortReason(signal));
    signal?.addEventListener('abort', onAbort, { once: true });
    thread.on('message', (data) => {
      if (data.type === 'progress') onProgress?.(data.fraction);
      else if (data.type === 'done') finish(resolve, { output: data.output, wasmMemoryBytes: data.wasmMemoryBytes });
      else finish(reject, errorFromRecord(data.error));
    });
    thread.on('error', (error) => finish(reject, error));
    thread.postMessage({ ...job, wantsProgress: Boolean(onProgress) }, transfer ? sourceBuffers(job) : []);
  });
}
