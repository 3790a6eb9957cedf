// The app (app/dist, built by app/build.sh) as a person uses it, in
// Chromium, Firefox and WebKit, served with its Content-Security-Policy as
// a header. In each browser:
// - files chosen: three pairs matched by name, two files that cannot be
//   joined, each with its reason;
// - a join saved, then the same pair shifted by 250 ms and saved: the saved
//   bytes are the command line's (--audio-offset=250 for the second), and
//   the player seeks at once;
// - Join all and Save all: three files, each the command line's join of its
//   pair;
// - a long join cancelled: no result, nothing in the private file system;
// - Record with the browser's fake camera and microphone (in WebKit, whose
//   MediaRecorder is missing on Linux, stand-ins that deliver two recordings
//   made by a browser): the file is ready at Stop and plays;
// - a tab closed while it records: the next load lists the recording, and
//   Finish gives a file that plays (not in WebKit, which has no private file
//   system to keep a recording in);
// - with the keyboard alone (Chromium, Firefox), Tab reaches every control
//   in turn, each showing its focus, and Enter works them;
// - axe-core finds no violation on each screen (in Chromium, in the dark
//   scheme too), and at 360 and 1,280 px no element is wider than the page;
//   screenshots of each screen at both widths go to ARTEFACTS for a person
//   to look at;
// - a new version found while recording: offered, taken only once the
//   recording ends and Update is chosen;
// - offline: once the service worker holds the app, the server stops, the
//   page reloads and joins a pair to the command line's bytes;
// - all the app's files, which the first visit loads, come to at most
//   150 KB gzipped.
// Saving goes through the browser's save dialog and folder picker where it
// has them (Chromium: they are answered with files of the private file
// system, as a person would pick a file), else through downloads (the
// download's bytes are read at its link's click).
//
//   node tests/app/app_test.mjs TRACKJOIN ARTEFACTS [BROWSER...]
//
// Exit status: 0 passed, 1 failed, 77 skipped (no browser, or app/dist not
// built; on CI, where CI=true, a failure instead).
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { contentSecurityPolicy } from '../../app/policy.mjs';
import { addRecordedMedia, launchBrowser, missingBrowser, startStaticServer } from '../browser/browsers.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const [tool, artefacts, ...chosen] = process.argv.slice(2);
if (!tool || !artefacts) {
  console.error('usage: node app_test.mjs TRACKJOIN ARTEFACTS [BROWSER...]');
  process.exit(1);
}
const onCi = process.env.CI === 'true';
const dist = join(root, 'app', 'dist');
const axe = join(root, 'tests', 'app', 'node_modules', 'axe-core', 'axe.min.js');
for (const [missing, what] of [[!existsSync(join(dist, 'sw.js')), 'app/dist is not built (app/build.sh)'],
  [!existsSync(axe), 'tests/app is not installed (scripts/setup.sh --browser installs it)']]) {
  if (missing) {
    console.log(`${onCi ? 'FAIL' : 'SKIP'}: ${what}`);
    process.exit(onCi ? 1 : 77);
  }
}
mkdirSync(artefacts, { recursive: true });

const failures = [];
const check = (condition, what) => { if (!condition) failures.push(what); };

// The first visit loads every file of the app (its service worker keeps
// them all): at most 150 KB gzipped.
const listed = (folder) => readdirSync(folder, { withFileTypes: true })
  .flatMap((entry) => (entry.isDirectory() ? listed(join(folder, entry.name)) : [join(folder, entry.name)]));
const firstVisit = listed(dist).reduce((sum, path) => sum + gzipSync(readFileSync(path), { level: 9 }).length, 0);
check(firstVisit <= 150000, `the app's files come to ${firstVisit} bytes gzipped, more than 150 KB`);

