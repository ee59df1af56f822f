#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "protocol/out.h"
#include "tests/support/captured_output.h"

namespace {

TEST(Out, ReadyIsExactlyFourteenBytesAndALineFeed) {
  EXPECT_EQ(Out::format({{"ev", "ready"}}), std::optional<std::string>("{\"ev\":\"ready\"}\n"));
}

TEST(Out, TranscriptsReadBackUnchangedFromOneLine) {
  const std::string transcripts[] = {
      "line\nfeed",
      "tab\there",
      "back\\slash",
      "a \"quote\"",
      "carriage\rreturn",
      "bell\x07",
      "naïve café 東京 🎙",
      "",
  };
  for (const auto& transcript : transcripts) {
    SCOPED_TRACE(transcript);
    const auto line = Out::format({{"ev", "result"},
                                   {"index", std::int64_t{7}},
                                   {"transcript", transcript},
                                   {"isFinal", false}});
    ASSERT_TRUE(line);
    ASSERT_EQ(line->find('\n'), line->size() - 1) << "one line, ended by its line feed";
    const auto event = nlohmann::json::parse(*line);
    EXPECT_EQ(event.at("transcript"), transcript);
    EXPECT_EQ(event.at("index"), 7);
    EXPECT_EQ(event.at("isFinal"), false);
  }
}

TEST(Out, TextThatIsNotUtf8WritesNothing) {
  CapturedOutput output;
  Out::send({{"ev", "result"}, {"transcript", std::string("bad \xff byte")}});
  Out::send({{"ev", "end"}});
  EXPECT_EQ(output.text(), "{\"ev\":\"end\"}\n");
}

TEST(Out, ErrorWithAnEmptyMessageHasExactlyThreeMembers) {
  CapturedOutput output;
  Out::error("network", "");
  const auto events = output.events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0], (nlohmann::json{{"ev", "error"}, {"error", "network"}, {"message", ""}}));
}

TEST(Out, LargeIntegersAreWrittenWithoutFractionOrExponent) {
  const auto line = Out::format({{"index", std::int64_t{9007199254740993}}});
  EXPECT_EQ(line, std::optional<std::string>("{\"index\":9007199254740993}\n"));
}

}  // namespace
