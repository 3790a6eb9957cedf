// The options every join takes, checked once where the join is called.

export const optionTypes = {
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
  }
  return options;
}
