#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

// Microphone capture. An interface so that tests can set the input format,
// make the engine fail to start and feed buffers by hand.

inline constexpr int inputBus = 0;
inline constexpr std::uint32_t tapBufferFrames = 2048;

struct AudioFormat {
  std::uint32_t channelCount = 0;  // 0: no input device
  double sampleRate = 0;           // must exceed 0 to be usable
};

// A view of captured audio: interleaved 32-bit float samples, valid only
// during the tap call that receives it. `native` is the engine's own buffer
// object when it has one (a request of the same platform may append that
// instead of copying the samples); null otherwise. It is never owned here.
struct AudioBuffer {
  std::span<const float> samples;
  AudioFormat format;
  const void* native = nullptr;
  std::size_t frameCount() const {
    return format.channelCount == 0 ? 0 : samples.size() / format.channelCount;
  }
};

// Runs on the audio thread for every captured buffer.
using TapBlock = std::function<void(const AudioBuffer&)>;

struct AudioEngineError {
  std::string description;
};

// Called when capture that had started ends without `stop`: the device was
// removed, the sound server went away, the stream failed. `what` says which,
// in words for the user.
using CaptureLostHandler = std::function<void(AudioEngineError what)>;

class InputNode {
 public:
  virtual ~InputNode() = default;
  virtual AudioFormat outputFormat(int bus) = 0;
  virtual void installTap(int bus, std::uint32_t bufferFrames, AudioFormat format,
                          TapBlock block) = 0;
  // After it returns, the tap block is no longer running and never runs again.
  virtual void removeTap(int bus) = 0;
};

class AudioEngine {
 public:
  virtual ~AudioEngine() = default;
  virtual InputNode& inputNode() = 0;
  virtual void prepare() = 0;
  virtual std::optional<AudioEngineError> start() = 0;
  virtual void stop() = 0;
  // `handler` hears of the loss of capture at most once per `start`, on a
  // thread of the engine's choosing, never after `stop` has returned. Set
  // before `start`.
  virtual void setCaptureLostHandler(CaptureLostHandler handler) = 0;
};
