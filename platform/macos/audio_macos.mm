#ifndef __APPLE__
#error "The macOS backend builds for macOS only."
#endif

#import <AVFAudio/AVFAudio.h>
#import <AudioToolbox/AudioToolbox.h>
#import <CoreAudio/CoreAudio.h>
#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/macos/closable_callback.h"
#include "platform/macos/cocoa_values.h"
#include "platform/macos/macos_services.h"

// Capture through AVAudioEngine, whose calls may wait on coreaudiod for as
// long as it takes to answer, or for ever when it hangs. So the engine and
// everything about it live on a private serial queue, and the methods that the
// main queue calls only hand work to that queue and return; the answers come
// from there, or from a deadline when the audio system is too slow, and the
// owner's callbacks only post jobs. What the main queue itself closes (the
// tap's block, the reports of changes, a start's answer) waits at most for a
// call of that callback in progress, which never waits on the audio system, so
// `stop`, `removeTap` and the destructor return at once even while coreaudiod
// does not answer, and the dictation can still write "end" and exit.
//
// Every AVAudioEngine call that may raise an NSException (most of them, when
// the hardware is not what the engine expected) runs inside @try: an exception
// that escaped would end the process without "end". ARC releases nothing that
// the unwinding skips, which costs a few objects once, on a path that already
// failed.
//
// Core Audio's own calls (listing the devices, finding one by its unique id)
// ask coreaudiod too, and wait for it as AVAudioEngine's do: they run on the
// same queue, under the same deadline.

namespace {

// How long the audio system has to answer a format query or a start. Long,
// as on Linux: a busy machine is slow, not broken, and nothing waits for the
// answer meanwhile.
constexpr std::int64_t answerDeadlineNanoseconds = 8'000'000'000;
constexpr const char* notAnsweredInTime = "the audio system did not answer in time";

using BufferCallback = ClosableCallback<const AudioBuffer&>;

AudioFormat formatOf(AVAudioFormat* format) {
  return {[format channelCount], [format sampleRate]};
}

AudioEngineError errorOf(NSException* exception) {
  return audioEngineExceptionOf([[exception name] UTF8String], [[exception reason] UTF8String]);
}

// Hands one captured buffer on: the buffer itself, for a request of this
// platform to append, and its samples as they lie, interleaved or a channel
// at a time.
void deliver(BufferCallback& route, AVAudioPCMBuffer* buffer) {
  AVAudioFormat* captured = [buffer format];
  const AudioFormat format = formatOf(captured);
  const float* const* channels = [buffer floatChannelData];
  // BOOL is a signed char on Intel Macs: any value but NO is true.
  const auto samples = samplesInPlace(channels, format.channelCount, [buffer frameLength],
                                      [captured isInterleaved] != NO);
  AudioBuffer view{samples, format, (__bridge const void*)buffer};
  if (samples.empty() && channels != nullptr) {
    view.planes = {channels, format.channelCount};
    view.planeFrames = [buffer frameLength];
  }
  route.call(view);
}

// Calls `late` once the deadline for an answer has passed, on a queue of the
// system's; it gives its answer only if the real one has not come first.
void afterAnswerDeadline(dispatch_block_t late) {
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, answerDeadlineNanoseconds),
                 dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), late);
}

AudioObjectPropertyAddress propertyAddress(
    AudioObjectPropertySelector selector,
    AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal) {
  return {selector, scope, kAudioObjectPropertyElementMain};
}

// A property of one value of a fixed size; nothing when the object has no
// such property, or has gone.
template <typename Value>
std::optional<Value> propertyOf(AudioObjectID object, AudioObjectPropertySelector selector,
                                const void* qualifier = nullptr, UInt32 qualifierSize = 0) {
  const AudioObjectPropertyAddress address = propertyAddress(selector);
  // A CFStringRef value is the reference itself, which Core Audio writes.
  constexpr UInt32 valueSize = sizeof(Value);  // NOLINT(bugprone-sizeof-expression)
  Value value{};
  UInt32 size = valueSize;
  const OSStatus status =
      AudioObjectGetPropertyData(object, &address, qualifierSize, qualifier, &size, &value);
  if (status != noErr || size != valueSize) return std::nullopt;
  return value;
}

// A text property: Core Audio hands over a CFString of the caller's, which ARC
// releases once it is read. Empty when there is none.
std::string textProperty(AudioObjectID object, AudioObjectPropertySelector selector) {
  const auto text = propertyOf<CFStringRef>(object, selector);
  if (!text || *text == nullptr) return {};
  NSString* owned = (__bridge_transfer NSString*)*text;
  return stdStringOf(owned);
}

