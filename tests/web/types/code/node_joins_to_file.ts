// Node code that calls joinToFile, which writes a browser's file handle: a
// type error where the program has no DOM lib.
import { joinToFile } from 'trackjoin';

export const joined = joinToFile(new Uint8Array(0), new Uint8Array(0), {});
