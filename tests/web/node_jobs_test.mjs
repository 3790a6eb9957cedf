// The package's joins in Node as a server runs them, from the packed
// package as a user installs it: every join in a kept pool of worker
// threads. The lifecycle of a join (aborted before it starts, while it
// joins, after its output was replaced; stopped by a trap) always settles
// and leaves nothing held; joins under load keep the event loop free and
// within the pool's threads; an abort storm leaves threads and files where
// they were, and no join that rejected has replaced its output.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import {
  chmodSync, cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';
import { ffmpeg, installPackedPackage, joinedByCommandLine, openFiles, root } from './support/package_pairs.mjs';
import { trappingCore } from './support/trapping_core.mjs';

const tool = process.env.TRACKJOIN ?? join(root, 'build', 'trackjoin');
const work = mkdtempSync(join(tmpdir(), 'trackjoin-node-jobs-'));
let trackjoin;
let project;
let pair;  // { video, audio, expected }: a join of about 6 MB, long enough to abort mid-join

// The samples looped |times| over, and the command line's join of them.
function loopedPair(times) {
  const video = join(work, `looped-${times}-video.webm`);
  const audio = join(work, `looped-${times}-audio.webm`);
  for (const [kind, out] of [['video', video], ['audio', audio]]) {
    ffmpeg(['-stream_loop', String(times), '-i', join(root, 'samples', `${kind}.webm`), '-c', 'copy', out]);
  }
  return { video, audio, expected: joinedByCommandLine(tool, work, video, audio).bytes };
}

before(async () => {
  project = installPackedPackage(work);
  writeFileSync(join(project, 'entry.mjs'), "export * from 'trackjoin';\n");
  trackjoin = await import(pathToFileURL(join(project, 'entry.mjs')));
  pair = loopedPair(40);
});

after(() => rmSync(work, { recursive: true, force: true }));

const threads = () => readdirSync('/proc/self/task').length;
const hiddenFilesIn = (folder) => readdirSync(folder).filter((name) => name.includes('.trackjoin-'));

// A folder holding 'out.webm' with an earlier join in it.
function outputFolder(prefix) {
  const folder = mkdtempSync(join(work, prefix));
  writeFileSync(join(folder, 'out.webm'), 'an earlier join');
  return folder;
}

test('a join aborted before it starts, while it joins, or stopped by a trap settles and leaves nothing held', async () => {
  const filesBefore = openFiles();
  const cases = [
    { name: 'aborted before it starts', options: () => ({ signal: AbortSignal.abort() }), rejects: 'AbortError' },
    { name: 'aborted while it joins', rejects: 'AbortError',
      options: () => {
        const controller = new AbortController();
        return { signal: controller.signal, onProgress: (fraction) => fraction < 1 && controller.abort() };
      } },
    { name: 'stopped by a trap once its hidden file is made', rejects: 'ABORTED',
      options: (folder) => ({ wasmModule: new WebAssembly.Module(trappingCore(folder, '.out.webm.trackjoin-TRAPPED')) }) },
  ];
  for (const { name, options, rejects } of cases) {
    const folder = outputFolder('lifecycle-');
    await assert.rejects(trackjoin.joinFiles(pair.video, pair.audio, join(folder, 'out.webm'), options(folder)),
      (error) => error.name === rejects || error.code === rejects, name);
    assert.equal(readFileSync(join(folder, 'out.webm'), 'utf8'), 'an earlier join', name);
    assert.deepEqual(hiddenFilesIn(folder), [], name);
  }
  assert.equal(openFiles(), filesBefore, 'files left open');
  // The pool goes on: the next join is whole.
  const folder = outputFolder('after-');
  await trackjoin.joinFiles(pair.video, pair.audio, join(folder, 'out.webm'));
  assert.ok(readFileSync(join(folder, 'out.webm')).equals(pair.expected));
});

// The command, whose core traps once its hidden file is made: one message,
// status 1, the output as it was and no hidden file.
test('npx trackjoin whose core traps removes its hidden file', () => {
  const folder = outputFolder('command-trap-');
  const trapped = join(work, 'trapped-package');
  cpSync(join(project, 'node_modules', 'trackjoin'), trapped, { recursive: true });
  writeFileSync(join(trapped, 'src', 'trackjoin.wasm'), trappingCore(folder, '.out.webm.trackjoin-TRAPPED'));
  const result = spawnSync(process.execPath, [join(trapped, 'bin', 'trackjoin.js'), pair.video, pair.audio,
    join(folder, 'out.webm')], { encoding: 'utf8' });
  assert.equal(result.status, 1);
  assert.equal(result.stdout, 'trackjoin: The join stopped: unreachable\n');
  assert.equal(readFileSync(join(folder, 'out.webm'), 'utf8'), 'an earlier join');
  assert.deepEqual(hiddenFilesIn(folder), []);
});

