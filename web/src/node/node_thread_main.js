// A worker thread of node_thread.js's pool: it says it is ready once its
// modules have loaded, then runs the joins it is handed, one at a time.
import { parentPort } from 'node:worker_threads';
import { failureRecord } from '../core/join_failures.js';
import { joinHere } from '../join/run_join.js';
import { interruptionHooks } from './interruptions.js';
import { joinFilesHere } from './node_files.js';

parentPort.on('message', async (job) => {
  const onProgress = job.wantsProgress ? (fraction) => parentPort.postMessage({ type: 'progress', fraction }) : null;
  try {
    const joined = job.files
      ? joinFilesHere(job.module, job.files, job.audioOffsetNs, onProgress,
        interruptionHooks(job.interruptions, () => parentPort.postMessage({ type: 'released' })))
      : await joinHere(job.module, job.video, job.audio, job, { onProgress });
    const transfer = joined.output instanceof Uint8Array ? [joined.output.buffer] : [];
    parentPort.postMessage({ type: 'done', ...joined }, transfer);
  } catch (error) {
    parentPort.postMessage({ type: 'failed', error: failureRecord(error) });
  }
});
parentPort.postMessage({ type: 'ready' });
