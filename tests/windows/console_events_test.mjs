// Console events in the middle of a run, under Wine: Ctrl+C, which Wine makes
// of SIGINT (it makes no other console event). Before the commit the event
// ends the run with STATUS_CONTROL_C_EXIT and leaves the destination as it
// was; from the commit (a copy in place, or the rename) to the exit it is
// held, and the run exits with 0, its destination whole. (A rename onto a
// destination interrupted before the commit: the command table's
// interruptions.)
//   node --test tests/windows/console_events_test.mjs
// with TRACKJOIN_EXE (trackjoin.exe), TRACKJOIN_HELD_AFTER_RUN and
// TRACKJOIN_WINE_PREFIX; the copy in place needs root, for chattr.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import { tmpdir, userInfo } from 'node:os';
import path from 'node:path';
import { JOINED } from '../command_table/cases.mjs';
import { exe, root, samples, testHelper, winePrefix } from './built.mjs';

const heldAfterRun = testHelper('TRACKJOIN_HELD_AFTER_RUN', 'held_after_run.exe');
const wineRun = path.join(root, 'scripts', 'wine-run.sh');
// The temporary folder of Windows in the Wine prefix (its TEMP), where the
// join goes when it is to be copied in place.
const wineTemp = path.join(winePrefix, 'drive_c', 'users', userInfo().username, 'Temp');
// STATUS_CONTROL_C_EXIT (0xC000013A), of which Wine passes the low byte.
const CONTROL_C_EXIT = 0x3a;
const EBML_MAGIC = Buffer.from([0x1a, 0x45, 0xdf, 0xa3]);
const work = fs.mkdtempSync(path.join(tmpdir(), 'trackjoin-console-events-'));
after(() => fs.rmSync(work, { recursive: true, force: true }));

function run(program, args, options = {}) {
  const result = spawnSync(program, args, { encoding: 'buffer', ...options });
  assert.equal(result.error, undefined, `${program}: ${result.error}`);
  return result;
}

const sha256 = (file) => createHash('sha256').update(fs.readFileSync(file)).digest('hex');
const hiddenFiles = (folder, name) => fs.readdirSync(folder).filter((entry) => entry.startsWith(`.${name}.trackjoin-`));

// Runs trackjoin.exe in |folder| until |ready| says so, then sends it
// SIGINT; resolves to whether it was sent, and the exit status.
function interrupted(args, folder, ready) {
  return new Promise((resolve, reject) => {
    const child = spawn(wineRun, [winePrefix, exe, ...args], { cwd: folder, stdio: 'ignore' });
    child.on('error', reject);
    let sent = false;
    // Waits for a file to change, not for a time: bounded only by the run.
    const watch = setInterval(() => {
      if (sent || !ready()) return;
      sent = true;
      child.kill('SIGINT');
    }, 1);
    child.on('close', (status) => {
      clearInterval(watch);
      resolve({ sent, status });
    });
  });
}

function fileSize(file) {
  try {
    return fs.statSync(file).size;
  } catch {
    return 0;
  }
}

function startsWith(file, bytes) {
  try {
    const fd = fs.openSync(file, 'r');
    try {
      const start = Buffer.alloc(bytes.length);
      return fs.readSync(fd, start, 0, start.length, 0) === bytes.length && start.equals(bytes);
    } finally {
      fs.closeSync(fd);
    }
  } catch {
    return false;
  }
}

// A folder that takes no new file (immutable), holding a destination that
// can be written: the join goes to Windows's temporary folder and is copied
// over the destination in place.
const inPlaceRows = [
  { name: 'Ctrl+C while the join is written, before its copy in place: the destination as it was',
    // The join's file in the temporary folder holds 20 MiB.
    ready: (destination) => hiddenFiles(wineTemp, path.basename(destination))
      .some((name) => fileSize(path.join(wineTemp, name)) >= 20 * 1024 * 1024),
    status: CONTROL_C_EXIT, whole: 'earlier' },
  { name: 'Ctrl+C during the copy in place: held, the whole join and status 0',
    // The destination's first bytes are the join's.
    ready: (destination) => startsWith(destination, EBML_MAGIC), status: 0, whole: 'join' },
];

