// The PulseAudio protocol's stream, which PulseAudio serves and PipeWire's pulse layer too.
// libpulse is loaded at run time, like SDL2: a system without it still runs the program.
// Its threaded main loop calls back for every block the server asks for; the reading of
// when that block will be heard is libpulse's latency, interpolated from the server's own
// timing reports, which the stream refreshes at each block while it plays (and never while
// it rests, so an idle form costs no wakeups). PipeWire is played through its own stream
// where its socket is in reach; this one serves it where only its pulse socket is (a
// sandbox's view): its reports read one cycle at a start and then stall while its sink
// starts, and give no sink latency, but a reading holds only once two reports agree, and
// the stream is awake before the first tone, so the tones keep their lengths.
#include <pulse/pulseaudio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/host/monotonic_clock.h"
#include "platform/host/speaker/library_symbols.h"
#include "platform/host/speaker/server_stream.h"
#include "platform/host/speaker/server_stream_parts.h"
#include "platform/host/speaker/sound_output_timing.h"
#include "platform/host/speaker/thread_priority.h"

namespace speaker {
namespace {

constexpr const char* kLibrary = "libpulse.so.0";  // the client library's stable name
constexpr const char* kClientName = "tones";
constexpr const char* kThreadName = "tones-sound";
constexpr int64_t kSteadyReportsNs = 1'000'000;  // two reports this close agree

// The libpulse functions the stream calls, each as libpulse declares it.
struct Pulse {
  decltype(&pa_threaded_mainloop_new) mainloop_new;
  decltype(&pa_threaded_mainloop_free) mainloop_free;
  decltype(&pa_threaded_mainloop_start) mainloop_start;
  decltype(&pa_threaded_mainloop_stop) mainloop_stop;
  decltype(&pa_threaded_mainloop_lock) lock;
  decltype(&pa_threaded_mainloop_unlock) unlock;
  decltype(&pa_threaded_mainloop_wait) wait;
  decltype(&pa_threaded_mainloop_signal) signal;
  decltype(&pa_threaded_mainloop_get_api) api;
  decltype(&pa_threaded_mainloop_set_name) set_name;
  decltype(&pa_context_new) context_new;
  decltype(&pa_context_connect) context_connect;
  decltype(&pa_context_disconnect) context_disconnect;
  decltype(&pa_context_unref) context_unref;
  decltype(&pa_context_get_state) context_state;
  decltype(&pa_context_set_state_callback) context_on_state;
  decltype(&pa_stream_new) stream_new;
  decltype(&pa_stream_connect_playback) connect_playback;
  decltype(&pa_stream_disconnect) stream_disconnect;
  decltype(&pa_stream_unref) stream_unref;
  decltype(&pa_stream_get_state) stream_state;
  decltype(&pa_stream_set_state_callback) stream_on_state;
  decltype(&pa_stream_set_write_callback) stream_on_write;
  decltype(&pa_stream_begin_write) begin_write;
  decltype(&pa_stream_write) write;
  decltype(&pa_stream_cork) cork;
  decltype(&pa_stream_get_timing_info) timing_info;
  decltype(&pa_stream_update_timing_info) update_timing;
  decltype(&pa_stream_get_buffer_attr) buffer_attr;
  decltype(&pa_operation_unref) operation_unref;
};

bool load(Pulse& pa) {
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  return find(library, "pa_threaded_mainloop_new", pa.mainloop_new) &&
         find(library, "pa_threaded_mainloop_free", pa.mainloop_free) &&
         find(library, "pa_threaded_mainloop_start", pa.mainloop_start) &&
         find(library, "pa_threaded_mainloop_stop", pa.mainloop_stop) &&
         find(library, "pa_threaded_mainloop_lock", pa.lock) &&
         find(library, "pa_threaded_mainloop_unlock", pa.unlock) &&
         find(library, "pa_threaded_mainloop_wait", pa.wait) &&
         find(library, "pa_threaded_mainloop_signal", pa.signal) &&
         find(library, "pa_threaded_mainloop_get_api", pa.api) &&
         find(library, "pa_threaded_mainloop_set_name", pa.set_name) &&
         find(library, "pa_context_new", pa.context_new) &&
         find(library, "pa_context_connect", pa.context_connect) &&
         find(library, "pa_context_disconnect", pa.context_disconnect) &&
         find(library, "pa_context_unref", pa.context_unref) &&
         find(library, "pa_context_get_state", pa.context_state) &&
         find(library, "pa_context_set_state_callback", pa.context_on_state) &&
         find(library, "pa_stream_new", pa.stream_new) &&
         find(library, "pa_stream_connect_playback", pa.connect_playback) &&
         find(library, "pa_stream_disconnect", pa.stream_disconnect) &&
         find(library, "pa_stream_unref", pa.stream_unref) &&
         find(library, "pa_stream_get_state", pa.stream_state) &&
         find(library, "pa_stream_set_state_callback", pa.stream_on_state) &&
         find(library, "pa_stream_set_write_callback", pa.stream_on_write) &&
         find(library, "pa_stream_begin_write", pa.begin_write) &&
         find(library, "pa_stream_write", pa.write) && find(library, "pa_stream_cork", pa.cork) &&
         find(library, "pa_stream_get_timing_info", pa.timing_info) &&
         find(library, "pa_stream_update_timing_info", pa.update_timing) &&
         find(library, "pa_stream_get_buffer_attr", pa.buffer_attr) &&
         find(library, "pa_operation_unref", pa.operation_unref);
}

// Loads libpulse the first time; nullptr when it is not installed. Keeper thread only.
const Pulse* load_pulse() {
  static Pulse pa{};
  static bool loaded = load(pa);  // stays loaded for the life of the process
  return loaded ? &pa : nullptr;
}

using host_clock::monotonic_now_ns;

constexpr uint32_t bytes_for_us(int64_t us) {
  return static_cast<uint32_t>(us * kStreamRateHz / 1'000'000) * sizeof(int16_t);
}

// The most samples a stream granted `attributes` holds once a request is written: tlength,
// rounded up to whole requests.
constexpr int64_t buffered_samples(const pa_buffer_attr& attributes) {
  const uint32_t request = std::max<uint32_t>(attributes.minreq, sizeof(int16_t));
  const uint32_t requests = (attributes.tlength + request - 1) / request;
  return static_cast<int64_t>(requests) * request / sizeof(int16_t);
}
// PipeWire's pulse layer: 616 samples in requests of 256 keep 768. PulseAudio: 480 in 120.
static_assert(buffered_samples({static_cast<uint32_t>(-1), 1232, 722, 512, 0}) == 768);
static_assert(buffered_samples({static_cast<uint32_t>(-1), 960, 722, 240, 0}) == 480);

class PulseStream final : public ServerStream {
 public:
  ~PulseStream() override { close(); }

