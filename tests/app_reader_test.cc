#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.h"
#include "app/reader.h"
#include "protocol/command.h"
#include "tests/support/dictation_fixture.h"

namespace {

TEST(ParseCommand, AcceptsOnlyObjectsWithAStringCmd) {
  struct Row {
    std::string line;
    std::optional<std::string> cmd;  // nothing: the line is dropped
  };
  const Row rows[] = {
      {R"({"cmd":"start","lang":"en-US"})", "start"},
      {R"({"cmd":"stop"})", "stop"},
      {R"(  {"cmd":"abort"}  )", "abort"},
      {"{\"cmd\":\"stop\"}\r", "stop"},  // carriage return before the line feed
      {R"({"cmd":"STOP"})", "STOP"},     // accepted here, ignored by the dispatcher
      {R"({"cmd":"stop","extra":[1,2,{}]})", "stop"},
      {R"({"cmd":"stop","cmd":"abort"})", "abort"},  // the last of a repeated member
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"stop", std::nullopt},
      {R"({"cmd":"stop"}{"cmd":"abort"})", std::nullopt},  // two objects on one line
      {R"([{"cmd":"stop"}])", std::nullopt},
      {R"({"lang":"en-US"})", std::nullopt},
      {R"({"cmd":3})", std::nullopt},
      {R"({"cmd":null})", std::nullopt},
      {R"({"cmd":"stop",})", std::nullopt},  // trailing comma
      {R"({"cmd":"stop"} // comment)", std::nullopt},
      {"{\"cmd\":\"st\xff\"}", std::nullopt},  // invalid UTF-8
      {R"("just a string")", std::nullopt},
      {std::string(R"({"cmd":"abort"})") + '\0' + "junk", std::nullopt},  // not a command
      {std::string(R"({"cmd":"stop"})") + '\0', std::nullopt},
      {R"({"cmd":"stop","deep":)" + std::string(31, '[') + std::string(31, ']') + "}", "stop"},
      {R"({"cmd":"stop","deep":)" + std::string(32, '[') + std::string(32, ']') + "}",
       std::nullopt},  // nested deeper than any command needs
      {std::string(1 << 20, '['), std::nullopt},
      {R"({"cmd":"stop","x":1e400})", "stop"},
      {R"({"cmd":1e400})", std::nullopt},
      {R"({"cmd":"stop","x":1e400,})", std::nullopt},  // still not JSON
      {R"({"cmd":"stop","x":[1e400,-0.5e-99999,12345678901234567890123]})", "stop"},
      {R"({"cmd":"stop","x":)" + std::string(100, '9') + "}", "stop"},
      {R"({"cmd":"stop","x":1)" + std::string(100, '0') + "e99999.5}", std::nullopt},
      {R"({"cmd":"stop","x":01e400})", std::nullopt},  // a leading zero is no JSON
      {R"({"cmd":"stop","x":0)" + std::string(100, '1') + "}", std::nullopt},
      {R"({"cmd":"stop","x":-e400})", std::nullopt},
      {R"({"cmd":"stop","x":1e+-400})", std::nullopt},
      {R"({"cmd":"stop","x":1.e400})", std::nullopt},
      {R"({"cmd":"stop","x":.5})", std::nullopt},
      {R"({"cmd":"stop","x":1e400 2})", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line.substr(0, 80));
    const auto command = parseCommand(row.line);
    ASSERT_EQ(command.has_value(), row.cmd.has_value());
    if (command) {
      EXPECT_EQ(command->cmd, *row.cmd);
    }
  }
}

