// The npm package as a user gets it: `npm pack` in web/, the tarball
// installed into a new project, imported by name. Every join must give the
// command line's bytes, and every failure the command line's message.
//
//   node --test tests/web/package_test.mjs     (TRACKJOIN = the built command line)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync, rmSync, existsSync, readdirSync, statSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join as joinPath } from 'node:path';
import { pathToFileURL } from 'node:url';
import { gunzipSync } from 'node:zlib';
import {
  ffmpeg, installPackedPackage, joinedByCommandLine as joinedBy, makePairs, openFiles, root, run, version,
} from './support/package_pairs.mjs';
import { unreadableBlob } from './runtimes/unreadable_blob.mjs';

const tool = process.env.TRACKJOIN ?? joinPath(root, 'build', 'trackjoin');
const work = mkdtempSync(joinPath(tmpdir(), 'trackjoin-package-'));
const joinedByCommandLine = (video, audio) => joinedBy(tool, work, video, audio);
let trackjoin;

before(async () => {
  assert.ok(existsSync(joinPath(root, 'web', 'src', 'trackjoin.wasm')), 'web/src/trackjoin.wasm is not built (web/build.sh)');
  const project = installPackedPackage(work);
  // Imported by name, from inside the project, as a user's code does.
  writeFileSync(joinPath(project, 'entry.mjs'), "export * from 'trackjoin';\n");
  trackjoin = await import(pathToFileURL(joinPath(project, 'entry.mjs')));
});

after(() => rmSync(work, { recursive: true, force: true }));

test('the package has the project\'s version', () => {
  const cmake = readFileSync(joinPath(root, 'CMakeLists.txt'), 'utf8');
  assert.equal(version, /project\(trackjoin VERSION (\S+)/.exec(cmake)[1]);
});

test('npm pack gives the versioned tarball with its entries, Worker, types, core, README and licences', () => {
  const listed = run('tar', ['-tzf', joinPath(work, `trackjoin-${version}.tgz`)]).stdout.toString().split('\n');
  for (const file of ['package.json', 'src/browser.js', 'src/node.js', 'src/worker.js', 'src/trackjoin.wasm',
                      'src/core_wasm.js', 'types/browser.d.ts', 'types/node.d.ts', 'README.md', 'LICENSE',
                      'LICENSE-libwebm.txt']) {
    assert.ok(listed.includes(`package/${file}`), `${file} is not in the tarball: ${listed.join(' ')}`);
  }
  const installed = joinPath(work, 'project', 'node_modules', 'trackjoin');
  assert.match(readFileSync(joinPath(installed, 'LICENSE-libwebm.txt'), 'utf8'), /Copyright \(c\) 2010, Google Inc/);
  assert.equal(readFileSync(joinPath(installed, 'LICENSE'), 'utf8'), readFileSync(joinPath(root, 'LICENSE'), 'utf8'));
  assert.equal(JSON.parse(readFileSync(joinPath(installed, 'package.json'), 'utf8')).license, 'BSD-3-Clause');
  // The core inside the JavaScript, for browsers, is the join alone: the
  // command line's run over files comes only with trackjoin.wasm.
  const inlined = /export default "([^"]+)"/.exec(readFileSync(joinPath(installed, 'src', 'core_wasm.js'), 'utf8'))[1];
  const exportsOf = (bytes) => WebAssembly.Module.exports(new WebAssembly.Module(bytes)).map(({ name }) => name);
  const browsersCore = exportsOf(gunzipSync(Buffer.from(inlined, 'base64')));
  const nodesCore = exportsOf(readFileSync(joinPath(installed, 'src', 'trackjoin.wasm')));
  assert.ok(browsersCore.includes('trackjoin_join') && !browsersCore.includes('trackjoin_run'), browsersCore.join(' '));
  assert.ok(nodesCore.includes('trackjoin_join') && nodesCore.includes('trackjoin_run'), nodesCore.join(' '));
});