  bool open(Render render, void* context, LostNotice lost_notice) override {
    pa_ = load_pulse();
    if (pa_ == nullptr) return false;
    render_ = render;
    render_context_ = context;
    lost_notice_ = lost_notice;
    loop_ = pa_->mainloop_new();
    if (loop_ == nullptr) return false;
    pa_->set_name(loop_, kThreadName);
    if (pa_->mainloop_start(loop_) < 0) {
      pa_->mainloop_free(loop_);
      loop_ = nullptr;
      return false;
    }
    pa_->lock(loop_);
    const bool opened = connect_context() && connect_stream();
    opened_ = opened;
    pa_->unlock(loop_);
    if (!opened) close();
    return opened;
  }

  void play() override {
    rendering_.store(true);
    set_corked(false);
  }
  void wake() override {
    rendering_.store(false);
    set_corked(false);
  }
  void rest() override {
    rendering_.store(false);
    set_corked(true);
  }

  bool lost() const override { return lost_.load(std::memory_order_relaxed); }

  void close() override {
    if (loop_ == nullptr) return;
    pa_->lock(loop_);
    opened_ = false;  // closed by us: nothing to tell
    if (stream_ != nullptr) {
      pa_->stream_disconnect(stream_);
      pa_->stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_ != nullptr) {
      pa_->context_disconnect(context_);
      pa_->context_unref(context_);
      context_ = nullptr;
    }
    pa_->unlock(loop_);
    pa_->mainloop_stop(loop_);
    pa_->mainloop_free(loop_);
    loop_ = nullptr;
  }

