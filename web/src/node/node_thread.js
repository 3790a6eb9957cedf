// Node: every join runs in a worker thread, so the event loop that calls it
// is never held. The threads are kept and reused, as many at work at once as
// the limit (by default one a core), the joins past it waiting in line. An
// abort ends a join's thread at once; a join of files is ended as the
// command line is by a signal: its hidden file removed, but never while it
// replaces its output (interruptions.js), and once replaced it resolves.
import os from 'node:os';
import { Worker } from 'node:worker_threads';
import { loadFailed } from '../core/caller_errors.js';
import { runJob } from '../jobs/job_lifecycle.js';
import { RunnerPool } from '../jobs/runner_pool.js';
import { sourceBuffers } from '../join/inputs.js';
import { interruptionState, interruptJoin } from './interruptions.js';

// A worker thread as a runner (jobs/job_lifecycle.js).
export function threadRunner(thread) {
  return {
    thread,
    post: (message, transfer = []) => thread.postMessage(message, transfer),
    listen({ message, lost }) {
      const onError = (error) => lost(error?.message ?? String(error));
      const onExit = (code) => lost(`its thread exited with code ${code}`);
      const onMessageError = () => lost('a message from its thread could not be read');
      thread.on('message', message).on('error', onError).on('exit', onExit).on('messageerror', onMessageError);
      return () => {
        thread.off('message', message).off('error', onError).off('exit', onExit).off('messageerror', onMessageError);
      };
    },
    end: () => thread.terminate(),
  };
}

// A thread that has loaded its modules and said so.
function startThread() {
  const script = new URL('./node_thread_main.js', import.meta.url);
  const thread = new Worker(script);
  return new Promise((resolve, reject) => {
    const runner = threadRunner(thread);
    const unlisten = runner.listen({
      message(data) {
        if (data?.type !== 'ready') return;
        unlisten();
        resolve(runner);
      },
      lost(reason) {
        unlisten();
        thread.terminate();
        reject(loadFailed('a trackjoin thread', script.href, reason));
      },
    });
  });
}

const defaultLimit = () => (os.availableParallelism?.() ?? os.cpus().length) || 1;

const pool = new RunnerPool({
  start: startThread,
  limit: defaultLimit(),
  idleKept: defaultLimit(),
  // An idle thread keeps no process alive.
  onIdle: (runner) => runner.thread.unref(),
  onBusy: (runner) => runner.thread.ref(),
});

// Sets how many joins run at once; the others wait in line. |limit|: a
// positive whole number, or undefined for one a core.
export function setThreadLimit(limit) {
  if (limit !== undefined && !(Number.isInteger(limit) && limit > 0)) {
    throw new TypeError('trackjoin: setThreadLimit takes a positive whole number, or undefined for one a core');
  }
  const threads = limit ?? defaultLimit();
  pool.idleKept = threads;
  pool.setLimit(threads);
}

// Runs |job| in a thread of the pool: { module, video, audio, asBytes } or
// { module, files }. Resolves to { output, wasmMemoryBytes }.
export async function joinInThread(job, { signal, onProgress, transfer }) {
  const runner = await pool.acquire('', signal);
  const interruptions = job.files ? interruptionState() : null;
  const done = await runJob(runner, {
    message: { ...job, interruptions, wantsProgress: Boolean(onProgress) },
    transfer: transfer ? sourceBuffers(job) : [],
  }, {
    signal,
    onProgress: (data) => onProgress?.(data.fraction),
    mayStop: () => !interruptions || interruptJoin(interruptions),
    // A join that failed without its run's own clean-up (a WebAssembly
    // trap, a lost thread) leaves its hidden file: removed here.
    undo: () => interruptions && interruptJoin(interruptions),
    handBack: (ended, reusable) => pool.handBack('', ended, reusable),
  });
  return { output: done.output, wasmMemoryBytes: done.wasmMemoryBytes };
}
