// The live benchmark of one length (10m or 1h): recordings replayed, as the
// chunks MediaRecorder delivers with a 1 s timeslice, into trackjoin's live
// joins (makeSeekableLive of one recording, joinLive of a video-only and an
// audio-only one), into trackjoin after the fact (makeSeekable, join) and
// into fix-webm-duration, webm-duration-fix and ts-ebml (as recordrtc's
// getSeekableBlob calls it), which get the Blob of all the chunks at the
// last one, as apps call them; in headless Chromium and Firefox ESR.
// bench/live/run.sh installs and builds what it needs and runs it.
//
//   node bench.mjs --pair 10m|1h [--browser chromium|firefox]
// Environment: RUNS=N (default 1) runs of every option; RATE=R, the replay's
// speed against real time (default 60: an hour in a minute); FINISH_LIMIT=S,
// the bound from the last chunk to the output (default 120 s for 10m, 600 s
// for 1h); SEEK_LIMIT=S, the bound of each wait of the playback (default 30).
//
// Each run has a browser of its own (a new profile), so that no run's
// memory, Blobs or private files are left to the next: the page loads the
// tools, the memory is sampled from outside (memory.mjs), and the run
// replays, finishes, plays the output and seeks. Options alternate: one order
// in odd-numbered rounds, the reverse in even ones, browsers taking turns.
// trackjoin's live outputs must be byte for byte (SHA-256) its outputs after
// the fact of the same chunks. The tables go to bench/live/results-PAIR.md
// and to the standard output; progress to the standard error. Exit status 1
// when a trackjoin option failed or its outputs differ.
import { spawnSync } from 'node:child_process';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { cpus, freemem, totalmem } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, missingBrowser, startStaticServer } from '../../tests/browser/browsers.mjs';
import { within } from './page/within.mjs';
import { framesAround, frameTime } from './frames.mjs';
import { peaks, startSampling } from './memory.mjs';
import { report } from './report.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const data = join(here, 'data');
const progress = (line) => process.stderr.write(`${line}\n`);
const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').trim().split(' ').slice(0, 3).join(' ');

// The options, in their order in the tables; |reference|: the option after
// the fact whose output a live one must equal.
const lineup = [
  { name: 'replay alone (control)', control: true },
  { name: 'trackjoin makeSeekableLive', trackjoin: true, reference: 'trackjoin makeSeekable' },
  { name: 'trackjoin makeSeekable', trackjoin: true },
  { name: 'trackjoin joinLive', trackjoin: true, reference: 'trackjoin join' },
  { name: 'trackjoin join', trackjoin: true },
  { name: 'fix-webm-duration' },
  { name: 'webm-duration-fix' },
  { name: 'ts-ebml (getSeekableBlob)' },
];

function parseArguments(argv) {
  const usage = 'usage: node bench.mjs --pair 10m|1h [--browser chromium|firefox]';
  const wanted = { pair: null, browsers: ['chromium', 'firefox'] };
  for (let k = 0; k < argv.length; k += 2) {
    if (argv[k] === '--pair' && ['10m', '1h'].includes(argv[k + 1])) wanted.pair = argv[k + 1];
    else if (argv[k] === '--browser' && ['chromium', 'firefox'].includes(argv[k + 1])) wanted.browsers = [argv[k + 1]];
    else throw new Error(usage);
  }
  if (!wanted.pair) throw new Error(usage);
  return wanted;
}

function positive(name, fallback) {
  if (!process.env[name]) return fallback;
  const value = Number(process.env[name]);
  if (!(value > 0)) throw new Error(`${name} must be a positive number, not '${process.env[name]}'`);
  return value;
}

const { pair, browsers } = parseArguments(process.argv.slice(2));
const runs = positive('RUNS', 1);
if (!Number.isInteger(runs)) throw new Error(`RUNS must be a whole number, not '${process.env.RUNS}'`);
const settings = {
  rate: positive('RATE', 60),
  finishLimitMs: positive('FINISH_LIMIT', { '10m': 120, '1h': 600 }[pair]) * 1000,
  seekLimitMs: positive('SEEK_LIMIT', 30) * 1000,
};
for (const name of browsers) {
  const missing = missingBrowser(name);
  if (missing) throw new Error(missing);
}

