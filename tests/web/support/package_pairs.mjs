// The packed package installed into a new project, as a user installs it, and
// the pairs the command-line tests also join, with the command line's join of
// each: what the package's tests in Node and other runtimes compare with.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const version = JSON.parse(readFileSync(join(root, 'web', 'package.json'), 'utf8')).version;

export function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'buffer', ...options });
  assert.equal(result.error, undefined, `${command}: ${result.error}`);
  return result;
}

export function ffmpeg(args) {
  const result = run('ffmpeg', ['-nostdin', '-v', 'error', '-y', ...args]);
  assert.equal(result.status, 0, result.stderr.toString());
}

// `npm pack` in web/ into |work|, and the tarball installed into
// |work|/project (type module). Returns the project's folder.
export function installPackedPackage(work) {
  const packed = run('npm', ['pack', '--silent', '--pack-destination', work], { cwd: join(root, 'web') });
  assert.equal(packed.status, 0, packed.stderr.toString());
  const project = join(work, 'project');
  // The project's own package.json ends npm's search for one upwards.
  writeFileSync(join(work, 'package.json'), '{}');
  mkdirSync(project, { recursive: true });
  writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'user', private: true, type: 'module' }));
  const installed = run('npm', ['install', '--no-audit', '--no-fund', '--offline', join(work, `trackjoin-${version}.tgz`)],
    { cwd: project });
  assert.equal(installed.status, 0, installed.stderr.toString());
  return project;
}

// The command line |tool|'s join of |video| and |audio|, with |options|
// before the paths: its bytes, or its message.
export function joinedByCommandLine(tool, work, video, audio, options = []) {
  const out = join(work, 'cli.webm');
  rmSync(out, { force: true });
  const result = run(tool, [...options, video, audio, out]);
  return result.status === 0 ? { bytes: readFileSync(out) } : { message: result.stdout.toString().trim() };
}

// Sources the command-line tests also join, made in |work|: [name, video
// path, audio path] each.
export function makePairs(work) {
  const made = (name) => join(work, name);
  const recordedVideo = join(root, 'tests', 'fixtures', 'recorded-vp8.webm');
  const recordedAudio = join(root, 'tests', 'fixtures', 'recorded-opus.webm');
  const recorderStyle = run('python3', [join(root, 'bench', 'make_recorder_style.py'),
    join(root, 'samples', 'video.webm'), made('recorder-style.webm')]);
  assert.equal(recorderStyle.status, 0, recorderStyle.stderr.toString());
  const recorded = readFileSync(recordedVideo);
  writeFileSync(made('cut.webm'), recorded.subarray(0, recorded.length - 777));
  ffmpeg(['-f', 'lavfi', '-i',
    "testsrc2=size=128x96:rate=30:duration=1,format=yuva420p,geq=lum='lum(X,Y)':a='if(lt(X,64),0,255)'",
    '-c:v', 'libvpx', '-pix_fmt', 'yuva420p', '-auto-alt-ref', '0', '-deadline', 'realtime', '-cpu-used', '8',
    made('alpha.webm')]);
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=64x48:rate=10:duration=130', '-c:v', 'libvpx', '-g', '100000',
    '-force_key_frames', '0,50,100', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '50k',
    made('sparse-key-frames.webm')]);
  // Over 32 MiB: a Blob is read in several windows, and the Blob output is
  // made of several staging buffers, with cluster sizes patched across them.
  ffmpeg(['-stream_loop', '-1', '-i', join(root, 'samples', 'video.webm'), '-t', '1200', '-c', 'copy',
    made('long.webm')]);
  const samples = join(root, 'samples');
  return [
    ['MediaRecorder pair', recordedVideo, recordedAudio],
    ['recorder-style video (unknown sizes, no Cues)', made('recorder-style.webm'), recordedAudio],
    ['cut source', made('cut.webm'), join(samples, 'audio.webm')],
    ['alpha', made('alpha.webm'), join(samples, 'audio.webm')],
    ['sparse key frames', made('sparse-key-frames.webm'), recordedAudio],
    ['bundled samples', join(samples, 'video.webm'), join(samples, 'audio.webm')],
    ['a join over 32 MiB', made('long.webm'), join(samples, 'audio.webm')],
  ];
}

// How many files this process holds open (Linux). Files only: the package's
// threads come and go with descriptors of their own (event loops, pipes),
// which name no path.
export function openFiles() {
  return readdirSync('/proc/self/fd').filter((fd) => {
    try {
      return readlinkSync(`/proc/self/fd/${fd}`).startsWith('/');
    } catch {
      return false;
    }
  }).length;
}