TEST(ParseCommand, TheMembersOfAStartAreKeptOnlyInTheirTypes) {
  struct Row {
    std::string line;
    std::string lang;
    std::vector<std::string> phrases;
    bool levels;
  };
  const std::string eleven = "one two three four five six seven eight nine ten eleven";
  std::string many = R"({"cmd":"start","phrases":[)";
  for (int i = 0; i < 105; ++i) many += "\"p" + std::to_string(i) + "\",";
  many += R"("last"]})";
  std::vector<std::string> firstHundred;
  for (int i = 0; i < 100; ++i) firstHundred.push_back("p" + std::to_string(i));
  const Row rows[] = {
      {R"({"cmd":"start","lang":"fr-CA"})", "fr-CA", {}, false},
      {R"({"cmd":"start"})", "", {}, false},
      {R"({"cmd":"start","lang":null})", "", {}, false},
      {R"({"cmd":"start","lang":12})", "", {}, false},
      {R"({"cmd":"start","lang":{"id":"en"}})", "", {}, false},
      {R"({"cmd":"start","lang":"de","lang":["en"]})", "", {}, false},  // the last counts
      {R"({"cmd":"start","levels":true})", "", {}, true},
      {R"({"cmd":"start","levels":"true"})", "", {}, false},
      {R"({"cmd":"start","levels":1})", "", {}, false},
      {R"({"cmd":"start","levels":true,"levels":false})", "", {}, false},
      {R"({"cmd":"start","phrases":["Dashwood","Norland Park","queen of clubs"]})",
       "",
       {"Dashwood", "Norland Park", "queen of clubs"},
       false},
      {R"({"cmd":"start","phrases":["  McAllister\t", "", "   ", 7, null, ["x"], {"a":"b"}, "iPhone"]})",
       "",
       {"McAllister", "iPhone"},
       false},
      {R"({"cmd":"start","phrases":[")" + eleven +
           R"(", "ten words is one two three four five six"]})",
       "",
       {"ten words is one two three four five six"},
       false},
      {R"({"cmd":"start","phrases":[")" + std::string(101, 'x') + R"(",")" + std::string(100, 'y') +
           R"("]})",
       "",
       {std::string(100, 'y')},
       false},
      {many, "", firstHundred, false},
      {R"({"cmd":"start","phrases":"Dashwood"})", "", {}, false},
      {R"({"cmd":"start","phrases":["a"],"phrases":{"b":"c"}})", "", {}, false},
      {R"({"cmd":"start","other":{"phrases":["a"],"lang":"x","cmd":"stop"}})", "", {}, false},
      // Numbers no double holds are values of the wrong type like any other.
      {R"({"cmd":"start","x":1e400,"lang":"fr-CA","levels":true})", "fr-CA", {}, true},
      {R"({"cmd":"start","lang":-1E+400})", "", {}, false},
      {R"({"cmd":"start","lang":"de","y":[1e99999,-2.5e-400,0.1],"phrases":["Zorblax"]})",
       "de",
       {"Zorblax"},
       false},
      {R"({"cmd":"start","lang":"e1e400","phrases":["1e400 \"2e999\""]})",
       "e1e400",
       {R"(1e400 "2e999")"},
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line.substr(0, 100));
    const auto command = parseCommand(row.line);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->cmd, "start");
    EXPECT_EQ(command->lang, row.lang);
    EXPECT_EQ(command->phrases, row.phrases);
    EXPECT_EQ(command->levels, row.levels);
  }
}

TEST(ParseCommand, QuestionsAndStartOptionsAreKeptOnlyInTheirTypes) {
  struct Row {
    std::string line;
    std::vector<std::string> langs;
    std::optional<std::string> device;
    bool fallback;
  };
  std::string many = R"({"cmd":"available","langs":[)";
  std::vector<std::string> firstHundred;
  for (int i = 0; i < 105; ++i) {
    many += "\"t" + std::to_string(i) + "\",";
    if (i < 100) firstHundred.push_back("t" + std::to_string(i));
  }
  many += R"("last"]})";
  const Row rows[] = {
      {R"({"cmd":"available","langs":["en-US"," fr ",""]})", {"en-US", " fr ", ""}, {}, true},
      {R"({"cmd":"available","langs":["de",7,null,["en"],{"a":"b"},"it"]})",
       {"de", "it"},
       {},
       true},
      {R"({"cmd":"available","langs":"en-US"})", {}, {}, true},
      {R"({"cmd":"available","langs":["a"],"langs":{"b":"c"}})", {}, {}, true},
      {many, firstHundred, {}, true},
      {R"({"cmd":"start","device":"usb-7","fallback":false})", {}, "usb-7", false},
      {R"({"cmd":"start","device":7,"fallback":0})", {}, {}, true},
      {R"({"cmd":"start","device":"a","device":null,"fallback":"false"})", {}, {}, true},
      {R"({"cmd":"start","fallback":false,"fallback":true})", {}, {}, true},
      {R"({"cmd":"start","other":{"device":"x","fallback":false,"langs":["y"]}})", {}, {}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line.substr(0, 100));
    const auto command = parseCommand(row.line);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->langs, row.langs);
    EXPECT_EQ(command->device, row.device);
    EXPECT_EQ(command->fallback, row.fallback);
  }
}

