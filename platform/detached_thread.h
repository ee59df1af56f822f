#pragma once

#include <functional>

// Runs `job` on a thread of its own that nobody joins: the process ends
// through its exit job, whatever such threads are doing. Says whether the
// thread started; when the system would not start one, `job` has not run and
// the caller decides what stands in for it.
bool runDetached(std::function<void()> job);
