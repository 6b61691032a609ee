// The emulated speaker in the audio thread. Port writes come from the
// program's worker through the port-write queue the Linux build uses, in the
// speaker memory both share, each stamped on the shared clock; the page's
// clock anchor says which audio frame is heard at which moment (the page's
// device time reading). Each block is the speaker's output of the Linux
// build (speaker-renderer.wasm): the same start, placement, channel-2 model
// and band-limited steps. shared.js is loaded into this scope first.
'use strict';

const BLOCK_SAMPLES = 128; // the worklet's render quantum
const PLACED_FIELDS = 5;   // a write taken: stamp ms, frame, port, value, late

class SpeakerProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { speaker, clock, renderer, soundFromMs } = options.processorOptions;
    this.clock = tonesShared.clockReader(clock);
    this.speaker = tonesShared.speakerInstance(new WebAssembly.Module(renderer), speaker);
    this.speaker._initialize?.();
    this.speaker.speaker_start();
    this.speaker.speaker_forget_writes_before(soundFromMs);
    this.memory = speaker;
    this.block = new Float32Array(speaker.buffer, this.speaker.speaker_block(), BLOCK_SAMPLES);
    this.recording = null;
    this.port.onmessage = (event) => this.command(event.data);
  }

  // From the page: start or stop sending a copy of the output and of every
  // write taken, with the frame it was placed at.
  command(message) {
    if (message.type !== 'record') return;
    this.recording = message.on ? { frame: -1, samples: new Float32Array(4096), filled: 0 } : null;
  }

  // Before the page's first anchor the block is silence and the writes wait
  // in the queue, which keeps the ports' last state if they fill it.
  process(inputs, outputs) {
    const frame = currentFrame;
    const anchor = this.clock.anchor();
    if (anchor === null) {
      this.speaker.speaker_render_block(frame, NaN, NaN, NaN);
    } else {
      this.speaker.speaker_render_block(frame, anchor.frame, anchor.ms, anchor.delayFrames);
    }
    outputs[0][0].set(this.block);
    this.clock.setRenderedFrame(frame + BLOCK_SAMPLES);
    if (this.recording !== null) this.record(frame);
    return true;
  }

  record(frame) {
    const count = this.speaker.speaker_placed_count();
    const placed = new Float64Array(this.memory.buffer, this.speaker.speaker_placed(),
                                    count * PLACED_FIELDS);
    for (let i = 0; i < placed.length; i += PLACED_FIELDS) {
      this.port.postMessage({ type: 'write', ms: placed[i], frame: placed[i + 1],
                              port: placed[i + 2], value: placed[i + 3], late: placed[i + 4] === 1 });
    }
    const recording = this.recording;
    if (recording.frame < 0) recording.frame = frame;
    recording.samples.set(this.block, recording.filled);
    recording.filled += BLOCK_SAMPLES;
    if (recording.filled < recording.samples.length) return;
    this.port.postMessage({ type: 'samples', frame: recording.frame, samples: recording.samples,
                            queueOverflows: this.speaker.speaker_queue_overflows() },
                          [recording.samples.buffer]);
    this.recording = { frame: -1, samples: new Float32Array(4096), filled: 0 };
  }
}

registerProcessor('tones-speaker', SpeakerProcessor);
