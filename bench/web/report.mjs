// The benchmark's report: a Markdown table of the pair (rows: what joins;
// columns: where, and in which mode; each row's median time, then its ratio
// lines and WebAssembly memory), every run's time, what each tool ships, and
// the targets, each ending in "holds" or "BLOCKED".
import { browserNames, cells, columns, rowNamed, rows } from './lineup.mjs';

const mib = (bytes) => bytes / 1048576;
export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const seconds = (value) => value.toFixed(value < 10 ? 3 : 2);

// The results of a run: cell -> { seconds: [], memory, outputBytes, error,
// same, differ, note }.
export class Results {
  constructor() {
    this.cells = new Map();
  }

  of(rowName, columnName) {
    const key = `${rowName}|${columnName}`;
    if (!this.cells.has(key)) {
      this.cells.set(key, { seconds: [], memory: null, outputBytes: null, error: null, same: 0, differ: 0, note: null });
    }
    return this.cells.get(key);
  }

  median(rowName, columnName) {
    const cell = this.cells.get(`${rowName}|${columnName}`);
    return cell && cell.seconds.length ? median(cell.seconds) : null;
  }
}

function timeTable(pair, results, runs) {
  const measured = new Set(cells(pair).map(({ row, column }) => `${row.name}|${column.name}`));
  const footnotes = [];
  const lines = [
    `| ${pair} pair, median s of ${runs} run${runs === 1 ? '' : 's'} | ${columns.map((column) => column.name).join(' | ')} |`,
    `|---|${columns.map(() => '---:').join('|')}|`,
  ];
  const line = (label, cellOf) => lines.push(`| ${label} | ${columns.map((column) => cellOf(column) ?? '').join(' | ')} |`);
  for (const row of rows) {
    if (!columns.some((column) => measured.has(`${row.name}|${column.name}`))) continue;
    line(`**${row.name}**`, (column) => {
      if (!measured.has(`${row.name}|${column.name}`)) return column.browser && row.browser?.includes(column.mode) ? 'not run' : '';
      const cell = results.of(row.name, column.name);
      let text = cell.seconds.length ? seconds(median(cell.seconds)) : 'failed';
      if (cell.differ) text += ' DIFFERS';
      if (cell.error) {
        footnotes.push(`${row.name}, ${column.name}: ${cell.error}`);
        text += ` [${footnotes.length}]`;
      }
      return text;
    });
    const ratio = (other) => (column) => {
      const ours = results.median(row.name, column.name);
      const theirs = results.median(other, column.name);
      return ours != null && theirs != null ? (ours / theirs).toFixed(2) : '';
    };
    for (const [what, other] of Object.entries(row.versus ?? {})) {
      if (rowNamed(other)) line(`÷ ${what}`, ratio(other));
    }
    if (row.memory) {
      line('wasm memory MiB', (column) => {
        const cell = results.cells.get(`${row.name}|${column.name}`);
        return cell?.memory != null ? mib(cell.memory).toFixed(1) : '';
      });
    }
  }
  return { lines, footnotes };
}

function runsTable(pair, results, runs, loads) {
  const lines = [
    `| each run, s (load average at the round's start: ${loads.map((load) => load.split(' ')[0]).join(', ')}) | `
      + `${Array.from({ length: runs }, (_, i) => `run ${i + 1}`).join(' | ')} |`,
    `|---|${Array.from({ length: runs }, () => '---:').join('|')}|`,
  ];
  for (const { row, column } of cells(pair)) {
    const cell = results.of(row.name, column.name);
    if (!cell.seconds.length) continue;
    lines.push(`| ${row.name}, ${column.name} | ${cell.seconds.map(seconds).join(' | ')} |`);
  }
  return lines;
}

function shippedTable(sizes) {
  const lines = ['| shipped | gzip -9 KB | raw KB | files |', '|---|---:|---:|---|'];
  for (const [tool, size] of Object.entries(sizes)) {
    lines.push(`| ${tool} | ${(size.gzip / 1000).toFixed(1)} | ${(size.raw / 1000).toFixed(1)} | ${size.files.join(' + ')} |`);
  }
  return lines;
}

