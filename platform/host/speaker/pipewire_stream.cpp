// PipeWire's own stream. libpipewire is loaded at run time, like SDL2: a system without it
// still runs the program. The stream is called back on PipeWire's data loop, the thread the
// server's real-time module raises (through RealtimeKit on a desktop), once a graph cycle;
// each cycle the stream says when its next sample is presented by the device: the cycle's
// moment, plus the delay to the device, plus what is queued in the stream and its resampler.
// At rest the stream is inactive: PipeWire does not schedule it, and the program wakes
// for nothing.
#include <pipewire/pipewire.h>
#include <pthread.h>
#include <spa/param/audio/format-utils.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/host/speaker/library_symbols.h"
#include "platform/host/speaker/server_stream.h"
#include "platform/host/speaker/server_stream_parts.h"
#include "platform/host/speaker/sound_output_timing.h"
#include "platform/host/speaker/thread_priority.h"

namespace speaker {
namespace {

constexpr const char* kLibrary = "libpipewire-0.3.so.0";  // the client library's stable name
constexpr const char* kClientName = "tones";
constexpr const char* kLoopThreadName = "tones-pipewire";  // the stream's control
constexpr const char* kThreadName = "tones-sound";         // the data loop's, once it calls back
constexpr int kConnectTimeoutS = 2;               // a server that does not answer by then is none
constexpr int64_t kSteadyReadingsNs = 1'000'000;  // two cycles' readings this close agree

// The libpipewire functions the stream calls, each as libpipewire declares it.
struct PipeWire {
  decltype(&pw_init) init;
  decltype(&pw_thread_loop_new) loop_new;
  decltype(&pw_thread_loop_destroy) loop_destroy;
  decltype(&pw_thread_loop_start) loop_start;
  decltype(&pw_thread_loop_stop) loop_stop;
  decltype(&pw_thread_loop_lock) lock;
  decltype(&pw_thread_loop_unlock) unlock;
  decltype(&pw_thread_loop_timed_wait) timed_wait;
  decltype(&pw_thread_loop_signal) signal;
  decltype(&pw_thread_loop_get_loop) get_loop;
  decltype(&pw_properties_new) properties_new;
  decltype(&pw_stream_new_simple) stream_new;
  decltype(&pw_stream_destroy) stream_destroy;
  decltype(&pw_stream_connect) connect;
  decltype(&pw_stream_set_active) set_active;
  decltype(&pw_stream_dequeue_buffer) dequeue;
  decltype(&pw_stream_queue_buffer) queue;
  decltype(&pw_stream_get_time_n) time;
};

bool load(PipeWire& pw) {
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  const bool found = find(library, "pw_init", pw.init) &&
                     find(library, "pw_thread_loop_new", pw.loop_new) &&
                     find(library, "pw_thread_loop_destroy", pw.loop_destroy) &&
                     find(library, "pw_thread_loop_start", pw.loop_start) &&
                     find(library, "pw_thread_loop_stop", pw.loop_stop) &&
                     find(library, "pw_thread_loop_lock", pw.lock) &&
                     find(library, "pw_thread_loop_unlock", pw.unlock) &&
                     find(library, "pw_thread_loop_timed_wait", pw.timed_wait) &&
                     find(library, "pw_thread_loop_signal", pw.signal) &&
                     find(library, "pw_thread_loop_get_loop", pw.get_loop) &&
                     find(library, "pw_properties_new", pw.properties_new) &&
                     find(library, "pw_stream_new_simple", pw.stream_new) &&
                     find(library, "pw_stream_destroy", pw.stream_destroy) &&
                     find(library, "pw_stream_connect", pw.connect) &&
                     find(library, "pw_stream_set_active", pw.set_active) &&
                     find(library, "pw_stream_dequeue_buffer", pw.dequeue) &&
                     find(library, "pw_stream_queue_buffer", pw.queue) &&
                     find(library, "pw_stream_get_time_n", pw.time);
  if (found) pw.init(nullptr, nullptr);
  return found;
}

// Loads libpipewire the first time; nullptr when it is not installed. Keeper thread only.
const PipeWire* load_pipewire() {
  static PipeWire pw{};
  static bool loaded = load(pw);  // stays loaded for the life of the process
  return loaded ? &pw : nullptr;
}

class PipeWireStream final : public ServerStream {
 public:
  ~PipeWireStream() override { close(); }

