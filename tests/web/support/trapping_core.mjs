// Stand-ins for the package's core that trap, as a fault of the real core's
// would, given to a join as its `wasmModule`: one whose join of files makes
// its hidden file first (trappingCore), one whose join of bytes traps at
// once (trappingJoinCore). Assembled here byte by byte (the WebAssembly
// binary format), so the tests need no toolchain.

// Unsigned and signed LEB128.
const unsigned = (value) => {
  const bytes = [];
  do {
    let byte = value & 0x7f;
    value >>>= 7;
    if (value) byte |= 0x80;
    bytes.push(byte);
  } while (value);
  return bytes;
};
const signed = (value) => {
  const bytes = [];
  for (;;) {
    const byte = value & 0x7f;
    value >>= 7;
    if ((value === 0 && !(byte & 0x40)) || (value === -1 && (byte & 0x40))) {
      bytes.push(byte);
      return bytes;
    }
    bytes.push(byte | 0x80);
  }
};
const text = (string) => [...unsigned(Buffer.byteLength(string)), ...Buffer.from(string)];
const vector = (items) => [...unsigned(items.length), ...items.flat()];
const section = (id, content) => [id, ...unsigned(content.length), ...content];

const I32 = 0x7f;
const functionType = (params, results) => [0x60, ...vector(params.map((type) => [type])),
  ...vector(results.map((type) => [type]))];
const i32Const = (value) => [0x41, ...signed(value)];
const body = (code) => {
  const content = [0x00, ...code, 0x0b];  // no locals, the code, end
  return [...unsigned(content.length), ...content];
};

const kFolderAt = 0;
const kNameAt = 2048;
const kArgumentsAt = 8192;

const module = ({ types, imports = [], functions, exports, bodies, data = [] }) => new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
  ...section(1, vector(types)),
  ...section(2, vector(imports)),
  ...section(3, vector(functions.map((type) => unsigned(type)))),
  ...section(5, vector([[0x00, ...unsigned(1)]])),  // one memory of one page
  ...section(7, vector(exports.map(([exported, kind, index]) => [...text(exported), kind, ...unsigned(index)]))),
  ...section(10, vector(bodies)),
  ...section(11, vector(data)),
]);

// The bytes of a core whose join of bytes (trackjoin_join) traps at once;
// the page compiles them.
export function trappingJoinCore() {
  return module({
    types: [functionType([], []), functionType([], [I32])],
    functions: [0, 1],
    exports: [['memory', 0x02, 0], ['_initialize', 0x00, 0], ['trackjoin_join', 0x00, 1]],
    bodies: [body([]), body([0x00])],
  });
}

// The bytes of a core whose run (the join of files, and the command) makes
// the hidden file |folder|/|name| through the package's own file steps,
// asks for it to be removed on an interruption, then traps: what the
// package does when a join stops with its file made.
export function trappingCore(folder, name) {
  const folderBytes = [...Buffer.from(folder)];
  const nameBytes = [...Buffer.from(name)];
  const types = [
    functionType([I32, I32, I32, I32, I32], [I32]),  // create_exclusive
    functionType([I32, I32, I32, I32], []),  // remove_on_interruption
    functionType([], []),
    functionType([I32], [I32]),
    functionType([], [I32]),
  ];
  const imports = [
    [...text('trackjoin_files'), ...text('create_exclusive'), 0x00, ...unsigned(0)],
    [...text('trackjoin_files'), ...text('remove_on_interruption'), 0x00, ...unsigned(1)],
  ];
  // Functions 2 to 7, after the two imported.
  const functions = [2, 3, 4, 4, 4, 4];
  const hiddenFile = [...i32Const(kFolderAt), ...i32Const(folderBytes.length), ...i32Const(kNameAt),
    ...i32Const(nameBytes.length)];
  const bodies = [
    body([]),  // _initialize
    body(i32Const(kArgumentsAt)),  // trackjoin_arguments: where the arguments go
    body([...hiddenFile, ...i32Const(0o600), 0x10, 0, 0x1a, ...hiddenFile, 0x10, 1, 0x00]),  // trackjoin_run
    body(i32Const(0)),  // trackjoin_run_printed
    body(i32Const(0)),  // trackjoin_run_printed_length
    body(i32Const(0)),  // trackjoin_run_code
  ];
  const exports = [['memory', 0x02, 0], ['_initialize', 0x00, 2], ['trackjoin_arguments', 0x00, 3],
    ['trackjoin_run', 0x00, 4], ['trackjoin_run_printed', 0x00, 5], ['trackjoin_run_printed_length', 0x00, 6],
    ['trackjoin_run_code', 0x00, 7]];
  const data = [
    [0x00, ...i32Const(kFolderAt), 0x0b, ...vector(folderBytes.map((byte) => [byte]))],
    [0x00, ...i32Const(kNameAt), 0x0b, ...vector(nameBytes.map((byte) => [byte]))],
  ];
  return module({ types, imports, functions, exports, bodies, data });
}
