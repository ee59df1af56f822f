#pragma once

// The running operating system's version. An interface so that tests can
// choose it.
class SystemVersion {
 public:
  virtual ~SystemVersion() = default;
  virtual bool isAtLeast(int major, int minor, int patch) = 0;
};