std::vector<AudioObjectID> audioDevices() {
  const AudioObjectPropertyAddress address = propertyAddress(kAudioHardwarePropertyDevices);
  UInt32 size = 0;
  if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size) !=
      noErr) {
    return {};
  }
  std::vector<AudioObjectID> devices(size / sizeof(AudioObjectID));
  if (devices.empty()) return {};
  if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size,
                                 devices.data()) != noErr) {
    return {};
  }
  // Fewer, when a device went between the two calls.
  devices.resize(size / sizeof(AudioObjectID));
  return devices;
}

bool hasInput(AudioObjectID device) {
  const AudioObjectPropertyAddress address =
      propertyAddress(kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput);
  UInt32 size = 0;
  return AudioObjectGetPropertyDataSize(device, &address, 0, nullptr, &size) == noErr && size > 0;
}

// The devices that have an input, as a listing offers them.
std::vector<InputDevice> systemInputs() {
  std::vector<AudioDeviceFacts> inputs;
  for (const AudioObjectID device : audioDevices()) {
    if (!hasInput(device)) continue;
    inputs.push_back({device, textProperty(device, kAudioDevicePropertyDeviceUID),
                      textProperty(device, kAudioObjectPropertyName)});
  }
  const auto defaultInput =
      propertyOf<AudioObjectID>(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice);
  return inputDevicesOf(inputs, defaultInput.value_or(kAudioObjectUnknown));
}

// The device with this unique id that has an input; kAudioObjectUnknown when
// there is none (never was, unplugged, or an output only).
AudioObjectID inputWithUID(const std::string& uid) {
  // Kept to the end of the scope: ARC could otherwise let it go after the
  // cast, before Core Audio reads it.
  NSString* text __attribute__((objc_precise_lifetime)) = nsStringOf(uid);
  if (text == nil) return kAudioObjectUnknown;
  const auto* const qualifier = (__bridge CFStringRef)text;
  const auto device = propertyOf<AudioObjectID>(kAudioObjectSystemObject,
                                                kAudioHardwarePropertyTranslateUIDToDevice,
                                                &qualifier, sizeof(CFStringRef));
  if (!device || *device == kAudioObjectUnknown || !hasInput(*device)) return kAudioObjectUnknown;
  return *device;
}

// Points the engine's input at `device`, which must come before anything
// reads the input's format, or prepares or starts the engine: the format is
// then the device's. Why not, if it could not.
std::optional<std::string> captureFrom(AVAudioEngine* engine, AudioDeviceID device) {
  AudioUnit unit = nullptr;
  @try {
    unit = [[engine inputNode] audioUnit];
  } @catch (NSException* exception) {
    return errorOf(exception).description;
  }
  if (unit == nullptr) return "the input has no audio unit to choose its device";
  const OSStatus status = AudioUnitSetProperty(unit, kAudioOutputUnitProperty_CurrentDevice,
                                               kAudioUnitScope_Global, 0, &device, sizeof(device));
  if (status != noErr) {
    return "the input device could not be chosen: " +
           audioEngineErrorOf(status, nullptr).description;
  }
  return std::nullopt;
}

// What the owner asked of the tap: kept to put it on a fresh engine.
struct TapRequest {
  AVAudioNodeBus bus;
  AudioFormat format;
  // The owner's block for this installation alone, open from `installTap`
  // to `removeTap` or the next installation.
  std::shared_ptr<BufferCallback> installation;
};

// The AVAudioEngine and everything about it. Touched only on the engine's
// queue, one block at a time; what it hands to the system's threads are
// callbacks of its own, closed as soon as they no longer apply.
//
// Capture that is taken down (`removeTap`) takes its AVAudioEngine with it,
// so capture built again always runs on a fresh one: after a change of
// hardware the old one may keep its input's old format, refuse to start
// (-10868), or stay bound to a device that has gone, and nothing tells these
// apart from outside. An engine is made when something first needs it, for
// the input asked for then: the default one, or one named by its unique id,
// which the engine keeps to, wherever the default goes. An engine whose
// named input has gone is retired, as one of the default input is after a
// change, and the fresh one finds it missing.
class EngineOnQueue {
 public:
  // `changes` hears every configuration change of the current engine.
  explicit EngineOnQueue(std::shared_ptr<ClosableCallback<>> changes)
      : changes(std::move(changes)) {}

