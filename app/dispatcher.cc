#include "app/dispatcher.h"

void dispatchCommand(Dictation& dictation, const Command& command) {
  if (command.cmd == CommandWord::start) {
    dictation.start(command.lang,
                    {command.phrases, command.levels, command.device, command.fallback});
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
