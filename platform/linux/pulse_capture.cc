#include "platform/linux/pulse_capture.h"

#include <pulse/pulseaudio.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Fragment asked of the server, in frames: small enough that a 2048-frame tap
// buffer never waits for a long fragment to fill.
constexpr std::uint32_t fragmentFrames = 512;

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
  void setCaptureLostHandler(CaptureLostHandler handler) override { lost = std::move(handler); }

  // InputNode
  AudioFormat outputFormat(int bus) override;
  void installTap(int bus, std::uint32_t bufferFrames, AudioFormat format, TapBlock block) override;
  void removeTap(int bus) override;

 private:
  bool connect();
  std::string lastError() const;
  void waitFor(pa_operation* operation);
  void deliver(const float* samples, std::size_t count);
  static void onStreamRead(pa_stream* stream, size_t bytes, void* self);

  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  CaptureLostHandler lost;

  // Set on the caller's thread, read on the library's thread, both under the
  // loop's lock.
  TapBlock tap;
  AudioFormat tapFormat;
  std::uint32_t tapFrames = 0;
  std::vector<float> pending;  // samples of the tap buffer being filled
};

PulseInput::~PulseInput() {
  stop();
  if (loop != nullptr) pa_threaded_mainloop_stop(loop);
  if (context != nullptr) {
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
  if (loop != nullptr) pa_threaded_mainloop_free(loop);
}

std::string PulseInput::lastError() const {
  return pa_strerror(context != nullptr ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED);
}

// Connects once; later calls report whether the connection still stands.
bool PulseInput::connect() {
  if (loop == nullptr) {
    loop = pa_threaded_mainloop_new();
    if (loop == nullptr) return false;
    pa_threaded_mainloop_start(loop);
  }
  pa_threaded_mainloop_lock(loop);
  if (context == nullptr) {
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "dictation");
    pa_context_set_state_callback(
        context,
        [](pa_context*, void* l) {
          pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0);
        },
        loop);
    // Never start a server of our own: no server means no input device.
    pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
  }
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state)) break;
    pa_threaded_mainloop_wait(loop);
  }
  const bool ready = pa_context_get_state(context) == PA_CONTEXT_READY;
  pa_threaded_mainloop_unlock(loop);
  return ready;
}

// With the loop locked: waits until `operation` has completed.
void PulseInput::waitFor(pa_operation* operation) {
  if (operation == nullptr) return;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
  pa_operation_unref(operation);
}

AudioFormat PulseInput::outputFormat(int) {
  if (!connect()) return {};
  struct Query {
    pa_threaded_mainloop* loop;
    std::string source;
    AudioFormat format;
  } query{loop, {}, {}};

  pa_threaded_mainloop_lock(loop);
  waitFor(pa_context_get_server_info(
      context,
      [](pa_context*, const pa_server_info* info, void* q) {
        auto& query = *static_cast<Query*>(q);
        if (info != nullptr && info->default_source_name != nullptr) {
          query.source = info->default_source_name;
        }
        pa_threaded_mainloop_signal(query.loop, 0);
      },
      &query));
  if (!query.source.empty()) {
    waitFor(pa_context_get_source_info_by_name(
        context, query.source.c_str(),
        [](pa_context*, const pa_source_info* info, int, void* q) {
          auto& query = *static_cast<Query*>(q);
          if (info != nullptr) {
            query.format = {info->sample_spec.channels, double(info->sample_spec.rate)};
          }
          pa_threaded_mainloop_signal(query.loop, 0);
        },
        &query));
  }
  pa_threaded_mainloop_unlock(loop);
  return query.format;
}

void PulseInput::installTap(int, std::uint32_t bufferFrames, AudioFormat format, TapBlock block) {
  if (loop != nullptr) pa_threaded_mainloop_lock(loop);
  tap = std::move(block);
  tapFormat = format;
  tapFrames = bufferFrames;
  pending.clear();
  pending.reserve(std::size_t{bufferFrames} * format.channelCount);
  if (loop != nullptr) pa_threaded_mainloop_unlock(loop);
}

void PulseInput::removeTap(int) {
  // The read callback runs with the loop locked, so once the lock is ours the
  // tap is not running, and after this it never runs again.
  if (loop != nullptr) pa_threaded_mainloop_lock(loop);
  tap = nullptr;
  pending.clear();
  if (loop != nullptr) pa_threaded_mainloop_unlock(loop);
}

std::optional<AudioEngineError> PulseInput::start() {
  if (!connect()) return AudioEngineError{lastError()};
  if (tapFormat.channelCount == 0 || tapFormat.channelCount > PA_CHANNELS_MAX ||
      !(tapFormat.sampleRate > 0)) {
    return AudioEngineError{"no usable input format"};
  }
  pa_threaded_mainloop_lock(loop);
  const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE,
                                    static_cast<std::uint32_t>(std::lround(tapFormat.sampleRate)),
                                    static_cast<std::uint8_t>(tapFormat.channelCount)};
  stream = pa_stream_new(context, "dictation", &sampleFormat, nullptr);
  if (stream == nullptr) {
    pa_threaded_mainloop_unlock(loop);
    return AudioEngineError{lastError()};
  }
  pa_stream_set_state_callback(
      stream,
      [](pa_stream*, void* l) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0);
      },
      loop);
  pa_stream_set_read_callback(stream, onStreamRead, this);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.fragsize = static_cast<std::uint32_t>(pa_frame_size(&sampleFormat) * fragmentFrames);
  pa_stream_connect_record(stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY);
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state)) break;
    pa_threaded_mainloop_wait(loop);
  }
  std::optional<AudioEngineError> failure;
  if (pa_stream_get_state(stream) != PA_STREAM_READY) {
    failure = AudioEngineError{lastError()};
    pa_stream_unref(stream);
    stream = nullptr;
  }
  pa_threaded_mainloop_unlock(loop);
  return failure;
}

void PulseInput::stop() {
  if (loop == nullptr) return;
  pa_threaded_mainloop_lock(loop);
  if (stream != nullptr) {
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
  }
  pa_threaded_mainloop_unlock(loop);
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
