// Progress as the core reads its sources: the share of their bytes read so
// far, reported at most ten times a second and never past 1. The last report,
// 1, comes only once the join is done.
const kInterval = 100;  // ms

export class ProgressMeter {
  constructor(totalBytes, report) {
    this.totalBytes = Math.max(1, totalBytes);
    this.report = report;
    this.readBytes = 0;
    this.lastReport = -Infinity;
    this.lastFraction = 0;
  }

  read(length) {
    if (!this.report) return;
    this.readBytes += length;
    const now = performance.now();
    if (now - this.lastReport < kInterval) return;
    // A byte may be read twice (the loader, then the copy): short of 1 until
    // the join is done.
    const fraction = Math.min(0.99, this.readBytes / this.totalBytes);
    if (fraction <= this.lastFraction) return;
    this.lastReport = now;
    this.lastFraction = fraction;
    this.report(fraction);
  }
}

// Progress of a live join: the recorded time joined so far, in seconds, and
// of each recorder ({ video, audio }: the time of its last frame joined,
// null before its first), reported at most ten times a second; finish()
// reports the last.
export class JoinedTimeMeter {
  constructor(report) {
    this.report = report;
    this.lastReport = -Infinity;
    this.joined = 0;
    this.sides = { video: null, audio: null };
    this.reported = 0;
  }

  read() {}

  joinedUntil(seconds, sides) {
    this.joined = seconds;
    this.sides = sides;
    const now = performance.now();
    if (now - this.lastReport < kInterval) return;
    this.lastReport = now;
    this.reported = seconds;
    this.report(seconds, sides);
  }

  finish() {
    if (this.joined > this.reported) this.report(this.joined, this.sides);
  }
}
