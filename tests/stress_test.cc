// The real program under hostile input, bounded in count and time: it must
// write nothing but well-formed events, keep its memory bounded and exit 0.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/event_order.h"
#include "tests/support/hosted_process.h"
#include "tests/support/sound_server.h"

namespace {

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
const std::string ready = R"({"ev":"ready"})";
const std::string end = R"({"ev":"end"})";

// AddressSanitizer holds freed memory back for a while to catch late uses;
// a small hold keeps the peak a measure of what the program itself keeps.
const std::vector<std::string> smallQuarantine = {"ASAN_OPTIONS=quarantine_size_mb=16"};

// Sanitizers keep shadow memory beside the program's own: a bound on the
// program's memory is that much larger under them.
#if defined(__SANITIZE_THREAD__)
constexpr long sanitizerFactor = 6;
#elif defined(__SANITIZE_ADDRESS__)
constexpr long sanitizerFactor = 2;
#else
constexpr long sanitizerFactor = 1;
#endif

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(Stress, AMillionJunkLinesGiveOnlyReadyAndEnd) {
  const std::string junk[] = {
      "not json",
      "[1,2,3]",
      R"({"lang":"en-US"})",
      R"({"cmd":"START"})",
      R"({"cmd":42})",
      "{\"cmd\":\"\xff\xfe\"}",
      "\xc3\x28",
      "{",
      R"({"cmd":"stop",})",
      "",
      R"([{"cmd":"stop"}])",
      R"({"cmd":"abort"} x)",
  };
  std::string chunk;
  for (int i = 0; i < 10000; ++i) chunk += junk[i % std::size(junk)] + "\n";
  HostedProcess process(DICTATION_BINARY, smallQuarantine);
  const auto start = Clock::now();
  for (int round = 0; round < 100; ++round) process.write(chunk);  // 1,000,000 lines
  process.closeInput();
  EXPECT_EQ(process.readAll(std::chrono::seconds(300)), (Lines{ready, end}));
  EXPECT_EQ(process.waitExit(), 0);
  EXPECT_EQ(process.errorText(), "");
  RecordProperty("seconds", std::to_string(secondsSince(start)));
  RecordProperty("peakKb", std::to_string(process.peakMemoryKb()));
  EXPECT_LT(process.peakMemoryKb(), sanitizerFactor * 100 * 1024);
}

TEST(Stress, ALineOf64MegabytesIsStillOneCommand) {
  const std::size_t size = 64 << 20;
  std::string line = R"({"cmd":"stop","padding":")";
  line.append(size, 'x');
  line += "\"}\n";
  HostedProcess process(DICTATION_BINARY, smallQuarantine);
  EXPECT_EQ(process.readLine(), ready);
  process.write(line);
  EXPECT_EQ(process.readLine(std::chrono::seconds(120)), end);
  process.closeInput();
  EXPECT_EQ(process.waitExit(), 0);
  RecordProperty("peakKb", std::to_string(process.peakMemoryKb()));
  // The line, the parsed text and the allocator's slack, and nothing that grows.
  EXPECT_LT(process.peakMemoryKb(), sanitizerFactor * (4 * (size >> 10) + 128 * 1024));
}

TEST(Stress, ABurstOfCommandsLeavesOnlyWellFormedEvents) {
  const std::string commands[] = {R"({"cmd":"start","lang":"en-US"})", R"({"cmd":"stop"})",
                                  R"({"cmd":"abort"})", R"({"cmd":"start"})", "junk"};
  std::string burst;
  for (int i = 0; i < 5000; ++i) burst += commands[(i * 7) % std::size(commands)] + "\n";
  HostedProcess process(DICTATION_BINARY);
  process.write(burst);
  process.closeInput();
  const Lines lines = process.readAll();
  EXPECT_EQ(process.waitExit(), 0);
  EXPECT_EQ(process.errorText(), "");
  std::vector<nlohmann::json> events;
  for (const auto& line : lines) {
    events.push_back(nlohmann::json::parse(line, nullptr, false));
    ASSERT_TRUE(events.back().is_object()) << line;
  }
  EXPECT_EQ(eventOrderViolations(events), std::vector<std::string>{}) << nlohmann::json(events);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (nlohmann::json{{"ev", "end"}}));
}

