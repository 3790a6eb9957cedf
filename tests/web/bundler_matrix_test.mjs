// The package in the bundlers web pages are built with, as a new user meets
// it: the packed tarball installed into a project of its own, the same small
// page (bundlers/page/main.js) built with each bundler's minimal setup and
// nothing more, served, and opened in headless Chromium, where it joins two
// recorded files from Blobs and from ArrayBuffers. Each join must be the
// command line's, byte for byte, and the page and its Workers must log no
// error or warning and make no failed request. Parcel must also leave the
// project as it was (no polyfill installed into it). With esbuild's
// --minify, what the page loads must stay at most 80 KB gzipped.
//
//   node tests/web/bundler_matrix_test.mjs TRACKJOIN
//
// The bundlers come from bundlers/package-lock.json (scripts/setup.sh --web
// installs them); each run makes its projects below bundlers/runs/, where
// node finds those bundlers and their plugins, and removes them unless a
// setup failed. Prints one line per setup. Exit status: 0 passed, 1 failed,
// 77 skipped (no Chromium; on CI, where CI=true, a failure instead).
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync }
  from 'node:fs';
import { dirname, join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { launchBrowser, missingBrowser, startStaticServer } from '../browser/browsers.mjs';
import { root, run, sha256 } from './support/package_site.mjs';

const [tool] = process.argv.slice(2);
if (!tool) {
  console.error('usage: node bundler_matrix_test.mjs TRACKJOIN');
  process.exit(1);
}
const missing = missingBrowser('chromium');
if (missing) {
  const onCi = process.env.CI === 'true';
  console.log(`${onCi ? 'FAIL' : 'SKIP'}: chromium: ${missing}`);
  process.exit(onCi ? 1 : 77);
}
const bundlers = join(root, 'tests', 'web', 'bundlers');
const modules = join(bundlers, 'node_modules');
if (!existsSync(join(modules, '.package-lock.json'))) {
  console.log('FAIL: tests/web/bundlers is not installed (scripts/setup.sh --web installs it)');
  process.exit(1);
}
const fixtures = join(root, 'tests', 'fixtures');
const media = ['recorded-vp8.webm', 'recorded-opus.webm'];

mkdirSync(join(bundlers, 'runs'), { recursive: true });
const work = mkdtempSync(join(bundlers, 'runs', 'run-'));
const expectedOutput = join(work, 'joined.webm');
run(tool, [...media.map((name) => join(fixtures, name)), expectedOutput]);
const expected = sha256(readFileSync(expectedOutput));
const { version } = JSON.parse(readFileSync(join(root, 'web', 'package.json'), 'utf8'));
run('npm', ['pack', '--silent', '--pack-destination', work], { cwd: join(root, 'web') });
const tarball = join(work, `trackjoin-${version}.tgz`);

const page = (script, head = '') => `<!doctype html>
<html><head><meta charset="utf-8"><title>trackjoin</title><link rel="icon" href="data:,">${head}</head>
<body>${script}</body></html>
`;
const moduleScript = (src) => `<script type="module" src="${src}"></script>`;

// Each project as its user writes it: the page's own files besides
// src/main.js. Pages a bundler does not write itself are written into its
// output folder, as the bundlers' guides do.
const projects = {
  webpack: {
    'webpack.config.js': `import { fileURLToPath } from 'node:url';

export default {
  mode: 'production',
  entry: './src/main.js',
  output: { path: fileURLToPath(new URL('./dist', import.meta.url)) },
};
`,
    'dist/index.html': page('<script src="main.js"></script>'),
  },
  vite7: { 'index.html': page(moduleScript('/src/main.js')) },
  vite8: { 'index.html': page(moduleScript('/src/main.js')) },
  rollup: {
    'rollup.config.js': `import { nodeResolve } from '@rollup/plugin-node-resolve';

export default {
  input: 'src/main.js',
  output: { dir: 'dist', format: 'es' },
  plugins: [nodeResolve()],
};
`,
    'dist/index.html': page(moduleScript('main.js')),
  },
  parcel: { 'index.html': page(moduleScript('./src/main.js')) },
  esbuild: { 'dist/index.html': page(moduleScript('main.js')), 'minified/index.html': page(moduleScript('main.js')) },
  plain: {
    'index.html': page(moduleScript('./src/main.js'),
      '\n<script type="importmap">{ "imports": { "trackjoin": "./node_modules/trackjoin/src/browser.js" } }</script>'),
  },
};

const bin = (name) => join(modules, '.bin', name);
const vite = (alias) => join(modules, alias, 'bin', 'vite.js');
const outputLines = (text) => text.split('\n').map((line) => line.trim()).filter(Boolean);

// The warnings in each bundler's output, as it marks them: webpack's
// "WARNING in", whatever Vite prints on stderr (its info goes to stdout),
// Rollup's "(!)", Parcel's ⚠ and its notes of polyfills it installs,
// esbuild's "▲ [WARNING]".
const warnings = {
  webpack: (stdout) => outputLines(stdout).filter((line) => line.startsWith('WARNING')),
  vite: (stdout, stderr) => outputLines(stderr),
  rollup: (stdout, stderr) => outputLines(stderr).filter((line) => line.startsWith('(!)')),
  parcel: (stdout, stderr) => outputLines(`${stdout}\n${stderr}`).filter((line) => /⚠|Auto installing/.test(line)),
  esbuild: (stdout, stderr) => outputLines(stderr).filter((line) => line.includes('[WARNING]')),
};

// build: the user's command, run in the project, and how it marks warnings;
// dev: a Vite dev server that the project serves itself; serve: the folder
// a static server serves.
const setups = [
  { name: 'webpack 5 (production)', project: 'webpack', build: [bin('webpack')], warnings: warnings.webpack,
    serve: 'dist' },
  { name: 'Vite 7 dev server', project: 'vite7', dev: vite('vite7') },
  { name: 'Vite 7 build', project: 'vite7', build: ['node', vite('vite7'), 'build'], warnings: warnings.vite,
    serve: 'dist' },
  { name: 'Vite 8 dev server', project: 'vite8', dev: vite('vite8') },
  { name: 'Vite 8 build', project: 'vite8', build: ['node', vite('vite8'), 'build'], warnings: warnings.vite,
    serve: 'dist' },
  { name: 'Rollup 4 + node-resolve', project: 'rollup', build: [bin('rollup'), '-c'], warnings: warnings.rollup,
    serve: 'dist' },
  { name: 'Parcel 2 build', project: 'parcel', build: [bin('parcel'), 'build', 'index.html'],
    warnings: warnings.parcel, serve: 'dist', leavesProjectAlone: true },
  { name: 'esbuild --bundle --format=esm --splitting', project: 'esbuild',
    build: [bin('esbuild'), 'src/main.js', '--bundle', '--format=esm', '--splitting', '--outdir=dist'],
    warnings: warnings.esbuild, serve: 'dist' },
  // What a page that joins loads of the package, as it would be served:
  // every file of the build it fetches, gzipped.
  { name: 'esbuild --bundle --minify --format=esm --splitting', project: 'esbuild',
    build: [bin('esbuild'), 'src/main.js', '--bundle', '--minify', '--format=esm', '--splitting', '--outdir=minified'],
    warnings: warnings.esbuild, serve: 'minified', loadsAtMostGzipped: 80 * 1024 },
  { name: 'plain page (import map)', project: 'plain', serve: '.' },
];

// Makes the project |name| in the run's folder, with the tarball installed
// into its own node_modules as `npm install` of a package does.
function makeProject(name) {
  const folder = join(work, name);
  mkdirSync(join(folder, 'src'), { recursive: true });
  writeFileSync(join(folder, 'package.json'),
    `${JSON.stringify({ name: `page-${name}`, private: true, type: 'module' }, null, 2)}\n`);
  copyFileSync(join(bundlers, 'page', 'main.js'), join(folder, 'src', 'main.js'));
  for (const [path, text] of Object.entries(projects[name])) {
    mkdirSync(dirname(join(folder, path)), { recursive: true });
    writeFileSync(join(folder, path), text);
  }
  // Vite serves public/ at the root, in the dev server and in its build.
  if (name.startsWith('vite')) {
    mkdirSync(join(folder, 'public', 'media'), { recursive: true });
    for (const file of media) copyFileSync(join(fixtures, file), join(folder, 'public', 'media', file));
  }
  run('npm', ['install', '--offline', '--no-audit', '--no-fund', tarball], { cwd: folder });
  return folder;
}

// What a build leaves in the project besides its output: its package.json,
// lock file and the packages in node_modules.
function projectState(folder) {
  return {
    'package.json': readFileSync(join(folder, 'package.json'), 'utf8'),
    'package-lock.json': readFileSync(join(folder, 'package-lock.json'), 'utf8'),
    node_modules: readdirSync(join(folder, 'node_modules')).filter((entry) => !entry.startsWith('.')).sort().join(' '),
  };
}

// Runs the build of |setup| in |folder|; returns the faults it shows: a
// non-zero exit (with its error lines) or warnings.
function build(setup, folder) {
  const [program, ...args] = setup.build;
  const result = spawnSync(program, args, { cwd: folder, encoding: 'utf8', env: { ...process.env, NO_COLOR: '1' } });
  const stdout = result.stdout ?? '';
  const stderr = result.stderr ?? '';
  writeFileSync(join(folder, 'build.log'), `${stdout}\n${stderr}`);
  if (result.error) return [`${program} did not run: ${result.error.message}`];
  if (result.status !== 0) {
    const lines = outputLines(`${stdout}\n${stderr}`);
    const errors = lines.filter((line) => /error/i.test(line));
    return [`the build exited with ${result.status}: ${(errors.length ? errors : lines.slice(-6)).join(' | ')}`];
  }
  return setup.warnings(stdout, stderr).map((line) => `the build warned: ${line}`);
}

// Starts the Vite dev server |vite| in |folder| on 127.0.0.1; resolves to
// { url, warnings(), close() } once it prints where it listens. Vite prints
// its warnings and errors, and only those, on stderr.
function startDevServer(vite, folder) {
  const server = spawn('node', [vite, '--host', '127.0.0.1'], {
    cwd: folder, env: { ...process.env, NO_COLOR: '1' }, stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  let stderr = '';
  // 'close' comes after the last of its output.
  const exited = new Promise((resolve) => server.once('close', resolve));
  const listening = new Promise((resolve, reject) => {
    server.stdout.on('data', (chunk) => {
      output += chunk;
      const local = /Local:\s+(http:\/\/127\.0\.0\.1:\d+\/)/.exec(output);
      if (local) resolve(local[1]);
    });
    server.stderr.on('data', (chunk) => {
      output += chunk;
      stderr += chunk;
    });
    exited.then((code) => reject(new Error(`the dev server exited with ${code}: ${output.trim()}`)));
  });
  return listening.then((url) => ({
    url,
    warnings: () => outputLines(stderr),
    async close() {
      server.kill('SIGTERM');
      await exited;
      writeFileSync(join(folder, 'dev-server.log'), output);
    },
  }));
}

// Opens |url| in a new browser context; resolves to the page's result, every
// error, warning and failed request of the page and its Workers, and the
// paths of what it fetched from |url|'s origin.
async function openPage(browser, url) {
  const context = await browser.browser.createBrowserContext();
  const tab = await context.newPage();
  const problems = [];
  const fetched = new Set();
  tab.on('request', (request) => {
    const requested = new URL(request.url());
    if (requested.origin === new URL(url).origin) fetched.add(requested.pathname);
  });
  tab.on('console', (message) => {
    if (!['error', 'warn', 'warning'].includes(message.type())) return;
    const where = message.location()?.url;
    problems.push(`console ${message.type()}: ${message.text()}${where ? ` (${where})` : ''}`);
  });
  tab.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
  tab.on('requestfailed', (request) => problems.push(`request failed: ${request.url()} (${request.failure()?.errorText})`));
  tab.on('response', (response) => {
    if (response.status() >= 400) problems.push(`HTTP ${response.status()}: ${response.url()}`);
  });
  try {
    await tab.goto(url);
    // Module and classic scripts alike have run by the load event.
    const result = await tab.evaluate(() => window.trackjoinResult ?? { error: 'the page\'s script did not run' });
    return { result, problems, fetched };
  } finally {
    await context.close();
  }
}

function joinFaults(result) {
  if (result.error) return [`the join failed: ${result.error}`];
  const faults = [];
  if (!result.blob.isBlob || result.blob.type !== 'video/webm') {
    faults.push(`join() gave ${JSON.stringify(result.blob)}, not a video/webm Blob`);
  }
  if (result.blob.sha256 !== expected) faults.push('join(Blob, Blob) differs from the command line\'s join');
  if (!result.bytes.isUint8Array) faults.push('joinBytes() gave no Uint8Array');
  if (result.bytes.sha256 !== expected) faults.push('joinBytes(ArrayBuffer, ArrayBuffer) differs from the command line\'s join');
  return faults;
}

// The build's files that the page fetched (not the media it joins), gzipped
// as a server sends them, must add up to at most the setup's limit. The
// packaged core must be among them, or the sum says nothing.
const loadedSizes = [];
function sizeFaults(setup, served, fetched) {
  const files = [...fetched].filter((path) => !path.startsWith('/media/') && path !== '/index.html')
    .map((path) => join(served, path));
  const gzipped = files.reduce((sum, file) => sum + gzipSync(readFileSync(file)).length, 0);
  loadedSizes.push(`${setup.name}: the page loaded ${files.length} files, ${gzipped} bytes gzipped`);
  const faults = [];
  if (!files.some((file) => /core_wasm/.test(file))) faults.push(`the page loaded no core: ${[...fetched].join(' ')}`);
  if (gzipped > setup.loadsAtMostGzipped) {
    faults.push(`the page loaded ${gzipped} bytes gzipped, more than ${setup.loadsAtMostGzipped}`);
  }
  return faults;
}

async function check(setup, browser, folder) {
  const before = setup.leavesProjectAlone ? projectState(folder) : null;
  const faults = setup.build ? build(setup, folder) : [];
  if (faults.some((fault) => !fault.startsWith('the build warned'))) return faults;
  if (before) {
    const after = projectState(folder);
    for (const [what, was] of Object.entries(before)) {
      if (after[what] !== was) faults.push(`the build changed the project's ${what}${what === 'node_modules' ? `: now ${after[what]}` : ''}`);
    }
  }
  const server = setup.dev ? await startDevServer(setup.dev, folder)
    : await startStaticServer({ '/': join(folder, setup.serve), '/media/': fixtures });
  try {
    const { result, problems, fetched } = await openPage(browser, setup.dev ? server.url : server.url('index.html'));
    faults.push(...joinFaults(result), ...problems);
    if (setup.loadsAtMostGzipped) faults.push(...sizeFaults(setup, join(folder, setup.serve), fetched));
  } finally {
    await server.close();
  }
  if (setup.dev) {
    faults.push(...server.warnings().map((line) => `the dev server said: ${line}`));
  }
  return faults;
}

const folders = {};
const browser = await launchBrowser('chromium');
let failed = 0;
try {
  for (const setup of setups) {
    let faults;
    try {
      folders[setup.project] ??= makeProject(setup.project);
      faults = await check(setup, browser, folders[setup.project]);
    } catch (error) {
      faults = [String(error.message ?? error)];
    }
    if (faults.length) failed += 1;
    const why = faults.join(' | ').replace(/\s+/g, ' ');
    console.log(faults.length ? `FAIL: ${setup.name}: ${why.length > 1500 ? `${why.slice(0, 1500)}...` : why}`
      : `PASS: ${setup.name}`);
  }
} finally {
  await browser.close();
}
if (failed) {
  console.log(`the projects, with each build's output, are kept in ${work}`);
} else {
  rmSync(work, { recursive: true, force: true });
}
for (const line of loadedSizes) console.log(line);
console.log(`bundler matrix (trackjoin ${version}, ${browser.version}): ${setups.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