  // The input node's side of the hardware: the format of its input scope is
  // the hardware's rate and channel count, and no rate or channels when
  // there is no input.
  //
  // An input named by `useInput` that no device has answers no channels.
  InputFormat inputFormat(AVAudioNodeBus bus) {
    if (engine != nil && (engineInput != wantedInput || namedInputGone())) retire();
    @try {
      AVAudioEngine* made = current();
      if (!engineInput.empty() && engineDevice == kAudioObjectUnknown) return {};
      if (choiceFailure) return {{}, *choiceFailure};
      return {formatOf([[made inputNode] inputFormatForBus:bus]), {}};
    } @catch (NSException* exception) {
      return {{}, errorOf(exception).description};
    }
  }

  // From the next format query on; empty for the default input.
  void useInput(std::string uid) { wantedInput = std::move(uid); }

  // A second tap replaces the first; what fails is reported by `start`.
  void installTap(TapRequest request) {
    detachTap();
    wanted = std::move(request);
    pendingFailure = attachTap();
  }

  // Capture is taken down, to stay down or to be built again: the engine goes
  // with it.
  void removeTap() {
    wanted.reset();
    pendingFailure.reset();
    retire();
  }

  void prepare() {
    if (pendingFailure) return;
    @try {
      [current() prepare];
    } @catch (NSException* exception) {
      pendingFailure = errorOf(exception);
    }
  }

  std::optional<AudioEngineError> start() {
    auto failure = std::exchange(pendingFailure, std::nullopt);
    if (!failure) failure = startEngine();
    if (!failure) return std::nullopt;
    // Whatever the failure says, a named input that has gone is why: the
    // owner names it.
    failure->inputMissing = namedInputGone();
    // Nothing runs: the tap comes off, so that nothing of it is left to call.
    detachTap();
    return failure;
  }

  // The tap stays: only `removeTap` takes it off.
  void stop() {
    if (engine == nil) return;
    @try {
      [engine stop];
    } @catch (NSException*) {
      // Stopped or not, the owner no longer listens.
    }
  }

  void shutDown() {
    wanted.reset();
    retire();
  }

 private:
  AVAudioEngine* current() {
    if (engine == nil) {
      engine = [[AVAudioEngine alloc] init];
      observe();
      chooseInput();
    }
    return engine;
  }

  // Points a fresh engine's input at the input asked for by name, before
  // anything reads its format. The default input needs nothing; a name that
  // no device has leaves `engineDevice` unknown, and the engine unused.
  void chooseInput() {
    engineInput = wantedInput;
    engineDevice = kAudioObjectUnknown;
    choiceFailure.reset();
    if (engineInput.empty()) return;
    engineDevice = inputWithUID(engineInput);
    if (engineDevice != kAudioObjectUnknown) choiceFailure = captureFrom(engine, engineDevice);
  }

  // Whether the current engine was made for an input named by its unique id
  // that has gone: no device had it, none has it now, or another device
  // does (unplugged and plugged in again), while the engine stays bound to
  // the one that went.
  bool namedInputGone() const {
    if (engine == nil || engineInput.empty()) return false;
    return engineDevice == kAudioObjectUnknown || inputWithUID(engineInput) != engineDevice;
  }

  std::optional<AudioEngineError> startEngine() {
    NSError* error = nil;
    BOOL started = NO;
    @try {
      AVAudioEngine* starting = current();
      // Without its named input the engine would capture from the default.
      if (namedInputGone()) return AudioEngineError{"the input device was removed"};
      if (choiceFailure) return AudioEngineError{*choiceFailure};
      started = [starting startAndReturnError:&error];
    } @catch (NSException* exception) {
      return errorOf(exception);
    }
    if (started != NO) return std::nullopt;
    return audioEngineErrorOf([error code], [[error localizedDescription] UTF8String]);
  }

