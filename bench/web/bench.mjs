// The web benchmark of one pair: the trackjoin package (web/) beside the
// package as released at 1.1.0, a floor, mediabunny, ffmpeg.wasm and the
// native command line, in headless Chromium and Firefox ESR, and WebKit
// (WebKitGTK's MiniBrowser under Xvfb), each in Blob and bytes modes, and in
// Node. bench/web/run.sh installs and builds what it needs and
// runs it.
//
//   node bench.mjs --pair 3s|10m|1h   RUNS timed rounds (default 5)
//   node bench.mjs --smoke            the 3-second pair, one timed round
// Environment: RUNS=N; FLOOR_OUTPUT=auto|opfs|blob and FLOOR_READ=auto|stream|
// filereadersync, the floor's paths in Blob mode (auto: as the package by
// default, a Blob in memory, and streams of 16 MiB windows where the core can
// wait for a read; FLOOR_OUTPUT=opfs is the floor of storage 'opfs'); CALL_LIMIT=SECONDS, the bound
// of each call into a browser (default 120 for the 3s pair, 300 for 10m,
// 600 for 1h).
//
// Every option (a tool in a browser and mode, or in Node) runs once in a
// warm-up round, then once in each timed round: options alternate run by
// run, in one order in odd-numbered rounds and the reverse in even ones.
// Every trackjoin output, warm-up and timed, is checked against the command
// line's bytes (SHA-256); on the 3-second pair the others' packets are
// compared with ffprobe. A browser call that has not answered within its
// bound fails its option with what the page says it is doing; that browser
// is then closed and opened again (the pair loaded, the tools prepared), and
// the rounds go on without the option. Each browser run's output is let go
// and, in Chromium, garbage collected before the next run. The table goes to
// bench/web/results-PAIR.md and to the standard output; progress to the
// standard error. Exit status 1 when a trackjoin option failed or its output
// differs.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { cpus, freemem, tmpdir, totalmem } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStaticServer } from '../../tests/browser/browsers.mjs';
import { CallTimeout, openBrowser } from './browser_side.mjs';
import { packetsOf } from './checks.mjs';
import { browserModes, browserNames, cells } from './lineup.mjs';
import { loadNodeTools, pairFiles, runCommandLine, runInNode } from './node_side.mjs';
import { report, Results } from './report.mjs';
import { bundle, shippedSizes } from './shipped.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const data = join(root, 'bench/data');
const web = join(root, 'web');
const bundles = join(here, 'build');
const baseline = join(bundles, 'trackjoin-1.1.0');
const commandLine = join(root, 'build/trackjoin');

function parseArguments(argv) {
  const usage = 'usage: node bench.mjs --pair 3s|10m|1h | --smoke';
  if (argv.length === 1 && argv[0] === '--smoke') return { pair: '3s', runs: 1 };
  if (argv.length !== 2 || argv[0] !== '--pair' || !['3s', '10m', '1h'].includes(argv[1])) throw new Error(usage);
  const runs = Number(process.env.RUNS || 5);
  if (!Number.isInteger(runs) || runs < 1) throw new Error(`RUNS must be a positive whole number, not '${process.env.RUNS}'`);
  return { pair: argv[1], runs };
}

// The bound of one call into a browser: generous, so that only a call that
// will not end reaches it (a join of the one-hour pair takes seconds to a
// minute here).
function callLimitSeconds(pair) {
  if (!process.env.CALL_LIMIT) return { '3s': 120, '10m': 300, '1h': 600 }[pair];
  const seconds = Number(process.env.CALL_LIMIT);
  if (!(seconds > 0)) throw new Error(`CALL_LIMIT is a number of seconds, not '${process.env.CALL_LIMIT}'`);
  return seconds;
}

const { pair, runs } = parseArguments(process.argv.slice(2));
const callLimitMs = callLimitSeconds(pair) * 1000;
const floorWanted = {
  blob: { read: process.env.FLOOR_READ || 'auto', output: process.env.FLOOR_OUTPUT || 'auto' },
  bytes: { read: 'auto', output: 'auto' },
};
if (!['auto', 'stream', 'filereadersync'].includes(floorWanted.blob.read)) {
  throw new Error(`FLOOR_READ is auto, stream or filereadersync, not '${floorWanted.blob.read}'`);
}
if (!['auto', 'opfs', 'blob'].includes(floorWanted.blob.output)) {
  throw new Error(`FLOOR_OUTPUT is auto, opfs or blob, not '${floorWanted.blob.output}'`);
}
const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').trim().split(' ').slice(0, 3).join(' ');
const progress = (line) => process.stderr.write(`${line}\n`);
const message = (error) => String(error && error.message ? error.message : error).split('\n')[0];

const loads = { start: loadAverage(), rounds: [], end: null };
console.log(`Load average at the start (/proc/loadavg): ${loads.start}`);

const scratch = mkdtempSync(join(tmpdir(), 'trackjoin-web-bench-'));
const output = join(scratch, 'out.webm');
const results = new Results();
const checks = [];
let failedTrackjoin = false;

