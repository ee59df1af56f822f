#pragma once

#include <functional>

// Microphone permission. An interface so that tests can answer it.
class MicrophonePermission {
 public:
  virtual ~MicrophonePermission() = default;
  // Asks the user for microphone access; `answer` receives the decision on a
  // thread of the platform's choosing.
  virtual void requestAccess(std::function<void(bool granted)> answer) = 0;
};
