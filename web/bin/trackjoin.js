#!/usr/bin/env node
// trackjoin, the command: `npx trackjoin <video.webm> <audio.webm>
// <output.webm>`. The command line's own run, in the package's core, over
// Node's files: the same usage block, messages (on standard output, bytes as
// the native command prints them), exit statuses and destination, whole or
// untouched. The run goes on in a thread of its own, so that this one can
// answer a signal at once: the hidden file goes, and the process ends by
// that signal, as the native command does; never while the run replaces its
// destination.
import os from 'node:os';
import { Worker } from 'node:worker_threads';
import { interruptionState, interruptJoin } from '../src/interruptions.js';

// The signals that end Node by default and that it lets a program catch.
// Node ignores SIGPIPE and SIGXFSZ (a write past a file-size limit fails
// instead), keeps SIGUSR1 for its debugger and SIGPROF for its profiler.
const kSignals = process.platform === 'win32'
  ? ['SIGINT', 'SIGBREAK', 'SIGHUP']
  : ['SIGHUP', 'SIGINT', 'SIGQUIT', 'SIGTERM', 'SIGUSR2', 'SIGALRM', 'SIGVTALRM', 'SIGXCPU', 'SIGIO', 'SIGPWR',
    'SIGSTKFLT'].filter((name) => name in os.constants.signals);

const state = interruptionState();
const run = new Worker(new URL('../src/command_thread.js', import.meta.url), {
  workerData: { args: process.argv.slice(2), state },
  stdout: false,
  stderr: false,
});
let waiting = null;  // a signal that came while the run held signals

function endBy(signal) {
  for (const name of kSignals) process.removeAllListeners(name);
  run.terminate().finally(() => process.kill(process.pid, signal));
}

function onSignal(signal) {
  if (interruptJoin(state)) endBy(signal);
  else waiting = signal;
}

for (const name of kSignals) process.on(name, onSignal);
run.on('message', (message) => {
  if (message.type === 'released') {
    if (waiting && interruptJoin(state)) endBy(waiting);
    return;
  }
  process.exitCode = message.exitStatus;
  process.stdout.write(message.printed, () => {
    // A signal that waits past this point is dropped: the run is over.
    for (const name of kSignals) process.removeAllListeners(name);
    run.terminate();
  });
});
run.on('error', (error) => {
  process.stdout.write(`trackjoin: ${error.message}\n`);
  process.exitCode = 1;
});
