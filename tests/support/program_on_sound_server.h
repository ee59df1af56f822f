#pragma once

#include <gtest/gtest.h>

#include "tests/support/hosted_process.h"
#include "tests/support/sound_server.h"

// A suite of tests that run the real program (DICTATION_BINARY, defined by
// the test target) on one private sound server, started for the suite.
class ProgramOnSoundServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new SoundServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server->running()); }

  // The program, speaking to the private server, in a neutral locale.
  static HostedProcess launch() {
    return HostedProcess(DICTATION_BINARY, {server->environment(), "LC_ALL=", "LANG=C.UTF-8"});
  }

  inline static SoundServer* server = nullptr;
};
