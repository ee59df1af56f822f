#include "tests/support/hosted_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long>(0, left.count()));
}

// The schema checker, tests/support/schema_check.py, started on first need
// and kept for the rest of the test: the schemas are checked by Python's
// jsonschema, whose Debian package is small, while C++'s would bring in a GUI
// toolkit. Requests and answers are lines on one socket; the checker ends
// when the test process does.
class SchemaChecker {
 public:
  // Why `document` breaks the schema `name`; also says so if the checker
  // cannot answer, so a broken checker fails tests rather than passing them.
  std::string violation(const std::string& name, const nlohmann::json& document) {
    if (socket < 0 && !start()) return failure;
    const std::string request = name + " " + document.dump() + "\n";
    for (std::string_view rest = request; !rest.empty();) {
      const ssize_t n = ::send(socket, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return broken("stopped reading");
      rest.remove_prefix(static_cast<size_t>(n));
    }
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
      if (const auto end = answers.find('\n'); end != std::string::npos) {
        const auto answer = nlohmann::json::parse(answers.substr(0, end), nullptr, false);
        answers.erase(0, end + 1);
        if (!answer.is_string()) return broken("answered other than a JSON string");
        return answer.get<std::string>();
      }
      pollfd ready{socket, POLLIN, 0};
      const int polled = ::poll(&ready, 1, millisecondsLeft(deadline));
      if (polled < 0 && errno == EINTR) continue;
      if (polled == 0) return broken("did not answer within 60 s");
      char chunk[4096];
      const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return broken("ended");
      answers.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  bool start() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      failure = "the schema checker: no socket";
      return false;
    }
    // The checker's end becomes its standard input and output; everything
    // else of ours, close-on-exec, stays out of it, and our end stays out
    // of the programs that the tests start.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    const std::string script = std::string(SOURCE_DIR) + "/tests/support/schema_check.py";
    // Debian's Python, where python3-jsonschema is; -I ignores PYTHON*
    // variables and the user's own packages.
    const char* argv[] = {"/usr/bin/python3", "-I", script.c_str(), "--serve", nullptr};
    pid_t checker = -1;
    const int spawned =
        ::posix_spawn(&checker, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0) {
      ::close(ends[0]);
      failure = "the schema checker did not start: /usr/bin/python3 is missing";
      return false;
    }
    socket = ends[0];
    return true;
  }

  std::string broken(const std::string& what) {
    ::close(socket);
    socket = -1;
    failure = "the schema checker " + what +
              " (needs python3-jsonschema: scripts/setup test); its errors are above";
    return failure;
  }

  int socket = -1;
  std::string answers;
  std::string failure;
};

// The event line checks of readLine, the reason first: the structure a test
// relies on here, then the whole schema.
void checkEvent(const std::string& line) {
  const auto event = nlohmann::json::parse(line, nullptr, false);
  if (event.is_discarded()) {
    ADD_FAILURE() << "not JSON: " << line;
    return;
  }
  if (!event.is_object() || !event.contains("ev") || !event["ev"].is_string()) {
    ADD_FAILURE() << "not an object named by a string \"ev\": " << line;
    return;
  }
  if (const auto why = schemaViolation("event", event); !why.empty()) {
    ADD_FAILURE() << "not an event as the schema describes it: " << line << "\n" << why;
  }
}
}  // namespace

std::string schemaViolation(const std::string& name, const nlohmann::json& document) {
  static std::mutex lock;
  static SchemaChecker checker;
  const std::scoped_lock guard(lock);
  return checker.violation(name, document);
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
  // A variable of `env` replaces this process's own: the first of a name
  // is the one a program reads.
  const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> environment(env.begin(), env.end());
  for (char** e = environ; *e != nullptr; ++e) {
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& given) {
      return nameOf(given) == nameOf(*e);
    });
    if (!replaced) environment.emplace_back(*e);
  }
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
  // Readable once the process has exited; a kernel without process
  // descriptors leaves the wait to a poll every few milliseconds.
  const int exitNotice = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  std::optional<int> exitStatus;
  for (;;) {
    int status = 0;
    rusage usage{};
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) {
      exited = true;
      peakKb = usage.ru_maxrss;
      exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (Clock::now() >= deadline) break;
    if (exitNotice >= 0) {
      pollfd notice{exitNotice, POLLIN, 0};
      ::poll(&notice, 1, millisecondsLeft(deadline));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (exitNotice >= 0) ::close(exitNotice);
  return exitStatus;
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