// The files the tests choose, made in |work|, and the command line's joins.
const work = mkdtempSync(join(tmpdir(), 'trackjoin-app-'));
const sample = (name) => join(root, 'samples', name);
const fixture = (name) => join(root, 'tests', 'fixtures', name);
const files = {
  'talk-video.webm': sample('video.webm'),
  'talk-audio.webm': sample('audio.webm'),
  'Interview Camera.webm': fixture('recorded-vp8.webm'),
  'Interview Mic.webm': fixture('recorded-opus.webm'),
  'b_video.webm': fixture('recorded-vp8.webm'),
  'b_audio.webm': sample('audio.webm'),
};
function run(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')}: ${result.stderr || result.stdout}`);
}
function joined(video, audio, options = []) {
  const output = join(work, 'cli.webm');
  rmSync(output, { force: true });
  run(tool, [...options, video, audio, output]);
  return sha256(readFileSync(output));
}
function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}
const expected = {
  'talk-joined.webm': joined(files['talk-video.webm'], files['talk-audio.webm']),
  shifted: joined(files['talk-video.webm'], files['talk-audio.webm'], ['--audio-offset=250']),
  'interview-joined.webm': joined(files['Interview Camera.webm'], files['Interview Mic.webm']),
  'b-joined.webm': joined(files['b_video.webm'], files['b_audio.webm']),
};
for (const [name, path] of Object.entries(files)) writeFileSync(join(work, name), readFileSync(path));
for (const name of ['recorded-vp8.webm', 'recorded-opus.webm']) writeFileSync(join(work, name), readFileSync(fixture(name)));
writeFileSync(join(work, 'notes.txt'), 'Remember to join the interview.\n');
writeFileSync(join(work, 'copying.webm'), readFileSync(fixture('recorded-vp8.webm')).subarray(0, 100));
// A pair long enough to cancel mid-join: the samples, looped.
run('ffmpeg', ['-v', 'error', '-stream_loop', '300', '-i', sample('video.webm'), '-c', 'copy', join(work, 'long-video.webm')]);
run('ffmpeg', ['-v', 'error', '-stream_loop', '300', '-i', sample('audio.webm'), '-c', 'copy', join(work, 'long-audio.webm')]);
// Read before the server stops, for the offline join.
const offlinePair = ['talk-video.webm', 'talk-audio.webm']
  .map((name) => ({ name, base64: readFileSync(join(work, name)).toString('base64') }));

