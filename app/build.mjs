// Builds app/src into app/dist: the scripts bundled and minified by esbuild
// (the package's Worker and core in chunks of their own), the page with its
// texts filled in from the strings file, the manifest and icons, and the
// service worker with the list of every file it keeps for offline use.
// Prints the size of the first load, gzipped.
//
//   node app/build.mjs      (app/build.sh runs it, once the package is built)
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';
import * as esbuild from 'esbuild';
import { contentSecurityPolicy } from './policy.mjs';

const app = dirname(fileURLToPath(import.meta.url));
const source = join(app, 'src');
const dist = join(app, 'dist');
const { strings } = await import(pathToFileURL(join(source, 'client', 'strings.js')));

const escapeHtml = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
  .replace(/"/g, '&quot;');

rmSync(dist, { recursive: true, force: true });
mkdirSync(dist, { recursive: true });

// What both builds share: bundled, minified ES modules for today's
// browsers, with hashed names, into app/dist.
const bundled = {
  absWorkingDir: app,
  bundle: true,
  format: 'esm',
  minify: true,
  platform: 'browser',
  target: ['es2022'],
  outdir: dist,
  entryNames: '[name]-[hash]',
  metafile: true,
  logLevel: 'warning',
};

// The package's Worker, whole in one file: WebKit, offline, starts a module
// Worker that imports chunks only now and then when several start at once
// (they fail without a message), and never one that imports none.
const workerBuilt = await esbuild.build({ ...bundled, entryPoints: { worker: 'trackjoin/worker' } });
const workerFile = relative(dist, join(app, Object.keys(workerBuilt.metafile.outputs)[0]));

// The app, its chunks loaded as they are needed (the package's core among
// them).
const built = await esbuild.build({
  ...bundled,
  entryPoints: { main: join(source, 'client', 'main.js') },
  define: { TRACKJOIN_WORKER: JSON.stringify(workerFile) },
  splitting: true,
  chunkNames: 'chunks/[name]-[hash]',
});
const outputs = Object.keys(built.metafile.outputs).map((file) => relative(dist, join(app, file)));
const main = outputs.find((file) => /^main-[^/]*\.js$/.test(file));

const values = { ...strings, contentSecurityPolicy };
const page = readFileSync(join(source, 'index.html'), 'utf8')
  .replace(/\{\{(\w+)\}\}/g, (_, name) => {
    if (typeof values[name] !== 'string') throw new Error(`index.html names {{${name}}}, which the strings file has not`);
    return escapeHtml(values[name]);
  })
  .replace('src="main.js"', `src="${main}"`);
writeFileSync(join(dist, 'index.html'), page);
for (const file of ['app.css', 'manifest.webmanifest', 'icon.svg', 'icon-192.png', 'icon-512.png']) {
  copyFileSync(join(source, file), join(dist, file));
}

// Every file but the service worker, which the browser keeps itself.
const listed = (folder) => readdirSync(folder).flatMap((name) => {
  const path = join(folder, name);
  return statSync(path).isDirectory() ? listed(path) : [relative(dist, path)];
});
const files = listed(dist).sort();
const version = createHash('sha256');
for (const file of files) version.update(file).update(readFileSync(join(dist, file)));
const worker = `self.__APP_VERSION__ = ${JSON.stringify(version.digest('hex').slice(0, 16))};\n`
  + `self.__APP_FILES__ = ${JSON.stringify(['./', ...files])};\n`
  + readFileSync(join(source, 'sw', 'service_worker.js'), 'utf8');
writeFileSync(join(dist, 'sw.js'), worker);

const gzipped = [...files, 'sw.js'].reduce((sum, file) => sum + gzipSync(readFileSync(join(dist, file)), { level: 9 }).length, 0);
console.log(`app/dist: ${files.length + 1} files, ${(gzipped / 1024).toFixed(1)} KiB gzipped in all`);