// The true length: ffprobe's duration of the mux before it was made a recording.
const source = join(data, `source-${pair}.webm`);
const probe = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', source],
  { encoding: 'utf8' });
const trueSeconds = Number(probe.stdout.trim());
if (probe.status !== 0 || !(trueSeconds > 0)) throw new Error(`ffprobe of source-${pair}.webm: ${probe.stderr}`);
const sourceFrames = new Map();  // a seek's target -> the source's frames around it
const recordings = { recording: `recording-${pair}.webm`, video: `recording-video-${pair}.webm`, audio: `recording-audio-${pair}.webm` };
// The package as run.sh has just packed it: the commit, and whether web/ differs from it.
const git = (...args) => spawnSync('git', ['-C', root, ...args], { encoding: 'utf8' }).stdout.trim();
const commit = `${git('rev-parse', '--short', 'HEAD') || '?'}${git('status', '--porcelain', '--', 'web') ? ' with uncommitted changes in web/' : ''}`;
const loads = { start: loadAverage(), end: null };
console.log(`Load average at the start (/proc/loadavg): ${loads.start}`);

const server = await startStaticServer({
  '/': join(here, 'page'),
  '/bench-web/': join(here, '..', 'web', 'page'),
  '/build/': join(here, 'build'),
  '/node_modules/': join(here, 'node_modules'),
  '/node_modules/trackjoin/': join(here, 'build/trackjoin'),
  '/data/': data,
});
const versions = {};

// The bound of one run in Node, past the page's own bounds: a page stuck in
// a long synchronous call cannot answer its own timers.
const runLimitMs = 2 * (trueSeconds / settings.rate) * 1000 + settings.finishLimitMs + 5 * settings.seekLimitMs + 300000;


// One run of |option| in a new |name| browser: { ...the page's result, memory }.
async function runOnce(name, option) {
  const browser = await launchBrowser(name, { protocolTimeout: runLimitMs + 60000 });
  versions[name] = browser.version;
  try {
    const page = await browser.newPage();
    await page.goto(server.url('index.html'));
    await page.evaluate(() => import('/runner.mjs'));
    if (name === 'chromium') {
      const session = await page.createCDPSession();
      await session.send('HeapProfiler.collectGarbage');
      await session.detach();
    }
    const stop = await startSampling(browser, page);
    const call = page.evaluate((arg) => import('/runner.mjs').then((runner) => runner.run(arg)), {
      option: option.name, files: Object.fromEntries(Object.entries(recordings).map(([key, file]) => [key, `/data/${file}`])),
      seconds: trueSeconds, digest: Boolean(option.trackjoin), ...settings,
    });
    const result = await within(call.catch((error) => ({ error: error.message })), runLimitMs,
      { error: `the page did not answer in ${Math.round(runLimitMs / 1000)} s` });
    const samples = await stop();
    if (result.startEpoch && result.readyEpoch) result.memory = peaks(samples, result.startEpoch, result.readyEpoch);
    for (const seek of result.playback?.seeks ?? []) {
      if (!seek.frame) continue;
      if (!sourceFrames.has(seek.target)) sourceFrames.set(seek.target, framesAround(source, seek.target));
      seek.frameTime = frameTime(seek.frame, sourceFrames.get(seek.target));
      delete seek.frame;
    }
    return result;
  } finally {
    // A browser whose page is stuck may not close: it is ended, by its process id.
    const closed = await within(browser.close().then(() => true), 30000, false);
    if (!closed) browser.browser.process()?.kill('SIGKILL');
  }
}

const results = new Map();  // "option|browser" -> [result of each run]
const cells = lineup.flatMap((option) => browsers.map((name) => ({ option, name })));
let failed = false;
try {
  for (let round = 0; round < runs; round += 1) {
    progress(`round ${round + 1} of ${runs} (load average ${loadAverage()})`);
    for (const { option, name } of round % 2 === 0 ? cells : [...cells].reverse()) {
      const result = await runOnce(name, option);
      const key = `${option.name}|${name}`;
      if (!results.has(key)) results.set(key, []);
      results.get(key).push(result);
      if (result.error && option.trackjoin) failed = true;
      const done = result.finishMs == null ? 'replayed' : `${result.finishMs.toFixed(0)} ms from the last chunk`;
      progress(`  ${option.name}, ${name}: ${result.error ?? done}`);
    }
  }
} finally {
  await server.close();
}
loads.end = loadAverage();