// Installs window.kit in the page: what each step below does there. Each
// wait is for a change of the page, bounded only to end a hang.
function installKit() {
  const kHangMs = 120000;
  const byId = (id) => document.getElementById(id);
  const text = (element) => element?.textContent.trim() ?? '';
  const digest = async (blob) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer()))]
    .map((byte) => byte.toString(16).padStart(2, '0')).join('');
  const kit = {
    errors: [],
    // Resolves to |probe|'s first truthy answer, checked at each change of
    // the page.
    waitFor(probe, what) {
      return new Promise((resolve, reject) => {
        let observer;
        let timer;
        const check = () => {
          let answer;
          try {
            answer = probe();
          } catch {
            answer = null;
          }
          if (!answer) return false;
          observer?.disconnect();
          clearTimeout(timer);
          resolve(answer);
          return true;
        };
        if (check()) return;
        observer = new MutationObserver(check);
        observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
        timer = setTimeout(() => {
          observer.disconnect();
          reject(new Error(`${what}: not so after ${kHangMs / 1000} s; the page says: ${text(byId('main')).slice(0, 1500)}`));
        }, kHangMs);
      });
    },
    showScreen(id) {
      document.querySelector(`[data-screen="${id}"]`).click();
    },
    // Chooses the files |names| (of /test-files/, or given as base64) as
    // the file input does, and waits until each is read.
    async choose(named) {
      const chosen = new DataTransfer();
      for (const { name, base64 } of named) {
        const bytes = base64 ? Uint8Array.from(atob(base64), (character) => character.charCodeAt(0))
          : await (await fetch(`/test-files/${encodeURIComponent(name)}`)).blob();
        chosen.items.add(new File([bytes], name));
      }
      const input = byId('files');
      const before = text(byId('files-status'));
      input.files = chosen.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
      return kit.waitFor(() => text(byId('files-status')) !== before && text(byId('files-status')), 'the files read');
    },
    card: (videoName) => [...byId('pairs').children]
      .find((card) => text(card.querySelector('h4')) === `Video from: ${videoName}`),
    pairs: () => [...byId('pairs').children].map((card) => {
      const select = card.querySelector('select');
      return `${text(card.querySelector('h4')).replace('Video from: ', '')}+${select.selectedOptions[0]?.value ? text(select.selectedOptions[0]) : ''}`;
    }),
    reasons: () => [...byId('unjoinable-list').children].map((item) => `${text(item.querySelector('h4'))}: ${text(item.querySelector('p'))}`),
    button: (within, label) => [...within.querySelectorAll('button')].find((button) => text(button) === label),
    // Joins the pair of |videoName| (at |shift| ms), then waits for its
    // result or failure.
    async join(videoName, shift = null) {
      const card = kit.card(videoName);
      if (shift !== null) card.querySelector('input[type="number"]').value = String(shift);
      const before = kit.button(card, 'Save');
      (kit.button(card, 'Join') ?? kit.button(card, 'Join again')).click();
      return kit.waitFor(() => (kit.button(card, 'Save') && kit.button(card, 'Save') !== before)
        || /failed/.test(text(card.querySelector('.status'))), `the join of ${videoName}`)
        .then(() => text(card.querySelector('.status')));
    },
    // Saving. Where the browser has its pickers, they answer with files of
    // the private file system's folder 'saved-by-test'; else each
    // download's bytes are read at its link's click.
    saved: new Map(),
    async catchSaves() {
      const folder = () => navigator.storage.getDirectory()
        .then((top) => top.getDirectoryHandle('saved-by-test', { create: true }));
      if (typeof window.showSaveFilePicker === 'function') {
        window.showSaveFilePicker = async ({ suggestedName }) => (await folder()).getFileHandle(suggestedName, { create: true });
        window.showDirectoryPicker = folder;
        kit.savedDigest = async (name) => digest(await (await (await folder()).getFileHandle(name)).getFile());
        return 'pickers';
      }
      // The page's policy lets no fetch read a blob: address: the Blob
      // behind each address is noted as it is made.
      const blobs = new Map();
      const createObjectURL = URL.createObjectURL;
      URL.createObjectURL = (blob) => {
        const url = createObjectURL(blob);
        blobs.set(url, blob);
        return url;
      };
      const click = HTMLAnchorElement.prototype.click;
      HTMLAnchorElement.prototype.click = function clicked() {
        if (this.download) kit.saved.set(this.download, blobs.get(this.href));
        return click.call(this);
      };
      kit.savedDigest = async (name) => digest(await kit.saved.get(name));
      return 'downloads';
    },
    async save(videoName) {
      const card = kit.card(videoName);
      kit.button(card, 'Save').click();
      await kit.waitFor(() => text(card.querySelector('.status')).startsWith('Saved'), `${videoName}'s join saved`);
      return text(card.querySelector('.status'));
    },
    // Resolves once |media| fires |name| with |ready()| true.
    mediaEvent(media, name, ready, what) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`${what}: no ${name} within ${kHangMs / 1000} s`)), kHangMs);
        const check = () => {
          if (!ready()) return;
          media.removeEventListener(name, check);
          clearTimeout(timer);
          resolve();
        };
        media.addEventListener(name, check);
        media.addEventListener('error', () => {
          clearTimeout(timer);
          reject(new Error(`${what}: media error ${media.error?.code}`));
        }, { once: true });
        check();
      });
    },
    // The player's duration, and whether it seeks to |to| at once.
    async seekPlayer(to) {
      const player = byId('player');
      await kit.mediaEvent(player, 'loadedmetadata', () => player.readyState >= 1, 'the player');
      const seeked = kit.mediaEvent(player, 'seeked', () => true, 'the seek');
      player.currentTime = to;
      await seeked;
      return { duration: player.duration, at: player.currentTime, name: text(byId('player-name')) };
    },
    async play(seconds) {
      const player = byId('player');
      player.muted = true;
      await kit.mediaEvent(player, 'loadedmetadata', () => player.readyState >= 1, 'the player');
      await player.play();
      await kit.mediaEvent(player, 'timeupdate', () => player.currentTime >= seconds, 'playback');
      player.pause();
      return { duration: player.duration, playedTo: player.currentTime, width: player.videoWidth, name: text(byId('player-name')) };
    },
    // Files of the private file system, but for what the tests saved.
    async privateFiles() {
      if (!navigator.storage?.getDirectory) return [];
      const names = [];
      const walk = async (folder, path) => {
        for await (const [name, handle] of folder.entries()) {
          if (handle.kind === 'directory') {
            if (path || name !== 'saved-by-test') await walk(handle, `${path}${name}/`);
          } else {
            names.push(`${path}${name}`);
          }
        }
      };
      await walk(await navigator.storage.getDirectory(), '');
      return names;
    },
    // No element reaches past the page's width.
    tooWide() {
      const width = document.documentElement.clientWidth;
      const wide = [...document.querySelectorAll('body *')].filter((element) => {
        const box = element.getBoundingClientRect();
        return box.width > 0 && (box.right > width + 0.5 || box.left < -0.5) && !element.closest('[hidden]')
          && !element.classList.contains('skip') && !element.classList.contains('visually-hidden');
      }).map((element) => `${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ''}.${element.className}`);
      return { viewport: window.innerWidth, width, scrollWidth: document.documentElement.scrollWidth, wide };
    },
    async axe() {
      if (!window.axe) await kit.loadScript('/test-tools/axe/axe.min.js');
      const { violations } = await window.axe.run(document, { resultTypes: ['violations'] });
      return violations.map((violation) => `${violation.id} (${violation.impact}): ${violation.help}: `
        + violation.nodes.map((node) => node.target.join(' ')).slice(0, 5).join(', '));
    },
  };
  // A script of the test's own, served beside the app (its policy lets
  // the page load scripts of its origin only).
  kit.loadScript = (src) => new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = src;
    script.onload = resolve;
    script.onerror = () => reject(new Error(`${src} did not load`));
    document.head.append(script);
  });
  // WebKitGTK has no MediaRecorder on Linux: stand-ins that deliver two
  // recordings a browser made, at stop() (tests/browser/stand_in_recorders.js).
  kit.standInRecorders = async () => {
    if (!window.useStandInRecorders) await kit.loadScript('/test-tools/browser/stand_in_recorders.js');
    window.useStandInRecorders({
      'video/webm;codecs=vp8': await (await fetch('/test-files/recorded-vp8.webm')).blob(),
      'audio/webm;codecs=opus': await (await fetch('/test-files/recorded-opus.webm')).blob(),
    });
  };
  // On the Record screen, Start recording (with the stand-ins, where asked):
  // resolves to what the page says once recording has started, or not.
  kit.startRecording = async (standIns) => {
    if (standIns) await kit.standInRecorders();
    kit.showScreen('record-screen');
    const status = () => document.getElementById('recording-status').textContent;
    document.getElementById('start-recording').click();
    return kit.waitFor(() => /^(Recording|Cannot)/.test(status()) && status(), 'recording started');
  };
  window.addEventListener('error', (event) => kit.errors.push(event.message));
  window.addEventListener('unhandledrejection', (event) => kit.errors.push(String(event.reason?.message ?? event.reason)));
  window.kit = kit;
}

