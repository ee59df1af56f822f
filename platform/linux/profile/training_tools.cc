/*
 * Runs one external program to its end without blocking on it, so that a deadline or another
 * thread's flag can stop it. The log and an empty input are opened first, the child is spawned
 * with them as its standard streams, and a loop then polls for its exit. Each way out after the
 * spawn maps to one `ToolEnd`.
 */
#include "platform/linux/profile/training_tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int number) : number(number) {}
  ~Descriptor() {
    if (number >= 0) ::close(number);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return number; }

 private:
  const int number;
};

constexpr auto pollEvery = std::chrono::milliseconds(20);

}  // namespace

ToolEnd runTool(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& log, std::chrono::seconds deadline,
                const std::atomic<bool>& interrupted) {
  // Close-on-exec keeps the original descriptors out of the child; the copies made by dup2 below
  // do not carry that flag.
  const Descriptor output(
      ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR));
  const Descriptor nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (output.get() < 0 || nothing.get() < 0) return ToolEnd::notStarted;

  std::vector<std::string> words{program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // These pointers are into `words`, which must not change until the spawn is done.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, nothing.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.get(), STDERR_FILENO);
  pid_t child = 0;
  const int spawned =
      ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return ToolEnd::notStarted;

  const auto until = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  for (;;) {
    // WNOHANG makes this return 0 while the child still runs, which falls through to the checks
    // below.
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) return ToolEnd::failed;
    const bool late = std::chrono::steady_clock::now() >= until;
    if (late || interrupted) {
      ::kill(child, SIGKILL);
      // A killed child stays a zombie until it is waited for, and a signal may cut that wait
      // short.
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      // When both hold, the deadline is what gets reported.
      return late ? ToolEnd::timedOut : ToolEnd::interrupted;
    }
    std::this_thread::sleep_for(pollEvery);
  }
  // Death by a signal, such as a crash, counts as failure just as a nonzero exit status does.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ToolEnd::succeeded : ToolEnd::failed;
}
