// Joins made while recording, in real browsers (Chromium and Firefox ESR),
// from the packed package as a user installs it. The page records a canvas
// (VP8) and an oscillator (Opus) with two MediaRecorders and both with a
// third, and hands them to joinLive and makeSeekableLive before they start;
// the recorders deliver chunks at their own timeslices (or one chunk at
// stop). What the live joins give must be byte for byte join() and
// makeSeekable() of the same chunks after the fact, and the command line's
// join of them; a ReadableStream of the chunks joins to the same bytes. Then
// a page records and is closed mid-recording: a new page finds the
// recording with unfinishedJoins(), finishes it as a cut recording (every
// frame that the closed page had been given is in it, as recorded), and it
// plays and seeks.
//
//   node tests/web/live_join_test.mjs TRACKJOIN
//
// Exit status: 0 passed, 1 failed, 77 skipped (no browser; on CI, a missing
// browser is a failure instead).
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { addRecordedMedia, launchBrowser, missingBrowser, startStaticServer } from '../browser/browsers.mjs';
import { packetsByKind } from '../browser/probe.mjs';
import { inEachBrowser, makePackageSite, root, sha256 } from './support/package_site.mjs';

const [tool] = process.argv.slice(2);
if (!tool) {
  console.error('usage: node live_join_test.mjs TRACKJOIN');
  process.exit(1);
}

const work = mkdtempSync(join(tmpdir(), 'trackjoin-live-'));
// The page's media and helpers (support/page_media.js).
const media = readFileSync(join(root, 'tests', 'web', 'support', 'page_media.js'), 'utf8');
const { site } = makePackageSite(work, tool, { files: { 'media.js': media } });
const server = await startStaticServer({ '/': site, '/fixtures/': join(root, 'tests', 'fixtures') });

// Records with the given timeslices (ms; 0: one chunk at stop) into live
// joins, then joins the same chunks after the fact.
async function recordLive(page, timeslices) {
  return page.evaluate(async (timeslices) => {
    const { join, joinLive, makeSeekable, makeSeekableLive, unfinishedJoins } =
      await import('/node_modules/trackjoin/src/browser.js');
    const source = await startMedia();
    const options = (kind) => ({ mimeType: { video: 'video/webm;codecs=vp8', audio: 'audio/webm;codecs=opus', both: 'video/webm;codecs=vp8,opus' }[kind],
      videoBitsPerSecond: 250000, audioBitsPerSecond: 64000 });
    const recorders = {};
    for (const kind of ['video', 'audio', 'both']) {
      const stream = kind === 'video' ? source.video : kind === 'audio' ? source.sound : source.both;
      recorders[kind] = new MediaRecorder(stream, options(kind));
    }
    const watched = Object.fromEntries(Object.entries(recorders).map(([kind, recorder]) =>
      [kind, recordings.find((recording) => recording.recorder === recorder)]));
    const progress = [];
    const offsets = [];
    const joinedLive = joinLive(recorders.video, recorders.audio,
      { onProgress: (seconds) => progress.push(seconds), onAudioOffset: (offset) => offsets.push(offset) });
    const seekableLive = makeSeekableLive(recorders.both);
    // The same chunks as a stream, for a recorder the package does not know.
    let pushChunk;
    let endStream;
    const stream = new ReadableStream({
      start(controller) {
        pushChunk = (chunk) => controller.enqueue(chunk);
        endStream = () => controller.close();
      },
    });
    recorders.both.addEventListener('dataavailable', (event) => pushChunk(event.data));
    recorders.both.addEventListener('stop', () => endStream());
    const fromStream = makeSeekableLive(stream);
    const stopped = Object.values(recorders).map((recorder) =>
      new Promise((resolve) => recorder.addEventListener('stop', resolve, { once: true })));
    for (const [kind, recorder] of Object.entries(recorders)) {
      const timeslice = timeslices[kind];
      if (timeslice) recorder.start(timeslice);
      else recorder.start();
    }
    // Until each holds 2.5 s of media as delivered; a recorder without a
    // timeslice delivers only at stop, so the others are waited for.
    await Promise.all(Object.entries(watched).filter(([kind]) => timeslices[kind]).map(([, recording]) => recording.holds(2.5)));
    const joinedBeforeStop = progress.length;
    for (const recorder of Object.values(recorders)) recorder.stop();
    await Promise.all(stopped);
    source.stop();
    const [live, liveSeekable, liveFromStream] = await Promise.all([joinedLive, seekableLive, fromStream]);
    const chunks = Object.fromEntries(Object.entries(watched).map(([kind, recording]) => [kind, new Blob(recording.chunks)]));
    const afterwards = await join(chunks.video, chunks.audio, { audioOffset: offsets[0] });
    const seekableAfterwards = await makeSeekable(chunks.both);
    return {
      liveDigest: await digest(live),
      afterwardsDigest: await digest(afterwards),
      seekableLiveDigest: await digest(liveSeekable),
      seekableAfterwardsDigest: await digest(seekableAfterwards),
      streamDigest: await digest(liveFromStream),
      offsets,
      liveType: live.type,
      liveName: live.name,
      chunkCounts: Object.fromEntries(Object.entries(watched).map(([kind, recording]) => [kind, recording.chunks.length])),
      progress,
      joinedBeforeStop,
      left: (await unfinishedJoins()).length,
      video: await base64(chunks.video),
      audio: await base64(chunks.audio),
      live: await base64(live),
    };
  }, timeslices);
}

