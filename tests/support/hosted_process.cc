#include "tests/support/hosted_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validator.hpp>

#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long>(0, left.count()));
}

std::unique_ptr<valijson::Schema> loadSchema(const std::string& name) {
  const std::string path = std::string(SOURCE_DIR) + "/docs/schema/" + name + ".schema.json";
  std::ifstream file(path);
  auto document = nlohmann::json::parse(file, nullptr, false);
  if (document.is_discarded()) throw std::runtime_error("cannot read " + path);
  auto schema = std::make_unique<valijson::Schema>();
  valijson::SchemaParser(valijson::SchemaParser::kDraft7)
      .populateSchema(valijson::adapters::NlohmannJsonAdapter(document), *schema);
  return schema;
}

// The event line checks of readLine, the reason first.
void checkEvent(const std::string& line) {
  const auto event = nlohmann::json::parse(line, nullptr, false);
  if (event.is_discarded()) {
    ADD_FAILURE() << "not JSON: " << line;
    return;
  }
  if (const auto why = schemaViolation("event", event); !why.empty()) {
    ADD_FAILURE() << "not an event as the schema describes it: " << line << "\n" << why;
  }
}
}  // namespace

std::string schemaViolation(const std::string& name, const nlohmann::json& document) {
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<valijson::Schema>> schemas;
  const std::scoped_lock guard(lock);
  auto& schema = schemas[name];
  if (!schema) schema = loadSchema(name);

  valijson::ValidationResults results;
  if (valijson::Validator(valijson::Validator::kStrongTypes)
          .validate(*schema, valijson::adapters::NlohmannJsonAdapter(document), &results)) {
    return {};
  }
  std::string why;
  valijson::ValidationResults::Error error;
  while (results.popError(error)) {
    for (const auto& part : error.context) why += part;
    why += ": " + error.description + "\n";
  }
  return why;
}

HostedProcess::HostedProcess(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env) {
  ::signal(SIGPIPE, SIG_IGN);
  int in[2];
  int out[2];
  int err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  input = in[1];
  output = out[0];
  errors = err[0];
}

HostedProcess::~HostedProcess() {
  if (!exited && pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  for (int fd : {input, output, errors}) {
    if (fd >= 0) ::close(fd);
  }
}

void HostedProcess::write(const std::string& bytes) {
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t n = ::write(input, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

void HostedProcess::closeInput() {
  if (input >= 0) ::close(input);
  input = -1;
}

void HostedProcess::closeOutput() {
  if (output >= 0) ::close(output);
  output = -1;
}

std::optional<std::string> HostedProcess::readLine(Seconds limit) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
  for (;;) {
    if (const auto end = buffered.find('\n'); end != std::string::npos) {
      std::string line = buffered.substr(0, end);
      buffered.erase(0, end + 1);
      checkEvent(line);
      return line;
    }
    if (output < 0) return std::nullopt;
    pollfd ready{output, POLLIN, 0};
    const int polled = ::poll(&ready, 1, millisecondsLeft(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char chunk[65536];
    const ssize_t n = ::read(output, chunk, sizeof chunk);
    if (n <= 0) {
      ::close(output);
      output = -1;
      continue;
    }
    buffered.append(chunk, static_cast<size_t>(n));
  }
}

std::optional<nlohmann::json> HostedProcess::readEvent(Seconds limit) {
  auto line = readLine(limit);
  if (!line) return std::nullopt;
  return nlohmann::json::parse(*line, nullptr, false);
}

std::vector<nlohmann::json> HostedProcess::readEventsThrough(
    const std::function<bool(const nlohmann::json&)>& last, Seconds limit) {
  std::vector<nlohmann::json> events;
  while (auto event = readEvent(limit)) {
    events.push_back(*event);
    if (last(*event)) break;
  }
  return events;
}

std::vector<nlohmann::json> HostedProcess::readEventsThrough(const std::string& ev, Seconds limit) {
  return readEventsThrough([&](const nlohmann::json& event) { return event.value("ev", "") == ev; },
                           limit);
}

std::vector<std::string> HostedProcess::readAll(Seconds limit) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
  std::vector<std::string> lines;
  while (auto line = readLine(Seconds(millisecondsLeft(deadline) / 1000.0))) {
    lines.push_back(std::move(*line));
  }
  return lines;
}

std::optional<int> HostedProcess::waitExit(Seconds limit) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
  for (;;) {
    int status = 0;
    rusage usage{};
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) {
      exited = true;
      peakKb = usage.ru_maxrss;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 128 + WTERMSIG(status);
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string HostedProcess::errorText() {
  std::string text;
  ::fcntl(errors, F_SETFL, O_NONBLOCK);
  char chunk[4096];
  for (ssize_t n; (n = ::read(errors, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<size_t>(n));
  }
  return text;
}
