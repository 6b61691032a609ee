// The emulated speaker in the audio thread. Port writes come from the
// program's worker through the shared ring, each stamped on the shared
// clock; the page's clock anchor says which audio frame is heard at which
// moment, so a write is placed at the frame heard a constant delay after its
// stamp, to a fraction of a sample. The samples come from the renderer the
// Linux build plays (speaker-renderer.wasm): the same channel-2 model and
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
    // Added to every write's frame while writes came in after their moment
    // (before the anchor was known, or the page stalled): the sound is then
    // later than the constant delay, but each tone keeps its length. Back to
    // 0 once the speaker is at rest.
    this.catchUpFrames = 0;
    this.lateWrites = 0;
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
    if (this.speaker.speaker_silent() && this.ports.empty()) this.catchUpFrames = 0;
    if (this.recording !== null) this.record(frame);
    return true;
  }

  // Hands the renderer every write heard within this block.
  takeWrites(frame, anchor) {
    const end = frame + BLOCK_SAMPLES;
    const nextSample = this.speaker.speaker_next_sample();
    for (let write = this.ports.front(); write !== null; write = this.ports.front()) {
      let at = anchor.frame + ((write.ms - anchor.ms) * sampleRate) / 1000 + anchor.delayFrames +
               this.catchUpFrames;
      if (at >= end) return;
      const late = at < frame;
      if (late) {
        this.catchUpFrames += frame - at;
        this.lateWrites += 1;
        at = frame;
      }
      this.speaker.speaker_write(nextSample + (at - frame), write.port, write.value);
      this.ports.pop();
      if (this.recording !== null) {
        this.port.postMessage({ type: 'write', ...write, frame: at, late, lateWrites: this.lateWrites });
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