test('joins byte for byte as the command line, from bytes, Blobs and files', async () => {
  for (const [name, video, audio] of makePairs(work)) {
    const expected = joinedByCommandLine(video, audio);
    assert.ok(expected.bytes, `${name}: the command line failed: ${expected.message}`);
    const videoBytes = readFileSync(video);
    const audioBytes = readFileSync(audio);

    const bytes = await trackjoin.joinBytes(new Uint8Array(videoBytes), audioBytes.buffer.slice(
      audioBytes.byteOffset, audioBytes.byteOffset + audioBytes.byteLength));
    assert.ok(Buffer.from(bytes).equals(expected.bytes), `${name}: joinBytes differs from the command line`);

    const blob = await trackjoin.join(new Blob([videoBytes]), new Blob([audioBytes]));
    assert.equal(blob.type, 'video/webm');
    assert.ok(Buffer.from(await blob.arrayBuffer()).equals(expected.bytes), `${name}: join differs`);

    const out = joinPath(work, 'files.webm');
    const { wasmMemoryBytes } = await trackjoin.joinFiles(video, audio, out);
    assert.ok(readFileSync(out).equals(expected.bytes), `${name}: joinFiles differs`);
    assert.ok(wasmMemoryBytes > 0 && wasmMemoryBytes <= 64 * 1024 * 1024, `${name}: ${wasmMemoryBytes} bytes`);
  }
  // joinFiles leaves nothing but its output beside it.
  assert.deepEqual(readdirSync(work).filter((name) => name.includes('trackjoin-') && name.startsWith('.')), []);
});

test('an audio offset gives the command line\'s bytes in every join', async () => {
  const pairs = [
    ['MediaRecorder pair', joinPath(root, 'tests', 'fixtures', 'recorded-vp8.webm'),
      joinPath(root, 'tests', 'fixtures', 'recorded-opus.webm')],
    ['bundled samples', joinPath(root, 'samples', 'video.webm'), joinPath(root, 'samples', 'audio.webm')],
  ];
  for (const [name, video, audio] of pairs) {
    const videoBytes = readFileSync(video);
    const audioBytes = readFileSync(audio);
    const unshifted = joinedByCommandLine(video, audio).bytes;
    for (const audioOffset of [500, -300, 120.5, -0.001, 1.1]) {
      const expected = joinedBy(tool, work, video, audio, [`--audio-offset=${audioOffset}`]);
      assert.ok(expected.bytes, `${name}, ${audioOffset} ms: the command line failed: ${expected.message}`);
      assert.ok(!expected.bytes.equals(unshifted), `${name}, ${audioOffset} ms: the offset changed nothing`);
      const bytes = await trackjoin.joinBytes(videoBytes, audioBytes, { audioOffset });
      assert.ok(Buffer.from(bytes).equals(expected.bytes), `${name}, ${audioOffset} ms: joinBytes differs`);
      const blob = await trackjoin.join(new Blob([videoBytes]), new Blob([audioBytes]), { audioOffset });
      assert.ok(Buffer.from(await blob.arrayBuffer()).equals(expected.bytes), `${name}, ${audioOffset} ms: join differs`);
      const out = joinPath(work, 'offset.webm');
      await trackjoin.joinFiles(video, audio, out, { audioOffset });
      assert.ok(readFileSync(out).equals(expected.bytes), `${name}, ${audioOffset} ms: joinFiles differs`);
    }
    const bytes = await trackjoin.joinBytes(videoBytes, audioBytes, { audioOffset: 0 });
    assert.ok(Buffer.from(bytes).equals(unshifted), `${name}: an offset of 0 changed the join`);
  }
  const video = readFileSync(joinPath(root, 'samples', 'video.webm'));
  for (const audioOffset of ['500', NaN, Infinity, 10n]) {
    await assert.rejects(trackjoin.joinBytes(video, video, { audioOffset }), /option 'audioOffset' has the wrong type/);
  }
  for (const audioOffset of [9223372036855, -1e300]) {
    await assert.rejects(trackjoin.joinFiles('v.webm', 'a.webm', 'o.webm', { audioOffset }),
      (error) => error instanceof RangeError && /'audioOffset' is out of range/.test(error.message));
  }
});

