#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/hosted_process.h"

namespace {

using Lines = std::vector<std::string>;
const std::string ready = R"({"ev":"ready"})";
const std::string end = R"({"ev":"end"})";

TEST(Process, EmptyInputGivesReadyThenEndAndStatusZero) {
  HostedProcess process(DICTATION_BINARY);
  process.closeInput();
  EXPECT_EQ(process.readAll(), (Lines{ready, end}));
  EXPECT_EQ(process.waitExit(), 0);
  EXPECT_EQ(process.errorText(), "");
}

TEST(Process, ReadyComesBeforeAnyInputIsWritten) {
  HostedProcess process(DICTATION_BINARY);
  EXPECT_EQ(process.readLine(), ready);
  process.send(R"({"cmd":"abort"})");
  EXPECT_EQ(process.readLine(), end);
  EXPECT_EQ(process.waitExit(), 0);
}

TEST(Process, JunkAndUnknownCommandsPrintNothing) {
  HostedProcess process(DICTATION_BINARY);
  process.write(
      "\n   \nnot json\n[1,2]\n{\"lang\":\"en\"}\n{\"cmd\":7}\n{\"cmd\":\"STOP\"}\n"
      "{\"cmd\":\"pause\"}\n\xff\xfe\n{\"cmd\":\"stop\"}{\"cmd\":\"stop\"}\n");
  process.closeInput();
  EXPECT_EQ(process.readAll(), (Lines{ready, end}));
  EXPECT_EQ(process.waitExit(), 0);
}

TEST(Process, StopAndAbortEndTheProcessWhileInputStaysOpen) {
  for (const std::string command : {R"({"cmd":"stop"})", R"({"cmd":"abort"})"}) {
    SCOPED_TRACE(command);
    HostedProcess process(DICTATION_BINARY);
    process.send(command);
    EXPECT_EQ(process.readLine(), ready);
    EXPECT_EQ(process.readLine(), end);
    EXPECT_EQ(process.waitExit(), 0);
  }
}

TEST(Process, ALastLineWithoutLineFeedIsDispatchedBeforeTheEndOfInput) {
  HostedProcess process(DICTATION_BINARY);
  process.write(R"({"cmd":"stop"})");
  process.closeInput();
  // The stop's end, then the end of input's: both are queued before the exit
  // that the first one schedules.
  EXPECT_EQ(process.readAll(), (Lines{ready, end, end}));
  EXPECT_EQ(process.waitExit(), 0);
}

TEST(Process, AClosedStandardOutputStillExitsZero) {
  HostedProcess process(DICTATION_BINARY);
  process.closeOutput();
  process.send(R"({"cmd":"stop"})");
  process.closeInput();
  EXPECT_EQ(process.waitExit(), 0);
  EXPECT_EQ(process.errorText(), "");
}

}  // namespace
