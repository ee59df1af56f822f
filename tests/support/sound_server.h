#pragma once

#include <sys/types.h>

#include <string>

// A private PulseAudio server with a null sink, started for the tests that
// need audio and ended with them. What `play` plays into the sink is what a
// client of `environment()` captures from the default source.
class SoundServer {
 public:
  SoundServer();
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool running() const { return !address.empty(); }
  // "PULSE_SERVER=..." for a client of this server.
  std::string environment() const { return "PULSE_SERVER=" + address; }
  // The socket clients connect to.
  std::string socketPath() const { return folder + "/pulse/native"; }

  // Plays a WAV file into the sink and returns once it has been played.
  void play(const std::string& wav) const;
  // Adds an input named `name`, with a sink of its own, `name` + "_sink":
  // what is played into that sink is what the input hears. Not a monitor, so
  // it is listed as a microphone would be.
  void addInput(const std::string& name);
  void removeInput(const std::string& name);
  // Starts playing into the sink of the input `name`; `wait` waits for the
  // end.
  pid_t playIntoInput(const std::string& name, const std::string& wav) const;
  // How many streams record from the server's sources now, an added
  // input's own among them.
  int recordingStreams() const;
  // Starts playing and returns at once; `wait` waits for the end.
  pid_t playInBackground(const std::string& wav) const;
  static void wait(pid_t player);
  // Kills the server at once, as a crash would.
  void crash();
  // Stops the server's process (SIGSTOP), as a hung server would seem: its
  // socket still takes connections, and nothing answers. `thaw` or the end
  // of the server lets it go on.
  void freeze();
  void thaw();
  // Ends a playback early.
  static void stop(pid_t player);

 private:
  pid_t serverProcess() const;

  std::string pactl(const std::string& arguments) const;

  std::string folder;
  std::string address;
  bool frozen = false;
};

// A socket that takes a client's connection and never says a word.
class SilentSoundServer {
 public:
  SilentSoundServer();
  ~SilentSoundServer();
  SilentSoundServer(const SilentSoundServer&) = delete;
  SilentSoundServer& operator=(const SilentSoundServer&) = delete;

  // "PULSE_SERVER=..." for a client of this server.
  std::string environment() const { return "PULSE_SERVER=unix:" + socketPath(); }
  std::string socketPath() const { return folder + "/native"; }

 private:
  std::string folder;
  int socket = -1;
};

// How many connections the listening socket at `path` holds, accepted or
// still waiting to be: the kernel lists the server's end of each under the
// socket's path, which a frozen or silent server never takes up.
int connectionsTo(const std::string& path);