TEST(ParseCommand, ResultOptionsAreKeptOnlyInTheirTypesAndRange) {
  struct Row {
    std::string line;
    int alternatives;
    bool words;
    bool speechEvents;
    bool profile = true;
  };
  const Row rows[] = {
      {R"({"cmd":"start","alternatives":1,"words":true,"speechEvents":true})", 1, true, true},
      {R"({"cmd":"start","alternatives":5})", 5, false, false},
      {R"({"cmd":"start","alternatives":0})", 0, false, false},
      {R"({"cmd":"start","alternatives":6})", 0, false, false},
      {R"({"cmd":"start","alternatives":-2})", 0, false, false},
      {R"({"cmd":"start","alternatives":18446744073709551615})", 0, false, false},
      {R"({"cmd":"start","alternatives":3.0})", 0, false, false},
      {R"({"cmd":"start","alternatives":3e0})", 0, false, false},
      {R"({"cmd":"start","alternatives":"3","words":1,"speechEvents":"true"})", 0, false, false},
      {R"({"cmd":"start","alternatives":[3],"words":[true]})", 0, false, false},
      {R"({"cmd":"start","alternatives":1e400})", 0, false, false},
      {R"({"cmd":"start","alternatives":2,"alternatives":null})", 0, false, false},
      {R"({"cmd":"start","words":true,"words":false})", 0, false, false},
      {R"({"cmd":"start","o":{"alternatives":2,"words":true},"a":[4]})", 0, false, false},
      // The voice profile is left out only when the host says false.
      {R"({"cmd":"start","profile":false})", 0, false, false, false},
      {R"({"cmd":"start","profile":true})", 0, false, false, true},
      {R"({"cmd":"start","profile":0})", 0, false, false, true},
      {R"({"cmd":"start","profile":"false"})", 0, false, false, true},
      {R"({"cmd":"start","profile":false,"profile":null})", 0, false, false, true},
      {R"({"cmd":"start","o":{"profile":false}})", 0, false, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    const auto command = parseCommand(row.line);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->alternatives, row.alternatives);
    EXPECT_EQ(command->words, row.words);
    EXPECT_EQ(command->speechEvents, row.speechEvents);
    EXPECT_EQ(command->profile, row.profile);
  }
}

// Writes `input` into a pipe from another thread, in writes of `chunk`
// bytes, and collects the commands read, each as its word and tag.
std::vector<std::string> commandsOf(const std::string& input, std::size_t chunk = 1000) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  std::thread writer([&] {
    std::string_view rest = input;
    while (!rest.empty()) {
      const auto n = ::write(ends[1], rest.data(), std::min(rest.size(), chunk));
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::close(ends[1]);
  });
  std::vector<std::string> commands;
  readCommands(ends[0],
               [&](Command&& command) { commands.push_back(command.cmd + " " + command.lang); });
  writer.join();
  ::close(ends[0]);
  return commands;
}

