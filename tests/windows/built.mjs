// Where the Windows tests find what they run: trackjoin.exe, the test
// helpers built beside it, the Wine prefix and the samples, as CTest names
// them in the environment or as build-windows/ holds them.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const samples = path.join(root, 'samples');
export const exe = process.env.TRACKJOIN_EXE ?? path.join(root, 'build-windows', 'trackjoin.exe');
export const winePrefix = process.env.TRACKJOIN_WINE_PREFIX ?? path.join(root, 'build-windows', 'wine-prefix');

// A test helper: |variable| from the environment, else build-windows/tests/|name|.
export const testHelper = (variable, name) => process.env[variable] ?? path.join(root, 'build-windows', 'tests', name);
