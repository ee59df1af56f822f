#include "tests/support/dictation_fixture.h"

#include <nlohmann/json.hpp>

namespace {
std::string result(std::int64_t index, const std::string& transcript, bool isFinal) {
  return nlohmann::json{
      {"ev", "result"}, {"index", index}, {"transcript", transcript}, {"isFinal", isFinal}}
      .dump();
}
}  // namespace

std::string partial(std::int64_t index, const std::string& transcript) {
  return result(index, transcript, false);
}

std::string final(std::int64_t index, const std::string& transcript) {
  return result(index, transcript, true);
}

std::string errorEvent(const std::string& code, const std::string& message) {
  return nlohmann::json{{"ev", "error"}, {"error", code}, {"message", message}}.dump();
}

void startWithPermissions(Dictation& dictation, FakePlatform& fakes, const std::string& lang) {
  dictation.start(lang);
  fakes.speech->answerAuthorization(speechAuthorized);
  fakes.queue->runReady();
  fakes.microphone->answer(true);
  fakes.queue->runReady();
}