// Sets the page's width: puppeteer's viewport, or WebKit's window, grown by
// what its frame takes. Resolves to the viewport's width: MiniBrowser's
// window has a narrowest width (its toolbar's), wider than a phone's.
async function setWidth(page, width) {
  if (!page.setWindowSize) {
    await page.setViewport({ width, height: 900 });
    return width;
  }
  await page.setWindowSize(width, 900);
  const inner = await page.evaluate(async () => window.innerWidth);
  if (inner !== width) await page.setWindowSize(2 * width - inner, 900);
  return page.evaluate(async () => window.innerWidth);
}
const narrowest = new Map();

async function screenshot(page, browserName, name) {
  const path = join(artefacts, `${browserName}-${name}.png`);
  if (page.setWindowSize) writeFileSync(path, await page.screenshot());
  else await page.screenshot({ path, fullPage: true });
}

// At both widths: no element wider than the page, no axe violation, and a
// screenshot of the screen.
async function lookAt(page, browserName, screen) {
  for (const wanted of [360, 1280]) {
    let width = await setWidth(page, wanted);
    if (width !== wanted && page.setWindowSize && wanted === 360 && width < 480) {
      narrowest.set(browserName, width);
    } else {
      width = wanted;
    }
    // The page's width is the viewport's, less a scroll bar where the
    // browser shows one.
    const { viewport, width: shown, scrollWidth, wide } = await page.evaluate(async () => window.kit.tooWide());
    check(viewport === width, `${browserName} ${screen}: the viewport is ${viewport} px wide, not ${width}`);
    check(wide.length === 0 && scrollWidth <= shown,
      `${browserName} ${screen} at ${width} px: wider than the page (${scrollWidth} px): ${wide.join(', ')}`);
    const violations = await page.evaluate(async () => window.kit.axe());
    check(violations.length === 0, `${browserName} ${screen} at ${width} px: axe-core: ${violations.join('; ')}`);
    await screenshot(page, browserName, `${screen}-${width}`);
    // The dark scheme too, where the browser can be told to prefer it.
    if (browserName === 'chromium') {
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
      const dark = await page.evaluate(async () => window.kit.axe());
      check(dark.length === 0, `${browserName} ${screen} at ${width} px, dark: axe-core: ${dark.join('; ')}`);
      await screenshot(page, browserName, `${screen}-${width}-dark`);
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
    }
  }
}

async function openApp(browser, server, browserName) {
  const page = await browser.newPage();
  if (browserName !== 'webkit') await addRecordedMedia(page);
  await setWidth(page, 1280);
  await page.goto(server.url('index.html'));
  await page.evaluate(installKit);
  return page;
}