test('a failed join throws TrackjoinError with the command line\'s message', async () => {
  const bad = (name, bytes) => {
    writeFileSync(joinPath(work, name), bytes);
    return joinPath(work, name);
  };
  const recorded = readFileSync(joinPath(root, 'tests', 'fixtures', 'recorded-vp8.webm'));
  const audio = joinPath(root, 'samples', 'audio.webm');
  const zlib = joinPath(work, 'zlib.webm');
  assert.equal(run('mkvmerge', ['-q', '-o', zlib, '--compression', '0:zlib', joinPath(root, 'samples', 'video.webm')])
    .status, 0);
  const cases = [
    ['video that is not WebM', bad('text.webm', 'plain text, not EBML'), audio, 'VIDEO_NOT_WEBM'],
    ['audio that is not WebM', joinPath(root, 'samples', 'video.webm'), bad('text2.webm', 'plain text'), 'AUDIO_NOT_WEBM'],
    ['video cut inside its headers', bad('headers.webm', recorded.subarray(0, 100)), audio, 'VIDEO_DAMAGED'],
    ['video cut inside its Segment header', bad('segment.webm', recorded.subarray(0, 40)), audio, 'VIDEO_DAMAGED'],
    ['an empty audio source', joinPath(root, 'samples', 'video.webm'), bad('empty.webm', ''), 'AUDIO_NOT_WEBM'],
    ['zlib-compressed video track', zlib, audio, 'VIDEO_TRACK_UNSUPPORTED'],
    ['neither track', audio, joinPath(root, 'samples', 'video.webm'), 'NO_TRACKS'],
  ];
  for (const [name, video, audioPath, code] of cases) {
    const expected = joinedByCommandLine(video, audioPath);
    assert.ok(expected.message !== undefined, `${name}: the command line joined it`);
    await assert.rejects(trackjoin.joinBytes(readFileSync(video), readFileSync(audioPath)), (error) => {
      assert.ok(error instanceof trackjoin.TrackjoinError, `${name}: ${error}`);
      assert.equal(error.message, expected.message, name);
      assert.equal(error.code, code, name);
      return true;
    });
  }
  await assert.rejects(trackjoin.join('not a file', new Uint8Array(0)), TypeError);
});

test('a Blob that cannot be read fails as unreadable, never as not WebM', async () => {
  const video = readFileSync(joinPath(root, 'samples', 'video.webm'));
  const audio = readFileSync(joinPath(root, 'samples', 'audio.webm'));
  for (const [what, call] of [
    ['video', () => trackjoin.join(unreadableBlob(video), new Blob([audio]))],
    ['audio', () => trackjoin.joinBytes(video, unreadableBlob(audio))],
  ]) {
    await assert.rejects(call(), (error) => {
      assert.ok(error instanceof trackjoin.TrackjoinError, `${what}: ${error}`);
      assert.equal(error.code, `${what.toUpperCase()}_UNREADABLE`);
      assert.equal(error.message, `The ${what} source could not be read: The file changed on disk.`);
      return true;
    });
  }
});

// ffprobe's reading of a file's first video and audio streams, in the
// shape describe() gives.
function probed(path) {
  const { streams, format } = JSON.parse(run('ffprobe', ['-v', 'error', '-show_streams', '-show_format', '-of', 'json', path])
    .stdout.toString());
  const video = streams.find((stream) => stream.codec_type === 'video');
  const audio = streams.find((stream) => stream.codec_type === 'audio');
  return {
    video: video ? { width: video.width, height: video.height } : null,
    audio: audio ? { sampleRate: Number(audio.sample_rate), channels: audio.channels } : null,
    duration: format.duration === undefined ? null : Number(format.duration),
  };
}