// Every live output against the output after the fact of the same chunks, run by run.
const checks = [];
for (const option of lineup.filter(({ reference }) => reference)) {
  for (const name of browsers) {
    const live = results.get(`${option.name}|${name}`);
    const after = results.get(`${option.reference}|${name}`);
    live.forEach((run, k) => {
      const same = run.sha256 && run.sha256 === after[k].sha256;
      if (!same) failed = true;
      checks.push(same ? `${option.name}, ${name}, run ${k + 1}: identical to ${option.reference} (SHA-256 ${run.sha256.slice(0, 16)}…)`
        : `**${option.name}, ${name}, run ${k + 1}: OUTPUT DIFFERS from ${option.reference}** (${run.sha256 ?? run.error} against ${after[k].sha256 ?? after[k].error})`);
    });
  }
}

const packageJson = (folder) => JSON.parse(readFileSync(join(folder, 'package.json'), 'utf8'));
const os = readFileSync('/etc/os-release', 'utf8').match(/^PRETTY_NAME="?([^"\n]*)/m);
const mib = (file) => (statSync(join(data, file)).size / 2 ** 20).toFixed(1);
const comparators = ['fix-webm-duration', 'webm-duration-fix', 'ts-ebml']
  .map((module) => `${module} ${packageJson(join(here, 'node_modules', module)).version}`).join(', ');
// How the replay cut |files|, as |name|'s first run says.
function chunking(name, files) {
  const run = results.get(`${name}|${browsers[0]}`)?.find((each) => each.chunks);
  return files.map((file, k) => `${run?.chunkBytes[k] ?? '?'} bytes (${run?.chunks[k] ?? '?'} chunks) of ${file}`).join(' and ');
}
const header = [
  `Machine: ${cpus()[0].model}, ${cpus().length} cores, ${(totalmem() / 2 ** 30).toFixed(1)} GiB RAM `
    + `(${(freemem() / 2 ** 30).toFixed(1)} GiB free at the end), ${os ? os[1] : '?'}`,
  `Load average (/proc/loadavg): ${loads.start} at the start, ${loads.end} at the end`,
  `Versions: trackjoin ${commit} (package ${packageJson(join(here, 'build/trackjoin')).version}, packed), `
    + `${browsers.map((name) => versions[name]).join(', ')}, ${comparators}, Node ${process.version}`,
  `Recordings: ${recordings.recording} (${mib(recordings.recording)} MiB) and ${recordings.video} + ${recordings.audio} `
    + `(${mib(recordings.video)} + ${mib(recordings.audio)} MiB), true length ${trueSeconds} s (ffprobe of source-${pair}.webm)`,
  `Replay: as with a 1 s timeslice, chunks of ${chunking('trackjoin makeSeekableLive', [recordings.recording])} and `
    + `${chunking('trackjoin joinLive', [recordings.video, recordings.audio])}, at ${settings.rate}× real time `
    + `(${(trueSeconds / settings.rate).toFixed(1)} s); bounds: ${settings.finishLimitMs / 1000} s from the last chunk to the output, `
    + `${settings.seekLimitMs / 1000} s for each playback wait`,
  `Runs: ${runs} of every option${runs > 1 ? ' (medians)' : ''}, options alternating, each in a new browser`,
];
const markdown = report({ pair, lineup, browsers, results, header, checks, trueSeconds });
writeFileSync(join(here, `results-${pair}.md`), markdown);
console.log(markdown);
console.log(`Load average at the end (/proc/loadavg): ${loads.end}`);
console.log(`Written to bench/live/results-${pair}.md`);
if (failed) {
  console.log('A trackjoin option failed or a live output differs from the same join after the fact (see above).');
  process.exit(1);
}