const timesliceCases = [
  { video: 100, audio: 333, both: 1000 },
  { video: 1000, audio: 0, both: 0 },
];

// Page one: records into a live join until some of it is joined, and
// returns the chunks it was given so far; the test then closes it.
async function recordUntilJoined(page) {
  return page.evaluate(async () => {
    const { joinLive } = await import('/node_modules/trackjoin/src/browser.js');
    const source = await startMedia();
    const video = new MediaRecorder(source.video, { mimeType: 'video/webm;codecs=vp8', videoBitsPerSecond: 250000 });
    const audio = new MediaRecorder(source.sound, { mimeType: 'audio/webm;codecs=opus', audioBitsPerSecond: 64000 });
    let joined = 0;
    let reached;
    let failed;
    let audioOffset = null;
    const joinedEnough = new Promise((resolve, reject) => { reached = resolve; failed = reject; });
    // It ends with the page, unless it fails first. The recorders start
    // apart, and the app adds an offset of its own: finish() keeps both.
    joinLive(video, audio, {
      audioOffset: 20.5,
      onAudioOffset: (offset) => { audioOffset = offset; },
      onProgress: (seconds) => { joined = seconds; if (seconds >= 1.5) reached(); },
    }).catch((error) => failed(error));
    video.start(200);
    await new Promise((resolve) => video.addEventListener('start', resolve, { once: true }));
    await new Promise((resolve) => setTimeout(resolve, 300));
    audio.start(200);
    await joinedEnough;
    const [videoRecording, audioRecording] = [video, audio].map((recorder) => recordings.find((recording) => recording.recorder === recorder));
    return {
      joined,
      audioOffset,
      video: await base64(new Blob(videoRecording.chunks)),
      audio: await base64(new Blob(audioRecording.chunks)),
    };
  });
}

// Page two: finds what the closed page left, finishes it, plays and seeks it.
async function finishLeftRecording(page) {
  return page.evaluate(async () => {
    const { unfinishedJoins } = await import('/node_modules/trackjoin/src/browser.js');
    // Each recording's lock goes with the closed page: waited for here.
    const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle('trackjoin-recordings');
    for await (const id of folder.keys()) await navigator.locks.request(`trackjoin-recording:${id}`, () => {});
    const left = await unfinishedJoins();
    if (left.length !== 1) return { left: left.length };
    const [recording] = left;
    const described = { recorders: recording.recorders, size: recording.size, started: recording.startedAt.getTime(),
      audioOffset: recording.audioOffset };
    const finished = await recording.finish();
    const event = (player, name) => new Promise((resolve, reject) => {
      player.addEventListener(name, resolve, { once: true });
      player.addEventListener('error', () => reject(new Error(`media error ${player.error?.code}`)), { once: true });
    });
    const player = document.createElement('video');
    player.muted = true;
    document.body.appendChild(player);
    player.src = URL.createObjectURL(finished);
    await event(player, 'loadedmetadata');
    const seeked = { duration: player.duration, target: player.duration / 2 };
    player.currentTime = seeked.target;
    await event(player, 'seeked');
    seeked.at = player.currentTime;
    await player.play();
    await playedPast(player, seeked.target + 0.3);
    seeked.playedTo = player.currentTime;
    player.pause();
    return { left: 1, described, seeked, finished: await base64(finished), leftAfter: (await unfinishedJoins()).length };
  });
}

