// The web benchmark: the trackjoin package (web/) against the native command
// line, mediabunny and ffmpeg.wasm, in headless Chromium, Firefox ESR and
// Node, on the pairs that bench/make_inputs.sh makes. bench/web/run.sh
// installs what it needs and runs it.
//
//   node bench.mjs            3-second, 10-minute and one-hour pairs, RUNS timed runs per option (default 5)
//   node bench.mjs --smoke    the 3-second pair only, one timed run per option
//
// For each pair, place and input form, a warm-up round runs every option once
// and checks its output (trackjoin's must be byte for byte the command line's;
// on the 3-second pair ffprobe compares every option's packets with the
// command line's); then the options alternate, RUNS rounds. A timed run goes
// from the call to the finished Blob, Uint8Array or file; inputs are already
// in memory (or on disk, for 'files'). The one-hour pair goes to browsers as
// Blobs only. Exit status 1 when a trackjoin row failed or its output differs.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { cpus, freemem, loadavg, tmpdir, totalmem } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launchBrowser, missingBrowser, startStaticServer } from '../../tests/browser/browsers.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const data = join(root, 'bench/data');
const tool = join(root, 'build/trackjoin');
const web = join(root, 'web');
const bundles = join(here, 'build');
const smoke = process.argv.includes('--smoke');
const runs = smoke ? 1 : Number(process.env.RUNS || 5);
const pairs = smoke ? ['3s'] : ['3s', '10m', '1h'];
const optionNames = ['trackjoin', 'mediabunny', 'ffmpeg.wasm'];
const browserNames = ['chromium', 'firefox'];
// What a page loads: the browser entry, its Worker and the modules they
// share, with the core inside core_wasm.js.
const packageFiles = ['browser.js', 'worker.js', 'core_wasm.js', 'core.js', 'errors.js', 'join_api.js', 'join_here.js',
  'options.js', 'outputs.js', 'progress.js', 'sources.js', 'trusted_urls.js', 'wasm_module.js', 'worker_pool.js']
  .map((name) => join(web, 'src', name));
const packageMissing = packageFiles.filter((file) => !existsSync(file)).map((file) => file.slice(root.length + 1));
const scratch = mkdtempSync(join(tmpdir(), 'trackjoin-web-bench-'));
let failedTrackjoin = false;

if (!Number.isInteger(runs) || runs < 1) throw new Error(`RUNS must be a positive whole number, not '${process.env.RUNS}'`);

const mib = (bytes) => bytes / 1048576;
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const message = (error) => String(error && error.message ? error.message : error).split('\n')[0];

// ---- what each option ships ----

function bundle() {
  mkdirSync(bundles, { recursive: true });
  return import('esbuild').then((esbuild) => esbuild.build({
    absWorkingDir: here,
    entryPoints: {
      'mediabunny-join': 'page/mediabunny-join.mjs',
      'ffmpeg-join': 'page/ffmpeg-join.mjs',
      'ffmpeg-worker': 'page/ffmpeg-worker.mjs',
      // ffmpeg.wasm's Worker as it ships, without the memory probe: for its size only.
      'ffmpeg-stock-worker': '@ffmpeg/ffmpeg/worker',
    },
    bundle: true,
    minify: true,
    format: 'esm',
    platform: 'browser',
    outdir: bundles,
    logLevel: 'error',
  }));
}

function gzipSize(file) {
  const run = spawnSync('gzip', ['-9', '-c', file], { maxBuffer: 1 << 30 });
  if (run.status !== 0) throw new Error(`gzip ${file}: ${run.stderr}`);
  return run.stdout.length;
}

