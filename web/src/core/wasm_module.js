// Where the compiled core comes from: a WebAssembly.Module the caller
// compiled, a URL the caller names (a CDN, an asset copied by hand), or, by
// default, the core that travels with the package's JavaScript (so no bundler
// has to find a .wasm file). A URL that cannot be loaded fails with
// LOAD_FAILED, naming the URL and why.
import { loadFailed } from './caller_errors.js';

const compiledFrom = new Map();  // URL or 'default' -> Promise<WebAssembly.Module>

async function compileFromURL(url) {
  let response;
  try {
    response = await fetch(url);
  } catch (error) {
    throw loadFailed('the WebAssembly core', url, error.message);
  }
  if (!response.ok) throw loadFailed('the WebAssembly core', url, `HTTP ${response.status} ${response.statusText}`.trim());
  const bytes = await response.arrayBuffer();
  try {
    return await WebAssembly.compile(bytes);
  } catch (error) {
    throw loadFailed('the WebAssembly core', url, error.message);
  }
}

// |compileDefault| is the entry's own way to the packaged core.
export function compiledCore(options, compileDefault) {
  if (options.wasmModule) return Promise.resolve(options.wasmModule);
  const key = options.wasmURL ? String(options.wasmURL) : 'default';
  let compiled = compiledFrom.get(key);
  if (!compiled) {
    compiled = options.wasmURL ? compileFromURL(key) : compileDefault();
    compiledFrom.set(key, compiled);
    // A failure is not kept: the next join tries again.
    compiled.catch(() => compiledFrom.delete(key));
  }
  return compiled;
}