// As another user, over root's file in a sticky folder, the join is copied
// over the output in place: an abort once that copy has begun waits for the
// join, which resolves whole.
test('an abort after the output began to be replaced resolves to the whole join', { skip: process.getuid() !== 0 && 'needs root' }, async () => {
  const sticky = join(work, 'sticky');
  mkdirSync(sticky);
  chmodSync(sticky, 0o1777);
  chmodSync(work, 0o755);
  const out = join(sticky, 'out.webm');
  writeFileSync(out, 'root\'s earlier join');
  chmodSync(out, 0o666);
  const script = join(project, 'abort_in_place.mjs');
  writeFileSync(script, `import { joinFiles } from 'trackjoin';
import { openSync, readSync } from 'node:fs';
const [video, audio, out] = process.argv.slice(2);
const controller = new AbortController();
let settled = false;
const joined = joinFiles(video, audio, out, { signal: controller.signal }).then(
  () => 'resolved', (error) => error.name).finally(() => { settled = true; });
// Until the copy over the output has begun: its first bytes are a join's.
const head = Buffer.alloc(4);
const fd = openSync(out, 'r');
const poll = () => {
  readSync(fd, head, 0, 4, 0);
  if (head.equals(Buffer.from([0x1a, 0x45, 0xdf, 0xa3])) || settled) {
    const pending = !settled;
    controller.abort();
    joined.then((outcome) => console.log(JSON.stringify({ pending, outcome })));
  } else {
    setImmediate(poll);
  }
};
poll();
`);
  // A join of about 50 MB: its copy in place takes long enough to be seen.
  const big = loopedPair(300);
  const child = spawn(process.execPath, [script, big.video, big.audio, out], { uid: 65534, gid: 65534 });
  let printed = '';
  child.stdout.on('data', (data) => { printed += data; });
  child.stderr.on('data', (data) => { printed += data; });
  await new Promise((resolve) => child.on('close', resolve));
  const { pending, outcome } = JSON.parse(printed);
  assert.ok(pending, 'the join ended before the copy over its output was seen');
  assert.equal(outcome, 'resolved');
  assert.ok(readFileSync(out).equals(big.expected), 'the output is not the whole join');
  assert.deepEqual(hiddenFilesIn(sticky), []);
});

test('joins run in the pool\'s threads and leave the event loop free', async () => {
  // A timer set at a join's first progress report fires before the join is
  // done (a join in the calling thread would hold it until then).
  let timerSet = false;
  let timerFired = false;
  const folder = outputFolder('event-loop-');
  await trackjoin.joinFiles(pair.video, pair.audio, join(folder, 'out.webm'), {
    onProgress: (fraction) => {
      if (timerSet || fraction >= 1) return;
      timerSet = true;
      setTimeout(() => { timerFired = true; });
    },
  });
  assert.ok(timerSet && timerFired, 'no timer fired while the join ran');

  // Sixteen joins at once, two at a time: no thread beyond the two kept.
  trackjoin.setThreadLimit(2);
  try {
    const warm = outputFolder('warm-');
    await Promise.all([0, 1].map((k) => trackjoin.joinFiles(pair.video, pair.audio, join(warm, `${k}.webm`))));
    const kept = threads();
    let most = 0;
    const sampler = setInterval(() => { most = Math.max(most, threads()); });
    const many = outputFolder('many-');
    await Promise.all(Array.from({ length: 16 }, (_, k) =>
      trackjoin.joinBytes(readFileSync(pair.video), readFileSync(pair.audio)).then((joined) =>
        writeFileSync(join(many, `${k}.webm`), joined))));
    clearInterval(sampler);
    assert.ok(most <= kept, `${most} threads while sixteen joins ran two at a time, ${kept} before`);
    for (let k = 0; k < 16; ++k) assert.ok(readFileSync(join(many, `${k}.webm`)).equals(pair.expected), `join ${k}`);
  } finally {
    trackjoin.setThreadLimit(undefined);
  }
  assert.throws(() => trackjoin.setThreadLimit(0), TypeError);
});

test('an abort storm leaves threads and files where they were; no join that rejected replaced its output', async () => {
  const folder = outputFolder('storm-');
  // The pool as many threads as it keeps.
  await Promise.all(Array.from({ length: availableParallelism() }, (_, k) =>
    trackjoin.joinFiles(pair.video, pair.audio, join(folder, `warm-${k}.webm`))));
  const threadsBefore = threads();
  const filesBefore = openFiles();
  // Aborted at moments spread over the storm's length: in the queue, while
  // a thread starts, while it joins, as it commits, after it is done.
  let seed = 1;
  const nextDelay = () => {
    seed = (seed * 48271) % 2147483647;
    return seed % 4000;
  };
  const outcomes = await Promise.all(Array.from({ length: 200 }, async (_, k) => {
    const out = join(folder, `${k}.webm`);
    writeFileSync(out, 'an earlier join');
    const controller = new AbortController();
    setTimeout(() => controller.abort(), nextDelay());
    try {
      await trackjoin.joinFiles(pair.video, pair.audio, out, { signal: controller.signal });
      return { k, resolved: true };
    } catch (error) {
      return { k, resolved: false, name: error.name };
    }
  }));
  for (const { k, resolved, name } of outcomes) {
    const bytes = readFileSync(join(folder, `${k}.webm`));
    if (resolved) assert.ok(bytes.equals(pair.expected), `join ${k} resolved, but its output is not whole`);
    else {
      assert.equal(name, 'AbortError', `join ${k}`);
      assert.equal(bytes.toString(), 'an earlier join', `join ${k} rejected after it replaced its output`);
    }
  }
  assert.deepEqual(hiddenFilesIn(folder), []);
  assert.equal(openFiles(), filesBefore, 'files left open after the storm');
  assert.ok(threads() <= threadsBefore, `${threads()} threads after the storm, ${threadsBefore} before`);
  console.log(`abort storm: ${outcomes.filter((o) => o.resolved).length} of 200 resolved before their abort`);
});