// Choosing, pairing, joining, shifting, saving and cancelling.
async function joinFiles(page, browserName) {
  const say = (what) => `${browserName}: ${what}`;
  const way = await page.evaluate(async () => window.kit.catchSaves());
  console.log(`${browserName}: files: choose`);
  await lookAt(page, browserName, 'join-empty');
  const status = await page.evaluate(async (names) => window.kit.choose(names.map((name) => ({ name }))),
    ['b_audio.webm', 'Interview Camera.webm', 'notes.txt', 'talk-video.webm', 'b_video.webm', 'copying.webm',
      'Interview Mic.webm', 'talk-audio.webm']);
  check(status === '3 pairs ready to join; 2 files cannot be joined.', say(`after choosing, the page says: ${status}`));
  const shown = await page.evaluate(async () => ({ pairs: window.kit.pairs(), reasons: window.kit.reasons() }));
  check(shown.pairs.join(' | ') === 'Interview Camera.webm+Interview Mic.webm | talk-video.webm+talk-audio.webm | b_video.webm+b_audio.webm',
    say(`the pairs shown: ${shown.pairs.join(' | ')}`));
  check(shown.reasons.join(' | ') === 'notes.txt: This is not a WebM or Matroska file. Choose the .webm file your recorder '
    + 'saved; a file of another kind (MP4, MP3, WAV) needs converting first. | copying.webm: This file is damaged: its '
    + 'beginning cannot be read. If it is still being copied or downloaded, wait until that finishes and add it again.',
  say(`the files that cannot be joined: ${shown.reasons.join(' | ')}`));
  await lookAt(page, browserName, 'join-files');
  if (page.keyboard) await keyboardOnly(page, browserName);

  // One join, saved; then shifted, saved again.
  console.log(`${browserName}: files: join and save`);
  const joinedStatus = await page.evaluate(async () => window.kit.join('talk-video.webm'));
  check(joinedStatus === 'Joined: talk-joined.webm, 0.16 MB.', say(`the join says: ${joinedStatus}`));
  const seek = await page.evaluate(async () => window.kit.seekPlayer(3));
  check(seek.name === 'talk-joined.webm' && Math.abs(seek.duration - 4.008) < 0.05 && Math.abs(seek.at - 3) < 0.05,
    say(`the player: ${JSON.stringify(seek)}`));
  await lookAt(page, browserName, 'join-result');
  const savedStatus = await page.evaluate(async () => window.kit.save('talk-video.webm'));
  check(savedStatus === 'Saved talk-joined.webm.', say(`saving says: ${savedStatus}`));
  check(await page.evaluate(async () => window.kit.savedDigest('talk-joined.webm')) === expected['talk-joined.webm'],
    say(`the saved join (${way}) differs from the command line's`));
  await page.evaluate(async () => window.kit.join('talk-video.webm', 250));
  await page.evaluate(async () => {
    window.kit.saved.clear();
    return window.kit.save('talk-video.webm');
  });
  check(await page.evaluate(async () => window.kit.savedDigest('talk-joined.webm')) === expected.shifted,
    say('the join shifted by 250 ms differs from the command line\'s --audio-offset=250'));

  // The batch.
  console.log(`${browserName}: files: join all and save all`);
  await page.evaluate(async () => {
    document.getElementById('join-all').click();
    await window.kit.waitFor(() => window.kit.pairs().every((_, index) => document.getElementById('pairs').children[index]
      .querySelector('.status').textContent.startsWith('Joined')), 'every pair joined');
    window.kit.saved.clear();
    document.getElementById('save-all').click();
    return window.kit.waitFor(() => document.getElementById('files-status').textContent === 'Saved 3 files.', 'all saved');
  });
  // The talk pair keeps its shift.
  for (const [name, digest] of [['interview-joined.webm', expected['interview-joined.webm']],
    ['talk-joined.webm', expected.shifted], ['b-joined.webm', expected['b-joined.webm']]]) {
    check(await page.evaluate(async (saved) => window.kit.savedDigest(saved), name) === digest,
      say(`Save all: ${name} differs from the command line's join of its pair`));
  }

  // A long join, cancelled once it has begun.
  console.log(`${browserName}: files: cancel`);
  const cancelled = await page.evaluate(async () => {
    const { kit } = window;
    await kit.choose([{ name: 'long-video.webm' }, { name: 'long-audio.webm' }]);
    const card = kit.card('long-video.webm');
    kit.button(card, 'Join').click();
    await kit.waitFor(() => /^Joining… [1-9]/.test(card.querySelector('.status').textContent), 'the long join begun');
    kit.button(card, 'Cancel').click();
    const said = await kit.waitFor(() => !/^Joining/.test(card.querySelector('.status').textContent)
      && card.querySelector('.status').textContent, 'the long join ended');
    return { said, result: Boolean(kit.button(card, 'Save')), files: await kit.privateFiles(), errors: kit.errors };
  });
  check(cancelled.said === 'Cancelled: nothing was kept.' && !cancelled.result && cancelled.files.length === 0,
    say(`cancelling: ${JSON.stringify(cancelled)}`));
  check(cancelled.errors.length === 0, say(`page errors: ${cancelled.errors.join('; ')}`));
}