test('describe gives a file\'s tracks and duration as ffprobe reads them, or why no join takes it', async () => {
  const recorded = readFileSync(joinPath(root, 'tests', 'fixtures', 'recorded-vp8.webm'));
  const both = joinPath(work, 'both.webm');
  writeFileSync(both, joinedByCommandLine(joinPath(root, 'samples', 'video.webm'), joinPath(root, 'samples', 'audio.webm'))
    .bytes);
  for (const [path, codecs, lastFrame] of [
    [joinPath(root, 'samples', 'video.webm'), ['V_VP9', null]],
    [joinPath(root, 'samples', 'audio.webm'), [null, 'A_OPUS']],
    [both, ['V_VP9', 'A_OPUS']],
    // Recorders write no Duration: the last frame's time, as mkvinfo lists it.
    [joinPath(root, 'tests', 'fixtures', 'recorded-vp8.webm'), ['V_VP8', null], 2.931],
    [joinPath(root, 'tests', 'fixtures', 'recorded-opus.webm'), [null, 'A_OPUS'], 2.947],
  ]) {
    const bytes = readFileSync(path);
    const described = await trackjoin.describe(new Blob([bytes]));
    const witness = probed(path);
    assert.equal(described.size, bytes.length, path);
    assert.deepEqual([described.video?.codecId ?? null, described.audio?.codecId ?? null], codecs, path);
    assert.deepEqual(described.video && { width: described.video.width, height: described.video.height },
      witness.video, path);
    assert.deepEqual(described.audio && { sampleRate: described.audio.sampleRate, channels: described.audio.channels },
      witness.audio, path);
    assert.equal(described.duration, witness.duration ?? lastFrame, path);
    assert.deepEqual(await trackjoin.describe(bytes), described, `${path} as bytes`);
  }
  for (const [name, input, code, message] of [
    ['text', new TextEncoder().encode('plain text, not EBML'), 'NOT_WEBM', 'This is not a WebM or Matroska file.'],
    ['empty', new Uint8Array(0), 'NOT_WEBM', 'This is not a WebM or Matroska file.'],
    ['cut inside its headers', recorded.subarray(0, 100), 'DAMAGED',
      'This file is damaged: its headers or clusters cannot be read.'],
    ['a Blob that cannot be read', unreadableBlob(recorded), 'UNREADABLE',
      'The file could not be read: The file changed on disk.'],
  ]) {
    await assert.rejects(trackjoin.describe(input), (error) => {
      assert.ok(error instanceof trackjoin.TrackjoinError, `${name}: ${error}`);
      assert.equal(error.code, code, name);
      assert.equal(error.message, message, name);
      return true;
    });
  }
  await assert.rejects(trackjoin.describe('not a file'), TypeError);
});

test('the browser entry\'s joinFiles says it is Node\'s', async () => {
  const browserEntry = await import(pathToFileURL(joinPath(work, 'project', 'node_modules', 'trackjoin', 'src', 'browser.js')));
  await assert.rejects(browserEntry.joinFiles('video.webm', 'audio.webm', 'joined.webm'),
    (error) => error instanceof TypeError && /joinFiles joins files by path, in Node/.test(error.message));
});

test('joinFiles replaces its output only with a whole join', async () => {
  const out = joinPath(work, 'kept.webm');
  writeFileSync(out, 'an earlier join');
  await assert.rejects(trackjoin.joinFiles(joinPath(root, 'samples', 'video.webm'), joinPath(work, 'missing.webm'), out),
    trackjoin.TrackjoinError);
  assert.equal(readFileSync(out, 'utf8'), 'an earlier join');
  await assert.rejects(trackjoin.joinFiles(joinPath(root, 'samples', 'video.webm'), joinPath(work, 'text.webm'), out),
    (error) => error.code === 'AUDIO_NOT_WEBM');
  assert.equal(readFileSync(out, 'utf8'), 'an earlier join');
  // A source is never the output.
  const source = joinPath(work, 'source-copy.webm');
  writeFileSync(source, readFileSync(joinPath(root, 'samples', 'video.webm')));
  const before = statSync(source).size;
  await assert.rejects(trackjoin.joinFiles(source, joinPath(root, 'samples', 'audio.webm'), source),
    (error) => error.code === 'OUTPUT_FAILED' &&
      error.message === `${source} is invalid or error while opening. (it is one of the sources)`);
  assert.equal(statSync(source).size, before);
});