function shippedSizes() {
  const core = join(here, 'node_modules/@ffmpeg/core/dist/esm');
  const sets = {
    trackjoin: packageMissing.length ? null : packageFiles,
    mediabunny: [join(bundles, 'mediabunny-join.js')],
    'ffmpeg.wasm': [join(bundles, 'ffmpeg-join.js'), join(bundles, 'ffmpeg-stock-worker.js'),
      join(core, 'ffmpeg-core.js'), join(core, 'ffmpeg-core.wasm')],
  };
  const sizes = {};
  for (const [option, files] of Object.entries(sets)) {
    if (!files) continue;
    sizes[option] = {
      files: files.map((file) => file.split('/').pop()),
      raw: files.reduce((sum, file) => sum + statSync(file).size, 0),
      gzip: files.reduce((sum, file) => sum + gzipSize(file), 0),
    };
  }
  return sizes;
}

// ---- results ----

const results = new Map();  // "place|option|form|pair" -> { seconds: [], memory, outputBytes, error, note }
function entry(place, option, form, pair) {
  const key = `${place}|${option}|${form}|${pair}`;
  if (!results.has(key)) results.set(key, { seconds: [], memory: null, outputBytes: null, error: null, note: null });
  return results.get(key);
}
function record(place, option, form, pair, result, timed) {
  const row = entry(place, option, form, pair);
  if (result.error) {
    row.error = result.error;
    if (option === 'trackjoin') failedTrackjoin = true;
    return false;
  }
  if (timed) row.seconds.push(result.seconds);
  if (result.wasmMemoryBytes != null) row.memory = Math.max(row.memory ?? 0, result.wasmMemoryBytes);
  row.outputBytes = result.outputBytes;
  return true;
}

// ---- checks of the outputs ----

const nativeDigests = {};
const nativePackets = {};

// The packets of each stream of a WebM file, as ffprobe reads them: one
// line per stream, its codec and the SHA-256 of every packet in order.
function packetsOf(file) {
  const probe = spawnSync('ffprobe', ['-v', 'error', '-show_packets', '-show_data_hash', 'SHA256',
    '-show_entries', 'packet=stream_index,data_hash:stream=index,codec_name', '-of', 'json', file],
  { encoding: 'utf8', maxBuffer: 1 << 28 });
  if (probe.status !== 0) return `ffprobe failed: ${probe.stderr.trim()}`;
  const parsed = JSON.parse(probe.stdout);
  return parsed.streams.map((stream) => `${stream.codec_name}: ${parsed.packets
    .filter((packet) => packet.stream_index === stream.index).map((packet) => packet.data_hash).join(' ')}`)
    .sort().join('\n');
}

// Checks a warm-up run's output; returns a note or null.
function checkOutput(option, pair, result, outputFile) {
  if (option === 'trackjoin') {
    const digest = result.sha256 ?? (outputFile && sha256(readFileSync(outputFile)));
    if (digest !== nativeDigests[pair]) {
      failedTrackjoin = true;
      return 'OUTPUT DIFFERS from the command line\'s';
    }
    return 'output identical to the command line\'s';
  }
  if (pair !== '3s') return null;
  let file = outputFile;
  if (result.base64) {
    file = join(scratch, 'checked.webm');
    writeFileSync(file, Buffer.from(result.base64, 'base64'));
  }
  if (!file) return null;
  return packetsOf(file) === nativePackets[pair] ? 'same packets as the command line' : 'PACKETS DIFFER from the command line\'s';
}

// ---- the native command line and Node ----

function runNative(pair, output) {
  rmSync(output, { force: true });
  const started = process.hrtime.bigint();
  const run = spawnSync(tool, [join(data, `video-${pair}.webm`), join(data, `audio-${pair}.webm`), output], { encoding: 'utf8' });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (run.status !== 0) return { error: `status ${run.status}: ${run.stdout.trim()}` };
  return { seconds, outputBytes: statSync(output).size };
}

async function nodeOptions() {
  const options = {};
  if (!packageMissing.length) {
    try {
      options.trackjoin = await import(pathToFileURL(join(web, 'src', 'node.js')).href);
    } catch (error) {
      options.trackjoinError = message(error);
    }
  }
  options.mediabunny = await import('./page/mediabunny-join.mjs');
  options.mediabunnyFiles = await import('mediabunny');
  return options;
}