// ---- the command line: the reference every output is checked against ----

const files = pairFiles(data, pair);
const reference = runCommandLine(commandLine, files, output);
if (reference.error) throw new Error(`the command line failed on the ${pair} pair: ${reference.error}`);
const referencePackets = pair === '3s' ? packetsOf(output) : null;

// ---- what runs where ----

await bundle(here, web, bundles);
const sizes = shippedSizes(here, bundles, baseline);
const nodeTools = await loadNodeTools({ packageEntry: join(web, 'src/node.js'), baselineEntry: join(baseline, 'trackjoin.js') });
const server = await startStaticServer({
  '/': join(here, 'page'),
  '/build/': bundles,
  '/node_modules/': join(here, 'node_modules'),
  '/web/': web,
  '/data/': data,
});
const browsers = {};
const browserTools = ['trackjoin', 'trackjoin 1.1.0', 'floor', 'mediabunny', 'ffmpeg.wasm'];
const unavailable = new Map();  // "browser|tool" -> why
const floorPaths = {};
const prepareSettings = { baselineURL: '/build/trackjoin-1.1.0/trackjoin.js', floorPaths: floorWanted };

// Opens |name| with the pair loaded and every tool prepared that has not
// failed to load before; a tool that does not load is marked unavailable
// (and a browser whose preparing did not answer is opened again). Resolves
// to the browser, or { missing }.
async function startBrowser(name) {
  for (;;) {
    const browser = await openBrowser(name, server, { callLimitMs });
    if (browser.missing) return browser;
    let answered = true;
    try {
      await browser.call('loadPair', pair, browserModes(pair), reference.outputBytes);
      for (const tool of browserTools) {
        if (unavailable.has(`${name}|${tool}`)) continue;
        try {
          const prepared = await browser.call('prepare', tool, prepareSettings);
          if (tool === 'floor') floorPaths[browserNames[name]] = prepared.floorPaths;
        } catch (error) {
          unavailable.set(`${name}|${tool}`, `not loaded: ${message(error)}`);
          if (error instanceof CallTimeout) {
            answered = false;
            break;
          }
        }
      }
    } catch (error) {
      await browser.close();
      throw error;
    }
    if (answered) return browser;
    await browser.close();
  }
}

// Closes |name|, whose page may still be busy with a call that did not
// answer, and opens it again; if it does not start, its options fail.
async function restartBrowser(name) {
  progress(`  ${browserNames[name]}: closed and opened again`);
  await browsers[name].close();
  delete browsers[name];
  try {
    browsers[name] = await startBrowser(name);
  } catch (error) {
    for (const tool of browserTools) {
      if (!unavailable.has(`${name}|${tool}`)) unavailable.set(`${name}|${tool}`, `failed to start again: ${message(error)}`);
    }
  }
}

for (const name of Object.keys(browserNames)) {
  try {
    const browser = await startBrowser(name);
    if (browser.missing) {
      for (const tool of browserTools) unavailable.set(`${name}|${tool}`, `not run: ${browser.missing}`);
      continue;
    }
    browsers[name] = browser;
  } catch (error) {
    for (const tool of browserTools) unavailable.set(`${name}|${tool}`, `failed to start: ${message(error)}`);
  }
}

// ---- one run of an option ----

function nodeReason(tool) {
  if (tool === 'mediabunny') return nodeTools.errors.mediabunny ?? nodeTools.errors['mediabunny files'];
  return nodeTools.errors[tool];
}

async function runOption({ row, column, mode }, warm) {
  const compare = warm && pair === '3s' && !row.checked && row.tool !== 'floor' && row.tool !== 'command line';
  if (row.tool === 'command line') return runCommandLine(commandLine, files, output);
  if (!column.browser) {
    const why = nodeReason(row.tool);
    if (why) return { error: why };
    const result = await runInNode(nodeTools, row.tool, mode, files, output, {
      check: row.checked || compare, keepBytes: compare, memory: warm && row.memory,
    });
    if (compare && !result.error) {
      if (result.bytes) writeFileSync(output, result.bytes);
      result.packets = packetsOf(output);
    }
    return result;
  }
  const name = column.browser;
  const why = unavailable.get(`${name}|${row.tool}`);
  if (why) return { error: why };
  const check = row.checked ? 'sha256' : (compare ? 'bytes' : null);
  let result;
  try {
    result = await browsers[name].call('run', row.tool, mode, { packageOptions: row.packageOptions, check, memory: warm && row.memory });
    // The output is let go before the next run (untimed).
    await browsers[name].collectGarbage();
    if (result.error && row.tool === 'ffmpeg.wasm') {
      // A core that failed a join may be left broken: a fresh one for the other mode.
      await browsers[name].call('prepare', row.tool, prepareSettings).catch((error) => {
        if (error instanceof CallTimeout) throw error;
      });
    }
  } catch (error) {
    // The runner answers a failed join with { error }: a call that throws did
    // not answer in time, or lost its page. The page may still be busy: the
    // browser is opened again once the failure is recorded.
    result ??= { error: message(error) };
    result.restart = name;
  }
  if (result.base64) {
    writeFileSync(output, Buffer.from(result.base64, 'base64'));
    result.packets = packetsOf(output);
  }
  return result;
}

