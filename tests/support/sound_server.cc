#include "tests/support/sound_server.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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

void SoundServer::crash() {
  std::ifstream pidFile(folder + "/pulse/pid");
  pid_t server = 0;
  if (pidFile >> server && server > 0) ::kill(server, SIGKILL);
  address.clear();
}

void SoundServer::stop(pid_t player) {
  if (player <= 0) return;
  ::kill(player, SIGTERM);
  ::waitpid(player, nullptr, 0);
}

void SoundServer::play(const std::string& wav) const {
  wait(playInBackground(wav));
}