// The targets this pair measures, one line each.
export function targets(pair, results) {
  const lines = [];
  const verdict = (holds) => (holds ? 'holds' : 'BLOCKED');
  const versus = (what, rowName, column, otherName, limit, otherLabel) => {
    const ours = results.median(rowName, column);
    const theirs = results.median(otherName, column);
    if (ours == null || theirs == null) {
      const why = [results.of(rowName, column).error, results.of(otherName, column).error].filter(Boolean).join('; ');
      lines.push(`- ${what}: not measured${why ? ` (${why})` : ''}: BLOCKED`);
      return;
    }
    lines.push(`- ${what}: ${(ours / theirs).toFixed(2)}x (${seconds(ours)} s vs ${seconds(theirs)} s for ${otherLabel}): `
      + verdict(ours <= limit * theirs));
  };
  const browsers = Object.values(browserNames);
  if (pair === '10m') {
    for (const browser of browsers) {
      for (const [mode, rowNames] of [['Blob', ['trackjoin']], ['bytes', ['trackjoin', 'trackjoin, transfer: true']]]) {
        const column = `${browser} ${mode}`;
        for (const rowName of rowNames) {
          versus(`10m pair, ${column}, ${rowName} ≤ 0.5x mediabunny`, rowName, column, 'mediabunny', 0.5, 'mediabunny');
          versus(`10m pair, ${column}, ${rowName} ≤ 0.25x ffmpeg.wasm`, rowName, column, 'ffmpeg.wasm', 0.25, 'ffmpeg.wasm');
        }
      }
    }
  }
  // The hour's Blob join is to come within 1.3 times its floor; shorter
  // pairs, where the Worker's start weighs more, within 1.5 times.
  const floorLimit = pair === '1h' ? 1.3 : 1.5;
  for (const browser of browsers) {
    versus(`${pair} pair, ${browser} Blob, trackjoin within ${floorLimit}x of the floor`, 'trackjoin', `${browser} Blob`, 'floor',
      floorLimit, 'the floor');
  }
  if (pair === '1h') {
    versus('1h pair, Chromium Blob, trackjoin ≤ 0.5x 1.1.0', 'trackjoin', 'Chromium Blob', 'trackjoin 1.1.0', 0.5, '1.1.0');
    const cell = results.of('trackjoin', 'Chromium Blob');
    lines.push(cell.memory == null
      ? `- 1h pair, Chromium Blob, trackjoin's wasm memory ≤ 64 MiB: not measured${cell.error ? ` (${cell.error})` : ''}: BLOCKED`
      : `- 1h pair, Chromium Blob, trackjoin's wasm memory ≤ 64 MiB: ${mib(cell.memory).toFixed(1)} MiB: `
        + verdict(cell.memory <= 64 * 1048576));
  }
  let same = 0;
  let differ = 0;
  const failed = [];
  for (const { row, column } of cells(pair)) {
    if (row.tool !== 'trackjoin') continue;
    const cell = results.of(row.name, column.name);
    same += cell.same;
    differ += cell.differ;
    if (cell.error) failed.push(`${row.name}, ${column.name}`);
  }
  lines.push(`- ${pair} pair, every output of trackjoin byte-identical to the command line's (SHA-256): `
    + `${same} of ${same + differ} identical${failed.length ? `, ${failed.length} option(s) failed (${failed.join('; ')})` : ''}: `
    + verdict(differ === 0 && failed.length === 0 && same > 0));
  return lines;
}

// The whole report of |pair|, as Markdown.
export function report({ pair, results, runs, header, sizes, loads, floorPaths, checks, sizesOfPair }) {
  const { lines: table, footnotes } = timeTable(pair, results, runs);
  const floorLines = Object.entries(floorPaths).map(([browser, paths]) => `${browser}: Blob mode ${paths.blob.read} reads, `
    + `${paths.blob.output} output; bytes mode ${paths.bytes.read} sources, ${paths.bytes.output} output`);
  const out = [
    `# Web benchmark, ${pair} pair (${sizesOfPair})`,
    '',
    ...header.map((line) => `${line}  `),
    '',
    ...table,
    '',
    ...footnotes.map((note, i) => `[${i + 1}] ${note}  `),
    ...(footnotes.length ? [''] : []),
    'A browser run goes from the call to the output and reads the output\'s first and last MiB. Ratios divide medians '
      + 'of the same column, from this run. The Node column holds Node\'s bytes mode, files mode on the rows that say so, '
      + 'and the native command line on its row.',
    '',
    `The floor reads both sources once and writes as many bytes as the join through an output path, in a Worker: ${floorLines.join('; ') || 'not run'}.`,
    '',
    ...(checks.length ? [...checks.map((line) => `- ${line}`), ''] : []),
    ...runsTable(pair, results, runs, loads.rounds),
    '',
    ...shippedTable(sizes),
    '',
    '## Targets',
    '',
    ...(pair === '10m' ? [] : ['The ratios to mediabunny and ffmpeg.wasm are targets of the 10m pair (`--pair 10m`).', '']),
    ...(pair === '1h' ? [] : ['The ratio to 1.1.0 and the wasm memory are targets of the 1h pair (`--pair 1h`).', '']),
    ...targets(pair, results),
    '',
  ];
  return out.join('\n');
}