// With the keyboard alone: Tab reaches every control on show, in turn, and
// each shows where the focus is; Enter on the Record button shows its
// screen, and on Join joins, leaving the focus on the result.
async function keyboardOnly(page, browserName) {
  const say = (what) => `${browserName}: ${what}`;
  const controls = await page.evaluate(async () => {
    document.activeElement?.blur();
    window.scrollTo(0, 0);
    const named = (element) => `${element.tagName.toLowerCase()} ${element.id || element.textContent.trim() || element.name}`;
    return [...document.querySelectorAll('a[href], button, input, select')]
      .filter((element) => !element.disabled && !element.closest('[hidden]') && getComputedStyle(element).visibility !== 'hidden')
      .map(named);
  });
  const reached = [];
  for (let step = 0; step < controls.length; step += 1) {
    await page.keyboard.press('Tab');
    reached.push(await page.evaluate(async () => {
      const element = document.activeElement;
      // The file input shows its focus on its label.
      const shown = element.id === 'files' ? element.labels[0] : element;
      const style = getComputedStyle(shown);
      const outlined = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2;
      return `${element.tagName.toLowerCase()} ${element.id || element.textContent.trim() || element.name}`
        + (outlined ? '' : ' (no outline)');
    }));
  }
  check(JSON.stringify(reached) === JSON.stringify(controls),
    say(`Tab reached ${reached.join(' | ')}; the controls on show are ${controls.join(' | ')}`));
  const shown = await page.evaluate(async () => {
    const button = document.querySelector('[data-screen="record-screen"]');
    button.focus();
    return null;
  }).then(async () => {
    await page.keyboard.press('Enter');
    return page.evaluate(async () => {
      const { kit } = window;
      const seen = !document.getElementById('record-screen').hidden && document.getElementById('join-screen').hidden;
      kit.showScreen('join-screen');
      return seen;
    });
  });
  check(shown, say('Enter on the Record button did not show its screen'));

  // Enter on Join: once joined, the focus is on the result's first button.
  await page.evaluate(async () => window.kit.card('talk-video.webm').querySelector('button.primary').focus());
  await page.keyboard.press('Enter');
  const focused = await page.evaluate(async () => {
    const { kit } = window;
    const card = kit.card('talk-video.webm');
    await kit.waitFor(() => card.querySelector('.status').textContent.startsWith('Joined'), 'the keyboard\'s join');
    return `${document.activeElement.textContent}${card.contains(document.activeElement) ? '' : ' (outside the card)'}`;
  });
  check(focused === 'Play', say(`after a join from the keyboard the focus is on ${focused}`));

  // Choosing another audio file with the arrow keys re-pairs, and the focus
  // stays on the select (Chromium: a closed select's arrow keys choose).
  if (browserName !== 'chromium') return;
  await page.evaluate(async () => window.kit.card('talk-video.webm').querySelector('select').focus());
  await page.keyboard.press('ArrowUp');
  const chosen = await page.evaluate(async () => {
    const { kit } = window;
    const select = kit.card('talk-video.webm').querySelector('select');
    const result = { pairs: kit.pairs(), focused: document.activeElement === select };
    // Back as they were.
    for (const [video, audio] of [['talk-video.webm', 'talk-audio.webm'], ['Interview Camera.webm', 'Interview Mic.webm']]) {
      const other = kit.card(video).querySelector('select');
      other.value = [...other.options].find((option) => option.textContent === audio).value;
      other.dispatchEvent(new Event('change'));
    }
    return { ...result, restored: kit.pairs() };
  });
  check(chosen.focused && chosen.pairs.join(' | ')
    === 'Interview Camera.webm+ | talk-video.webm+Interview Mic.webm | b_video.webm+b_audio.webm',
  say(`after ArrowUp on the talk pair's select: ${chosen.pairs.join(' | ')}, focus kept: ${chosen.focused}`));
  check(chosen.restored.join(' | ')
    === 'Interview Camera.webm+Interview Mic.webm | talk-video.webm+talk-audio.webm | b_video.webm+b_audio.webm',
  say(`the pairs chosen back: ${chosen.restored.join(' | ')}`));
}

// Record, Stop: the file is ready, and plays.
async function record(page, browserName) {
  const say = (what) => `${browserName}: ${what}`;
  const recorded = await page.evaluate(async (standIns) => {
    const { kit } = window;
    const status = () => document.getElementById('recording-status').textContent;
    if ((await kit.startRecording(standIns)).startsWith('Cannot')) return { said: status() };
    // Until each recorder holds 2 s (recorded_media.js watches them).
    if (!standIns) await Promise.all(window.recordings.map((recording) => recording.holds(2)));
    document.getElementById('stop-recording').click();
    const said = await kit.waitFor(() => /^(Recorded|The recording failed)/.test(status()) && status(), 'recording ended');
    const item = document.getElementById('recordings').firstElementChild;
    return { said, item: item?.textContent, played: said.startsWith('Recorded') ? await kit.play(0.5) : null, errors: kit.errors };
  }, browserName === 'webkit');
  check(/^Recorded \d+:\d\d: ready\.$/.test(recorded.said), say(`recording says: ${recorded.said}`));
  const { played } = recorded;
  check(played && played.duration > 1.5 && Number.isFinite(played.duration) && played.width > 0 && played.playedTo >= 0.5,
    say(`the recording plays: ${JSON.stringify(played)}`));
  check(/^recording-[-\d]+\.webm/.test(recorded.item ?? ''), say(`the recording is listed as: ${recorded.item}`));
  check(!recorded.errors?.length, say(`page errors: ${recorded.errors?.join('; ')}`));
  await lookAt(page, browserName, 'record');
}

