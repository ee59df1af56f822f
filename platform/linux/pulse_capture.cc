#include "platform/linux/pulse_capture.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Fragment asked of the server, in frames: small enough that a 2048-frame tap
// buffer never waits for a long fragment to fill.
constexpr std::uint32_t fragmentFrames = 512;

// What the stream asks of the server, whatever the source's own format: the
// decoder's rate, mono.
constexpr AudioFormat captureFormat{1, 16000};

// The longest buffer handed to the tap, in seconds of audio.
constexpr double maxTapSeconds = 0.04;

// How long any one answer of the server is waited for. A server that accepts
// the connection and then says nothing must not hold the main queue: past
// this, it reads as no input device.
constexpr pa_usec_t answerDeadline = 1500 * PA_USEC_PER_MSEC;

// Holds the main loop's lock for a scope. Never taken on the loop's own
// thread, where the lock is already held.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop(loop) {
    if (loop != nullptr) pa_threaded_mainloop_lock(loop);
  }
  ~LoopLock() {
    if (loop != nullptr) pa_threaded_mainloop_unlock(loop);
  }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* const loop;
};

class PulseInput final : public InputNode, public AudioEngine {
 public:
  PulseInput() = default;
  ~PulseInput() override;
  PulseInput(const PulseInput&) = delete;
  PulseInput& operator=(const PulseInput&) = delete;

  // AudioEngine
  InputNode& inputNode() override { return *this; }
  void prepare() override {}
  std::optional<AudioEngineError> start() override;
  void stop() override;
  void setCaptureLostHandler(CaptureLostHandler handler) override;

  // InputNode
  AudioFormat outputFormat(int bus) override;
  void installTap(int bus, std::uint32_t bufferFrames, AudioFormat format, TapBlock block) override;
  void removeTap(int bus) override;

 private:
  std::optional<AudioEngineError> connect();
  void dropContext();
  void releaseStream();
  std::string lastError() const;
  template <typename Done>
  bool waitUntil(Done done);
  bool waitFor(pa_operation* operation);
  void reportLoss(const std::string& what);
  void deliver(const float* samples, std::size_t count);
  static void onContextState(pa_context* context, void* self);
  static void onStreamState(pa_stream* stream, void* self);
  static void onStreamMoved(pa_stream* stream, void* self);
  static void onStreamRead(pa_stream* stream, size_t bytes, void* self);

  pa_threaded_mainloop* loop = nullptr;

  // Everything below is used under the loop's lock, on the caller's thread
  // and on the library's.
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  std::uint32_t source = PA_INVALID_INDEX;  // where the stream records from
  CaptureLostHandler lost;
  bool capturing = false;  // from a successful start until stop or the loss
  TapBlock tap;
  AudioFormat tapFormat;
  std::uint32_t tapFrames = 0;
  std::vector<float> pending;  // samples of the tap buffer being filled
};

PulseInput::~PulseInput() {
  stop();
  if (loop != nullptr) pa_threaded_mainloop_stop(loop);
  dropContext();
  if (loop != nullptr) pa_threaded_mainloop_free(loop);
}

void PulseInput::setCaptureLostHandler(CaptureLostHandler handler) {
  const LoopLock lock(loop);
  lost = std::move(handler);
}

std::string PulseInput::lastError() const {
  return pa_strerror(context != nullptr ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED);
}

void PulseInput::dropContext() {
  if (context == nullptr) return;
  pa_context_set_state_callback(context, nullptr, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
  context = nullptr;
}

// With the loop locked: waits until `done()` holds or the server has been
// silent past the deadline; says whether `done()` holds.
template <typename Done>
bool PulseInput::waitUntil(Done done) {
  const pa_usec_t deadline = pa_rtclock_now() + answerDeadline;
  // The timer only wakes this wait; the clock decides.
  pa_time_event* alarm = pa_context_rttime_new(
      context, deadline,
      [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* l) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0);
      },
      loop);
  while (!done() && pa_rtclock_now() < deadline) pa_threaded_mainloop_wait(loop);
  if (alarm != nullptr) pa_threaded_mainloop_get_api(loop)->time_free(alarm);
  return done();
}