// One join in Node: |form| 'bytes' (inputs in memory as Uint8Arrays, fresh
// copies each run) or 'files' (paths; the output written to a file).
async function runNode(options, option, form, pair, inputs, output) {
  const video = join(data, `video-${pair}.webm`);
  const audio = join(data, `audio-${pair}.webm`);
  rmSync(output, { force: true });
  try {
    if (option === 'trackjoin') {
      const { joinBytes, joinFiles, joinReport } = options.trackjoin;
      if (form === 'bytes') {
        const [v, a] = [inputs.video.slice(), inputs.audio.slice()];
        const started = performance.now();
        const bytes = await joinBytes(v, a);
        const seconds = (performance.now() - started) / 1000;
        writeFileSync(output, bytes);
        // joinBytes reports no memory: the same join through joinReport, untimed.
        const { wasmMemoryBytes } = await joinReport(inputs.video.slice(), inputs.audio.slice());
        return { seconds, outputBytes: bytes.length, wasmMemoryBytes };
      }
      const started = performance.now();
      const { wasmMemoryBytes } = await joinFiles(video, audio, output);
      return { seconds: (performance.now() - started) / 1000, outputBytes: statSync(output).size, wasmMemoryBytes };
    }
    if (form === 'bytes') {
      const [v, a] = [inputs.video.slice(), inputs.audio.slice()];
      const started = performance.now();
      const bytes = await options.mediabunny.mediabunnyJoin(v, a);
      const seconds = (performance.now() - started) / 1000;
      writeFileSync(output, bytes);
      return { seconds, outputBytes: bytes.length };
    }
    const { FilePathSource, FilePathTarget } = options.mediabunnyFiles;
    const started = performance.now();
    await options.mediabunny.copyTracks(new FilePathSource(video), new FilePathSource(audio), new FilePathTarget(output));
    return { seconds: (performance.now() - started) / 1000, outputBytes: statSync(output).size };
  } catch (error) {
    return { error: message(error) };
  }
}

async function measureNativeAndNode(options) {
  const output = join(scratch, 'out.webm');
  for (const pair of pairs) {
    // The command line first: its output is what the others are checked against.
    const warm = runNative(pair, output);
    if (record('native', 'trackjoin CLI', 'files', pair, warm, false)) {
      nativeDigests[pair] = sha256(readFileSync(output));
      if (pair === '3s') nativePackets[pair] = packetsOf(output);
      entry('native', 'trackjoin CLI', 'files', pair).note = 'the reference';
    }
    const inputs = {
      video: new Uint8Array(readFileSync(join(data, `video-${pair}.webm`))),
      audio: new Uint8Array(readFileSync(join(data, `audio-${pair}.webm`))),
    };
    const jobs = [];
    for (const option of ['trackjoin', 'mediabunny']) {
      for (const form of ['bytes', 'files']) {
        if (option === 'trackjoin' && (packageMissing.length || options.trackjoinError)) {
          entry('Node', option, form, pair).error = packageMissing.length
            ? `not run: ${packageMissing.join(', ')} missing` : `not loaded: ${options.trackjoinError}`;
          continue;
        }
        jobs.push({ option, form });
      }
    }
    entry('Node', 'ffmpeg.wasm', 'bytes', pair).error = 'n/a: @ffmpeg/ffmpeg runs in browsers only';
    for (const { option, form } of jobs) {
      const result = await runNode(options, option, form, pair, inputs, output);
      if (record('Node', option, form, pair, result, false)) {
        entry('Node', option, form, pair).note = checkOutput(option, pair, result, output);
      }
    }
    for (let round = 0; round < runs; round += 1) {
      const nativeRun = runNative(pair, output);
      record('native', 'trackjoin CLI', 'files', pair, nativeRun, true);
      for (const { option, form } of jobs) {
        if (entry('Node', option, form, pair).error) continue;
        record('Node', option, form, pair, await runNode(options, option, form, pair, inputs, output), true);
      }
    }
    rmSync(output, { force: true });
    process.stderr.write(`  native and Node: ${pair} pair done\n`);
  }
}

