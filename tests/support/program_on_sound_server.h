#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/event_order.h"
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

  // The program, speaking to the private server, in a neutral locale, and
  // with no voice profile, whatever the user running the tests trained.
  static HostedProcess launch() {
    return HostedProcess(DICTATION_BINARY, {server->environment(), "LC_ALL=", "LANG=C.UTF-8",
                                            "XDG_DATA_HOME=/nonexistent/dictation-tests"});
  }

  // Reads through "end", which a stop may hold back while the recogniser
  // catches up (10 s at most), checks that the dictation ended well, and
  // returns its final transcripts joined.
  static std::string finalsThroughEnd(HostedProcess& process, std::vector<nlohmann::json> events) {
    const auto rest = process.readEventsThrough("end", std::chrono::seconds(40));
    events.insert(events.end(), rest.begin(), rest.end());
    EXPECT_EQ(process.waitExit(), 0);
    EXPECT_EQ(process.errorText(), "");
    EXPECT_EQ(eventOrderViolations(events), std::vector<std::string>{});
    EXPECT_EQ(events.back().value("ev", ""), "end");
    std::string heard;
    for (const auto& event : events) {
      EXPECT_NE(event.value("ev", ""), "error") << event.dump();
      if (event.value("ev", "") == "result" && event["isFinal"] == true)
        heard += event["transcript"].get<std::string>() + " ";
    }
    return heard;
  }

  inline static SoundServer* server = nullptr;
};
