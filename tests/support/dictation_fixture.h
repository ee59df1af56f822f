#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dictation/dictation.h"
#include "tests/fakes/fake_platform.h"

using Events = std::vector<Event>;

// Event values print as their plain values: "end", 12, true.
namespace testing::internal {
template <>
class UniversalPrinter<EventValue> {
 public:
  static void Print(const EventValue& value, std::ostream* os) {
    std::visit([os](const auto& v) { UniversalPrint(v, os); }, value.variant());
  }
};
}  // namespace testing::internal

// Sends "start" to `dictation` and grants both permissions, so that capture
// runs unless a fake was set to fail.
void startWithPermissions(Dictation& dictation, FakePlatform& fakes,
                          const std::string& lang = "en-US", const StartOptions& options = {});

// A dictation on fake services and a virtual clock; its events are kept as
// values.
class DictationTest : public ::testing::Test {
 protected:
  DictationTest() : dictation(Dictation::make(fakes.platform(), fakes.events)) {}

  // Runs "start" through both permissions until capture runs.
  void startRunning(const std::string& lang = "en-US", const StartOptions& options = {}) {
    startWithPermissions(*dictation, fakes, lang, options);
    ASSERT_TRUE(dictation->isRunning());
  }

  FakeRecognizer& recognizer() { return *fakes.speech->recognizers.back(); }
  FakeTask& currentTask() { return *recognizer().tasks.back(); }

  // Fires the current task's handler with `transcript` and runs its job.
  void hear(const std::string& transcript, bool isFinal = false) {
    currentTask().say(transcript, isFinal);
    fakes.queue->runReady();
  }
  void advance(double seconds) { fakes.queue->advance(seconds); }

  // Events sent since the last call.
  Events events() { return fakes.events->take(); }

  FakePlatform fakes;
  std::shared_ptr<Dictation> dictation;
};

// The events as the host reads them, for the checks that work on JSON.
std::vector<nlohmann::json> asJson(const Events& events);

// The common events, for expectations.
Event startEvent(const std::string& lang, bool onDevice);
Event partial(std::int64_t index, const std::string& transcript);
Event final(std::int64_t index, const std::string& transcript);
Event errorEvent(const std::string& code, const std::string& message);
inline const Event endEvent = {{"ev", "end"}};
