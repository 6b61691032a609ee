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
  // A frame made while a key already waits is held back: the program takes
  // that key at once and makes a newer one, so a long paste sends the page
  // one frame for all its keys, not one a key (a message a key kept the
  // page's main thread too busy to refill the key ring in time). The frame
  // held goes out before anything that could keep it from the screen: the
  // program waiting for a key, finding none waiting, writing a port (a tone
  // starting or ending), or ending.
  let heldFrame = null;
  const sendHeldFrame = () => {
    if (heldFrame === null) return;
    postMessage(heldFrame, [heldFrame.cells.buffer]);
    heldFrame = null;
  };
  self.tonesBridge = {
    present(cells, cursorRow, cursorColumn) {
      heldFrame = { type: 'screen', cells, cursorRow, cursorColumn };
      if (!keyRing.waiting()) sendHeldFrame();
    },
    keyWaiting() {
      const waiting = keyRing.waiting();
      if (!waiting) sendHeldFrame();
      return waiting;
    },
    waitKey() {
      if (!keyRing.waiting()) sendHeldFrame();
      return keyRing.take();
    },
    portWrite(port, value) {
      sendHeldFrame();
      ports.speaker_queue_write(tonesShared.nowMs(), port, value);
    },
    // The page ends this worker once it has the status; until then, nothing runs.
    end(status) {
      sendHeldFrame();
      postMessage({ type: 'end', status });
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0);
    },
  };
  self.onmessage = null;
  importScripts('tones-core.js');
};