TEST(ReadCommands, SplitsOnLineFeedsWhateverTheChunks) {
  const std::string longTag(300000, 'x');
  const std::string longStart = R"({"cmd":"start","lang":")" + longTag + "\"}";
  struct Row {
    std::string input;
    std::vector<std::string> commands;
  };
  const Row rows[] = {
      {"{\"cmd\":\"a\"}\n{\"cmd\":\"b\"}\n", {"a ", "b "}},
      {"{\"cmd\":\"a\"}\n{\"cmd\":\"last without feed\"}", {"a ", "last without feed "}},
      {"\n\n", {}},
      {"", {}},
      {longStart + "\n{\"cmd\":\"z\"}\n", {"start " + longTag, "z "}},
      // A line given up early is read to its end, not taken for the next one.
      {"junk {\"cmd\":\"no\"}\n{\"cmd\":\"yes\"}\n", {"yes "}},
      {"{\"cmd\":\"no\",\"x\":[" + std::string(100000, '[') + "]\n{\"cmd\":\"yes\"}", {"yes "}},
      {"{\"cmd\":\"no\"} {\"cmd\":\"x\"}\n{\"cmd\":\"yes\"}", {"yes "}},
      {"{\"cmd\":\"no\"}\n\n{\"cmd\":\"yes\"}\n", {"no ", "yes "}},
      {"{\"cmd\":\"n\",\"x\":" + std::string(200000, '7') + "}\n{\"cmd\":\"m\"}", {"n ", "m "}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input.substr(0, 60));
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
      if (chunk == 1 && row.input.size() > 1000) continue;
      EXPECT_EQ(commandsOf(row.input, chunk), row.commands) << "in writes of " << chunk;
    }
  }
}

// A host that writes commands while the main queue cannot run them (it waits
// on a full output pipe) finds its writes held once about a megabyte of them
// waits here; they all run once the queue does.
using Reader = DictationTest;

TEST_F(Reader, StopsReadingWhileCommandsCannotRun) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::atomic<bool> readerDone{false};
  std::thread reader([&] {
    readerLoop(ends[0], *fakes.queue, dictation);
    readerDone = true;
  });
  // Lines of a kilobyte each, written without blocking until the pipe stays
  // full: with nothing read, that is a pipe's worth past what the reader holds.
  const std::string line = R"({"cmd":"unknown","lang":")" + std::string(1000, 'x') + "\"}\n";
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  constexpr std::size_t wanted = std::size_t{8} << 20;
  while (written < wanted) {
    const ssize_t count = ::write(ends[1], line.data(), line.size());
    if (count > 0) {
      written += static_cast<std::size_t>(count);
      continue;
    }
    pollfd writable{ends[1], POLLOUT, 0};
    // A reader that keeps reading makes room well within this.
    if (::poll(&writable, 1, 2000) == 0) break;
  }
  EXPECT_LT(written, std::size_t{3} << 20) << "the reader never stopped reading";
  ::close(ends[1]);
  while (!readerDone) {
    fakes.queue->runReady();
    std::this_thread::yield();
  }
  reader.join();
  ::close(ends[0]);
}

class Dispatcher : public DictationTest {
 protected:
  void dispatch(const std::string& line) {
    const auto command = parseCommand(line);
    ASSERT_TRUE(command);
    dispatchCommand(*dictation, *command);
    fakes.queue->runReady();
  }
};

TEST_F(Dispatcher, UnknownWordsDoNothing) {
  dispatch(R"({"cmd":"STOP"})");
  dispatch(R"({"cmd":"pause"})");
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(fakes.speech->authorizationRequests.empty()) << "the user was asked";
}

TEST_F(Dispatcher, StopBeforeStartEndsAtOnce) {
  dispatch(R"({"cmd":"stop","lang":"de-DE"})");
  EXPECT_EQ(events(), Events{endEvent});
}

TEST_F(Dispatcher, StartWithANullTagUsesTheEmptyTag) {
  fakes.speech->locales.clear();
  dispatch(R"({"cmd":"start","lang":null})");
  EXPECT_EQ(events(),
            (Events{errorEvent("language-not-supported", "no recogniser for "), endEvent}));
}

}  // namespace
