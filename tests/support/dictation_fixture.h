#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dictation/dictation.h"
#include "tests/fakes/fake_platform.h"
#include "tests/support/captured_output.h"

// Sends "start" to `dictation` and grants both permissions, so that capture
// runs unless a fake was set to fail.
void startWithPermissions(Dictation& dictation, FakePlatform& fakes,
                          const std::string& lang = "en-US");

// A dictation on fake services and a virtual clock, with its output captured.
class DictationTest : public ::testing::Test {
 protected:
  DictationTest() : dictation(Dictation::make(fakes.platform())) {}

  // Runs "start" through both permissions until capture runs.
  void startRunning(const std::string& lang = "en-US") {
    startWithPermissions(*dictation, fakes, lang);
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

  // Events written since the last call, as compact JSON.
  std::vector<std::string> events() { return output.take(); }

  CapturedOutput output;
  FakePlatform fakes;
  std::shared_ptr<Dictation> dictation;
};

// Compact JSON of the common events, for expectations.
std::string partial(std::int64_t index, const std::string& transcript);
std::string final(std::int64_t index, const std::string& transcript);
std::string errorEvent(const std::string& code, const std::string& message);
inline const std::string endEvent = R"({"ev":"end"})";