// A tab closed mid-recording; the next load lists its recording, and
// Finish gives a file that plays.
async function closedTab(browser, server, browserName) {
  const say = (what) => `${browserName}: ${what}`;
  const recordingPage = await openApp(browser, server, browserName);
  await recordingPage.evaluate(async () => {
    const { kit } = window;
    await kit.startRecording(false);
    // Until 2 s are kept on the device.
    await kit.waitFor(() => {
      const kept = / \((\d+):(\d\d) kept on this device\)$/.exec(document.getElementById('recording-status').textContent);
      return kept && Number(kept[1]) * 60 + Number(kept[2]) >= 2;
    }, 'two seconds kept');
  });
  await recordingPage.close();

  const page = await openApp(browser, server, browserName);
  // The closed page's recording stays locked until that page is gone.
  await page.evaluate(async () => {
    const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle('trackjoin-recordings');
    for await (const id of folder.keys()) await navigator.locks.request(`trackjoin-recording:${id}`, () => {});
  });
  await page.goto(server.url('index.html'));
  await page.evaluate(installKit);
  const finished = await page.evaluate(async () => {
    const { kit } = window;
    kit.showScreen('record-screen');
    const list = document.getElementById('left-list');
    await kit.waitFor(() => list.children.length, 'the closed tab\'s recording listed');
    const listed = list.children.length;
    await kit.axe().then((violations) => { kit.errors.push(...violations.map((violation) => `axe: ${violation}`)); });
    list.querySelector('button').click();
    const status = document.getElementById('recording-status');
    const said = await kit.waitFor(() => /^(Finished|Could not)/.test(status.textContent) && status.textContent,
      'the recording finished');
    await kit.waitFor(() => list.children.length === 0 || status.textContent.startsWith('Could not'), 'the list emptied');
    return { listed, said, left: list.children.length, played: said.startsWith('Finished') ? await kit.play(0.5) : null,
      errors: kit.errors };
  });
  check(finished.listed === 1 && finished.left === 0, say(`recordings left listed: ${finished.listed}, then ${finished.left}`));
  check(finished.said === 'Finished: the recording is ready.', say(`finishing says: ${finished.said}`));
  check(finished.played?.duration >= 1.5 && finished.played.playedTo >= 0.5, say(`the finished recording plays: ${JSON.stringify(finished.played)}`));
  check(finished.errors.length === 0, say(`page errors: ${finished.errors.join('; ')}`));
  await page.close();
}

// A new version of the app, found while a recording is under way: it is
// offered, but taken only once the recording ends and the person chooses
// Update; the page then reloads under the new version.
async function update(page, site, browserName) {
  const say = (what) => `${browserName}: ${what}`;
  const worker = join(site, 'sw.js');
  writeFileSync(worker, readFileSync(worker, 'utf8').replace(/__APP_VERSION__ = "([^"]*)"/, '__APP_VERSION__ = "$1-next"'));
  const offered = await page.evaluate(async (standIns) => {
    const { kit } = window;
    const status = () => document.getElementById('recording-status').textContent;
    const started = await kit.startRecording(standIns);
    if (!started.startsWith('Recording')) throw new Error(`recording did not start: ${started}`);
    await (await navigator.serviceWorker.getRegistration()).update();
    const banner = document.getElementById('update');
    const button = document.getElementById('update-now');
    await kit.waitFor(() => !banner.hidden, 'the update offered');
    const whileRecording = { text: button.textContent, disabled: button.disabled };
    document.getElementById('stop-recording').click();
    await kit.waitFor(() => /^(Recorded|The recording failed)/.test(status()), 'recording ended');
    await kit.waitFor(() => !button.disabled, 'the update button enabled');
    const afterwards = { text: button.textContent, disabled: button.disabled };
    button.click();
    return { whileRecording, afterwards };
  }, browserName === 'webkit');
  check(offered.whileRecording.text === 'Update once the joins under way end' && offered.whileRecording.disabled,
    say(`while recording, the update button: ${JSON.stringify(offered.whileRecording)}`));
  check(offered.afterwards.text === 'Update', say(`once recorded, the update button: ${JSON.stringify(offered.afterwards)}`));
  // The page reloads itself under the new version. Each look waits for an
  // event of the page: the old page hidden, or the new one loaded (a look
  // that a navigation cuts short looks again).
  let reloaded = false;
  for (let look = 0; look < 20 && !reloaded; look += 1) {
    reloaded = await page.evaluate(async () => {
      if (window.kit) {
        await new Promise((resolve) => window.addEventListener('pagehide', resolve, { once: true }));
        return false;
      }
      if (document.readyState !== 'complete') {
        await new Promise((resolve) => window.addEventListener('load', resolve, { once: true }));
      }
      return true;
    }).catch(() => false);
  }
  check(reloaded, say('the page did not reload itself after Update'));
  // Only Update can have made the new version take over while the page
  // stayed open: the old version's cache is gone.
  await page.evaluate(installKit);
  const taken = await page.evaluate(async () => ({
    banner: document.getElementById('update').hidden,
    caches: (await caches.keys()).filter((name) => name.startsWith('trackjoin-app-')).map((name) => name.endsWith('-next')),
  }));
  check(taken.banner && JSON.stringify(taken.caches) === '[true]',
    say(`after Update: banner hidden ${taken.banner}, the app's caches are the new version's: ${JSON.stringify(taken.caches)}`));
}