describe('console events, trackjoin.exe', () => {
  let video;
  let joinDigest;
  before(() => {
    assert.ok(fs.statSync(wineTemp).isDirectory(), `Wine's temporary folder ${wineTemp}`);
    // A video of some 350 MB, the sample looped: a join long enough to be
    // interrupted.
    video = path.join(work, 'large-video.webm');
    const made = run('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-stream_loop', '3000', '-i',
      path.join(samples, 'video.webm'), '-c', 'copy', video]);
    assert.equal(made.status, 0, made.stderr.toString());
    const joined = run(wineRun, [winePrefix, exe, video, path.join(samples, 'audio.webm'), 'reference.webm'],
      { cwd: work });
    assert.equal(joined.status, 0, joined.stdout.toString());
    joinDigest = sha256(path.join(work, 'reference.webm'));
  });

  for (const [index, row] of inPlaceRows.entries()) {
    test(row.name, async () => {
      const folder = path.join(work, `in-place-${index}`);
      const name = `in-place-${index}.webm`;
      const destination = path.join(folder, name);
      fs.mkdirSync(folder);
      fs.writeFileSync(destination, 'earlier');
      const immutable = run('chattr', ['+i', folder]);
      assert.equal(immutable.status, 0, `chattr +i (root, and a file system with the flag): ${immutable.stderr}`);
      try {
        const result = await interrupted([video, path.join(samples, 'audio.webm'), name], folder,
          () => row.ready(destination));
        assert.ok(result.sent, 'the run ended before it was interrupted');
        assert.equal(result.status, row.status, 'exit status');
      } finally {
        assert.equal(run('chattr', ['-i', folder]).status, 0);
      }
      assert.deepEqual(fs.readdirSync(folder), [name], 'the folder holds other names');
      if (row.whole === 'earlier') assert.equal(fs.readFileSync(destination, 'utf8'), 'earlier');
      else assert.equal(sha256(destination), joinDigest, 'the destination is the whole join');
      assert.deepEqual(hiddenFiles(wineTemp, name), [], 'the join\'s file is left in the temporary folder');
    });
  }

  // held_after_run.exe: the run done, its destination replaced, the process
  // still there. It says "joined 0"; Ctrl+C; it says "event" as the event
  // reaches trackjoin's handler, which must hold it; its input closes.
  for (const existed of [true, false]) {
    test(`Ctrl+C after the rename onto ${existed ? 'an existing' : 'a new'} destination: held, status 0`,
      async () => {
        const folder = path.join(work, `after-rename-${existed}`);
        fs.mkdirSync(folder);
        fs.copyFileSync(path.join(samples, 'video.webm'), path.join(folder, 'v.webm'));
        fs.copyFileSync(path.join(samples, 'audio.webm'), path.join(folder, 'a.webm'));
        if (existed) fs.writeFileSync(path.join(folder, 'out.webm'), 'earlier');
        const result = await new Promise((resolve, reject) => {
          const child = spawn(wineRun, [winePrefix, heldAfterRun, 'v.webm', 'a.webm', 'out.webm'],
            { cwd: folder, stdio: ['pipe', 'pipe', 'ignore'] });
          child.on('error', reject);
          let stdout = '';
          child.stdout.on('data', (chunk) => {
            stdout += chunk.toString();
            if (!stdout.endsWith('\n')) return;
            // Anything but a run that joined lets it exit at once.
            if (stdout === 'joined 0\n') child.kill('SIGINT');
            else child.stdin.end();
          });
          child.on('close', (status) => resolve({ status, stdout }));
        });
        assert.equal(result.stdout, 'joined 0\nevent\n');
        assert.equal(result.status, 0, 'exit status (3: the event passed trackjoin\'s handler)');
        assert.deepEqual(fs.readdirSync(folder).sort(), ['a.webm', 'out.webm', 'v.webm']);
        assert.equal(sha256(path.join(folder, 'out.webm')), JOINED.sha256);
      });
  }
});
