#include "platform/linux/capture/pulse_capture.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/capture/pulse_loop.h"
#include "platform/mutex.h"

namespace {

// Fragment asked of the server, in frames: small enough that a 2048-frame tap
// buffer never waits for a long fragment to fill.
constexpr std::uint32_t fragmentFrames = 512;

// What the stream asks of the server, whatever the source's own format: the
// decoder's rate, mono.
constexpr AudioFormat captureFormat{1, 16000};

// The longest buffer handed to the tap, in seconds of audio.
constexpr double maxTapSeconds = 0.04;

constexpr const char* unusableSoundSystem = "the sound system could not be used";

// Everything runs on the library's threaded main loop: the callers' requests
// start work there and return, and the server's answers arrive there, in
// callbacks that finish the work and answer the caller. So no call waits on
// the server, however it behaves; a deadline on the loop answers for a server
// that says nothing.
class PulseInput final : public InputNode, public AudioEngine {
 public:
  // `answerDeadline`: how long the server has to answer a format query or
  // open the input. Past it, a server that accepted the connection and then
  // said nothing reads as no input device, or as a start that failed.
  explicit PulseInput(std::chrono::milliseconds answerDeadline)
      : answerDeadline(pa_usec_t(answerDeadline.count()) * PA_USEC_PER_MSEC) {}
  ~PulseInput() override;
  PulseInput(const PulseInput&) = delete;
  PulseInput& operator=(const PulseInput&) = delete;

  // AudioEngine
  InputNode& inputNode() override { return *this; }
  void prepare() override {}
  void start(StartAnswer done) override;
  void stop() override;
  void setCaptureLostHandler(CaptureLostHandler handler) override;
  // The server moves a stream to whatever input becomes the default, and
  // converts every source to the stream's format: capture follows a change
  // of hardware by itself.
  void setConfigurationChangeHandler(ConfigurationChangeHandler) override {}
  void listInputs(InputListAnswer answer) override;
  void useInput(const std::string& id) override;

  // InputNode
  void queryFormat(int bus, FormatAnswer answer) override;
  void installTap(int bus, std::uint32_t bufferFrames, AudioFormat format, TapBlock block) override;
  void removeTap(int bus) override;

 private:
  std::optional<std::string> connectContext() REQUIRES(loop);
  void dropContext() REQUIRES(loop);
  void releaseStream() REQUIRES(loop);
  std::string lastError() const REQUIRES(loop);
  void advance() REQUIRES(loop);
  void openStream() REQUIRES(loop);
  void answerFormat(const InputFormat& found) REQUIRES(loop);
  void answerList(const std::vector<InputDevice>& inputs) REQUIRES(loop);
  void answerStart(const std::optional<AudioEngineError>& failure) REQUIRES(loop);
  void failEverything(const std::string& why) REQUIRES(loop);
  void reportLoss(const std::string& what) REQUIRES(loop);
  void deliver(const float* samples, std::size_t count) REQUIRES(loop);
  static void onContextState(pa_context* context, void* self);
  static void onServerInfo(pa_context* context, const pa_server_info* info, void* self);
  static void onSourceInfo(pa_context* context, const pa_source_info* info, int end, void* self);
  static void onListServerInfo(pa_context* context, const pa_server_info* info, void* self);
  static void onListedSource(pa_context* context, const pa_source_info* info, int end, void* self);
  static void onStreamState(pa_stream* stream, void* self);
  static void onStreamMoved(pa_stream* stream, void* self);
  static void onStreamRead(pa_stream* stream, size_t bytes, void* self);

  // The deadlines' callbacks, on the loop's thread.
  static void onFormatDeadline(void* self);
  static void onListDeadline(void* self);
  static void onStartDeadline(void* self);

  const pa_usec_t answerDeadline;
  // Started on the caller's thread, by the first request.
  MainLoop loop;

  // Everything below is used under the loop's lock, on the caller's thread
  // and on the library's.
  pa_context* context GUARDED_BY(loop) = nullptr;
  pa_stream* stream GUARDED_BY(loop) = nullptr;
  // Where the stream records from.
  std::uint32_t source GUARDED_BY(loop) = PA_INVALID_INDEX;
  CaptureLostHandler lost GUARDED_BY(loop);
  // From a start's success until stop or the loss.
  bool capturing GUARDED_BY(loop) = false;

