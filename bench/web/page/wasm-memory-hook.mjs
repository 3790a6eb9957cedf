// Imported first by the ffmpeg.wasm worker (and by bench/live's Worker):
// keeps the WebAssembly memories that instances export when instantiated, so
// that the benchmark can read their size (@ffmpeg/ffmpeg keeps the core out
// of reach in its Worker).
export const memories = [];

function keepMemories(result) {
  const instance = result instanceof WebAssembly.Instance ? result : result.instance;
  for (const value of Object.values(instance.exports)) {
    if (value instanceof WebAssembly.Memory) memories.push(value);
  }
  return result;
}

for (const name of ['instantiate', 'instantiateStreaming']) {
  const original = WebAssembly[name];
  WebAssembly[name] = (...args) => original.apply(WebAssembly, args).then(keepMemories);
}