  bool open(Render render, void* context, LostNotice lost_notice) override {
    pw_ = load_pipewire();
    if (pw_ == nullptr) return false;
    render_ = render;
    render_context_ = context;
    lost_notice_ = lost_notice;
    loop_ = pw_->loop_new(kLoopThreadName, nullptr);
    if (loop_ == nullptr) return false;
    if (pw_->loop_start(loop_) < 0) {
      pw_->loop_destroy(loop_);
      loop_ = nullptr;
      return false;
    }
    pw_->lock(loop_);
    const bool opened = connect_stream();
    opened_ = opened;
    pw_->unlock(loop_);
    if (!opened) close();
    return opened;
  }

  void play() override {
    rendering_.store(true);
    set_active(true);
  }
  void wake() override {
    rendering_.store(false);
    set_active(true);
  }
  void rest() override {
    rendering_.store(false);
    set_active(false);
  }

  bool lost() const override { return lost_.load(std::memory_order_relaxed); }

  void close() override {
    if (loop_ == nullptr) return;
    pw_->lock(loop_);
    opened_ = false;  // closed by us: nothing to tell
    if (stream_ != nullptr) pw_->stream_destroy(stream_);
    stream_ = nullptr;
    pw_->unlock(loop_);
    pw_->loop_stop(loop_);
    pw_->loop_destroy(loop_);
    loop_ = nullptr;
  }

  const char* name() const override { return "pipewire"; }
  int64_t buffer_ns() const override { return kPipeWireBufferUs * 1000; }

 private:
  // With the loop locked: a stream at 48000 Hz mono, asking the graph for cycles of
  // kPipeWireQuantum, connected to the default sink and inactive, or false.
  bool connect_stream() {
    static const pw_stream_events events = make_events();
    char latency[32];
    snprintf(latency, sizeof latency, "%d/%d", kPipeWireQuantum, kStreamRateHz);
    pw_properties* properties = pw_->properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
        PW_KEY_APP_NAME, kClientName, PW_KEY_NODE_LATENCY, latency, nullptr);
    stream_ = pw_->stream_new(pw_->get_loop(loop_), kClientName, properties, &events, this);
    if (stream_ == nullptr) return false;
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_S16;
    format.rate = kStreamRateHz;
    format.channels = 1;
    format.position[0] = SPA_AUDIO_CHANNEL_MONO;
    uint8_t pod_memory[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, pod_memory, sizeof pod_memory);
    const spa_pod* parameters[] = {
        spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_INACTIVE |
                                     PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (pw_->connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, parameters, 1) < 0) {
      return false;
    }
    while (!connected_ && !lost_.load()) {
      if (pw_->timed_wait(loop_, kConnectTimeoutS) != 0) return false;  // no answer
    }
    return connected_;
  }

  static pw_stream_events make_events() {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = on_state;
    events.process = on_process;
    return events;
  }

  void set_active(bool active) {
    if (loop_ == nullptr || stream_ == nullptr) return;
    pw_->lock(loop_);
    if (active != active_) {
      active_ = active;  // the reading from before a rest disagrees with the next one
      pw_->set_active(stream_, active);
    }
    pw_->unlock(loop_);
  }

