// What every call of the package is given: where the app serves the
// package's Worker, built whole into a file of its own (app/build.mjs names
// it as TRACKJOIN_WORKER).
/* global TRACKJOIN_WORKER */
export const packageOptions = { workerURL: new URL(TRACKJOIN_WORKER, document.baseURI).href };
