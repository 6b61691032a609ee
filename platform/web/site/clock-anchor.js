// Which audio frame is heard at which moment, from many of the browser's
// output timestamps rather than the latest one. A timestamp pairs a frame of
// the context (contextTime) with the moment it is heard (performanceTime); an
// engine may renew the frame only now and then (Firefox every ~18.6 ms) while
// the moment is the time of asking, so a single reading is late by anything
// up to that step, and an anchor renewed from single readings moves each
// tone's edges with it. Every reading is late by that staleness and never
// early, so the least offset (moment minus the frame's time) over the last
// seconds, the lower envelope, is the one with the freshest frame: stable to
// a small part of a millisecond, and still following a device clock that
// drifts, as the window slides. Pure: the caller passes every reading.

// Readings are kept this long: enough for many readings to fall just after
// an engine's renewal, short enough to follow a drifting device clock (a
// sound card 50 parts in 10^6 off moves 0.2 ms in that time).
export const ANCHOR_WINDOW_MS = 4000;

export class OutputClockEstimate {
  constructor(sampleRateHz, windowMs = ANCHOR_WINDOW_MS) {
    this.frameMs = 1000 / sampleRateHz;
    this.windowMs = windowMs;
    // The readings that may yet be the least in the window, oldest first, so
    // their offsets rise: one with a smaller offset after it never will be.
    // The first is the least; those before `first` have left.
    this.candidates = [];
    this.first = 0;
    this.latestMs = null;
  }

  // One output timestamp: context frame `frame` (fractional) was said to be
  // heard at `ms` on the shared clock.
  add(ms, frame) {
    const offsetMs = ms - frame * this.frameMs;
    const candidates = this.candidates;
    while (candidates.length > this.first && candidates[candidates.length - 1].offsetMs >= offsetMs) {
      candidates.pop();
    }
    candidates.push({ ms, offsetMs });
    while (candidates[this.first].ms < ms - this.windowMs) ++this.first;
    if (this.first > candidates.length / 2) {
      candidates.splice(0, this.first);
      this.first = 0;
    }
    this.latestMs = ms;
  }

  // The least offset of the readings in the window: frame 0 is heard then.
  // null before any reading.
  offsetMs() {
    return this.latestMs === null ? null : this.candidates[this.first].offsetMs;
  }

  // The frame heard at moment `ms`, fractional; null before any reading.
  frameAt(ms) {
    const offsetMs = this.offsetMs();
    return offsetMs === null ? null : (ms - offsetMs) / this.frameMs;
  }

  // An anchor for the worklet: the moment of the latest reading and the frame
  // the estimate puts there; null before any reading.
  anchor() {
    return this.latestMs === null ? null : { ms: this.latestMs, frame: this.frameAt(this.latestMs) };
  }
}