// In the page: live joins of what a recorder seldom gives, over streams of
// the samples' chunks, and what the package refuses. (Those that fail, are
// aborted or are refused are live_failures_test.mjs's table.)
async function liveEdgeCases(page) {
  return page.evaluate(async () => {
    const { join, joinLive, makeSeekable, makeSeekableLive } = await import('/node_modules/trackjoin/src/browser.js');
    const digest = async (blob) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer()))].join();
    const bytes = async (name) => new Uint8Array(await (await fetch(`/fixtures/${name}.webm`)).arrayBuffer());
    const video = await bytes('recorded-vp8');
    const audio = await bytes('recorded-opus');
    // A stream of |data| in chunks of 1000 bytes.
    const chunked = (data) => new ReadableStream({
      start(controller) {
        for (let at = 0; at < data.length; at += 1000) controller.enqueue(data.slice(at, Math.min(at + 1000, data.length)));
        controller.close();
      },
    });
    const results = {};
    // A malformed pair that the parser reads otherwise while it grows (the
    // fuzzer's find) is joined again once whole: as join() joins it.
    const malformed = await Promise.all(['video', 'audio'].map((kind) => bytes(`parsed-otherwise-while-growing-${kind}`)));
    const afterwards = await join(new Blob([malformed[0]]), new Blob([malformed[1]]));
    const live = await joinLive(chunked(malformed[0]), chunked(malformed[1]));
    results.parsedOtherwise = { live: live.size, afterwards: afterwards.size, same: await digest(live) === await digest(afterwards) };
    // Into the app's file: the join is that file's, as makeSeekable gives it.
    const handle = await (await navigator.storage.getDirectory()).getFileHandle('joined-live.webm', { create: true });
    const intoFile = await makeSeekableLive(chunked(video), { fileHandle: handle });
    results.intoFile = { name: intoFile.name, same: await digest(intoFile) === await digest(await makeSeekable(new Blob([video]))) };
    try {
      await joinLive(new Blob([video]), chunked(audio));
    } catch (error) {
      results.notARecorder = { name: error.name, message: error.message };
    }
    try {
      await joinLive(chunked(video), chunked(audio), { transfer: true });
    } catch (error) {
      results.badOption = { name: error.name, message: error.message };
    }
    return results;
  });
}

function checkEdgeCases(results, check) {
  check(results.intoFile.same && results.intoFile.name === 'joined-live.webm', `a live join into the app's file: ${JSON.stringify(results.intoFile)}`);
  check(results.parsedOtherwise.same, `a malformed pair read otherwise while it grows: ${JSON.stringify(results.parsedOtherwise)}`);
  check(results.notARecorder?.name === 'TypeError' && /MediaRecorder or a ReadableStream/.test(results.notARecorder.message),
    `a Blob given as a recorder: ${JSON.stringify(results.notARecorder)}`);
  check(results.badOption?.name === 'TypeError' && /transfer/.test(results.badOption.message),
    `an option live joins do not take: ${JSON.stringify(results.badOption)}`);
}

// A page closed mid-recording, and the next that finishes its recording.
async function checkClosedPage(browser, name, check) {
  const started = Date.now();
  const recordingPage = await browser.newPage();
  await addRecordedMedia(recordingPage);
  await recordingPage.goto(server.url('index.html'));
  await recordingPage.addScriptTag({ url: '/media.js' });
  const given = await recordUntilJoined(recordingPage);
  await recordingPage.close();

  const page = await browser.newPage();
  await addRecordedMedia(page);
  await page.goto(server.url('index.html'));
  await page.addScriptTag({ url: '/media.js' });
  const result = await finishLeftRecording(page);
  await page.close();
  check(result.left === 1, `the closed page left ${result.left} unfinished joins, not 1`);
  if (result.left !== 1) return;
  check(result.described.recorders === 2 && result.described.size > 0 &&
    result.described.started >= started - 1000 && result.described.started <= Date.now(),
  `the unfinished join is described as ${JSON.stringify(result.described)}`);
  // 300 ms apart at least (a timer waits no less), plus the app's 20.5 ms.
  check(given.audioOffset >= 320.5 && result.described.audioOffset === given.audioOffset,
    `the closed page's join applied ${given.audioOffset} ms; its unfinished join says ${result.described.audioOffset} ms`);
  check(result.leftAfter === 0, 'the finished recording is still listed');
  const prefix = join(work, `${name}-closed`);
  writeFileSync(`${prefix}-video.webm`, Buffer.from(given.video, 'base64'));
  writeFileSync(`${prefix}-audio.webm`, Buffer.from(given.audio, 'base64'));
  writeFileSync(`${prefix}-finished.webm`, Buffer.from(result.finished, 'base64'));
  // What the closed page was given, joined by the command line as a cut
  // recording: the finished file's frames are those, up to where either
  // stops (the page was given chunks after its Worker stored its last), and
  // reach at least as far as the join had come.
  const native = spawnSync(tool, [`--audio-offset=${given.audioOffset}`, `${prefix}-video.webm`, `${prefix}-audio.webm`,
    `${prefix}-given.webm`], { encoding: 'utf8' });
  check(native.status === 0, `the command line failed on the chunks given: ${native.stdout}`);
  const finished = packetsByKind(`${prefix}-finished.webm`);
  const givenPackets = packetsByKind(`${prefix}-given.webm`);
  for (const kind of ['video', 'audio']) {
    const common = Math.min(finished[kind].length, givenPackets[kind].length);
    const reached = givenPackets[kind].filter((packet) => Number(packet.split(' ')[0]) <= (given.joined - 0.2) * 1000).length;
    check(common > 0 && JSON.stringify(finished[kind].slice(0, common)) === JSON.stringify(givenPackets[kind].slice(0, common)),
      `the finished ${kind} frames are not those recorded`);
    check(finished[kind].length >= reached, `${finished[kind].length} ${kind} frames finished, ${reached} were joined before the page closed`);
  }
  const decoded = spawnSync('ffmpeg', ['-nostdin', '-v', 'error', '-i', `${prefix}-finished.webm`, '-f', 'null', '-'], { encoding: 'utf8' });
  check(decoded.status === 0 && decoded.stderr.trim() === '', `ffmpeg decodes the finished file with errors: ${decoded.stderr}`);
  const info = spawnSync('mkvinfo', ['--all', `${prefix}-finished.webm`], { encoding: 'utf8' }).stdout;
  check(/Cue point/.test(info) && /\+ Duration: /.test(info), 'the finished file has no Cues or no Duration');
  const { seeked } = result;
  check(Number.isFinite(seeked.duration) && Math.abs(seeked.at - seeked.target) < 0.5 && seeked.playedTo > seeked.target,
    `playing the finished file: ${JSON.stringify(seeked)}`);
  console.log(`${name}: closed mid-recording at ${given.joined.toFixed(2)} s joined; finished ${seeked.duration.toFixed(2)} s, seeks and plays`);
}