// ---- the browsers ----

async function measureBrowser(name, server) {
  const places = { chromium: 'Chromium', firefox: 'Firefox' };
  const place = places[name];
  const fail = (reason) => {
    for (const pair of pairs) {
      for (const form of pair === '1h' ? ['blob'] : ['blob', 'bytes']) {
        for (const option of optionNames) {
          const row = entry(place, option, form, pair);
          if (!row.error && row.seconds.length === 0) row.error = reason;
        }
      }
    }
  };
  const missing = missingBrowser(name);
  if (missing) {
    fail(`not run: ${missing}`);
    return null;
  }
  const browser = await launchBrowser(name);
  try {
    const page = await browser.newPage();
    await page.goto(server.url('index.html'));
    const call = (fn, ...args) => page.evaluate(async (fn, ...args) => {
      const runner = await import(new URL('/runner.mjs', location.href).href);
      return runner[fn](...args);
    }, fn, ...args);

    const ready = [];
    for (const option of optionNames) {
      if (option === 'trackjoin' && packageMissing.length) {
        for (const pair of pairs) {
          for (const form of pair === '1h' ? ['blob'] : ['blob', 'bytes']) {
            entry(place, option, form, pair).error = `not run: ${packageMissing.join(', ')} missing`;
          }
        }
        continue;
      }
      try {
        const { seconds } = await call('prepare', option);
        ready.push(option);
        if (option === 'ffmpeg.wasm') loadTimes[place] = seconds;
      } catch (error) {
        for (const pair of pairs) {
          for (const form of pair === '1h' ? ['blob'] : ['blob', 'bytes']) {
            entry(place, option, form, pair).error = `not loaded: ${message(error)}`;
          }
        }
      }
    }

    for (const pair of pairs) {
      for (const form of pair === '1h' ? ['blob'] : ['blob', 'bytes']) {
        await call('loadPair', pair, form);
        const check = pair === '3s' ? 'bytes' : 'sha256';
        for (const option of ready) {
          const result = await call('run', option, { check });
          if (record(place, option, form, pair, result, false)) {
            entry(place, option, form, pair).note = checkOutput(option, pair, result, null);
          } else if (option === 'ffmpeg.wasm') {
            await call('prepare', option).catch(() => {});
          }
        }
        for (let round = 0; round < runs; round += 1) {
          for (const option of ready) {
            const row = entry(place, option, form, pair);
            if (row.error) continue;
            record(place, option, form, pair, await call('run', option, { check: null }), true);
          }
        }
        process.stderr.write(`  ${place}: ${pair} pair as ${form === 'blob' ? 'Blob' : 'bytes'} done\n`);
      }
    }
    await call('loadPair', '3s', 'bytes');  // lets the browser free the large inputs before it closes
    return browser.version;
  } catch (error) {
    fail(`failed: ${message(error)}`);
    return browser.version;
  } finally {
    await browser.close();
  }
}

const loadTimes = {};

// ---- the report ----

function machineLine() {
  const os = readFileSync('/etc/os-release', 'utf8').match(/^PRETTY_NAME="?([^"\n]*)/m);
  const disk = spawnSync('df', ['-T', data], { encoding: 'utf8' }).stdout.split('\n')[1]?.split(/\s+/)[1];
  return `Machine: ${cpus()[0].model}, ${cpus().length} cores, ${mib(totalmem() / 1024).toFixed(1)} GiB RAM `
    + `(${mib(freemem() / 1024).toFixed(1)} GiB free), ${spawnSync('uname', ['-sr'], { encoding: 'utf8' }).stdout.trim()}, `
    + `${disk} on ${os ? os[1] : '?'}; load average ${loadavg().map((value) => value.toFixed(2)).join(' ')} at the start`;
}

