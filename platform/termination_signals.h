#pragma once

#include <array>
#include <csignal>

// The signals that end a dictation as "abort" does, for both systems' watch.
inline constexpr std::array terminationSignals{SIGTERM, SIGINT, SIGHUP};

inline sigset_t terminationSet() {
  sigset_t set{};
  sigemptyset(&set);
  for (const int signal : terminationSignals) sigaddset(&set, signal);
  return set;
}
