// Two recorders started apart: the times of each begin at its own start, so
// their join would lose the gap between the starts. The gap, read from when
// the app called their start() (recorders.js), is the audio's offset that
// lines them up as one recorder of both would have; the app's audioOffset
// adds to it.
// Only MediaRecorders say when they start: a stream of chunks joins at the
// app's offset alone, as do recorders that the app aligns itself
// (alignStarts: false).

// Milliseconds to the microsecond, as joins take them.
const toMicrosecond = (ms) => Math.round(ms * 1000) / 1000;
// The gap is measured to a few milliseconds at best, and kept in whole ones:
// recorders time their frames in milliseconds, and a finer offset would
// make the join's time scale finer with it (more, shorter clusters).
const measuredGap = (starts) => Math.round(starts[1] - starts[0]);

// |recorders|: [video, audio], or the one recorder of both. Returns
// { measured, known, started(source, startedAt) }: |known| resolves to the
// offset the join applies (milliseconds), at once where nothing is measured,
// else once started() has heard both recorders' starts.
export function startOffset(recorders, { audioOffset = 0, alignStarts = true }) {
  const measured = alignStarts && recorders.length === 2 &&
    recorders.every((recorder) => typeof MediaRecorder === 'function' && recorder instanceof MediaRecorder);
  if (!measured) return { measured, known: Promise.resolve(audioOffset), started() {} };
  const starts = [];
  let resolve;
  const known = new Promise((resolved) => { resolve = resolved; });
  return {
    measured,
    known,
    started(source, startedAt) {
      // A recorder started again after it stopped has no join left.
      starts[source] ??= startedAt;
      if (starts[0] !== undefined && starts[1] !== undefined) resolve(toMicrosecond(measuredGap(starts) + audioOffset));
    },
  };
}