// Offline: the service worker holds the app; the server stops; the page
// reloads and joins.
async function offline(page, server, browserName) {
  const say = (what) => `${browserName}: ${what}`;
  const controlled = await page.evaluate(async () => {
    const registration = await navigator.serviceWorker.ready;
    if (!navigator.serviceWorker.controller) {
      await new Promise((resolve) => navigator.serviceWorker.addEventListener('controllerchange', resolve, { once: true }));
    }
    return Boolean(registration.active && navigator.serviceWorker.controller);
  });
  check(controlled, say('no service worker controls the page'));
  await server.close();
  await page.goto(server.url('index.html'));
  await page.evaluate(installKit);
  const joinedOffline = await page.evaluate(async (pair) => {
    const { kit } = window;
    await kit.catchSaves();
    const said = await kit.choose(pair);
    await kit.join('talk-video.webm');
    await kit.save('talk-video.webm');
    return { said, digest: await kit.savedDigest('talk-joined.webm'), errors: kit.errors };
  }, offlinePair);
  check(joinedOffline.said === '1 pair ready to join.', say(`offline, choosing says: ${joinedOffline.said}`));
  check(joinedOffline.digest === expected['talk-joined.webm'], say('offline, the saved join differs from the command line\'s'));
  check(joinedOffline.errors.length === 0, say(`offline, page errors: ${joinedOffline.errors.join('; ')}`));
}

const browserOptions = {
  chromium: { extraArgs: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] },
  firefox: { firefoxPrefs: { 'media.navigator.streams.fake': true, 'media.navigator.permission.disabled': true } },
  webkit: { extraArgs: ['--enable-mock-capture-devices=true'] },
};
const passed = [];
const failed = [];
for (const browserName of chosen.length ? chosen : ['chromium', 'firefox', 'webkit']) {
  const missing = missingBrowser(browserName);
  if (missing) {
    if (onCi) {
      failures.push(`${browserName}: ${missing}`);
      failed.push(browserName);
    }
    else console.log(`SKIP: ${browserName}: ${missing}`);
    continue;
  }
  // A copy of the app, whose next version the update step makes.
  const site = join(work, `site-${browserName}`);
  cpSync(dist, site, { recursive: true });
  const server = await startStaticServer({
    '/': site, '/test-files/': work, '/test-tools/axe/': dirname(axe), '/test-tools/browser/': join(root, 'tests', 'browser'),
  },
    { headers: { 'Content-Security-Policy': contentSecurityPolicy } });
  let browser;
  const before = failures.length;
  try {
    browser = await launchBrowser(browserName, browserOptions[browserName]);
    const page = await openApp(browser, server, browserName);
    const steps = [['files', () => joinFiles(page, browserName)], ['record', () => record(page, browserName)],
      ['closed tab', () => browserName !== 'webkit' && closedTab(browser, server, browserName)],
      ['update', () => update(page, site, browserName)],
      ['offline', () => offline(page, server, browserName)]];
    for (const [name, step] of steps) {
      console.log(`${browserName}: ${name}`);
      await step();
    }
  } catch (error) {
    failures.push(`${browserName}: ${error.stack ?? error}`);
  } finally {
    await browser?.close();
    await server.close();
  }
  if (narrowest.has(browserName)) console.log(`${browserName}: 360 px checked at its narrowest window, ${narrowest.get(browserName)} px`);
  (failures.length === before ? passed : failed).push(browserName);
  console.log(`${browserName} ${browser?.version ?? ''}: ${failures.length === before ? 'passed' : 'FAILED'}`);
}
rmSync(work, { recursive: true, force: true });
for (const failure of failures) console.log(`FAIL: ${failure}`);
console.log(`app in browsers: ${passed.length} passed, ${failed.length} failed; screenshots in ${artefacts}`);
process.exit(failures.length ? 1 : passed.length ? 0 : 77);
