// The program's worker: runs the WebAssembly core (tones-core.js), whose
// main() never returns. While it runs, this worker handles no messages, so
// everything it needs arrives first, and keys come through shared memory.
// `tonesBridge` is what the core's page bridge calls.
'use strict';
importScripts('shared.js');

self.onmessage = (event) => {
  const { keys, speaker, renderer } = event.data;
  const keyRing = tonesShared.keyReader(keys);
  // The producer side of the speaker's port-write queue, on a stack of its own in the
  // memory it shares with the worklet's instance.
  const ports = tonesShared.speakerInstance(new WebAssembly.Module(renderer), speaker);
  ports.stackRestore(ports.speaker_worker_stack());
  ports._initialize?.();
  self.tonesBridge = {
    present(cells, cursorRow, cursorColumn) {
      postMessage({ type: 'screen', cells, cursorRow, cursorColumn }, [cells.buffer]);
    },
    keyWaiting: () => keyRing.waiting(),
    waitKey: () => keyRing.take(),
    portWrite: (port, value) => ports.speaker_queue_write(tonesShared.nowMs(), port, value),
    // The page ends this worker once it has the status; until then, nothing runs.
    end(status) {
      postMessage({ type: 'end', status });
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0);
    },
  };
  self.onmessage = null;
  importScripts('tones-core.js');
};