  // Requests waiting for the server, each kind answered together.
  std::vector<FormatAnswer> formatWaiters GUARDED_BY(loop);
  // The step of the query under way.
  pa_operation* formatQuery GUARDED_BY(loop) = nullptr;
  std::vector<StartAnswer> startWaiters GUARDED_BY(loop);
  std::vector<InputListAnswer> listWaiters GUARDED_BY(loop);
  // The step of the listing under way, the default source as it found it,
  // and the inputs so far.
  pa_operation* listQuery GUARDED_BY(loop) = nullptr;
  std::string defaultSource GUARDED_BY(loop);
  std::vector<InputDevice> listed GUARDED_BY(loop);
  // The source asked for by name; empty for the default one.
  std::string wantedSource GUARDED_BY(loop);
  Alarm formatDeadline GUARDED_BY(loop){onFormatDeadline, this};
  Alarm listDeadline GUARDED_BY(loop){onListDeadline, this};
  Alarm startDeadline GUARDED_BY(loop){onStartDeadline, this};

  TapBlock tap GUARDED_BY(loop);
  AudioFormat tapFormat GUARDED_BY(loop);
  std::uint32_t tapFrames GUARDED_BY(loop) = 0;
  // Samples of the tap buffer being filled.
  std::vector<float> pending GUARDED_BY(loop);
};

PulseInput::~PulseInput() {
  stop();
  loop.stop();
  // The loop's thread is gone: nothing below races it, and the loop itself
  // goes last.
  formatDeadline.disarm();
  listDeadline.disarm();
  dropQuery(formatQuery);
  dropQuery(listQuery);
  dropContext();
}

void PulseInput::onFormatDeadline(void* self) {
  auto& input = *static_cast<PulseInput*>(self);
  input.loop.heldInCallback();
  input.failEverything("the sound server did not answer");
}

void PulseInput::onListDeadline(void* self) {
  auto& input = *static_cast<PulseInput*>(self);
  input.loop.heldInCallback();
  input.answerList({});
}

void PulseInput::onStartDeadline(void* self) {
  auto& input = *static_cast<PulseInput*>(self);
  input.loop.heldInCallback();
  input.failEverything("the sound server did not open the input");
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

// With the loop locked: begins connecting, unless a connection stands or is
// under way; a connection that has failed is made afresh. Why it cannot
// begin, if it cannot.
std::optional<std::string> PulseInput::connectContext() {
  if (context != nullptr && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) dropContext();
  if (context != nullptr) return std::nullopt;
  context = pa_context_new(loop.api(), "dictation");
  if (context == nullptr) return unusableSoundSystem;
  pa_context_set_state_callback(context, onContextState, this);
  // Never start a server of our own: no server means no input device.
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    std::string why = "the sound server could not be reached: " + lastError();
    dropContext();
    return why;
  }
  return std::nullopt;
}

void PulseInput::queryFormat(int, FormatAnswer answer) {
  if (!loop.start()) {
    answer({{}, unusableSoundSystem});
    return;
  }
  const LoopLock lock(loop);
  formatWaiters.push_back(std::move(answer));
  if (formatWaiters.size() > 1) return;  // the query under way answers it too
  if (auto failure = connectContext()) {
    answerFormat({{}, *failure});
    return;
  }
  formatDeadline.arm(context, loop.api(), answerDeadline);
  advance();
}

void PulseInput::listInputs(InputListAnswer answer) {
  if (!loop.start()) {
    answer({});
    return;
  }
  const LoopLock lock(loop);
  listWaiters.push_back(std::move(answer));
  if (listWaiters.size() > 1) return;  // the listing under way answers it too
  if (connectContext()) {
    answerList({});
    return;
  }
  listDeadline.arm(context, loop.api(), answerDeadline);
  advance();
}

void PulseInput::useInput(const std::string& id) {
  const LoopLock lock(loop);
  wantedSource = id;
}

void PulseInput::start(StartAnswer done) {
  if (!loop.start()) {
    done(AudioEngineError{unusableSoundSystem});
    return;
  }
  const LoopLock lock(loop);
  if (tapFormat.channelCount == 0 || tapFormat.channelCount > PA_CHANNELS_MAX ||
      !(tapFormat.sampleRate > 0)) {
    done(AudioEngineError{"no usable input format"});
    return;
  }
  if (capturing) {
    done(std::nullopt);
    return;
  }
  startWaiters.push_back(std::move(done));
  if (startWaiters.size() > 1) return;  // the start under way answers it too
  releaseStream();                      // one that was lost
  if (auto failure = connectContext()) {
    answerStart(AudioEngineError{*failure});
    return;
  }
  startDeadline.arm(context, loop.api(), answerDeadline);
  advance();
}

// With the loop locked: takes each waiting request its next step, as far as
// the connection allows.
void PulseInput::advance() {
  if (context == nullptr) return;
  const pa_context_state_t state = pa_context_get_state(context);
  if (!PA_CONTEXT_IS_GOOD(state)) {
    failEverything("the sound server could not be reached: " + lastError());
    return;
  }
  if (state != PA_CONTEXT_READY) return;  // still connecting
  if (!formatWaiters.empty() && formatQuery == nullptr) {
    formatQuery = wantedSource.empty() ? pa_context_get_server_info(context, onServerInfo, this)
                                       : pa_context_get_source_info_by_name(
                                             context, wantedSource.c_str(), onSourceInfo, this);
    if (formatQuery == nullptr) answerFormat({{}, lastError()});
  }
  if (!listWaiters.empty() && listQuery == nullptr) {
    listQuery = pa_context_get_server_info(context, onListServerInfo, this);
    if (listQuery == nullptr) answerList({});
  }
  if (!startWaiters.empty() && stream == nullptr) openStream();
}

// With the loop locked: asks the server for a record stream of the tap's
// format from the default source.
void PulseInput::openStream() {
  const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE,
                                    static_cast<std::uint32_t>(std::lround(tapFormat.sampleRate)),
                                    static_cast<std::uint8_t>(tapFormat.channelCount)};
  stream = pa_stream_new(context, "dictation", &sampleFormat, nullptr);
  if (stream == nullptr) {
    answerStart(AudioEngineError{lastError()});
    return;
  }
  pa_stream_set_state_callback(stream, onStreamState, this);
  pa_stream_set_moved_callback(stream, onStreamMoved, this);
  pa_stream_set_read_callback(stream, onStreamRead, this);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.fragsize = static_cast<std::uint32_t>(pa_frame_size(&sampleFormat) * fragmentFrames);
  // A source asked for by name is kept: when it goes, capture is lost rather
  // than moved to another input behind the user's back.
  const char* const source = wantedSource.empty() ? nullptr : wantedSource.c_str();
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                    (source != nullptr ? PA_STREAM_DONT_MOVE : 0));
  if (pa_stream_connect_record(stream, source, &attributes, flags) < 0) {
    const AudioEngineError failure{lastError()};
    releaseStream();
    answerStart(failure);
  }
}