// The files' failures: joinFiles says the command line's message, which the
// command line prints unchanged, and then the reason: the system's (Node's
// error, code first) or the rule that refused the file.
test('a file that fails gives the command line\'s message and the reason', async () => {
  const folder = mkdtempSync(joinPath(work, 'failing-'));
  const video = joinPath(root, 'samples', 'video.webm');
  const audio = joinPath(root, 'samples', 'audio.webm');
  const out = joinPath(folder, 'out.webm');
  writeFileSync(joinPath(folder, 'a-file'), 'not a folder');
  symlinkSync('loop', joinPath(folder, 'loop'));
  const rows = [
    ['a missing video', [joinPath(folder, 'missing.webm'), audio, out], 'VIDEO_UNREADABLE', /^ENOENT: /],
    ['a video that is a folder', [folder, audio, out], 'VIDEO_UNREADABLE', /^not a regular file$/],
    ['a missing audio', [video, joinPath(folder, 'missing.webm'), out], 'AUDIO_UNREADABLE', /^ENOENT: /],
    ['an audio behind a loop of links', [video, joinPath(folder, 'loop'), out], 'AUDIO_UNREADABLE', /^ELOOP: /],
    ['an output in a missing folder', [video, audio, joinPath(folder, 'none', 'out.webm')], 'OUTPUT_FAILED',
      /^ENOENT: /],
    ['an output below a file', [video, audio, joinPath(folder, 'a-file', 'out.webm')], 'OUTPUT_FAILED', /^ENOTDIR: /],
    ['an output that is a folder', [video, audio, folder], 'OUTPUT_FAILED', /^EISDIR: /],
    ['an output that is a source', [video, audio, audio], 'OUTPUT_FAILED', /^it is one of the sources$/],
  ];
  for (const [name, paths, code, reason] of rows) {
    const printed = run(tool, paths);
    assert.equal(printed.status, 1, name);
    const message = printed.stdout.toString().trim();
    assert.match(message, / is invalid or error while opening\.$/, name);
    await assert.rejects(trackjoin.joinFiles(...paths), (error) => {
      assert.equal(error.code, code, name);
      assert.ok(error.message.startsWith(`${message} (`) && error.message.endsWith(')'), `${name}: ${error.message}`);
      assert.match(error.message.slice(message.length + 2, -1), reason, name);
      return true;
    });
  }
  assert.deepEqual(readdirSync(folder).sort(), ['a-file', 'loop']);
});

// A write that fails (here past a file-size limit, which Node meets with
// EFBIG: it ignores SIGXFSZ) is the output's failure, with the command
// line's message and the system's reason, wherever it comes: among the
// frames or at the end.
test('a write that fails is OUTPUT_FAILED, never FRAME_REFUSED, and leaves the output as it was', () => {
  const { video, audio, expected } = longPair();
  const project = joinPath(work, 'project');
  writeFileSync(joinPath(project, 'limited.mjs'), `import { joinFiles } from 'trackjoin';
const [video, audio, out] = process.argv.slice(2);
joinFiles(video, audio, out).then(() => console.log('joined'),
  (error) => console.log(JSON.stringify({ code: error.code, message: error.message })));
`);
  const cases = [
    { limit: 0, message: 'Could not add frame.' },
    { limit: 3 * 1024 * 1024, message: 'Could not add frame.' },
    { limit: expected.length - 1, message: 'Finalization of segment failed.' },
  ];
  for (const { limit, message } of cases) {
    for (const existed of [true, false]) {
      const folder = mkdtempSync(joinPath(work, 'limited-'));
      const out = joinPath(folder, 'out.webm');
      if (existed) writeFileSync(out, 'an earlier join');
      const result = run('prlimit', [`--fsize=${limit}`, '--', process.execPath, 'limited.mjs', video, audio, out],
        { cwd: project });
      const failure = JSON.parse(result.stdout.toString());
      assert.equal(failure.code, 'OUTPUT_FAILED', `limit ${limit}: ${result.stderr}`);
      assert.ok(failure.message.startsWith(`${message} (EFBIG: `), `limit ${limit}: ${failure.message}`);
      assert.deepEqual(readdirSync(folder), existed ? ['out.webm'] : [], `limit ${limit}`);
      if (existed) assert.equal(readFileSync(out, 'utf8'), 'an earlier join');
    }
  }
});

// A pair long enough to report progress and to be aborted in its middle.
function longPair() {
  const video = joinPath(work, 'looped-video.webm');
  const audio = joinPath(work, 'looped-audio.webm');
  for (const [kind, out] of [['video', video], ['audio', audio]]) {
    ffmpeg(['-stream_loop', '300', '-i', joinPath(root, 'samples', `${kind}.webm`), '-c', 'copy', out]);
  }
  return { video, audio, expected: joinedByCommandLine(video, audio).bytes };
}

