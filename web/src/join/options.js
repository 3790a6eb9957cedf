// The options every join takes, checked once where the join is called.

// How much later the audio plays than in its source, in milliseconds, as
// the command line's --audio-offset: to the microsecond, within what 64 bits
// of nanoseconds hold. A negative offset plays the video later instead. The
// join takes it as a BigInt of nanoseconds, made here.
const kLargestOffsetNs = 2n ** 63n - 1n;
export const audioOffsetNanoseconds = (ms = 0) => BigInt(Math.round(ms * 1000)) * 1000n;
const offsetInRange = (ms) => {
  const ns = audioOffsetNanoseconds(ms);
  return ns <= kLargestOffsetNs && ns >= -kLargestOffsetNs;
};

export const optionTypes = {
  audioOffset: (value) => typeof value === 'number' && Number.isFinite(value),
  signal: (value) => typeof value === 'object' && typeof value.aborted === 'boolean' &&
    typeof value.addEventListener === 'function',
  onProgress: (value) => typeof value === 'function',
  name: (value) => typeof value === 'string',
  storage: (value) => value === 'memory' || value === 'opfs',
  transfer: (value) => typeof value === 'boolean',
  wasmURL: (value) => typeof value === 'string' || value instanceof URL,
  wasmModule: (value) => value instanceof WebAssembly.Module,
  workerURL: (value) => typeof value === 'string' || value instanceof URL ||
    (typeof TrustedScriptURL === 'function' && value instanceof TrustedScriptURL),
};

export function checkOptions(options = {}, types = optionTypes) {
  if (typeof options !== 'object' || options === null) throw new TypeError('trackjoin: options must be an object');
  for (const [key, value] of Object.entries(options)) {
    if (value === undefined) continue;
    const valid = types[key];
    if (!valid) throw new TypeError(`trackjoin: unknown option '${key}'`);
    if (!valid(value)) throw new TypeError(`trackjoin: option '${key}' has the wrong type`);
    if (key === 'audioOffset' && !offsetInRange(value)) {
      throw new RangeError('trackjoin: option \'audioOffset\' is out of range: at most 9223372036854.775 ms either way');
    }
  }
  return options;
}
