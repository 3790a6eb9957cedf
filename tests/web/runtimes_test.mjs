// The packed package in the JavaScript runtimes a user may run it in: Node
// 18, 20.0, 22.12 and 24, Bun and Deno (tests/web/runtimes/package-lock.json:
// registry packages with the binary inside), each running
// tests/web/runtimes/joins.mjs in a project where the tarball is installed as
// a user installs it. Every join, from bytes, Blobs, Files and paths, must be
// the command line's, byte for byte; a source that is not WebM or cannot be
// read must fail under its own code. Node 24 runs twice, the second time with
// Blob streams that have no byte source (as Bun's), so that the package's
// other way of reading Blobs is checked in Node too. Which Node versions can
// require() the package (an ES module) is checked against what the README
// says.
//
//   node --test tests/web/runtimes_test.mjs     (TRACKJOIN = the built command line)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { installPackedPackage, joinedByCommandLine, makePairs, root, run } from './support/package_pairs.mjs';

const tool = process.env.TRACKJOIN ?? join(root, 'build', 'trackjoin');
const runtimesFolder = join(root, 'tests', 'web', 'runtimes');
const modules = join(runtimesFolder, 'node_modules');
const work = mkdtempSync(join(tmpdir(), 'trackjoin-runtimes-'));
let project;
const expected = new Map();  // pair name -> the command line's join
let jobFile;

const node = (version) => join(modules, `node${version}`, 'bin', 'node');
// Each runtime: its command, what it offers (JS Promise Integration, Blob
// streams with a byte source, a global File), and whether it can require()
// the package. The system's Node (20.20) runs the package's own Node test.
const runtimes = [
  { name: 'Node 18', command: [node(18)], promiseIntegration: false, byteStreams: false, file: false, requires: false },
  { name: 'Node 20.0', command: [node(20)], promiseIntegration: false, byteStreams: false, file: true, requires: false },
  { name: 'Node 22.12', command: [node(22)], promiseIntegration: false, byteStreams: true, file: true, requires: true },
  { name: 'Node 24', command: [node(24)], promiseIntegration: true, byteStreams: true, file: true, requires: true },
  { name: 'Node 24, Blob streams without a byte source', command: [node(24)], args: ['--no-byte-source'],
    promiseIntegration: true, byteStreams: false, file: true },
  { name: 'Bun', command: [join(modules, '@oven', 'bun-linux-x64', 'bin', 'bun')], promiseIntegration: true,
    byteStreams: false, file: true },
  // Reading the package's core needs --allow-read; joinFiles and this
  // test's outputs need --allow-write.
  { name: 'Deno', command: [join(modules, '@deno', 'linux-x64-glibc', 'deno'), 'run', '--allow-read', '--allow-write'],
    promiseIntegration: true, byteStreams: true, file: true },
];

before(() => {
  assert.ok(existsSync(join(modules, '.package-lock.json')),
    'tests/web/runtimes is not installed (scripts/setup.sh --web installs it)');
  project = installPackedPackage(work);
  for (const file of ['joins.mjs', 'unreadable_blob.mjs']) copyFileSync(join(runtimesFolder, file), join(project, file));
  const pairs = makePairs(work).map(([name, video, audio], index) => {
    const cli = joinedByCommandLine(tool, work, video, audio);
    assert.ok(cli.bytes, `${name}: the command line failed: ${cli.message}`);
    expected.set(name, cli.bytes);
    return { name, video, audio, out: join(work, `pair${index}`) };
  });
  jobFile = join(work, 'job.json');
  writeFileSync(jobFile, JSON.stringify({ pairs }));
});

after(() => rmSync(work, { recursive: true, force: true }));

for (const runtime of runtimes) {
  test(`${runtime.name}: joins from bytes, Blobs${runtime.file ? ', Files' : ''} and paths as the command line`, () => {
    const [command, ...args] = runtime.command;
    const ran = run(command, [...args, 'joins.mjs', jobFile, ...(runtime.args ?? [])], {
      cwd: project, env: { ...process.env, DENO_NO_UPDATE_CHECK: '1', NO_COLOR: '1' } });
    assert.equal(ran.status, 0, ran.stderr.toString());
    const report = JSON.parse(ran.stdout.toString());
    assert.equal(report.promiseIntegration, runtime.promiseIntegration, `${report.runtime}: JS Promise Integration`);
    assert.equal(report.byteStreams, runtime.byteStreams, `${report.runtime}: Blob streams with a byte source`);
    if (runtime.args?.includes('--no-byte-source')) {
      assert.ok(report.streamsAsked > 0, 'the package never asked for a Blob stream: the fallback was not reached');
    }
    const forms = ['bytes', 'Blobs', 'Blobs, abortable', 'paths', ...(runtime.file ? ['Files, named'] : [])];
    assert.equal(report.joins.length, expected.size * forms.length);
    for (const join of report.joins) {
      assert.equal(join.error, undefined, `${report.runtime}, ${join.pair}, ${join.form}: ${join.error}`);
      assert.ok(readFileSync(join.file).equals(expected.get(join.pair)),
        `${report.runtime}, ${join.pair}, ${join.form}: differs from the command line`);
    }
    assert.deepEqual(report.failures.map(({ failure, code }) => [failure, code]), [
      ['video that is not WebM', 'VIDEO_NOT_WEBM'],
      ['video that cannot be read', 'VIDEO_UNREADABLE'],
      ['audio that cannot be read', 'AUDIO_UNREADABLE'],
    ], `${report.runtime}: ${JSON.stringify(report.failures)}`);
  });
}

test('Node from 20.19 and 22.12 require()s the package; Node 18 and 20.0 only import it', () => {
  writeFileSync(join(project, 'required.cjs'), "const { joinBytes } = require('trackjoin');\nconsole.log(typeof joinBytes);\n");
  const cases = [
    ...runtimes.filter((runtime) => 'requires' in runtime).map(({ name, command, requires }) => [name, command[0], requires]),
    [`the system's Node ${process.version}`, process.execPath, true],
  ];
  for (const [name, command, requires] of cases) {
    const ran = run(command, ['required.cjs'], { cwd: project });
    if (requires) {
      assert.equal(ran.status, 0, `${name}: ${ran.stderr}`);
      assert.equal(ran.stdout.toString().trim(), 'function', name);
    } else {
      assert.notEqual(ran.status, 0, `${name} required the package`);
      assert.match(ran.stderr.toString(), /ERR_REQUIRE_ESM/, name);
    }
  }
});