  // Puts the tap the owner asked for on the current engine's input, through
  // a route of this engine's own, so that a late buffer of an engine that
  // lost the tap reaches no one. The input converts neither rate nor
  // channels, so the tap asks for the format of the input's output, which
  // must be what the owner found; an engine whose input kept the format it
  // had before a change of hardware makes way for a fresh one, whose input
  // starts from the hardware's.
  std::optional<AudioEngineError> attachTap() {
    AVAudioFormat* delivered = nil;
    @try {
      delivered = [[current() inputNode] outputFormatForBus:wanted->bus];
      if (!tapFormatFits(wanted->format, formatOf(delivered))) {
        retire();
        delivered = [[current() inputNode] outputFormatForBus:wanted->bus];
      }
    } @catch (NSException* exception) {
      return errorOf(exception);
    }
    if (!tapFormatFits(wanted->format, formatOf(delivered))) {
      return AudioEngineError{"the input device changed"};
    }

    auto route = std::make_shared<BufferCallback>();
    route->open([installation = wanted->installation](const AudioBuffer& buffer) {
      installation->call(buffer);
    });
    @try {
      // The system delivers buffers of 100 to 400 ms only; the owner's
      // wish for shorter ones cannot be met, so the tap asks for the
      // shortest of those.
      [[engine inputNode] installTapOnBus:wanted->bus
                               bufferSize:tapFramesAt([delivered sampleRate])
                                   format:delivered
                                    block:^(AVAudioPCMBuffer* buffer, AVAudioTime*) {
                                      deliver(*route, buffer);
                                    }];
    } @catch (NSException* exception) {
      route->close();
      return errorOf(exception);
    }
    tapRoute = std::move(route);
    tapBus = wanted->bus;
    return std::nullopt;
  }

  // After it returns no buffer of the current engine reaches the owner.
  void detachTap() {
    if (!tapRoute) return;
    // Closed first: it waits for a buffer being delivered, and whatever the
    // engine still delivers afterwards goes nowhere, should the removal
    // below raise.
    tapRoute->close();
    tapRoute.reset();
    @try {
      [[engine inputNode] removeTapOnBus:tapBus];
    } @catch (NSException*) {
      // The route is closed: a tap left behind delivers to no one.
    }
  }

  // Stops the current engine and lets it go; the next that is needed is
  // made afresh. Its reports of changes are shut out first, so that none
  // reaches the owner late.
  void retire() {
    if (engine == nil) return;
    engineChanges->close();
    [[NSNotificationCenter defaultCenter] removeObserver:observer];
    observer = nil;
    detachTap();
    stop();
    engine = nil;
    engineInput.clear();
    engineDevice = kAudioObjectUnknown;
    choiceFailure.reset();
  }

  // Reports the current engine's configuration changes, on the thread that
  // made the change, through a route of that engine's own.
  void observe() {
    engineChanges = std::make_shared<ClosableCallback<>>();
    engineChanges->open([changes = changes] { changes->call(); });
    const auto route = engineChanges;
    observer = [[NSNotificationCenter defaultCenter]
        addObserverForName:AVAudioEngineConfigurationChangeNotification
                    object:engine
                     queue:nil
                usingBlock:^(NSNotification*) {
                  route->call();
                }];
  }

  const std::shared_ptr<ClosableCallback<>> changes;
  AVAudioEngine* engine = nil;
  // The input asked for, by unique id; empty for the default one.
  std::string wantedInput;
  // What the current engine was made for: the input asked for then, the
  // device that had its id (unknown when none had), and why the engine's
  // input could not be pointed at that device, if it could not.
  std::string engineInput;
  AudioObjectID engineDevice = kAudioObjectUnknown;
  std::optional<std::string> choiceFailure;
  id<NSObject> observer = nil;
  std::shared_ptr<ClosableCallback<>> engineChanges;
  std::optional<TapRequest> wanted;
  std::shared_ptr<BufferCallback> tapRoute;  // set while the tap is on the engine
  AVAudioNodeBus tapBus = 0;
  // Why the coming start cannot succeed: the tap or the preparation failed.
  std::optional<AudioEngineError> pendingFailure;
};

class AVEngine;

class EngineInputNode final : public InputNode {
 public:
  explicit EngineInputNode(AVEngine& owner) : owner(owner) {}
  void queryFormat(int bus, FormatAnswer answer) override;
  void installTap(int bus, std::uint32_t bufferFrames, AudioFormat format, TapBlock block) override;
  void removeTap(int bus) override;

 private:
  AVEngine& owner;
};

// The main queue's side: hands each call to the engine's queue, keeps the
// owner's callbacks in ones it can close, and gives each answer once,
// whichever comes first of the engine's and the deadline's.
//
// The engine says nothing of a loss of its own: it tells of every change of
// its hardware, a removed input included, as a configuration change, and the
// owner judges from the input's format whether capture goes on. For an input
// named by its unique id, the fresh engine that the owner's format query
// makes finds it gone, and answers no channels.
class AVEngine final : public AudioEngine {
 public:
  AVEngine() = default;
  // Its input node refers to it.
  AVEngine(const AVEngine&) = delete;
  AVEngine& operator=(const AVEngine&) = delete;

  ~AVEngine() override {
    changes->close();
    if (startAnswer) startAnswer->close();
    if (tap) tap->close();
    // The engine goes on its queue, whenever that comes.
    onEngineQueue([](EngineOnQueue& engine) { engine.shutDown(); });
  }

