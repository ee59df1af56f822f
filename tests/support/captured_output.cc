#include "tests/support/captured_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

CapturedOutput::CapturedOutput() {
  std::fflush(stdout);
  // An unnamed temporary file, on every system: it is gone once closed.
  file = std::tmpfile();
  if (file == nullptr) ADD_FAILURE() << "no temporary file to capture the output in";
  savedStdout = ::dup(STDOUT_FILENO);
  if (file != nullptr) ::dup2(::fileno(file), STDOUT_FILENO);
}

CapturedOutput::~CapturedOutput() {
  std::fflush(stdout);
  ::dup2(savedStdout, STDOUT_FILENO);
  ::close(savedStdout);
  if (file != nullptr) std::fclose(file);
}

std::string CapturedOutput::text() const {
  std::string all;
  char chunk[4096];
  for (off_t offset = 0;;) {
    if (file == nullptr) break;
    const ssize_t count = ::pread(::fileno(file), chunk, sizeof chunk, offset);
    if (count <= 0) break;
    all.append(chunk, static_cast<size_t>(count));
    offset += count;
  }
  return all;
}

std::vector<nlohmann::json> CapturedOutput::events() const {
  std::vector<nlohmann::json> parsed;
  std::istringstream lines(text());
  for (std::string line; std::getline(lines, line);) {
    auto event = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(event.is_discarded()) << "not JSON: " << line;
    parsed.push_back(std::move(event));
  }
  return parsed;
}

std::vector<std::string> CapturedOutput::take() {
  const auto all = events();
  std::vector<std::string> fresh;
  for (std::size_t i = taken; i < all.size(); ++i) fresh.push_back(all[i].dump());
  taken = all.size();
  return fresh;
}
