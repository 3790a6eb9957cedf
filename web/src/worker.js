// The package's Worker: each message is one join, answered with its progress
// and then the joined Blob (or bytes) or the failure. The page hands it the
// compiled core with every job, so the Worker fetches nothing.
//
// The page also imports this module, only to learn the URL it was served
// from (a bundler's chunk of its own): there it does nothing else.
import { failureRecord } from './failures.js';
import { joinHere } from './join_here.js';

export const workerModuleURL = import.meta.url;

const inWorker = typeof WorkerGlobalScope === 'function' && self instanceof WorkerGlobalScope;
if (inWorker) {
  self.onmessage = async ({ data: job }) => {
    try {
      const { output, wasmMemoryBytes, entry } = await joinHere(job.module, job.video, job.audio, job, {
        onProgress: job.wantsProgress ? (fraction) => self.postMessage({ type: 'progress', fraction }) : null,
        onEntry: (name) => self.postMessage({ type: 'entry', name }),
      });
      // Joined bytes go to the page without a copy; a Blob is passed by
      // reference.
      self.postMessage({ type: 'done', output, wasmMemoryBytes, entry }, output instanceof Uint8Array ? [output.buffer] : []);
    } catch (error) {
      self.postMessage({ type: 'failed', error: failureRecord(error) });
    }
  };
  self.postMessage({ type: 'ready' });
}
