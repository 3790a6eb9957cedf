// What each tool ships to a page, and the bundles the benchmark's page runs.
// Sizes are gzip -9 of each file a page downloads, summed: the package as a
// bundler ships it (esbuild, minified, split into the chunks a page loads:
// the entry, its Worker, the core inside the JavaScript), mediabunny as the
// minified bundle of the page's join, ffmpeg.wasm as its join, its stock
// Worker and its core; the package 1.1.0 as its files were served.
import { spawnSync } from 'node:child_process';
import { readdirSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';

async function build(options) {
  const esbuild = await import('esbuild');
  return esbuild.build({ bundle: true, minify: true, format: 'esm', platform: 'browser', logLevel: 'error', ...options });
}

// Bundles the page's joins of mediabunny and ffmpeg.wasm into |outdir| (the
// page loads them from there), and the package's browser entry into
// |outdir|/trackjoin-shipped (measured only).
export async function bundle(here, web, outdir) {
  await build({
    absWorkingDir: here,
    entryPoints: {
      'mediabunny-join': 'page/mediabunny-join.mjs',
      'ffmpeg-join': 'page/ffmpeg-join.mjs',
      'ffmpeg-worker': 'page/ffmpeg-worker.mjs',
      // ffmpeg.wasm's Worker as it ships, without the memory probe: for its size only.
      'ffmpeg-stock-worker': '@ffmpeg/ffmpeg/worker',
    },
    outdir,
  });
  const shipped = join(outdir, 'trackjoin-shipped');
  rmSync(shipped, { recursive: true, force: true });
  await build({ absWorkingDir: web, entryPoints: ['src/browser.js'], splitting: true, outdir: shipped });
}

function gzipSize(file) {
  const run = spawnSync('gzip', ['-9', '-c', file], { maxBuffer: 1 << 30 });
  if (run.status !== 0) throw new Error(`gzip ${file}: ${run.stderr}`);
  return run.stdout.length;
}

// { tool: { files, raw, gzip } }
export function shippedSizes(here, outdir, baseline) {
  const ffmpegCore = join(here, 'node_modules/@ffmpeg/core/dist/esm');
  const shipped = join(outdir, 'trackjoin-shipped');
  const sets = {
    trackjoin: readdirSync(shipped).filter((name) => name.endsWith('.js')).sort().map((name) => join(shipped, name)),
    'trackjoin 1.1.0': ['trackjoin.js', 'trackjoin-worker.js', 'trackjoin.wasm'].map((name) => join(baseline, name)),
    mediabunny: [join(outdir, 'mediabunny-join.js')],
    'ffmpeg.wasm': [join(outdir, 'ffmpeg-join.js'), join(outdir, 'ffmpeg-stock-worker.js'),
      join(ffmpegCore, 'ffmpeg-core.js'), join(ffmpegCore, 'ffmpeg-core.wasm')],
  };
  const sizes = {};
  for (const [tool, files] of Object.entries(sets)) {
    sizes[tool] = {
      files: files.map((file) => file.split('/').pop()),
      raw: files.reduce((sum, file) => sum + statSync(file).size, 0),
      gzip: files.reduce((sum, file) => sum + gzipSize(file), 0),
    };
  }
  return sizes;
}
