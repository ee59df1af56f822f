#include "tests/support/dictation_fixture.h"

#include "protocol/out.h"

namespace {
Event result(std::int64_t index, const std::string& transcript, bool isFinal) {
  return {{"ev", "result"}, {"index", index}, {"transcript", transcript}, {"isFinal", isFinal}};
}
}  // namespace

std::vector<nlohmann::json> asJson(const Events& events) {
  std::vector<nlohmann::json> all;
  for (const auto& event : events) all.push_back(nlohmann::json::parse(Out::format(event).value()));
  return all;
}

Event startEvent(const std::string& lang, bool onDevice) {
  return {{"ev", "start"}, {"lang", lang}, {"onDevice", onDevice}};
}

Event partial(std::int64_t index, const std::string& transcript) {
  return result(index, transcript, false);
}

Event final(std::int64_t index, const std::string& transcript) {
  return result(index, transcript, true);
}

Event errorEvent(const std::string& code, const std::string& message) {
  return {{"ev", "error"}, {"error", code}, {"message", message}};
}

void startWithPermissions(Dictation& dictation, FakePlatform& fakes, const std::string& lang,
                          const StartOptions& options) {
  dictation.start(lang, options);
  fakes.speech->answerAuthorization();
  fakes.queue->runReady();
  fakes.microphone->answer(true);
  fakes.queue->runReady();
}