// With the loop locked: answers every waiting format query.
void PulseInput::answerFormat(const InputFormat& found) {
  formatDeadline.disarm();
  dropQuery(formatQuery);
  for (const auto& answer : std::exchange(formatWaiters, {})) answer(found);
}

// With the loop locked: answers every waiting listing.
void PulseInput::answerList(const std::vector<InputDevice>& inputs) {
  listDeadline.disarm();
  dropQuery(listQuery);
  listed.clear();
  for (const auto& answer : std::exchange(listWaiters, {})) answer(inputs);
}

// With the loop locked: answers every waiting start.
void PulseInput::answerStart(const std::optional<AudioEngineError>& failure) {
  startDeadline.disarm();
  for (const auto& done : std::exchange(startWaiters, {})) done(failure);
}

// With the loop locked: the server is gone or silent. Every waiting request
// fails, and the next one connects afresh.
void PulseInput::failEverything(const std::string& why) {
  reportLoss(why);
  releaseStream();
  answerFormat({{}, why});
  answerList({});
  answerStart(AudioEngineError{why});
  // A silent server's connection is abandoned here; one that failed is
  // left to its own callback, which may be running, and dropped by the next
  // request.
  if (context != nullptr && PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) dropContext();
}

void PulseInput::onContextState(pa_context* context, void* self) {
  auto& input = *static_cast<PulseInput*>(self);
  input.loop.heldInCallback();
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
    input.reportLoss("the sound server went away");
  }
  input.advance();
}

void PulseInput::onServerInfo(pa_context* context, const pa_server_info* info, void* self) {
  auto& input = *static_cast<PulseInput*>(self);
  input.loop.heldInCallback();
  // Done with the query: it is let go here, never cancelled from within.
  pa_operation_unref(std::exchange(input.formatQuery, nullptr));
  if (info == nullptr || info->default_source_name == nullptr) {
    input.answerFormat({});  // no input at all
    return;
  }
  input.formatQuery =
      pa_context_get_source_info_by_name(context, info->default_source_name, onSourceInfo, self);
  if (input.formatQuery == nullptr) input.answerFormat({{}, input.lastError()});
}

