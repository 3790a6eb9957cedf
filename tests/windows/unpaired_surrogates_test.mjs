// Names with an unpaired surrogate, given to trackjoin.exe under Wine through
// run_with_units.exe ("{U+D800}" in an argument is that UTF-16 unit). Such a
// name is refused as one that cannot be opened, at the step that opens it:
// never converted to U+FFFD, which would name another file (each row has
// that file, to be found untouched). A pair given unit by unit is a name
// like any other.
//   node --test tests/windows/unpaired_surrogates_test.mjs
// with TRACKJOIN_EXE (trackjoin.exe), TRACKJOIN_RUN_WITH_UNITS and
// TRACKJOIN_WINE_PREFIX.
import { describe, test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { VIDEO, AUDIO, JOINED, opening } from '../command_table/cases.mjs';
import { exe, root, samples, testHelper, winePrefix } from './built.mjs';

const runWithUnits = testHelper('TRACKJOIN_RUN_WITH_UNITS', 'run_with_units.exe');
const work = fs.mkdtempSync(path.join(tmpdir(), 'trackjoin-surrogates-'));
after(() => fs.rmSync(work, { recursive: true, force: true }));

const pair = { 'v.webm': VIDEO, 'a.webm': AUDIO };

// `args` as run_with_units.exe takes them; `out` with "\n" line ends.
const rows = [
  { name: 'a lone high surrogate in the video name: the file of its U+FFFD name is not read',
    given: { 'v\uFFFD.webm': VIDEO, 'a.webm': AUDIO }, args: ['v{U+D83C}.webm', 'a.webm', 'out.webm'],
    out: opening('v\uFFFD.webm'), status: 1 },
  { name: 'a lone low surrogate at the end of the audio name',
    given: { 'v.webm': VIDEO, 'a.webm\uFFFD': AUDIO }, args: ['v.webm', 'a.webm{U+DFA5}', 'out.webm'],
    out: opening('a.webm\uFFFD'), status: 1 },
  { name: 'a pair in the wrong order in the name of an existing destination: neither file is written',
    given: { ...pair, 'out\uFFFD\uFFFD.webm': 'earlier' }, args: ['v.webm', 'a.webm', 'out{U+DFA5}{U+D83C}.webm'],
    out: opening('out\uFFFD\uFFFD.webm'), status: 1 },
  { name: 'a lone surrogate in the name of a new destination: nothing is made',
    given: pair, args: ['v.webm', 'a.webm', 'new{U+DC00}.webm'], out: opening('new\uFFFD.webm'), status: 1 },
  { name: 'a text as video and a lone surrogate in the destination: the video is reported first, as for a name '
      + 'that cannot be opened',
    given: { 'text.webm': 'plain text', 'a.webm': AUDIO }, args: ['text.webm', 'a.webm', 'out{U+D800}.webm'],
    out: '\n Video source file EBMLHeader::Parse() failed.', status: 1 },
  { name: 'a pair given unit by unit, among characters of one to three bytes in UTF-8, is joined',
    given: pair, args: ['v.webm', 'a.webm', 'é出{U+D83C}{U+DFA5}.webm'], out: '', status: 0,
    made: { 'é出🎥.webm': JOINED } },
];

function lay(folder, name, entry) {
  const file = path.join(folder, name);
  if (typeof entry === 'string') fs.writeFileSync(file, entry);
  else fs.copyFileSync(path.join(samples, entry.sample), file);
}

function expectFolder(folder, expected) {
  assert.deepEqual(fs.readdirSync(folder).sort(), Object.keys(expected).sort(), 'the folder holds other names');
  for (const [name, entry] of Object.entries(expected)) {
    const bytes = fs.readFileSync(path.join(folder, name));
    if (typeof entry === 'string') assert.equal(bytes.toString(), entry, name);
    else if (entry.sample) assert.ok(bytes.equals(fs.readFileSync(path.join(samples, entry.sample))), name);
    else assert.equal(createHash('sha256').update(bytes).digest('hex'), entry.sha256, name);
  }
}

const windowsPath = (file) => `Z:${file.replaceAll('/', '\\')}`;

describe('names with an unpaired surrogate, trackjoin.exe', { concurrency: 3 }, () => {
  for (const [index, row] of rows.entries()) {
    test(row.name, () => {
      const folder = path.join(work, `row-${index}`);
      fs.mkdirSync(folder);
      for (const [name, entry] of Object.entries(row.given)) lay(folder, name, entry);
      const result = spawnSync(path.join(root, 'scripts', 'wine-run.sh'),
        [winePrefix, runWithUnits, windowsPath(exe), ...row.args], { cwd: folder, encoding: 'buffer' });
      assert.equal(result.error, undefined);
      // Redirected, the messages are UTF-8 with CRLF line ends.
      assert.equal(result.stdout.toString(), row.out.replaceAll('\n', '\r\n'), 'standard output');
      assert.equal(result.stderr.toString(), '', 'standard error');
      assert.equal(result.status, row.status, 'exit status');
      expectFolder(folder, { ...row.given, ...row.made });
    });
  }
});