const status = await inEachBrowser('live joins in browsers', async (browser, name, check) => {
  const edges = await browser.newPage();
  await edges.goto(server.url('index.html'));
  checkEdgeCases(await liveEdgeCases(edges), check);
  await edges.close();
  await checkClosedPage(browser, name, check);
  for (const [index, timeslices] of timesliceCases.entries()) {
    const page = await browser.newPage();
    await addRecordedMedia(page);
    await page.goto(server.url('index.html'));
    await page.addScriptTag({ url: '/media.js' });
    const result = await recordLive(page, timeslices);
    const what = `timeslices ${JSON.stringify(timeslices)} (chunks ${JSON.stringify(result.chunkCounts)})`;
    check(result.liveDigest === result.afterwardsDigest, `${what}: joinLive differs from join() of the same chunks`);
    check(result.seekableLiveDigest === result.seekableAfterwardsDigest,
      `${what}: makeSeekableLive differs from makeSeekable() of the same chunks`);
    check(result.streamDigest === result.seekableAfterwardsDigest, `${what}: a stream of the chunks joins to other bytes`);
    check(result.liveType === 'video/webm' && result.liveName === 'recording.webm',
      `${what}: the live join is '${result.liveName}' of type '${result.liveType}'`);
    const rising = result.progress.every((seconds, k) => k === 0 || seconds > result.progress[k - 1]);
    check(result.progress.length > 0 && rising && result.progress.at(-1) > 2,
      `${what}: progress ${JSON.stringify(result.progress)}`);
    // With every recorder giving chunks as it records, the join keeps up.
    if (Object.values(timeslices).every(Boolean)) {
      check(result.joinedBeforeStop > 0, `${what}: nothing was joined before the recorders stopped`);
    }
    check(result.left === 0, `${what}: ${result.left} recordings left after the joins were done`);
    const prefix = join(work, `${name}-${index}`);
    writeFileSync(`${prefix}-video.webm`, Buffer.from(result.video, 'base64'));
    writeFileSync(`${prefix}-audio.webm`, Buffer.from(result.audio, 'base64'));
    // Started in one task, the recorders' starts are a frame apart at most.
    check(result.offsets.length === 1 && Math.abs(result.offsets[0]) < 100,
      `${what}: the audio offsets applied: ${JSON.stringify(result.offsets)}`);
    const native = spawnSync(tool, [`--audio-offset=${result.offsets[0]}`, `${prefix}-video.webm`, `${prefix}-audio.webm`,
      `${prefix}-native.webm`], { encoding: 'utf8' });
    check(native.status === 0 && sha256(readFileSync(`${prefix}-native.webm`)) === sha256(Buffer.from(result.live, 'base64')),
      `${what}: the live join differs from the command line's join of the chunks (${native.stdout})`);
    console.log(`${name}: ${what}: live joins match`);
    await page.close();
  }
}, { launchBrowser, missingBrowser });

rmSync(work, { recursive: true, force: true });
await server.close();
process.exit(status);
