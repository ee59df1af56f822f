#pragma once

#include <functional>

// Microphone permission. An interface so that tests can answer it.
class MicrophonePermission {
 public:
  virtual ~MicrophonePermission() = default;
  // Asks the user for microphone access; `answer` receives the decision once,
  // on a thread of the platform's choosing, possibly before this returns, and
  // must only hand it on (post a job). Called on the main queue; it returns
  // without waiting for the user. The first request may show a prompt; later
  // ones answer from the user's earlier choice.
  virtual void requestAccess(std::function<void(bool granted)> answer) = 0;
};