  const char* name() const override { return "pulse"; }
  int64_t buffer_ns() const override { return buffer_ns_; }

 private:
  // Waits, with the loop locked, for the context to connect or fail.
  bool connect_context() {
    context_ = pa_->context_new(pa_->api(loop_), kClientName);
    if (context_ == nullptr) return false;
    pa_->context_on_state(context_, on_context_state, this);
    if (pa_->context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    for (;;) {
      const pa_context_state_t state = pa_->context_state(context_);
      if (state == PA_CONTEXT_READY) return true;
      if (!PA_CONTEXT_IS_GOOD(state)) return false;
      pa_->wait(loop_);
    }
  }

  // The server keeps the stream's buffer plus its sink's at kPulseLatencyUs in all, and asks
  // for a block each time kPulseRequestUs of it has played. Starts corked.
  bool connect_stream() {
    const pa_sample_spec spec{PA_SAMPLE_S16NE, kStreamRateHz, 1};
    stream_ = pa_->stream_new(context_, kClientName, &spec, nullptr);
    if (stream_ == nullptr) return false;
    pa_->stream_on_state(stream_, on_stream_state, this);
    pa_->stream_on_write(stream_, on_write, this);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = bytes_for_us(kPulseLatencyUs);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = bytes_for_us(kPulseRequestUs);
    attributes.fragsize = static_cast<uint32_t>(-1);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    corked_ = true;
    if (pa_->connect_playback(stream_, nullptr, &attributes, flags, nullptr, nullptr) < 0) {
      return false;
    }
    for (;;) {
      const pa_stream_state_t state = pa_->stream_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return false;
      pa_->wait(loop_);
    }
    // The server keeps what it promised in all, or the stream's own buffer where that is
    // longer: tlength, asked for in whole requests. PipeWire's pulse layer grants 12.8 ms in
    // requests of its 5.3 ms cycle and keeps three of them, 16 ms; a request beyond tlength
    // besides would have every write trail by 2 ms more than the stream needs.
    const pa_buffer_attr* obtained = pa_->buffer_attr(stream_);
    const int64_t own_samples = buffered_samples(*obtained);
    buffer_ns_ = std::max(kPulseLatencyUs * 1000, own_samples * 1'000'000'000 / kStreamRateHz);
    return true;
  }

  void set_corked(bool corked) {
    if (loop_ == nullptr || stream_ == nullptr) return;
    pa_->lock(loop_);
    if (corked != corked_) {
      corked_ = corked;
      drop(pa_->cork(stream_, corked ? 1 : 0, nullptr, nullptr));
      if (!corked) {
        report_ = Report{};  // the report from before the rest holds no more
        refresh_timing();
      }
    }
    pa_->unlock(loop_);
  }

  void drop(pa_operation* operation) {
    if (operation != nullptr) pa_->operation_unref(operation);
  }

  // One timing report asked for at a time. The server's report holds for a moment
  // between the request and the reply: their midpoint, a local round trip apart.
  void refresh_timing() {
    timing_.ask(monotonic_now_ns(), [this] {
      pa_operation* asking = pa_->update_timing(stream_, on_timing, this);
      drop(asking);
      return asking != nullptr;
    });
  }

  static void on_timing(pa_stream*, int success, void* self) {
    static_cast<PulseStream*>(self)->take_timing(success != 0);
  }

  void take_timing(bool success) {
    const int64_t at_ns = timing_.answered(monotonic_now_ns());
    const pa_timing_info* info = pa_->timing_info(stream_);
    if (!success || info == nullptr || info->read_index_corrupt != 0) return;
    const Report before = report_;
    report_.valid = true;
    report_.at_ns = at_ns;
    report_.read_sample = info->read_index / static_cast<int64_t>(sizeof(int16_t));
    report_.sink_ns = static_cast<int64_t>(info->sink_usec) * 1000;
    report_.playing = info->playing != 0;
    report_.steady = before.playing && report_.playing &&
                     std::abs(heard_ns(report_, 0) - heard_ns(before, 0)) <= kSteadyReportsNs;
  }

  static void on_context_state(pa_context* context, void* self) {
    auto* stream = static_cast<PulseStream*>(self);
    if (!PA_CONTEXT_IS_GOOD(stream->pa_->context_state(context))) stream->note_lost();
    stream->pa_->signal(stream->loop_, 0);
  }

  static void on_stream_state(pa_stream* s, void* self) {
    auto* stream = static_cast<PulseStream*>(self);
    if (!PA_STREAM_IS_GOOD(stream->pa_->stream_state(s))) stream->note_lost();
    stream->pa_->signal(stream->loop_, 0);
  }

  // Told once, and only of a stream that had opened: a failed opening is open()'s answer.
  void note_lost() {
    if (lost_.exchange(true) || !opened_) return;
    if (lost_notice_ != nullptr) lost_notice_();
  }

  // When the next sample written will be heard, from the server's latest report: the
  // sample it had read at that moment is heard after its sink's latency, and each one
  // written since a sample later. Unknown until a report says the stream plays: a server
  // may take a few cycles to start its sink again after a rest.
  // PipeWire's pulse layer reads one cycle at a start, then waits a few for its sink: a
  // reading holds once two reports in a row agree on it.
  struct Report {
    bool valid = false;
    bool playing = false;
    bool steady = false;  // playing, and where the report before it had the stream
    int64_t at_ns = 0;    // the moment the report holds for
    int64_t read_sample = 0;
    int64_t sink_ns = 0;
  };

  static int64_t heard_ns(const Report& report, int64_t sample) {
    return report.at_ns + report.sink_ns +
           (sample - report.read_sample) * 1'000'000'000 / kStreamRateHz;
  }

  std::optional<DeviceTimeReading> reading() const {
    if (!report_.valid || !report_.steady) return std::nullopt;
    return DeviceTimeReading{written_samples_, heard_ns(report_, written_samples_), 0};
  }

  static void on_write(pa_stream*, size_t bytes, void* self) {
    static_cast<PulseStream*>(self)->write(bytes);
  }

  void write(size_t bytes) {
    if (!raised_) {
      put_this_thread_ahead();
      raised_ = true;
    }
    while (bytes >= sizeof(int16_t)) {
      void* buffer = nullptr;
      size_t size = bytes;
      if (pa_->begin_write(stream_, &buffer, &size) < 0 || buffer == nullptr) return;
      const int samples = static_cast<int>(size / sizeof(int16_t));
      if (rendering_.load()) {
        render_(render_context_, static_cast<int16_t*>(buffer), samples, reading());
      } else {
        memset(buffer, 0, samples * sizeof(int16_t));  // awake, or filling while corked
      }
      if (pa_->write(stream_, buffer, samples * sizeof(int16_t), nullptr, 0, PA_SEEK_RELATIVE) <
          0) {
        return;
      }
      written_samples_ += samples;
      bytes -= samples * sizeof(int16_t);
    }
    if (!corked_) refresh_timing();
  }

  const Pulse* pa_ = nullptr;
  Render render_ = nullptr;
  void* render_context_ = nullptr;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;  // these, and the fields below, under the loop's lock
  pa_stream* stream_ = nullptr;
  bool corked_ = true;
  TimingRequest timing_;
  Report report_;
  bool raised_ = false;  // the loop's thread put ahead, at its first block
  int64_t written_samples_ = 0;
  int64_t buffer_ns_ = 0;
  bool opened_ = false;
  LostNotice lost_notice_ = nullptr;
  std::atomic<bool> rendering_{false};  // the keeper's play(), wake() and rest() set it
  std::atomic<bool> lost_{false};
};

}  // namespace

std::unique_ptr<ServerStream> make_pulse_stream() { return std::make_unique<PulseStream>(); }

}  // namespace speaker