function record(cell, result, timed) {
  const entry = results.of(cell.row.name, cell.column.name);
  const where = `${cell.row.name}, ${cell.column.name}`;
  if (result.error) {
    entry.error = result.error;
    if (cell.row.checked) failedTrackjoin = true;
    progress(`  ${where}: ${result.error}`);
    return;
  }
  if (timed) entry.seconds.push(result.seconds);
  if (result.wasmMemoryBytes != null) entry.memory = Math.max(entry.memory ?? 0, result.wasmMemoryBytes);
  entry.outputBytes = result.outputBytes;
  let note = '';
  if (cell.row.checked) {
    const same = result.sha256 === reference.sha256;
    if (same) entry.same += 1;
    else entry.differ += 1;
    if (!same) failedTrackjoin = true;
    note = same ? ', output identical' : ', OUTPUT DIFFERS from the command line\'s';
  }
  if (result.packets) {
    const same = result.packets === referencePackets;
    checks.push(`${where}: ${same ? 'the same packets as the command line' : 'PACKETS DIFFER from the command line\'s'} (ffprobe)`);
  }
  progress(`  ${where}: ${result.seconds.toFixed(3)} s${note}`);
}

// One run of |option|, recorded (timed unless |warm|).
async function runAndRecord(option, warm) {
  const result = await runOption(option, warm);
  record(option, result, !warm);
  if (result.restart) await restartBrowser(result.restart);
}

// ---- the rounds ----

const options = cells(pair);
try {
  progress(`${pair} pair: ${options.length} options, a warm-up round and ${runs} timed round${runs === 1 ? '' : 's'}`);
  progress('warm-up round (untimed; checks every output)');
  for (const option of options) await runAndRecord(option, true);
  for (let round = 0; round < runs; round += 1) {
    loads.rounds.push(loadAverage());
    progress(`round ${round + 1} of ${runs} (load average ${loads.rounds.at(-1)})`);
    const order = round % 2 === 0 ? options : [...options].reverse();
    for (const option of order) {
      if (results.of(option.row.name, option.column.name).error) continue;
      await runAndRecord(option, false);
    }
  }
} finally {
  for (const browser of Object.values(browsers)) {
    await browser.call('unloadPair').catch(() => {});
    await browser.close();
  }
  await server.close();
  rmSync(scratch, { recursive: true, force: true });
}
loads.end = loadAverage();

// ---- the report ----

const versionOf = (folder) => JSON.parse(readFileSync(join(here, 'node_modules', folder, 'package.json'), 'utf8')).version;
const commit = spawnSync('git', ['-C', root, 'rev-parse', '--short', 'HEAD'], { encoding: 'utf8' }).stdout.trim() || '?';
const packageVersion = JSON.parse(readFileSync(join(web, 'package.json'), 'utf8')).version;
const os = readFileSync('/etc/os-release', 'utf8').match(/^PRETTY_NAME="?([^"\n]*)/m);
const size = (file) => (statSync(file).size / 1048576).toFixed(1);
const header = [
  `Machine: ${cpus()[0].model}, ${cpus().length} cores, ${(totalmem() / 2 ** 30).toFixed(1)} GiB RAM `
    + `(${(freemem() / 2 ** 30).toFixed(1)} GiB free at the end), ${os ? os[1] : '?'}`,
  `Load average (/proc/loadavg): ${loads.start} at the start, ${loads.end} at the end`,
  `Versions: trackjoin ${commit} (package ${packageVersion}; baseline 1.1.0 at b2172ee), Node ${process.version}, `
    + `${browsers.chromium?.version ?? 'Chromium not run'}, ${browsers.firefox?.version ?? 'Firefox not run'}, `
    + `${browsers.webkit?.version ?? 'WebKit not run'}, `
    + `mediabunny ${versionOf('mediabunny')}, @ffmpeg/ffmpeg ${versionOf('@ffmpeg/ffmpeg')} with @ffmpeg/core `
    + `${versionOf('@ffmpeg/core')}`,
  `Runs: a warm-up round, then ${runs} timed round${runs === 1 ? '' : 's'} of every option, options alternating run by run; `
    + 'browsers run trackjoin and the floor in their Workers, mediabunny on the page, ffmpeg.wasm in its Worker.',
];
const markdown = report({
  pair, results, runs, header, sizes, loads, floorPaths, checks,
  sizesOfPair: `${size(files.video)} MiB video + ${size(files.audio)} MiB audio, join ${(reference.outputBytes / 1048576).toFixed(1)} MiB`,
});
writeFileSync(join(here, `results-${pair}.md`), markdown);
console.log(markdown);
console.log(`Load average at the end (/proc/loadavg): ${loads.end}`);
console.log(`Written to bench/web/results-${pair}.md`);
if (failedTrackjoin) {
  console.log('A trackjoin option failed or its output differs from the command line\'s (see above).');
  process.exit(1);
}