// With the loop locked: waits until `operation` has completed, or cancels it
// at the deadline, after which its callback never runs.
bool PulseInput::waitFor(pa_operation* operation) {
  if (operation == nullptr) return false;
  const bool completed =
      waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
  if (!completed) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return completed;
}

// Connects, or reports whether the connection made earlier still stands; a
// connection that has failed is made afresh.
std::optional<AudioEngineError> PulseInput::connect() {
  if (loop == nullptr) {
    loop = pa_threaded_mainloop_new();
    if (loop == nullptr) return AudioEngineError{"the sound system could not be used"};
    pa_threaded_mainloop_start(loop);
  }
  const LoopLock lock(loop);
  if (context != nullptr && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) dropContext();
  if (context == nullptr) {
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "dictation");
    if (context == nullptr) return AudioEngineError{"the sound system could not be used"};
    pa_context_set_state_callback(context, onContextState, this);
    // Never start a server of our own: no server means no input device.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      AudioEngineError failure{lastError()};
      dropContext();
      return failure;
    }
  }
  const bool settled = waitUntil([this] {
    const pa_context_state_t state = pa_context_get_state(context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!settled) {
    dropContext();
    return AudioEngineError{"the sound server did not answer"};
  }
  if (pa_context_get_state(context) != PA_CONTEXT_READY) return AudioEngineError{lastError()};
  return std::nullopt;
}

AudioFormat PulseInput::outputFormat(int) {
  if (connect()) return {};
  struct Query {
    pa_threaded_mainloop* loop;
    std::string source;
    AudioFormat format;
  } query{loop, {}, {}};

  const LoopLock lock(loop);
  const bool answered = waitFor(pa_context_get_server_info(
      context,
      [](pa_context*, const pa_server_info* info, void* q) {
        auto& query = *static_cast<Query*>(q);
        if (info != nullptr && info->default_source_name != nullptr) {
          query.source = info->default_source_name;
        }
        pa_threaded_mainloop_signal(query.loop, 0);
      },
      &query));
  if (answered && !query.source.empty()) {
    waitFor(pa_context_get_source_info_by_name(
        context, query.source.c_str(),
        [](pa_context*, const pa_source_info* info, int, void* q) {
          auto& query = *static_cast<Query*>(q);
          if (info != nullptr) query.format = captureFormat;
          pa_threaded_mainloop_signal(query.loop, 0);
        },
        &query));
  }
  return query.format;
}

void PulseInput::installTap(int, std::uint32_t bufferFrames, AudioFormat format, TapBlock block) {
  const LoopLock lock(loop);
  tap = std::move(block);
  tapFormat = format;
  // The tap's size is a wish: shorter buffers reach the decoder sooner.
  tapFrames = std::min(bufferFrames, static_cast<std::uint32_t>(format.sampleRate * maxTapSeconds));
  if (tapFrames == 0) tapFrames = bufferFrames;
  pending.clear();
  pending.reserve(std::size_t{bufferFrames} * format.channelCount);
}

void PulseInput::removeTap(int) {
  // The read callback runs with the loop locked, so once the lock is ours the
  // tap is not running, and after this it never runs again.
  const LoopLock lock(loop);
  tap = nullptr;
  pending.clear();
}

std::optional<AudioEngineError> PulseInput::start() {
  if (auto failure = connect()) return failure;
  if (tapFormat.channelCount == 0 || tapFormat.channelCount > PA_CHANNELS_MAX ||
      !(tapFormat.sampleRate > 0)) {
    return AudioEngineError{"no usable input format"};
  }
  const LoopLock lock(loop);
  if (capturing) return std::nullopt;
  releaseStream();  // one that was lost
  const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE,
                                    static_cast<std::uint32_t>(std::lround(tapFormat.sampleRate)),
                                    static_cast<std::uint8_t>(tapFormat.channelCount)};
  stream = pa_stream_new(context, "dictation", &sampleFormat, nullptr);
  if (stream == nullptr) return AudioEngineError{lastError()};
  pa_stream_set_state_callback(stream, onStreamState, this);
  pa_stream_set_moved_callback(stream, onStreamMoved, this);
  pa_stream_set_read_callback(stream, onStreamRead, this);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.fragsize = static_cast<std::uint32_t>(pa_frame_size(&sampleFormat) * fragmentFrames);
  pa_stream_connect_record(stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY);
  const bool settled = waitUntil([this] {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  if (settled && pa_stream_get_state(stream) == PA_STREAM_READY) {
    source = pa_stream_get_device_index(stream);
    capturing = true;
    return std::nullopt;
  }
  AudioEngineError failure{settled ? lastError() : "the sound server did not open the input"};
  releaseStream();
  return failure;
}

void PulseInput::stop() {
  // Every callback runs under the loop's lock: once it is ours, none is
  // running, and with `capturing` false none reports a loss any more.
  const LoopLock lock(loop);
  capturing = false;
  releaseStream();
}

// With the loop locked: lets go of the stream, which calls nothing any more.
void PulseInput::releaseStream() {
  if (stream == nullptr) return;
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_moved_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  stream = nullptr;
}

// On the library's thread: the first loss of a capture that had started.
void PulseInput::reportLoss(const std::string& what) {
  if (!capturing) return;
  capturing = false;
  if (lost) lost(AudioEngineError{what});
}

void PulseInput::onContextState(pa_context* context, void* self) {
  auto& input = *static_cast<PulseInput*>(self);
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
    input.reportLoss("the sound server went away");
  }
  pa_threaded_mainloop_signal(input.loop, 0);
}

void PulseInput::onStreamState(pa_stream* stream, void* self) {
  auto& input = *static_cast<PulseInput*>(self);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (!PA_STREAM_IS_GOOD(state)) {
    const int error = pa_context_errno(input.context);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(input.context))) {
      input.reportLoss("the sound server went away");
    } else if (error == PA_ERR_KILLED || error == PA_ERR_NOENTITY) {
      // The server ends a stream whose source is removed and has no other
      // source to move it to.
      input.reportLoss("the input device was removed");
    } else if (state == PA_STREAM_FAILED) {
      input.reportLoss(std::string("the capture stream failed (") + pa_strerror(error) + ")");
    } else {
      input.reportLoss("the capture stream ended");
    }
  }
  pa_threaded_mainloop_signal(input.loop, 0);
}

