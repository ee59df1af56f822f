#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

// Microphone capture. An interface so that tests can set the input format,
// make the engine fail to start and feed buffers by hand.
//
// Threads: every method of `AudioEngine` and `InputNode` is called on the main
// queue (or before it runs), one call at a time; only the tap block and the
// capture-lost handler run elsewhere, on threads of the engine's choosing.
// None of the methods waits for the user; `start`, `stop` and `removeTap` may
// wait briefly for the device and for a tap call in progress.

inline constexpr int inputBus = 0;
inline constexpr std::uint32_t tapBufferFrames = 2048;

struct AudioFormat {
  std::uint32_t channelCount = 0;  // 0: no input device
  double sampleRate = 0;           // must exceed 0 to be usable
};

// A view of captured audio: interleaved 32-bit float samples, valid only
// during the tap call that receives it. `native` is the engine's own buffer
// object when it has one (on macOS the AVAudioPCMBuffer, which the request of
// that platform appends as it is, instead of copying the samples); null
// otherwise. Nothing here is owned: whoever keeps audio past the call copies
// it, or retains the native buffer by its platform's own means.
struct AudioBuffer {
  std::span<const float> samples;
  AudioFormat format;
  const void* native = nullptr;
  std::size_t frameCount() const {
    return format.channelCount == 0 ? 0 : samples.size() / format.channelCount;
  }
};

// Runs for every captured buffer on the engine's audio thread, one buffer at a
// time, never on the main queue. It must not block: the engine waits for it.
using TapBlock = std::function<void(const AudioBuffer&)>;

struct AudioEngineError {
  std::string description;
};

// Called when capture that had started ends without `stop`: the device was
// removed or changed, the sound server went away, the stream failed. `what`
// says which, in short lower-case words for the user ("the input device
// changed"). It runs on a thread of the engine's choosing, possibly while the
// engine holds a lock of its own: it must only hand the news on (post a job)
// and never call back into the engine.
using CaptureLostHandler = std::function<void(AudioEngineError what)>;

// The engine's microphone input; owned by its engine and valid as long as it.
class InputNode {
 public:
  virtual ~InputNode() = default;
  // The format the input delivers on `bus` now; no channels when there is no
  // input device. Does not block.
  virtual AudioFormat outputFormat(int bus) = 0;
  // Asks for `block` to receive every buffer captured on `bus` once the
  // engine runs, in buffers of about `bufferFrames` frames (the engine may
  // choose otherwise). `format` is what `outputFormat` gave; an engine that
  // cannot deliver it reports that from `start`. The node owns `block` until
  // `removeTap`. A second tap on the same bus replaces the first one's block.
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
  // Starts capture; the tap receives buffers from now on. The error, if any,
  // says why in words for the user. Returns without waiting for the first
  // buffer.
  virtual std::optional<AudioEngineError> start() = 0;
  // Stops capture; the tap stays installed until `removeTap`. May wait for a
  // capture-lost handler that is running.
  virtual void stop() = 0;
  // `handler` hears of the loss of capture at most once per `start`, on a
  // thread of the engine's choosing, never after `stop` has returned. Set
  // before `start`.
  virtual void setCaptureLostHandler(CaptureLostHandler handler) = 0;
};
