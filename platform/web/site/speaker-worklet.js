// The emulated speaker in the audio thread. Port writes come from the
// program's worker through the shared ring, each stamped on the shared
// clock; the page's clock anchor says which audio frame is heard at which
// moment (the page's device time reading), so a write is placed at the frame
// heard a constant delay after its stamp, to a fraction of a sample. The
// placement and the samples come from the code the Linux build plays
// (speaker-renderer.wasm): the same placement, channel-2 model and
// band-limited steps. shared.js is loaded into this scope first.
'use strict';

const BLOCK_SAMPLES = 128; // the worklet's render quantum

// What the renderer module asks of its host: nothing it uses at run time.
function rendererImports(module) {
  const imports = {};
  for (const { module: name, name: field } of WebAssembly.Module.imports(module)) {
    imports[name] ??= {};
    imports[name][field] = () => 0;
  }
  return imports;
}

class SpeakerProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { ports, clock, renderer, soundFromMs } = options.processorOptions;
    this.ports = tonesShared.portReader(ports);
    this.clock = tonesShared.clockReader(clock);
    this.ports.dropBefore(soundFromMs);
    const module = new WebAssembly.Module(renderer);
    this.speaker = new WebAssembly.Instance(module, rendererImports(module)).exports;
    this.speaker._initialize?.();
    this.speaker.speaker_start();
    this.block = new Float32Array(this.speaker.memory.buffer, this.speaker.speaker_block(),
                                  BLOCK_SAMPLES);
    this.recording = null;
    this.port.onmessage = (event) => this.command(event.data);
  }

  // From the page: start or stop sending a copy of the output and of every
  // write taken, with the frame it was placed at.
  command(message) {
    if (message.type !== 'record') return;
    this.recording = message.on ? { frame: -1, samples: new Float32Array(4096), filled: 0 } : null;
  }

  process(inputs, outputs) {
    const frame = currentFrame;
    const anchor = this.clock.anchor();
    if (anchor !== null) this.takeWrites(frame, anchor);
    this.speaker.speaker_render();
    outputs[0][0].set(this.block);
    this.clock.setRenderedFrame(frame + BLOCK_SAMPLES);
    if (this.speaker.speaker_silent() && this.ports.empty()) this.speaker.speaker_rest();
    if (this.recording !== null) this.record(frame);
    return true;
  }

  // Hands the renderer every write heard within this block, each placed by the
  // Linux build's own placement (speaker-renderer.wasm). A write that came in
  // after its moment (before the anchor was known, or the page stalled) plays
  // at once, and the writes after it as late: the sound is then later than the
  // constant delay, but each tone keeps its length, until the speaker rests.
  takeWrites(frame, anchor) {
    const speaker = this.speaker;
    speaker.speaker_clock(anchor.frame, anchor.ms, anchor.delayFrames, frame);
    for (let write = this.ports.front(); write !== null; write = this.ports.front()) {
      if (!speaker.speaker_take(write.ms, write.port, write.value)) return;
      this.ports.pop();
      if (this.recording !== null) {
        this.port.postMessage({ type: 'write', ...write, frame: speaker.speaker_placed_frame(),
                                late: speaker.speaker_last_late() === 1,
                                lateWrites: speaker.speaker_late_writes() });
      }
    }
  }

  record(frame) {
    const recording = this.recording;
    if (recording.frame < 0) recording.frame = frame;
    recording.samples.set(this.block, recording.filled);
    recording.filled += BLOCK_SAMPLES;
    if (recording.filled < recording.samples.length) return;
    this.port.postMessage({ type: 'samples', frame: recording.frame, samples: recording.samples },
                          [recording.samples.buffer]);
    this.recording = { frame: -1, samples: new Float32Array(4096), filled: 0 };
  }
}

registerProcessor('tones-speaker', SpeakerProcessor);
