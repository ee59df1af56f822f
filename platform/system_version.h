#pragma once

// The running operating system's version. An interface so that tests can
// choose it.
class SystemVersion {
 public:
  virtual ~SystemVersion() = default;
  // Whether the running system is `major.minor.patch` or later. Called on the
  // main queue; never blocks.
  virtual bool isAtLeast(int major, int minor, int patch) = 0;
};
