// eslint's rules for the package's code (web/src, web/bin) and its tests
// (tests/web, tests/browser, tests/command_table, tests/windows), and the
// app (app/src, its build app/*.mjs, its tests tests/app): the
// recommended set, in every place the code runs (pages, Workers, Node).
// Run from the repository's root:
//   tests/web/lint/node_modules/.bin/eslint --config tests/web/lint/eslint.config.js
import js from '@eslint/js';
import globals from 'globals';

export default [
  {
    ignores: ['**/node_modules/**', 'web/src/core_wasm.js', '**/dist/**', 'tests/web/bundlers/**'],
  },
  js.configs.recommended,
  {
    files: ['web/src/**/*.js', 'web/bin/**/*.js', 'tests/**/*.mjs', 'tests/**/*.js', 'bench/**/*.mjs', 'app/**/*.mjs'],
    languageOptions: {
      ecmaVersion: 2025,
      sourceType: 'module',
      globals: { ...globals.browser, ...globals.worker, ...globals.node },
    },
    rules: {
      'no-unused-vars': ['error', { varsIgnorePattern: '^_', argsIgnorePattern: '^_' }],
    },
  },
  // web/src's folders import downward only: core/ at the bottom, then join/,
  // jobs/, and live/ and node/ over them, the entries (web/src/*.js) on top.
  // Only node/ and the node entry import Node's modules, so that no page
  // bundle meets one. (jobs/worker_pool.js imports worker.js dynamically, to
  // learn the URL it is served from: an import() this rule does not see.)
  ...Object.entries({
    core: String.raw`^\.\./|^node:`,
    join: String.raw`^\.\./(jobs|live|node)/|^\.\./[^/]+$|^node:`,
    describe: String.raw`^\.\./(jobs|live|node)/|^\.\./[^/]+$|^node:`,
    jobs: String.raw`^\.\./(live|node)/|^\.\./[^/]+$|^node:`,
    live: String.raw`^\.\./node/|^\.\./[^/]+$|^node:`,
    node: String.raw`^\.\./live/|^\.\./[^/]+$`,
  }).map(([folder, above]) => ({
    files: [`web/src/${folder}/**/*.js`],
    rules: {
      'no-restricted-imports': ['error', {
        patterns: [{
          regex: above,
          message: `web/src/${folder}/ imports from no folder above it, and only node/ from Node`,
        }],
      }],
    },
  })),
  // The app's code runs in pages and its service worker; app/*.mjs (its
  // build) in Node, above.
  {
    files: ['app/src/**/*.js'],
    languageOptions: {
      ecmaVersion: 2025,
      sourceType: 'module',
      globals: { ...globals.browser, ...globals.serviceworker },
    },
    rules: {
      'no-unused-vars': ['error', { varsIgnorePattern: '^_', argsIgnorePattern: '^_' }],
    },
  },
  {
    files: ['tests/**/*.mjs', 'tests/**/*.js', 'bench/**/*.mjs'],
    languageOptions: {
      // What the pages' own scripts define (tests/browser/recorded_media.js,
      // tests/web/support/page_media.js and flash_and_beep.js), which code
      // run in a page uses.
      globals: {
        startMedia: 'readonly', startFlashAndBeep: 'readonly', base64: 'readonly', digest: 'readonly',
        playedPast: 'readonly', recordings: 'readonly', recordUntil: 'readonly',
      },
    },
    rules: {
      // A test sets what it holds to null so that the collector may take it.
      'no-useless-assignment': 'off',
    },
  },
  {
    // The live benchmark's page loads the libraries it compares as scripts.
    files: ['bench/live/page/**/*.mjs'],
    languageOptions: {
      globals: { EBML: 'readonly', ysFixWebmDuration: 'readonly', webmDurationFix: 'readonly' },
    },
  },
];