test('progress rises to 1, and a name makes the join a File', async () => {
  const { video, audio, expected } = longPair();
  for (const [form, call] of [
    ['bytes', (options) => trackjoin.joinBytes(readFileSync(video), readFileSync(audio), options)],
    ['bytes, abortable', (options) => trackjoin.joinBytes(readFileSync(video), readFileSync(audio),
      { ...options, signal: new AbortController().signal })],
    ['files', (options) => trackjoin.joinFiles(video, audio, joinPath(work, 'progress.webm'), options)],
  ]) {
    const fractions = [];
    await call({ onProgress: (fraction) => fractions.push(fraction) });
    assert.ok(fractions.length >= 2, `${form}: ${fractions}`);
    assert.equal(fractions.at(-1), 1, form);
    assert.ok(fractions.every((f, i) => f > 0 && f <= 1 && (i === 0 || f > fractions[i - 1])), `${form}: ${fractions}`);
  }
  const named = await trackjoin.join(readFileSync(video), readFileSync(audio), { name: 'joined.webm' });
  assert.ok(named instanceof File);
  assert.equal(named.name, 'joined.webm');
  assert.equal(named.type, 'video/webm');
  assert.ok(Buffer.from(await named.arrayBuffer()).equals(expected));
});

test('an abort stops the join, leaves the output as it was, and the next join is whole', async () => {
  const { video, audio, expected } = longPair();
  const out = joinPath(work, 'aborted.webm');
  writeFileSync(out, 'an earlier join');
  const abortedMidway = (call) => {
    const controller = new AbortController();
    let abortedAt = null;
    return assert.rejects(call({
      signal: controller.signal,
      onProgress: (fraction) => {
        if (abortedAt === null && fraction < 1) {
          abortedAt = fraction;
          controller.abort();
        }
      },
    }), (error) => error instanceof DOMException && error.name === 'AbortError' && abortedAt < 1);
  };
  const openBefore = openFiles();
  await abortedMidway((options) => trackjoin.joinFiles(video, audio, out, options));
  assert.equal(readFileSync(out, 'utf8'), 'an earlier join');
  assert.deepEqual(readdirSync(work).filter((name) => name.startsWith('.aborted.webm.trackjoin-')), []);
  // The ended thread's files are closed (Node closes what a thread opened
  // with fs.openSync when it ends it): its sources, the output it held, and
  // the hidden file, whose space goes with its last descriptor.
  assert.equal(openFiles(), openBefore, 'the aborted join left files open');
  await abortedMidway((options) => trackjoin.joinBytes(readFileSync(video), readFileSync(audio), options));
  // Already aborted: nothing starts.
  for (const call of [
    () => trackjoin.joinFiles(video, audio, out, { signal: AbortSignal.abort() }),
    () => trackjoin.join(readFileSync(video), readFileSync(audio), { signal: AbortSignal.abort() }),
  ]) {
    await assert.rejects(call(), (error) => error.name === 'AbortError');
  }
  assert.equal(readFileSync(out, 'utf8'), 'an earlier join');
  await trackjoin.joinFiles(video, audio, out, { signal: new AbortController().signal });
  assert.ok(readFileSync(out).equals(expected));
});

test('options are checked', async () => {
  const video = readFileSync(joinPath(root, 'samples', 'video.webm'));
  const audio = readFileSync(joinPath(root, 'samples', 'audio.webm'));
  await assert.rejects(trackjoin.join(video, audio, { onProgres: () => {} }), /unknown option 'onProgres'/);
  await assert.rejects(trackjoin.join(video, audio, { signal: 'stop' }), TypeError);
  // A core compiled by the caller.
  const module = await WebAssembly.compile(readFileSync(joinPath(root, 'web', 'src', 'trackjoin.wasm')));
  const bytes = await trackjoin.joinBytes(video, audio, { wasmModule: module });
  assert.ok(Buffer.from(bytes).equals(joinedByCommandLine(joinPath(root, 'samples', 'video.webm'),
    joinPath(root, 'samples', 'audio.webm')).bytes));
});