TEST(Stress, ALineOf64MegabytesOfBracketsIsDroppedInBoundedMemory) {
  const std::size_t size = 64 << 20;
  std::string line(size, '[');
  line += "\n";
  HostedProcess process(DICTATION_BINARY, smallQuarantine);
  EXPECT_EQ(process.readLine(), ready);
  process.write(line);
  process.send(R"({"cmd":"stop"})");
  EXPECT_EQ(process.readLine(std::chrono::seconds(120)), end);
  process.closeInput();
  EXPECT_EQ(process.waitExit(), 0);
  RecordProperty("peakKb", std::to_string(process.peakMemoryKb()));
  // The line itself while it is read, and nothing for its nesting.
  EXPECT_LT(process.peakMemoryKb(), sanitizerFactor * (4 * (size >> 10) + 128 * 1024));
}

// Lines of tiny items cost a parsed tree many times their size; a command
// needs none of it, and the exit after "end" must not wait for it to be freed.
TEST(Stress, EveryShapeOfALongLineCostsAboutItsLengthAndDelaysNoExit) {
  constexpr std::size_t size = 64 << 20;
  struct Row {
    const char* name;
    std::string line;
    long timesSize;  // what the line may cost, in multiples of its size
  };
  const auto padded = [](const std::string& item) {
    std::string line = R"({"cmd":"stop","lang":"en-US","padding":[)";
    while (line.size() < size) line += item;
    return line + "0]}\n";
  };
  const Row rows[] = {
      {"numbers", padded("0,"), 4},
      {"objects", padded("{},"), 4},
      {"strings", padded("\"\","), 4},
      // One string is read once as written and once decoded; a tag that
      // long is kept, but never copied to be compared.
      {"one string", R"({"cmd":"stop","padding":")" + std::string(size, 'x') + "\"}\n", 3},
      {"one tag", R"({"cmd":"start","lang":")" + std::string(size, 'x') + "\"}\n", 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HostedProcess process(DICTATION_BINARY, smallQuarantine);
    EXPECT_EQ(process.readLine(), ready);
    process.write(row.line);
    process.closeInput();
    process.readEventsThrough("end", std::chrono::seconds(120));
    const auto ended = Clock::now();
    EXPECT_EQ(process.waitExit(std::chrono::seconds(60)), 0);
    // The promise is 0.05 s; the margin is for a loaded machine.
    EXPECT_LT(secondsSince(ended), 1.0);
    RecordProperty(std::string(row.name) + "PeakKb", std::to_string(process.peakMemoryKb()));
    EXPECT_LT(process.peakMemoryKb(),
              sanitizerFactor * (row.timesSize * long(size >> 10) + 128 * 1024));
  }
}

// Starts before capture runs each wait their turn on the main queue, behind
// which the host's abort, stop or signal waits too.
TEST(Stress, AFloodOfStartsDelaysNeitherAbortNorStopNorASignal) {
  SoundServer server;
  ASSERT_TRUE(server.running());
  const std::string tags[] = {"en-US", "en-GB", "en-US"};
  std::string flood;
  for (int i = 0; i < 100000; ++i) flood += R"({"cmd":"start","lang":")" + tags[i % 3] + "\"}\n";
  for (const std::string ending : {"abort", "stop", "signal"}) {
    SCOPED_TRACE(ending);
    HostedProcess process(DICTATION_BINARY, {server.environment()});
    EXPECT_EQ(process.readLine(), ready);
    process.write(flood);
    const auto written = Clock::now();
    if (ending == "signal") {
      ::kill(process.processId(), SIGTERM);
    } else {
      process.send(R"({"cmd":")" + ending + "\"}");
    }
    std::vector<nlohmann::json> events;
    for (const auto& line : process.readAll(std::chrono::seconds(120))) {
      events.push_back(nlohmann::json::parse(line));
    }
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (nlohmann::json{{"ev", "end"}}));
    for (const auto& event : events) EXPECT_NE(event.value("ev", ""), "error") << event.dump();
    // Handled within 0.5 s of the last line; a stop adds its own 0.5 s, and
    // the rest is margin for a loaded machine and the sanitizers.
    EXPECT_LT(secondsSince(written), 3.0);
    EXPECT_EQ(process.waitExit(), 0);
  }
}

TEST(Stress, InputClosedInTheMiddleOfALineIsTheEndOfInput) {
  HostedProcess process(DICTATION_BINARY);
  process.write(R"({"cmd":"sto)");
  process.closeInput();
  EXPECT_EQ(process.readAll(), (Lines{ready, end}));
  EXPECT_EQ(process.waitExit(), 0);
}

}  // namespace
