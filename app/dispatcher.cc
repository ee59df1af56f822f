#include "app/dispatcher.h"

#include "protocol/command.h"

std::shared_ptr<Dictation> dictation;

void dispatchCommand(const std::string& cmd, const nlohmann::json& message) {
  if (cmd == CommandWord::start) {
    dictation->start(languageTag(message));
  } else if (cmd == CommandWord::stop) {
    dictation->stop();
  } else if (cmd == CommandWord::abort) {
    dictation->abort();
  }
}
