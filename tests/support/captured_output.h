#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Sends standard output to a private file for as long as it lives, so a test
// can read the event lines the writer produced.
class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  // Everything written so far.
  std::string text() const;
  // Each line parsed as JSON; a line that is not JSON fails the test.
  std::vector<nlohmann::json> events() const;
  // The events written since the last call of `take`, as compact JSON text.
  std::vector<std::string> take();

 private:
  std::FILE* file = nullptr;
  int savedStdout = -1;
  std::size_t taken = 0;  // events already handed out by `take`
};
