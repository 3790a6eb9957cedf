// The package's types as TypeScript users meet them: the packed tarball
// installed into a project, and small page, Worker and Node code (types/code/)
// checked against it under a table of tsconfigs (moduleResolution bundler,
// node16 and nodenext; the DOM lib, the WebWorker lib, or none with Node's
// types; always strict with skipLibCheck off, so the package's declarations
// are checked too) by each TypeScript of types/package-lock.json. Code that
// calls what its runtime lacks must fail. The declarations must also stay in
// step with the modules: the same exports, option names and error codes.
//
// The compilers come from tests/web/types/package-lock.json (scripts/setup.sh
// --web installs them).
//   node --test tests/web/types_test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const modules = join(root, 'tests', 'web', 'types', 'node_modules');
const work = mkdtempSync(join(tmpdir(), 'trackjoin-types-'));
const project = join(work, 'project');

const compilers = [
  ['TypeScript 7', join(modules, 'typescript', 'bin', 'tsc')],
  ['TypeScript 5.9', join(modules, 'typescript-5.9', 'bin', 'tsc')],
  ['TypeScript 5.6', join(modules, 'typescript-5.6', 'bin', 'tsc')],
];

const resolutions = {
  bundler: { module: 'esnext', moduleResolution: 'bundler' },
  node16: { module: 'node16', moduleResolution: 'node16' },
  nodenext: { module: 'nodenext', moduleResolution: 'nodenext' },
};
const libs = {
  dom: { lib: ['es2022', 'dom'], types: [] },
  webworker: { lib: ['es2022', 'webworker'], types: [] },
  node: { lib: ['es2022'], types: ['node'] },
  'dom and node': { lib: ['es2022', 'dom', 'dom.iterable'], types: ['node'] },
};

// Each program: its resolution, its libs, and its files (types/code/), each
// with the errors expected in it: none, or a pattern they must match. An
// error anywhere else (the package's declarations) fails the program.
const programs = [
  ['bundler', 'dom', {
    'page.ts': null,
    // Page code calling joinFiles, which only Node has.
    'page_joins_files.ts': /TS2349: This expression is not callable[^]*joinFiles runs in Node/,
  }],
  ['bundler', 'webworker', { 'worker.ts': null }],
  ['bundler', 'node', {
    'node.ts': null,
    // Node code calling joinToFile, which writes a browser's file handle.
    'node_joins_to_file.ts': /TS2345: Argument of type '\{\}' is not assignable to parameter of type 'never'/,
  }],
  ['node16', 'node', {
    'node.ts': null,
    'node_joins_to_file.ts': /TS(2305|2724): '?"trackjoin"'? has no exported member (named )?'joinToFile'/,
  }],
  ['nodenext', 'node', { 'node.ts': null }],
  // A Next.js project: a route handler beside pages, under Next's tsconfig.
  ['bundler', 'dom and node', { 'node.ts': null, 'route.ts': null }],
  ['node16', 'dom and node', { 'node.ts': null }],
  ['nodenext', 'dom and node', { 'node.ts': null }],
];

function tsconfigFor(resolution, lib, files) {
  return {
    compilerOptions: {
      target: 'es2022', strict: true, skipLibCheck: false, noEmit: true,
      ...resolutions[resolution], ...libs[lib],
    },
    files,
  };
}

// tsc's errors by file: { file: text of its errors }.
function errorsByFile(output) {
  const errors = {};
  let file = null;
  for (const line of output.split('\n')) {
    const start = /^(\S[^(]*)\(\d+,\d+\): error /.exec(line);
    if (start) file = start[1];
    else if (!line.startsWith(' ')) file = line.trim() ? '(tsc)' : file;
    if (file && line.trim()) errors[file] = `${errors[file] ?? ''}${line.trim()} `;
  }
  return errors;
}

// Runs |command| to its end: { status, output }.
function runToEnd(command, args, options) {
  return new Promise((resolve) => {
    const child = spawn(command, args, options);
    let output = '';
    child.stdout.on('data', (data) => { output += data; });
    child.stderr.on('data', (data) => { output += data; });
    child.on('close', (status) => resolve({ status, output }));
  });
}

before(() => {
  assert.ok(existsSync(join(modules, '.package-lock.json')),
    'tests/web/types is not installed (scripts/setup.sh --web installs it)');
  const { version } = JSON.parse(readFileSync(join(root, 'web', 'package.json'), 'utf8'));
  const packed = spawnSync('npm', ['pack', '--silent', '--pack-destination', work], { cwd: join(root, 'web'), encoding: 'utf8' });
  assert.equal(packed.status, 0, packed.stderr);
  mkdirSync(project);
  writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'user', private: true, type: 'module' }));
  const installed = spawnSync('npm', ['install', '--offline', '--no-audit', '--no-fund', join(work, `trackjoin-${version}.tgz`)],
    { cwd: project, encoding: 'utf8' });
  assert.equal(installed.status, 0, installed.stderr);
  // Node's types, as `npm install -D @types/node` puts them.
  mkdirSync(join(project, 'node_modules', '@types'));
  symlinkSync(join(modules, '@types', 'node'), join(project, 'node_modules', '@types', 'node'));
  symlinkSync(join(modules, 'undici-types'), join(project, 'node_modules', 'undici-types'));
  cpSync(join(root, 'tests', 'web', 'types', 'code'), project, { recursive: true });
});

