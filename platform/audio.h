#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Microphone capture. An interface so that tests can set the input format,
// make the engine fail to start and feed buffers by hand.
//
// Threads: every method of `AudioEngine` and `InputNode` is called on the main
// queue (or before it runs), one call at a time; the tap block, the answers
// and the handlers run elsewhere, on threads of the engine's choosing, and
// only hand their news on. No method waits for the user or for the audio
// system (a sound server may hang): what needs the system's answer takes a
// callback. `stop` and `removeTap` may wait briefly for a tap call or a
// handler in progress.

inline constexpr int inputBus = 0;
// What the tap asks for; an engine may deliver other sizes (macOS asks for
// 100 ms, the shortest its engine supports).
inline constexpr std::uint32_t tapBufferFrames = 2048;

struct AudioFormat {
  std::uint32_t channelCount = 0;  // 0: no input device
  double sampleRate = 0;           // must exceed 0 to be usable

  bool operator==(const AudioFormat&) const = default;
};

// What a format query finds: the input's format and, when it has no usable
// one, why, in short lower-case words for the user ("the sound server could
// not be reached: connection refused"); empty when the system does not say.
struct InputFormat {
  AudioFormat format;
  std::string unavailableReason;
};

// One input the system offers. `id` names it to `AudioEngine::useInput` and
// stays the same across runs (the sound server's source name on Linux, the
// device's unique id on macOS); `name` is for people.
struct InputDevice {
  std::string id;
  std::string name;
  bool isDefault = false;
};

// Receives what `AudioEngine::listInputs` found; empty when the audio system
// offers no input or does not answer within its deadline.
using InputListAnswer = std::function<void(std::vector<InputDevice> inputs)>;

// A view of captured audio, 32-bit float samples valid only during the tap
// call that receives it: interleaved in `samples`, or, from an engine whose
// buffers keep each channel apart, in `planes`, one pointer per channel to
// `planeFrames` samples each (`samples` is then empty). `native` is the
// engine's own buffer object when it has one (on macOS the AVAudioPCMBuffer,
// which the request of that platform appends as it is, instead of copying the
// samples); null otherwise. Nothing here is owned: whoever keeps audio past
// the call copies it, or retains the native buffer by its platform's own
// means.
struct AudioBuffer {
  std::span<const float> samples;
  AudioFormat format;
  const void* native = nullptr;
  std::span<const float* const> planes{};
  std::uint32_t planeFrames = 0;
  std::size_t frameCount() const {
    if (!planes.empty()) return planeFrames;
    return format.channelCount == 0 ? 0 : samples.size() / format.channelCount;
  }
};

// Runs for every captured buffer on the engine's audio thread, one buffer at a
// time, never on the main queue. It must not block: the engine waits for it.
using TapBlock = std::function<void(const AudioBuffer&)>;

struct AudioEngineError {
  std::string description;
  // The input asked for by `AudioEngine::useInput` does not exist, or no
  // longer does.
  bool inputMissing = false;
};

// Receives the outcome of `AudioEngine::start`: nothing when capture runs.
using StartAnswer = std::function<void(std::optional<AudioEngineError> failure)>;

// Receives what `InputNode::queryFormat` found.
using FormatAnswer = std::function<void(InputFormat found)>;

// Called when capture that had started ends without `stop`: the device was
// removed, the sound server went away, the stream failed. `what` says which,
// in short lower-case words for the user ("the input device was removed"). It
// runs on a thread of the engine's choosing, possibly while the engine holds
// a lock of its own: it must only hand the news on (post a job) and never call
// back into the engine.
using CaptureLostHandler = std::function<void(AudioEngineError what)>;

// Called, as the loss handler is, when the audio hardware changed its format
// or channels under a running capture (a headset switching profile, a device
// plugged in). The engine has stopped itself and its tap stays installed;
// capture resumes only if its owner installs the tap again and starts anew.
using ConfigurationChangeHandler = std::function<void()>;

// The engine's microphone input; owned by its engine and valid as long as it.
class InputNode {
 public:
  virtual ~InputNode() = default;
  // Finds the format the input delivers on `bus` now and gives it to
  // `answer`, once, on a thread of the engine's choosing, possibly before
  // this returns: no channels when there is no input device, or when the
  // audio system does not answer within its deadline. Never waits.
  virtual void queryFormat(int bus, FormatAnswer answer) = 0;
  // Asks for `block` to receive every buffer captured on `bus` once the
  // engine runs, in buffers of about `bufferFrames` frames (the engine may
  // choose otherwise). `format` is what the format query found; an engine
  // that cannot deliver it reports that from `start`. The node owns `block`
  // until `removeTap`. A second tap on the same bus replaces the first one's
  // block.
  virtual void installTap(int bus, std::uint32_t bufferFrames, AudioFormat format,
                          TapBlock block) = 0;
  // After it returns, the tap block is no longer running and never runs again;
  // it may wait for a call in progress, so it is never called from the block.
  virtual void removeTap(int bus) = 0;
};

// One capture of the default input, made by `Platform::makeAudioEngine` and
// owned by its caller.
class AudioEngine {
 public:
  virtual ~AudioEngine() = default;
  virtual InputNode& inputNode() = 0;
  // Readies what capture needs ahead of `start`; may do nothing.
  virtual void prepare() = 0;
  // Starts capture and gives the outcome to `done`, once, on a thread of the
  // engine's choosing, possibly before this returns; the tap receives buffers
  // once it has answered that capture runs. A failure says why in words for
  // the user; an audio system that does not answer within the engine's
  // deadline is a failure. Never waits.
  virtual void start(StartAnswer done) = 0;
  // Stops capture, or a start still waiting for its answer, which then never
  // comes. The tap stays installed until `removeTap`. May wait for a handler
  // that is running, never for the audio system.
  virtual void stop() = 0;
  // `handler` hears of the loss of capture at most once per `start`, on a
  // thread of the engine's choosing, never after `stop` has returned. Set
  // before `start`.
  virtual void setCaptureLostHandler(CaptureLostHandler handler) = 0;
  // Finds the inputs the system offers and gives them to `answer`, once, on a
  // thread of the engine's choosing, possibly before this returns. Opens no
  // input. Never waits.
  virtual void listInputs(InputListAnswer answer) = 0;
  // Captures from the input named `id` (an `InputDevice::id`) from the next
  // format query on, instead of the default input; empty means the default.
  // Capture from a named input does not follow the default elsewhere: when
  // the input goes, capture is lost.
  virtual void useInput(const std::string& id) = 0;
  // `handler` hears of each change of the hardware's configuration under a
  // running capture, with the same promises as the loss handler. Engines
  // whose capture follows such changes by itself never call it. Set before
  // `start`.
  virtual void setConfigurationChangeHandler(ConfigurationChangeHandler handler) = 0;
};
