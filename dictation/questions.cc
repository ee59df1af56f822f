#include <string>
#include <utility>
#include <vector>

#include "dictation/dictation.h"

namespace {

std::string nameOf(LanguageAvailability availability) {
  switch (availability) {
    case LanguageAvailability::available:
      return "available";
    case LanguageAvailability::downloadable:
      return "downloadable";
    case LanguageAvailability::unavailable:
      break;
  }
  return "unavailable";
}

}  // namespace

void Dictation::available(std::vector<std::string> tags) {
  if (finished) return;
  ++unanswered;
  if (!speechReady) speechReady = platform.speech->isReady();
  // Behind questions still waiting for the service, so that answers come in
  // the order asked.
  if (!speechReady || !waitingAvailability.empty()) {
    waitingAvailability.push_back(std::move(tags));
    askWhenSpeechReady();
    return;
  }
  answerAvailability(tags);
}

void Dictation::answerAvailability(const std::vector<std::string>& tags) {
  if (finished) return;
  EventTable answers;
  for (const auto& tag : tags) {
    if (answers.contains(tag)) continue;
    answers.emplace(tag, nameOf(languageAvailability(tag, *platform.speech, *platform.locales)));
  }
  events.send({{"ev", "available"}, {"langs", std::move(answers)}});
  answered();
}

void Dictation::devices() {
  if (finished) return;
  ++unanswered;
  // Heard on an engine thread.
  engine->listInputs(onMainQueue<std::vector<InputDevice>>(&Dictation::answerDevices));
}

void Dictation::answerDevices(const std::vector<InputDevice>& inputs) {
  if (finished) return;
  EventList list;
  for (const auto& input : inputs) {
    list.push_back({{"id", input.id}, {"name", input.name}, {"default", input.isDefault}});
  }
  events.send({{"ev", "devices"}, {"devices", std::move(list)}});
  answered();
}

// A host may start the program only to ask, and close its input at once:
// the end then waits for the answers.
void Dictation::answered() {
  --unanswered;
  if (unanswered == 0 && endWhenAnswered) finish();
}
