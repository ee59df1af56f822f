#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The real program run as a host runs it: commands into its standard input,
// events out of its standard output, its exit status at the end. Waits are
// bounded by generous time limits, never by sleeps.
class HostedProcess {
 public:
  using Seconds = std::chrono::duration<double>;

  explicit HostedProcess(const std::string& binary, const std::vector<std::string>& env = {})
      : HostedProcess(std::vector<std::string>{binary}, env) {}
  // Runs `argv`, whose first entry is the program, with `env` added to this
  // process's environment, each of its variables in place of this process's
  // own of the same name.
  HostedProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  ~HostedProcess();
  HostedProcess(const HostedProcess&) = delete;
  HostedProcess& operator=(const HostedProcess&) = delete;

  void write(const std::string& bytes);
  void send(const std::string& line) { write(line + "\n"); }
  void closeInput();
  void closeOutput();  // as a host that stops reading

  // The next line of output, or nothing if none arrives in time or the output
  // ended. Fails the test if the line is not an event as
  // docs/schema/event.schema.json describes it.
  std::optional<std::string> readLine(Seconds limit = Seconds(20));
  // The next line parsed as an event (checked as readLine checks it).
  std::optional<nlohmann::json> readEvent(Seconds limit = Seconds(20));
  // Reads events up to and including the first that `last` accepts, or until
  // the output ends or no event arrives within `limit`.
  std::vector<nlohmann::json> readEventsThrough(
      const std::function<bool(const nlohmann::json&)>& last, Seconds limit = Seconds(30));
  // The same, through the first event named `ev`.
  std::vector<nlohmann::json> readEventsThrough(const std::string& ev, Seconds limit = Seconds(30));
  // Reads lines until the output ends (or the limit passes).
  std::vector<std::string> readAll(Seconds limit = Seconds(30));
  // The exit status, or nothing if it did not exit in time (it is then killed).
  std::optional<int> waitExit(Seconds limit = Seconds(20));
  pid_t processId() const { return pid; }
  // The process's peak resident memory in KiB, once it has exited.
  long peakMemoryKb() const { return peakKb; }
  // Everything the process wrote on standard error.
  std::string errorText();

 private:
  pid_t pid = -1;
  int input = -1;
  int output = -1;
  int errors = -1;
  std::string buffered;
  bool exited = false;
  long peakKb = 0;
};

// Why `document` breaks the schema docs/schema/<name>.schema.json, or an
// empty string if it keeps to it. Python's jsonschema checks, in one
// tests/support/schema_check.py kept for the whole test.
std::string schemaViolation(const std::string& name, const nlohmann::json& document);
