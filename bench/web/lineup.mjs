// What the web benchmark measures: the table's columns (where a join runs, and
// whether its inputs and output are Blobs or bytes), its rows (what joins),
// and which cells of the table each row fills. Every filled cell is one option
// of the benchmark's rounds.

export const columns = [
  { name: 'Chromium Blob', browser: 'chromium', mode: 'blob' },
  { name: 'Chromium bytes', browser: 'chromium', mode: 'bytes' },
  { name: 'Firefox Blob', browser: 'firefox', mode: 'blob' },
  { name: 'Firefox bytes', browser: 'firefox', mode: 'bytes' },
  { name: 'WebKit Blob', browser: 'webkit', mode: 'blob' },
  { name: 'WebKit bytes', browser: 'webkit', mode: 'bytes' },
  // Node's bytes mode, its files mode for the rows that say so, and the
  // native command line for its own row.
  { name: 'Node', browser: null, mode: null },
];

export const browserNames = { chromium: 'Chromium', firefox: 'Firefox', webkit: 'WebKit' };

// The one-hour pair goes to browsers as Blobs only: as bytes the page would
// hold about 0.9 GB of input, its copy for the join and 0.9 GB of output.
export const browserModes = (pair) => (pair === '1h' ? ['blob'] : ['blob', 'bytes']);

// Each row:
//  tool            what runs: 'trackjoin' (the package in web/), 'trackjoin 1.1.0'
//                  (the package as released at 1.1.0), 'floor', 'mediabunny',
//                  'ffmpeg.wasm' or 'command line'
//  packageOptions  the options object given to the package's join
//  browser         the modes it runs in, in each browser
//  node            its mode in Node: 'bytes', 'files' or 'native'
//  checked         its every output must be the command line's, byte for byte
//  versus          the rows its ratio lines compare it with, in the same column
//  memory          the table shows its WebAssembly memory
const ours = (versus) => ({ checked: true, memory: true, versus });
const inBrowsers = { mediabunny: 'mediabunny', 'ffmpeg.wasm': 'ffmpeg.wasm', floor: 'floor' };

export const rows = [
  { name: 'trackjoin', tool: 'trackjoin', packageOptions: {}, browser: ['blob', 'bytes'], node: 'bytes',
    ...ours({ ...inBrowsers, '1.1.0': 'trackjoin 1.1.0' }) },
  { name: "trackjoin, storage: 'opfs'", tool: 'trackjoin', packageOptions: { storage: 'opfs' }, browser: ['blob'],
    ...ours({ ...inBrowsers, '1.1.0': 'trackjoin 1.1.0' }) },
  { name: 'trackjoin, transfer: true', tool: 'trackjoin', packageOptions: { transfer: true }, browser: ['bytes'],
    ...ours({ ...inBrowsers, '1.1.0': 'trackjoin 1.1.0' }) },
  { name: 'trackjoin 1.1.0', tool: 'trackjoin 1.1.0', packageOptions: {}, browser: ['blob', 'bytes'], node: 'bytes',
    ...ours(inBrowsers) },
  { name: 'floor', tool: 'floor', browser: ['blob', 'bytes'] },
  { name: 'mediabunny', tool: 'mediabunny', browser: ['blob', 'bytes'], node: 'bytes' },
  { name: 'ffmpeg.wasm', tool: 'ffmpeg.wasm', browser: ['blob', 'bytes'], memory: true },
  { name: 'trackjoin, files', tool: 'trackjoin', node: 'files',
    ...ours({ mediabunny: 'mediabunny, files', '1.1.0': 'trackjoin 1.1.0, files' }) },
  { name: 'trackjoin 1.1.0, files', tool: 'trackjoin 1.1.0', node: 'files', ...ours({ mediabunny: 'mediabunny, files' }) },
  { name: 'mediabunny, files', tool: 'mediabunny', node: 'files' },
  { name: 'command line (native)', tool: 'command line', node: 'native' },
];

export const rowNamed = (name) => rows.find((row) => row.name === name);

// The cells of |pair|'s table that are measured: { row, column, mode }.
export function cells(pair) {
  const measured = [];
  for (const row of rows) {
    for (const column of columns) {
      if (column.browser) {
        if (row.browser?.includes(column.mode) && browserModes(pair).includes(column.mode)) {
          measured.push({ row, column, mode: column.mode });
        }
      } else if (row.node) {
        measured.push({ row, column, mode: row.node });
      }
    }
  }
  return measured;
}
