// The example page, web/example/, as a user would use it, in Chromium with
// its fake camera and microphone: Record, Stop, and the page, which joined
// the two recorders while they recorded, plays the join and offers it for
// download. Then a tab closed mid-recording: the page opened again lists
// what it left, and Finish plays it.
//
//   node tests/web/example_page_test.mjs
//
// Exit status: 0 passed, 1 failed, 77 skipped (no browser; on CI, where
// CI=true, a missing browser is a failure instead).
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { addRecordedMedia, launchBrowser, missingBrowser, startStaticServer } from '../browser/browsers.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const onCi = process.env.CI === 'true';
const missing = missingBrowser('chromium');
if (missing) {
  console.log(`${onCi ? 'FAIL' : 'SKIP'}: ${missing}`);
  process.exit(onCi ? 1 : 77);
}

const server = await startStaticServer(join(root, 'web'));
const browser = await launchBrowser('chromium', {
  extraArgs: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'],
});
const failures = [];
const check = (condition, what) => { if (!condition) failures.push(what); };
try {
  const page = await browser.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  // The page's recorders are watched (recorded_media.js) so that Stop comes
  // once each holds 2.5 s of media; the time-outs only bound a hang.
  await addRecordedMedia(page);
  await page.goto(server.url('example/index.html'));
  await page.click('#record');
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Recording…'), { timeout: 120000 });
  await page.evaluate(() => Promise.all(window.recordings.map((recording) => recording.holds(2.5))));
  await page.click('#stop');
  await page.waitForFunction(() => /^(Joined|The join failed|Cannot)/.test(document.getElementById('status').textContent),
    { timeout: 120000 });
  const status = await page.$eval('#status', (element) => element.textContent);
  check(/^Joined while recording: \d+ bytes, ready \d+ ms after Stop\.$/.test(status), `the page says: ${status}`);
  const played = await page.evaluate(async () => {
    const player = document.getElementById('player');
    player.muted = true;
    if (player.readyState < 1) await new Promise((resolve) => player.addEventListener('loadedmetadata', resolve, { once: true }));
    await player.play();
    await playedPast(player, 0.5);
    const download = document.getElementById('download');
    return {
      duration: player.duration,
      width: player.videoWidth,
      playedTo: player.currentTime,
      audioBytes: player.webkitAudioDecodedByteCount,
      downloadShown: !download.hidden,
      downloadHref: download.href,
      downloadSize: (await (await fetch(download.href)).blob()).size,
    };
  });
  check(Number.isFinite(played.duration) && played.duration > 1.5, `duration ${played.duration}`);
  check(played.width > 0, 'no picture');
  check(played.playedTo >= 0.5, `playback stopped at ${played.playedTo}`);
  check(played.audioBytes > 0, 'no sound decoded');
  check(played.downloadShown && played.downloadHref.startsWith('blob:') && played.downloadSize > 0,
    'no download of the join offered');
  check(pageErrors.length === 0, `page errors: ${pageErrors.join('; ')}`);
  console.log(`example page: ${status} Played to ${played.playedTo.toFixed(2)} s of ${played.duration.toFixed(2)} s.`);

  // A tab closed mid-recording, once some of it is joined.
  const closing = await browser.newPage();
  await addRecordedMedia(closing);
  await closing.goto(server.url('example/index.html'));
  await closing.click('#record');
  await closing.waitForFunction(() => Number(/([\d.]+) s joined/.exec(document.getElementById('status').textContent)?.[1]) >= 1.5,
    { timeout: 120000 });
  await closing.close();
  const again = await browser.newPage();
  again.on('pageerror', (error) => pageErrors.push(error.message));
  await addRecordedMedia(again);
  await again.goto(server.url('example/index.html'));
  // The closed tab's locks go with it; the page lists what it left once
  // they have (it lists at load).
  await again.evaluate(async () => {
    const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle('trackjoin-recordings');
    for await (const id of folder.keys()) await navigator.locks.request(`trackjoin-recording:${id}`, () => {});
  });
  await again.reload();
  await again.waitForFunction(() => document.querySelectorAll('#left li').length > 0, { timeout: 120000 });
  const listed = await again.$$eval('#left li', (items) => items.length);
  check(listed === 1 && await again.$eval('#left-section', (section) => !section.hidden), `the page lists ${listed} left recordings`);
  await again.click('#left li button');
  await again.waitForFunction(() => /^(Finished|Could not)/.test(document.getElementById('status').textContent), { timeout: 120000 });
  const finishedStatus = await again.$eval('#status', (element) => element.textContent);
  check(finishedStatus.startsWith('Finished'), `after Finish the page says: ${finishedStatus}`);
  const recovered = await again.evaluate(async () => {
    const player = document.getElementById('player');
    player.muted = true;
    if (player.readyState < 1) await new Promise((resolve) => player.addEventListener('loadedmetadata', resolve, { once: true }));
    await player.play();
    await playedPast(player, 0.5);
    return { duration: player.duration, playedTo: player.currentTime, left: document.querySelectorAll('#left li').length };
  });
  check(Number.isFinite(recovered.duration) && recovered.duration > 1 && recovered.playedTo >= 0.5 && recovered.left === 0,
    `the recovered recording: ${JSON.stringify(recovered)}`);
  check(pageErrors.length === 0, `page errors: ${pageErrors.join('; ')}`);
  console.log(`example page: a closed tab's recording finished, ${recovered.duration.toFixed(2)} s, played to ${recovered.playedTo.toFixed(2)} s.`);
} catch (error) {
  failures.push(error.stack ?? String(error));
} finally {
  await browser.close();
  await server.close();
}
for (const failure of failures) console.log(`FAIL: ${failure}`);
console.log(`example page: ${failures.length ? 0 : 1} passed, ${failures.length ? 1 : 0} failed`);
process.exit(failures.length ? 1 : 0);