  static void on_state(void* self, pw_stream_state, pw_stream_state state, const char*) {
    auto* stream = static_cast<PipeWireStream*>(self);
    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
      stream->connected_ = true;
    }
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
      // Told once, and only of a stream that had opened: a failed opening is open()'s answer.
      if (!stream->lost_.exchange(true) && stream->opened_ && stream->lost_notice_ != nullptr) {
        stream->lost_notice_();
      }
    }
    stream->pw_->signal(stream->loop_, false);
  }

  static void on_process(void* self) { static_cast<PipeWireStream*>(self)->process(); }

  // When the next sample written is heard by this cycle's time report: its moment, then
  // the device's delay and the samples still queued ahead of it, in the graph's ticks.
  std::optional<int64_t> heard_ns() const {
    pw_time time{};
    if (pw_->time(stream_, &time, sizeof time) < 0 || time.now == 0 || time.rate.denom == 0) {
      return std::nullopt;
    }
    const double tick_ns = 1e9 * time.rate.num / time.rate.denom;
    const double ahead_ns =
        (static_cast<double>(time.delay) + time.buffered) * tick_ns +
        static_cast<double>(time.queued / sizeof(int16_t)) * 1e9 / kStreamRateHz;
    return time.now + static_cast<int64_t>(ahead_ns);
  }

  // A start takes PipeWire a few cycles while its sink starts again, and a cycle now and
  // then reads a buffer early or late: a reading holds once two cycles in a row agree on
  // it (meanwhile the output goes on from the last one that held).
  std::optional<DeviceTimeReading> reading() {
    const std::optional<int64_t> heard = heard_ns();
    if (!heard) {
      previous_.reset();
      return std::nullopt;
    }
    const DeviceTimeReading now{written_samples_, *heard, 0};
    const bool steady = previous_ && std::abs(now.heard_ns - previous_->heard_ns -
                                              (now.sample - previous_->sample) * 1'000'000'000 /
                                                  kStreamRateHz) <= kSteadyReadingsNs;
    previous_ = now;
    if (!steady) return std::nullopt;
    return now;
  }

  void process() {
    if (!raised_) {
      // The data loop is PipeWire's own thread, named for the sound it now renders.
      pthread_setname_np(pthread_self(), kThreadName);
      put_this_thread_ahead();
      raised_ = true;
    }
    pw_buffer* buffer = pw_->dequeue(stream_);
    if (buffer == nullptr) return;
    spa_data& data = buffer->buffer->datas[0];
    if (data.data == nullptr) {
      pw_->queue(stream_, buffer);
      return;
    }
    const int count = cycle_samples(data.maxsize, buffer->requested, sizeof(int16_t));
    // Awake, the stream's readings are taken (so that the first block played has one that
    // holds) and the cycle is silence.
    const std::optional<DeviceTimeReading> at = reading();
    if (rendering_.load()) {
      render_(render_context_, static_cast<int16_t*>(data.data), count, at);
    } else {
      memset(data.data, 0, static_cast<size_t>(count) * sizeof(int16_t));
    }
    data.chunk->offset = 0;
    data.chunk->stride = sizeof(int16_t);
    data.chunk->size = static_cast<uint32_t>(count * sizeof(int16_t));
    pw_->queue(stream_, buffer);
    written_samples_ += count;
  }

  const PipeWire* pw_ = nullptr;
  Render render_ = nullptr;
  void* render_context_ = nullptr;
  pw_thread_loop* loop_ = nullptr;
  pw_stream* stream_ = nullptr;  // under the loop's lock
  bool connected_ = false;
  bool opened_ = false;
  LostNotice lost_notice_ = nullptr;
  std::atomic<bool> rendering_{false};  // the keeper's play(), wake() and rest() set it
  bool active_ = false;
  bool raised_ = false;
  int64_t written_samples_ = 0;
  std::optional<DeviceTimeReading> previous_;
  std::atomic<bool> lost_{false};
};

}  // namespace

std::unique_ptr<ServerStream> make_pipewire_stream() { return std::make_unique<PipeWireStream>(); }

}  // namespace speaker
