#!/usr/bin/env node
// trackjoin, the command: `npx trackjoin <video.webm> <audio.webm>
// <output.webm>`. The command line's own run, in the package's core, over
// Node's files: the same usage block, messages (on standard output, bytes as
// the native command prints them), exit statuses and destination, whole or
// untouched. The run goes on in a thread of its own, so that this one can
// answer a signal at once: the hidden file goes, and the process ends by
// that signal, as the native command does; never while the run replaces its
// destination (then the run ends as it would have).
import os from 'node:os';
import { Worker } from 'node:worker_threads';
import { runJob } from '../src/jobs/job_lifecycle.js';
import caughtSignals from '../src/node/caught_signals.js';
import { interruptionState, interruptJoin } from '../src/node/interruptions.js';
import { threadRunner } from '../src/node/node_thread.js';

// The command line's signals that Node lets a program catch: Node ignores
// SIGPIPE and SIGXFSZ (a write past a file-size limit fails instead), keeps
// SIGUSR1 for its debugger and SIGPROF for its profiler, and names no
// real-time signal. On Windows, the console events Node passes on as
// signals.
const kKeptByNode = new Set(['SIGPIPE', 'SIGXFSZ', 'SIGUSR1', 'SIGPROF']);
const kSignals = process.platform === 'win32'
  ? ['SIGINT', 'SIGBREAK', 'SIGHUP']
  : caughtSignals.filter((name) => !kKeptByNode.has(name) && name in os.constants.signals);

const state = interruptionState();
const interruption = new AbortController();
let signalled = null;  // the first signal that came

function onSignal(signal) {
  signalled ??= signal;
  interruption.abort();
}
// A signal that comes once the run is over is not caught.
const stopCatching = () => kSignals.forEach((name) => process.removeListener(name, onSignal));
kSignals.forEach((name) => process.on(name, onSignal));

const thread = new Worker(new URL('../src/node/command_thread.js', import.meta.url), { stdout: false, stderr: false });
runJob(threadRunner(thread), { message: { args: process.argv.slice(2), interruptions: state } }, {
  signal: interruption.signal,
  mayStop: () => interruptJoin(state),
  // A run that failed without its own clean-up (a WebAssembly trap, a lost
  // thread) leaves its hidden file: removed here.
  undo: () => interruptJoin(state),
}).then(({ exitStatus, printed }) => {
  process.exitCode = exitStatus;
  process.stdout.write(printed, stopCatching);
}, (error) => {
  stopCatching();
  if (signalled && interruption.signal.aborted && error === interruption.signal.reason) {
    process.kill(process.pid, signalled);
    return;
  }
  process.stdout.write(`trackjoin: ${error.message}\n`);
  process.exitCode = 1;
});