// The stream moved to another source: by the user's choice, or because its
// source was removed (a microphone unplugged), which asking after the old
// source tells apart.
void PulseInput::onStreamMoved(pa_stream* stream, void* self) {
  auto& input = *static_cast<PulseInput*>(self);
  const std::uint32_t previous = input.source;
  input.source = pa_stream_get_device_index(stream);
  if (previous == PA_INVALID_INDEX || previous == input.source) return;
  pa_operation* query = pa_context_get_source_info_by_index(
      input.context, previous,
      [](pa_context*, const pa_source_info*, int end, void* self) {
        // An error in place of the list's end: no such source any more.
        if (end < 0) static_cast<PulseInput*>(self)->reportLoss("the input device was removed");
      },
      self);
  if (query != nullptr) pa_operation_unref(query);
}

void PulseInput::onStreamRead(pa_stream* stream, size_t, void* self) {
  auto& input = *static_cast<PulseInput*>(self);
  const void* data = nullptr;
  size_t bytes = 0;
  while (pa_stream_readable_size(stream) > 0) {
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    // A hole (no data) is skipped: there is nothing to hear in it.
    if (data != nullptr) input.deliver(static_cast<const float*>(data), bytes / sizeof(float));
    pa_stream_drop(stream);
  }
}

// Gathers samples into buffers of the tap's size and hands each one over.
void PulseInput::deliver(const float* samples, std::size_t count) {
  if (!tap) return;
  const std::size_t bufferSamples = std::size_t{tapFrames} * tapFormat.channelCount;
  while (count > 0) {
    const std::size_t taken = std::min(count, bufferSamples - pending.size());
    pending.insert(pending.end(), samples, samples + taken);
    samples += taken;
    count -= taken;
    if (pending.size() == bufferSamples) {
      tap(AudioBuffer{pending, tapFormat});
      pending.clear();
    }
  }
}

}  // namespace

std::unique_ptr<AudioEngine> makePulseAudioEngine() {
  return std::make_unique<PulseInput>();
}
