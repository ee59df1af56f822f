#pragma once

#include <functional>
#include <string_view>
#include <thread>

#include "platform/main_queue.h"

// The reader thread, made once by the entry point right after "ready".
extern std::thread reader;

// Calls `onLine` for every line read from `fd`, without its line feed, until
// end of input or a read failure. A last line without a line feed still
// counts. Lines may be of any length.
void readLines(int fd, const std::function<void(std::string_view line)>& onLine);

// The body of the reader thread: each command line of standard input becomes
// one dispatch job on `queue`; end of input becomes one last job that tells
// the dictation. Touches
// no dictation state and writes nothing.
void readerLoop(MainQueue& queue);
