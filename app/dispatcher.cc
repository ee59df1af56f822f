#include "app/dispatcher.h"

void dispatchCommand(Dictation& dictation, const Command& command) {
  if (command.cmd == CommandWord::start) {
    dictation.start(command.lang, {.phrases = command.phrases,
                                   .levels = command.levels,
                                   .device = command.device,
                                   .fallback = command.fallback,
                                   .alternatives = command.alternatives,
                                   .words = command.words,
                                   .speechEvents = command.speechEvents,
                                   .profile = command.profile});
  } else if (command.cmd == CommandWord::stop) {
    dictation.stop();
  } else if (command.cmd == CommandWord::abort) {
    dictation.abort();
  } else if (command.cmd == CommandWord::available) {
    dictation.available(command.langs);
  } else if (command.cmd == CommandWord::devices) {
    dictation.devices();
  }
}