function versionOf(folder) {
  return JSON.parse(readFileSync(join(here, 'node_modules', folder, 'package.json'), 'utf8')).version;
}

function table(pair) {
  const video = statSync(join(data, `video-${pair}.webm`)).size;
  const audio = statSync(join(data, `audio-${pair}.webm`)).size;
  const size = (bytes) => mib(bytes).toFixed(mib(bytes) < 10 ? 2 : 1);
  const lines = [`\n${pair} pair (${size(video)} MiB video + ${size(audio)} MiB audio)`];
  lines.push('| where    | option        | input | median s | runs | output MiB | peak wasm MiB | package ÷ this | check |');
  lines.push('|----------|---------------|-------|----------|------|------------|---------------|----------------|-------|');
  const order = [['native', ['trackjoin CLI']], ['Node', optionNames], ['Chromium', optionNames], ['Firefox', optionNames]];
  for (const [place, options] of order) {
    for (const form of ['files', 'blob', 'bytes']) {
      const base = results.get(`${place}|trackjoin|${form}|${pair}`);
      for (const option of options) {
        const row = results.get(`${place}|${option}|${form}|${pair}`);
        if (!row) continue;
        const formName = form === 'blob' ? 'Blob' : form;
        if (row.seconds.length === 0) {
          lines.push(`| ${place.padEnd(8)} | ${option.padEnd(13)} | ${formName.padEnd(5)} | ${row.error || 'failed'} |`);
          continue;
        }
        const time = median(row.seconds);
        const memory = option === 'mediabunny' ? 'none' : row.memory == null ? '-' : mib(row.memory).toFixed(1);
        const ratio = base && base.seconds.length && option !== 'trackjoin' ? (median(base.seconds) / time).toFixed(2) : '-';
        lines.push(`| ${place.padEnd(8)} | ${option.padEnd(13)} | ${formName.padEnd(5)} | ${time.toFixed(3).padStart(8)} | `
          + `${String(row.seconds.length).padStart(4)} | ${mib(row.outputBytes).toFixed(1).padStart(10)} | `
          + `${memory.padStart(13)} | ${ratio.padStart(14)} | ${row.note || ''}${row.error ? ` (then ${row.error})` : ''} |`);
      }
    }
  }
  return lines.join('\n');
}

function targets(sizes) {
  const lines = ['\nTargets'];
  const verdict = (holds) => (holds ? 'holds' : 'BLOCKED');
  if (sizes.trackjoin) {
    const kb = sizes.trackjoin.gzip / 1000;
    lines.push(`- package JS + .wasm, gzip -9: ${kb.toFixed(1)} KB (target 80 KB): ${verdict(kb <= 80)}`);
  } else {
    lines.push(`- package JS + .wasm, gzip -9: not measured (${packageMissing.join(', ')} missing)`);
  }
  if (smoke) {
    lines.push('- the 10-minute and one-hour targets: not measured with --smoke');
    return lines.join('\n');
  }
  for (const place of ['Chromium', 'Firefox']) {
    for (const form of ['blob', 'bytes']) {
      const ours = results.get(`${place}|trackjoin|${form}|10m`);
      for (const [option, factor] of [['mediabunny', 0.5], ['ffmpeg.wasm', 0.25]]) {
        const theirs = results.get(`${place}|${option}|${form}|10m`);
        const what = `- 10m pair, ${place}, ${form === 'blob' ? 'Blob' : 'bytes'}: trackjoin at or under ${factor}x ${option}`;
        if (!ours || !theirs || !ours.seconds.length || !theirs.seconds.length) {
          const why = !ours || !theirs ? 'not run' : ours.error || theirs.error || 'not run';
          lines.push(`${what}: not measured (${why})`);
          continue;
        }
        const a = median(ours.seconds);
        const b = median(theirs.seconds);
        lines.push(`${what}: ${a.toFixed(3)} s vs ${b.toFixed(3)} s, ${(a / b).toFixed(2)}x: ${verdict(a <= factor * b)}`);
      }
    }
  }
  const limit = 64 * 1048576;
  for (const [place, form] of [['Chromium', 'blob'], ['Firefox', 'blob'], ['Node', 'bytes'], ['Node', 'files']]) {
    const row = results.get(`${place}|trackjoin|${form}|1h`);
    const what = `- 1h pair, ${place}, ${form === 'blob' ? 'Blob' : form}: trackjoin's wasm memory at or under 64 MiB`;
    if (!row || row.memory == null) {
      lines.push(`${what}: not measured${row && row.error ? ` (${row.error})` : ''}`);
    } else {
      lines.push(`${what}: ${mib(row.memory).toFixed(1)} MiB: ${verdict(row.memory <= limit)}`);
    }
  }
  return lines.join('\n');
}

