#include "tests/support/sound_server.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

const std::string script = std::string(SOURCE_DIR) + "/scripts/sound-server";

int run(const std::string& command) {
  return std::system(command.c_str());
}  // NOLINT

}  // namespace

SoundServer::SoundServer() {
  char name[] = "/tmp/dictation-sound-XXXXXX";
  if (::mkdtemp(name) == nullptr) {
    ADD_FAILURE() << "no temporary folder";
    return;
  }
  folder = name;
  if (run(script + " start " + folder + " >/dev/null") != 0) {
    ADD_FAILURE() << "the private sound server did not start; see " << folder << "/server.log";
    return;
  }
  address = "unix:" + folder + "/pulse/native";
}

SoundServer::~SoundServer() {
  if (folder.empty()) return;
  thaw();
  run(script + " stop " + folder);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

pid_t SoundServer::playInBackground(const std::string& wav) const {
  const std::string server = "--server=" + address;
  const char* argv[] = {"paplay", server.c_str(), wav.c_str(), nullptr};
  pid_t player = -1;
  if (::posix_spawnp(&player, "paplay", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    ADD_FAILURE() << "paplay did not start";
  }
  return player;
}

void SoundServer::wait(pid_t player) {
  int status = 0;
  if (player > 0) ::waitpid(player, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "paplay failed";
}

pid_t SoundServer::serverProcess() const {
  std::ifstream pidFile(folder + "/pulse/pid");
  pid_t server = 0;
  return pidFile >> server ? server : 0;
}

void SoundServer::crash() {
  if (const pid_t server = serverProcess(); server > 0) ::kill(server, SIGKILL);
  address.clear();
}

void SoundServer::freeze() {
  if (const pid_t server = serverProcess(); server > 0 && ::kill(server, SIGSTOP) == 0) {
    frozen = true;
  }
}

void SoundServer::thaw() {
  if (!frozen) return;
  if (const pid_t server = serverProcess(); server > 0) ::kill(server, SIGCONT);
  frozen = false;
}

SilentSoundServer::SilentSoundServer() {
  char name[] = "/tmp/dictation-silent-XXXXXX";
  if (::mkdtemp(name) == nullptr) {
    ADD_FAILURE() << "no temporary folder";
    return;
  }
  folder = name;
  socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = folder + "/native";
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket, 16) != 0) {
    ADD_FAILURE() << "the silent socket could not listen at " << path;
  }
}

SilentSoundServer::~SilentSoundServer() {
  if (socket >= 0) ::close(socket);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

void SoundServer::stop(pid_t player) {
  if (player <= 0) return;
  ::kill(player, SIGTERM);
  ::waitpid(player, nullptr, 0);
}

void SoundServer::play(const std::string& wav) const {
  wait(playInBackground(wav));
}

std::string SoundServer::pactl(const std::string& arguments) const {
  const std::string command = "pactl --server=" + address + " " + arguments + " 2>/dev/null";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) output += chunk.data();
    ::pclose(pipe);
  }
  return output;
}

void SoundServer::addInput(const std::string& name) {
  pactl("load-module module-null-sink sink_name=" + name + "_sink");
  pactl("load-module module-remap-source source_name=" + name + " master=" + name +
        "_sink.monitor source_properties=device.description=" + name);
}

void SoundServer::removeInput(const std::string& name) {
  std::istringstream modules(pactl("list short modules"));
  for (std::string line; std::getline(modules, line);) {
    const bool ours = line.find("source_name=" + name + " ") != std::string::npos ||
                      line.find("sink_name=" + name + "_sink") != std::string::npos;
    if (ours) pactl("unload-module " + line.substr(0, line.find('\t')));
  }
}

pid_t SoundServer::playIntoInput(const std::string& name, const std::string& wav) const {
  const std::string server = "--server=" + address;
  const std::string device = "--device=" + name + "_sink";
  const char* argv[] = {"paplay", server.c_str(), device.c_str(), wav.c_str(), nullptr};
  pid_t player = -1;
  if (::posix_spawnp(&player, "paplay", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    ADD_FAILURE() << "paplay did not start";
  }
  return player;
}

int SoundServer::recordingStreams() const {
  std::istringstream outputs(pactl("list short source-outputs"));
  int count = 0;
  for (std::string line; std::getline(outputs, line);) count += line.empty() ? 0 : 1;
  return count;
}

int connectionsTo(const std::string& path) {
  // Lines of "Num RefCount Protocol Flags Type St Inode Path"; the listening
  // socket itself is the one flagged as accepting (__SO_ACCEPTCON).
  std::ifstream sockets("/proc/net/unix");
  int count = 0;
  for (std::string line; std::getline(sockets, line);) {
    std::istringstream fields(line);
    std::string num, refCount, protocol, flags, type, state, inode, named;
    if (!(fields >> num >> refCount >> protocol >> flags >> type >> state >> inode >> named)) {
      continue;
    }
    if (named == path && flags != "00010000") ++count;
  }
  return count;
}