after(() => rmSync(work, { recursive: true, force: true }));

test('page, Worker and Node code type-check against the packed package under every tsconfig', async () => {
  const checks = [];
  for (const [compiler, tsc] of compilers) {
    for (const [resolution, lib, files] of programs) {
      const config = `tsconfig.${resolution}.${lib.replace(/ /g, '-')}.json`;
      writeFileSync(join(project, config), JSON.stringify(tsconfigFor(resolution, lib, Object.keys(files)), null, 2));
      checks.push({ name: `${compiler}, ${resolution}, ${lib}`, tsc, config, files });
    }
  }
  // Two compilers at a time: one per core.
  const failures = [];
  const next = async () => {
    for (let check = checks.shift(); check; check = checks.shift()) {
      const { output } = await runToEnd(process.execPath, [check.tsc, '-p', check.config], { cwd: project });
      const errors = errorsByFile(output);
      for (const [file, expected] of Object.entries(check.files)) {
        if (!expected && errors[file]) failures.push(`${check.name}: ${errors[file]}`);
        if (expected && !expected.test(errors[file] ?? '')) {
          failures.push(`${check.name}: ${file} should fail with ${expected}, got: ${errors[file] ?? 'no error'}`);
        }
      }
      for (const [file, text] of Object.entries(errors)) {
        if (!(file in check.files)) failures.push(`${check.name}: ${text}`);
      }
    }
  };
  await Promise.all([next(), next()]);
  assert.deepEqual(failures, []);
});

// The declarations of each entry, as TypeScript 5.9's API reads them.
function declaredExports(ts, file) {
  const program = ts.createProgram([file], { strict: true, noEmit: true, lib: ['lib.es2022.d.ts', 'lib.dom.d.ts'],
    types: [] });
  const checker = program.getTypeChecker();
  const moduleSymbol = checker.getSymbolAtLocation(program.getSourceFile(file));
  const exported = checker.getExportsOfModule(moduleSymbol);
  const resolved = (symbol) => (symbol.flags & ts.SymbolFlags.Alias ? checker.getAliasedSymbol(symbol) : symbol);
  const values = exported.filter((symbol) => resolved(symbol).flags & ts.SymbolFlags.Value).map((symbol) => symbol.name);
  const typeNamed = (name) => {
    const symbol = exported.find((candidate) => candidate.name === name);
    return symbol && checker.getDeclaredTypeOfSymbol(resolved(symbol));
  };
  return { values: values.sort(), typeNamed, checker };
}

test('the declarations name what the modules export, their options and their error codes', async () => {
  const ts = createRequire(import.meta.url)(join(modules, 'typescript-5.9'));
  const installed = join(project, 'node_modules', 'trackjoin');
  for (const entry of ['browser', 'node', 'worker']) {
    const { values } = declaredExports(ts, join(installed, 'types', `${entry}.d.ts`));
    const module = await import(pathToFileURL(join(installed, 'src', `${entry}.js`)).href);
    assert.deepEqual(values, Object.keys(module).sort(), `types/${entry}.d.ts against src/${entry}.js`);
  }

  const { typeNamed, checker } = declaredExports(ts, join(installed, 'types', 'browser.d.ts'));
  const properties = (name) => checker.getPropertiesOfType(typeNamed(name)).map((symbol) => symbol.name);
  const { optionTypes } = await import(pathToFileURL(join(installed, 'src', 'join', 'options.js')).href);
  assert.deepEqual([...new Set([...properties('JoinOptions'), ...properties('BlobJoinOptions')])].sort(),
    Object.keys(optionTypes).sort(), 'the options declared against those join/options.js checks');

  const { liveOptionTypes } = await import(pathToFileURL(join(installed, 'src', 'live', 'live_join_functions.js')).href);
  assert.deepEqual(properties('LiveJoinOptions').sort(), Object.keys(liveOptionTypes).sort(),
    'the live join options declared against those live/live_join_functions.js checks');

  const declaredCodes = typeNamed('TrackjoinErrorCode').types.map((type) => type.value).sort();
  const { coreCodes } = await import(pathToFileURL(join(installed, 'src', 'core', 'join_failures.js')).href);
  // The core's codes, and those made in JavaScript: LOAD_FAILED
  // (core/caller_errors.js), CHUNK_UNREADABLE (live/growing_sources.js),
  // RECORDER_FAILED (live/live_join_functions.js), RECORDING_IN_USE and
  // RECORDING_GONE (live/unfinished_joins.js), describe's NOT_WEBM and
  // DAMAGED (core/core.js) and UNREADABLE (join/sources.js), and ABORTED
  // (core/core.js, core/join_failures.js, jobs/job_lifecycle.js).
  assert.deepEqual(declaredCodes, [...coreCodes.filter((code) => code !== 'OK'), 'LOAD_FAILED', 'CHUNK_UNREADABLE',
    'RECORDER_FAILED', 'RECORDING_IN_USE', 'RECORDING_GONE', 'NOT_WEBM', 'DAMAGED', 'UNREADABLE', 'ABORTED'].sort());
});