// ---- main ----

try {
  const header = [machineLine()];
  await bundle();
  const sizes = shippedSizes();
  const options = await nodeOptions();
  const server = await startStaticServer({
    '/': join(here, 'page'),
    '/build/': bundles,
    '/node_modules/': join(here, 'node_modules'),
    '/web/': web,
    '/data/': data,
  });
  const browserVersions = {};
  try {
    await measureNativeAndNode(options);
    for (const name of browserNames) browserVersions[name] = await measureBrowser(name, server);
  } finally {
    await server.close();
  }

  const packageVersion = existsSync(join(web, 'package.json'))
    ? JSON.parse(readFileSync(join(web, 'package.json'), 'utf8')).version : 'not on this branch';
  const commit = spawnSync('git', ['-C', root, 'rev-parse', '--short', 'HEAD'], { encoding: 'utf8' }).stdout.trim() || '?';
  header.push(`Versions: trackjoin ${commit} (package ${packageVersion}), Node ${process.version}, `
    + `${browserVersions.chromium || 'Chromium not run'}, ${browserVersions.firefox || 'Firefox not run'}, `
    + `mediabunny ${versionOf('mediabunny')}, @ffmpeg/ffmpeg ${versionOf('@ffmpeg/ffmpeg')} with @ffmpeg/core `
    + `${versionOf('@ffmpeg/core')}, esbuild ${versionOf('esbuild')}`);
  header.push(`Runs: ${runs} timed per option after a warm-up round; medians. Browsers run trackjoin in its Worker, `
    + 'mediabunny on the page, ffmpeg.wasm in its Worker.');
  console.log(header.join('\n'));

  console.log('\nShipped (what each option loads), gzip -9 of each file, summed');
  console.log('| option      | gzip -9 KB | raw KB    | files |');
  console.log('|-------------|------------|-----------|-------|');
  for (const option of optionNames) {
    const size = sizes[option];
    if (!size) {
      console.log(`| ${option.padEnd(11)} | not measured: ${packageMissing.join(', ')} missing |`);
      continue;
    }
    console.log(`| ${option.padEnd(11)} | ${(size.gzip / 1000).toFixed(1).padStart(10)} | ${(size.raw / 1000).toFixed(1).padStart(9)} | ${size.files.join(' + ')} |`);
  }
  for (const [place, seconds] of Object.entries(loadTimes)) {
    console.log(`ffmpeg.wasm's load() (fetching and compiling its core, not in the join times): ${seconds.toFixed(2)} s in ${place}`);
  }
  for (const pair of pairs) console.log(table(pair));
  console.log(targets(sizes));
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
if (failedTrackjoin) {
  console.log('\nA trackjoin row failed or its output differs from the command line\'s (see above).');
  process.exit(1);
}