// Called for the source, then for the end of the list.
void PulseInput::onSourceInfo(pa_context*, const pa_source_info* info, int, void* self) {
  auto& input = *static_cast<PulseInput*>(self);
  input.loop.heldInCallback();
  if (input.formatQuery == nullptr) return;  // answered at the source already
  // Done with the query: it is let go here, never cancelled from within.
  pa_operation_unref(std::exchange(input.formatQuery, nullptr));
  // The server converts the source to what the stream asks for. No source:
  // the default one has gone since.
  input.answerFormat(info != nullptr ? InputFormat{captureFormat, {}} : InputFormat{});
}

void PulseInput::onListServerInfo(pa_context* context, const pa_server_info* info, void* self) {
  auto& input = *static_cast<PulseInput*>(self);
  input.loop.heldInCallback();
  pa_operation_unref(std::exchange(input.listQuery, nullptr));
  input.defaultSource =
      info != nullptr && info->default_source_name != nullptr ? info->default_source_name : "";
  input.listed.clear();
  input.listQuery = pa_context_get_source_info_list(context, onListedSource, self);
  if (input.listQuery == nullptr) input.answerList({});
}

// Called for each source, then for the end of the list. A sink's monitor is
// no input a user would pick, unless the system uses it as the default.
void PulseInput::onListedSource(pa_context*, const pa_source_info* info, int end, void* self) {
  auto& input = *static_cast<PulseInput*>(self);
  input.loop.heldInCallback();
  if (input.listQuery == nullptr) return;  // answered already
  if (end == 0 && info != nullptr) {
    const bool isDefault = input.defaultSource == info->name;
    if (info->monitor_of_sink == PA_INVALID_INDEX || isDefault) {
      input.listed.push_back(
          {info->name, info->description != nullptr ? info->description : info->name, isDefault});
    }
    return;
  }
  pa_operation_unref(std::exchange(input.listQuery, nullptr));
  input.answerList(end < 0 ? std::vector<InputDevice>{} : std::move(input.listed));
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

void PulseInput::stop() {
  // Every callback runs under the loop's lock: once it is ours, none is
  // running, and with `capturing` false none reports a loss any more. A
  // start still waiting is dropped unanswered.
  const LoopLock lock(loop);
  capturing = false;
  startWaiters.clear();
  startDeadline.disarm();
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

void PulseInput::onStreamState(pa_stream* stream, void* self) {
  auto& input = *static_cast<PulseInput*>(self);
  input.loop.heldInCallback();
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_READY && !input.startWaiters.empty()) {
    input.source = pa_stream_get_device_index(stream);
    input.capturing = true;
    input.answerStart(std::nullopt);
    return;
  }
  if (PA_STREAM_IS_GOOD(state)) return;
  const int error = pa_context_errno(input.context);
  if (!input.startWaiters.empty()) {
    // The stream never ran: the start fails.
    const AudioEngineError failure{pa_strerror(error),
                                   error == PA_ERR_NOENTITY && !input.wantedSource.empty()};
    input.releaseStream();
    input.answerStart(failure);
  } else if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(input.context))) {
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
// The stream moved to another source: by the user's choice, or because its
// source was removed (a microphone unplugged), which asking after the old
// source tells apart.
void PulseInput::onStreamMoved(pa_stream* stream, void* self) {
  auto& input = *static_cast<PulseInput*>(self);
  input.loop.heldInCallback();
  const std::uint32_t previous = input.source;
  input.source = pa_stream_get_device_index(stream);
  if (previous == PA_INVALID_INDEX || previous == input.source) return;
  pa_operation* query = pa_context_get_source_info_by_index(
      input.context, previous,
      [](pa_context*, const pa_source_info*, int end, void* self) {
        auto& input = *static_cast<PulseInput*>(self);
        input.loop.heldInCallback();
        // An error in place of the list's end: no such source any more.
        if (end < 0) input.reportLoss("the input device was removed");
      },
      self);
  if (query != nullptr) pa_operation_unref(query);
}

void PulseInput::onStreamRead(pa_stream* stream, size_t, void* self) {
  auto& input = *static_cast<PulseInput*>(self);
  input.loop.heldInCallback();
  const void* data = nullptr;
  size_t bytes = 0;
  while (pa_stream_readable_size(stream) > 0) {
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    // A hole (no data) is skipped: there is nothing to hear in it.
    if (data != nullptr) input.deliver(static_cast<const float*>(data), bytes / sizeof(float));
    if (pa_stream_drop(stream) < 0) return;  // the stream broke: its state says so next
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

std::unique_ptr<AudioEngine> makePulseAudioEngine(std::chrono::milliseconds answerDeadline) {
  return std::make_unique<PulseInput>(answerDeadline);
}
