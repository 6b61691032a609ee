// The memory the page, the program's worker and the audio worklet share, and
// the one clock they agree on. A classic script, so that all three can load
// it: the page with <script>, the worker with importScripts, the worklet with
// addModule. It defines globalThis.tonesShared.
//
//   keys     the page hands keys to the worker (the worker sleeps on it)
//   speaker  the memory of speaker-renderer.wasm, instantiated in the worker
//            and in the worklet alike: the worker queues stamped port writes
//            in the port-write queue the Linux build uses, the worklet plays
//            them (platform/web/speaker_worklet_exports.cpp)
//   clock    the page tells the worklet which audio frame plays at which moment
//
// The key ring has one writer and one reader; indices only grow, and a slot
// is written before the index that publishes it (Atomics.store orders the two).
(function () {
  'use strict';

  const KEY_CAPACITY = 256;   // keys typed ahead while a tone plays; the page holds the rest
  const KEY_HALF = KEY_CAPACITY / 2;
  const KEY_POLL_MS = 10;     // how often a page without Atomics.waitAsync looks for room
  // speaker-renderer.wasm's memory, as its build fixes it (platform/web/CMakeLists.txt).
  const SPEAKER_MEMORY_PAGES = 16;

  // keys: Int32 [taken, given, key x KEY_CAPACITY]
  const KEY_TAKEN = 0;
  const KEY_GIVEN = 1;
  const KEY_SLOTS = 2;

  // clock: Int32 [sequence, rendered frame], then Float64 [moment ms, frame, delay frames]
  const CLOCK_SEQUENCE = 0;   // odd while the page rewrites the anchor
  const CLOCK_RENDERED = 1;   // the frame after the last one the worklet rendered
  const CLOCK_FLOATS = 8;
  const CLOCK_BYTES = CLOCK_FLOATS + 3 * 8;

  // The shared clock: milliseconds since the epoch at microsecond resolution.
  // Each context's own origin plus its monotonic time, so the worker's stamps
  // and the page's audio timestamps are readings of one clock.
  function nowMs() {
    return performance.timeOrigin + performance.now();
  }

  function create() {
    return {
      keys: new SharedArrayBuffer(4 * (KEY_SLOTS + KEY_CAPACITY)),
      speaker: new WebAssembly.Memory({ initial: SPEAKER_MEMORY_PAGES,
                                        maximum: SPEAKER_MEMORY_PAGES, shared: true }),
      clock: new SharedArrayBuffer(CLOCK_BYTES),
    };
  }

  // The page's end of the key ring.
  function keyWriter(buffer) {
    const ring = new Int32Array(buffer);
    return {
      // Returns false, taking nothing, when the ring is full.
      push(key) {
        const given = Atomics.load(ring, KEY_GIVEN);
        if (given - Atomics.load(ring, KEY_TAKEN) >= KEY_CAPACITY) return false;
        ring[KEY_SLOTS + (given % KEY_CAPACITY)] = key;
        Atomics.store(ring, KEY_GIVEN, given + 1);
        Atomics.notify(ring, KEY_GIVEN);
        return true;
      },
      // Resolves once at least half the ring is free (or, where the page
      // cannot wait on shared memory, a little later). The worker wakes the
      // page only as the ring comes down to half, not for every key.
      whenRoom() {
        const taken = Atomics.load(ring, KEY_TAKEN);
        if (Atomics.load(ring, KEY_GIVEN) - taken <= KEY_HALF) return Promise.resolve();
        if (typeof Atomics.waitAsync !== 'function') {
          return new Promise((resolve) => setTimeout(resolve, KEY_POLL_MS));
        }
        const wait = Atomics.waitAsync(ring, KEY_TAKEN, taken);
        return wait.async ? wait.value : Promise.resolve();
      },
      // Starts a run afresh: no key left over from the last one.
      clear() {
        Atomics.store(ring, KEY_TAKEN, 0);
        Atomics.store(ring, KEY_GIVEN, 0);
        Atomics.notify(ring, KEY_TAKEN);
      },
    };
  }

  // The worker's end of the key ring.
  function keyReader(buffer) {
    const ring = new Int32Array(buffer);
    return {
      waiting() {
        return Atomics.load(ring, KEY_GIVEN) !== Atomics.load(ring, KEY_TAKEN);
      },
      take() {
        const taken = Atomics.load(ring, KEY_TAKEN);
        for (;;) {
          const given = Atomics.load(ring, KEY_GIVEN);
          if (given !== taken) break;
          Atomics.wait(ring, KEY_GIVEN, given);
        }
        const key = ring[KEY_SLOTS + (taken % KEY_CAPACITY)];
        Atomics.store(ring, KEY_TAKEN, taken + 1);
        // Room again for the keys the page holds, if it holds any.
        if (Atomics.load(ring, KEY_GIVEN) - (taken + 1) === KEY_HALF) Atomics.notify(ring, KEY_TAKEN);
        return key;
      },
    };
  }

  // An instance of speaker-renderer.wasm (its compiled module) on the shared
  // speaker memory. It asks nothing of its host but the memory.
  function speakerInstance(module, memory) {
    const imports = { env: { memory } };
    for (const { module: name, name: field, kind } of WebAssembly.Module.imports(module)) {
      if (kind !== 'function') continue;
      imports[name] ??= {};
      imports[name][field] = () => 0;
    }
    return new WebAssembly.Instance(module, imports).exports;
  }

  // The clock anchor: audio frame `frame` is heard at moment `ms`, and a port
  // write is heard `delayFrames` after its stamp. Written by the page, read by
  // the worklet under a sequence count, so a half-written anchor is never used.
  function clockViews(buffer) {
    return { ints: new Int32Array(buffer, 0, 2), floats: new Float64Array(buffer, CLOCK_FLOATS, 3) };
  }

  function clockWriter(buffer) {
    const clock = clockViews(buffer);
    return {
      anchor(ms, frame, delayFrames) {
        const sequence = Atomics.load(clock.ints, CLOCK_SEQUENCE);
        Atomics.store(clock.ints, CLOCK_SEQUENCE, sequence + 1);
        clock.floats[0] = ms;
        clock.floats[1] = frame;
        clock.floats[2] = delayFrames;
        Atomics.store(clock.ints, CLOCK_SEQUENCE, sequence + 2);
      },
      renderedFrame() {
        return Atomics.load(clock.ints, CLOCK_RENDERED);
      },
    };
  }

  function clockReader(buffer) {
    const clock = clockViews(buffer);
    return {
      // The latest anchor, or null before the page has written one.
      anchor() {
        for (;;) {
          const before = Atomics.load(clock.ints, CLOCK_SEQUENCE);
          if (before === 0) return null;
          if (before % 2 === 1) continue;
          const anchor = { ms: clock.floats[0], frame: clock.floats[1], delayFrames: clock.floats[2] };
          if (Atomics.load(clock.ints, CLOCK_SEQUENCE) === before) return anchor;
        }
      },
      setRenderedFrame(frame) {
        Atomics.store(clock.ints, CLOCK_RENDERED, frame);
      },
    };
  }

  globalThis.tonesShared = {
    nowMs, create, keyWriter, keyReader, speakerInstance, clockWriter, clockReader,
  };
})();