  InputNode& inputNode() override { return input; }

  void prepare() override {
    onEngineQueue([](EngineOnQueue& engine) { engine.prepare(); });
  }

  void start(StartAnswer done) override {
    changes->open(changeHandler);
    if (startAnswer) startAnswer->close();
    const auto answer = std::make_shared<ClosableCallback<std::optional<AudioEngineError>>>();
    answer->open(std::move(done));
    startAnswer = answer;
    onEngineQueue([answer](EngineOnQueue& engine) { answer->callOnce(engine.start()); });
    afterAnswerDeadline(^{
      answer->callOnce(AudioEngineError{notAnsweredInTime});
    });
  }

  void stop() override {
    changes->close();
    // A start still on its way never answers.
    if (startAnswer) startAnswer->close();
    startAnswer.reset();
    onEngineQueue([](EngineOnQueue& engine) { engine.stop(); });
  }

  void setCaptureLostHandler(CaptureLostHandler) override {}

  // On the engine's queue, where Core Audio's waits for coreaudiod hold up
  // no one but the engine; the deadline answers for a coreaudiod that does
  // not.
  void listInputs(InputListAnswer answer) override {
    const auto once = std::make_shared<ClosableCallback<std::vector<InputDevice>>>();
    once->open(std::move(answer));
    onEngineQueue([once](EngineOnQueue&) { once->callOnce(systemInputs()); });
    afterAnswerDeadline(^{
      once->callOnce({});
    });
  }

  void useInput(const std::string& uid) override {
    onEngineQueue([uid](EngineOnQueue& engine) { engine.useInput(uid); });
  }

  void setConfigurationChangeHandler(ConfigurationChangeHandler handler) override {
    changeHandler = std::move(handler);
  }

  void queryFormat(int bus, FormatAnswer answer) {
    const auto once = std::make_shared<ClosableCallback<InputFormat>>();
    once->open(std::move(answer));
    const auto node = static_cast<AVAudioNodeBus>(bus);
    onEngineQueue(
        [once, node](EngineOnQueue& engine) { once->callOnce(engine.inputFormat(node)); });
    afterAnswerDeadline(^{
      once->callOnce(InputFormat{{}, notAnsweredInTime});
    });
  }

  void installTap(int bus, AudioFormat format, TapBlock block) {
    // This installation's block alone: the one before it, closed here,
    // hears nothing more, whatever its engine still delivers.
    if (tap) tap->close();
    tap = std::make_shared<BufferCallback>();
    tap->open(std::move(block));
    TapRequest request{static_cast<AVAudioNodeBus>(bus), format, tap};
    onEngineQueue([request](EngineOnQueue& engine) { engine.installTap(request); });
  }

  void removeTap() {
    // Waits only for a buffer being delivered to the block.
    if (tap) tap->close();
    tap.reset();
    onEngineQueue([](EngineOnQueue& engine) { engine.removeTap(); });
  }

 private:
  // Runs `work` on the engine's queue, after everything handed to it before.
  template <typename Work>
  void onEngineQueue(Work work) {
    const auto target = engine;
    dispatch_async(queue, ^{
      @autoreleasepool {
        work(*target);
      }
    });
  }

  const dispatch_queue_t queue = dispatch_queue_create("dictation.audio", DISPATCH_QUEUE_SERIAL);
  // Open from `start` to `stop`: reports of configuration changes reach the
  // owner only while capture is meant to run.
  const std::shared_ptr<ClosableCallback<>> changes = std::make_shared<ClosableCallback<>>();
  const std::shared_ptr<EngineOnQueue> engine = std::make_shared<EngineOnQueue>(changes);
  EngineInputNode input{*this};
  ConfigurationChangeHandler changeHandler;
  std::shared_ptr<ClosableCallback<std::optional<AudioEngineError>>> startAnswer;
  std::shared_ptr<BufferCallback> tap;  // the current installation
};

void EngineInputNode::queryFormat(int bus, FormatAnswer answer) {
  owner.queryFormat(bus, std::move(answer));
}

// The engine chooses the buffer size itself (see `attachTap`).
void EngineInputNode::installTap(int bus, std::uint32_t, AudioFormat format, TapBlock block) {
  owner.installTap(bus, format, std::move(block));
}

void EngineInputNode::removeTap(int) {
  owner.removeTap();
}

}  // namespace

std::unique_ptr<AudioEngine> makeAVAudioEngine() {
  return std::make_unique<AVEngine>();
}
