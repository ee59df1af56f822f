#include "tests/support/event_order.h"

#include <algorithm>
#include <cstdint>
#include <optional>

std::vector<std::string> eventOrderViolations(const std::vector<nlohmann::json>& events) {
  std::vector<std::string> broken;
  auto fail = [&](std::size_t at, const std::string& why) {
    broken.push_back("event " + std::to_string(at) + " " + events[at].dump() + ": " + why);
  };
  if (events.empty() || events[0] != nlohmann::json{{"ev", "ready"}}) {
    broken.emplace_back("the first event is not ready");
  }

  bool started = false;
  bool ended = false;
  std::optional<std::int64_t> index;  // of the latest result
  std::string lastPartial;
  bool finalSeen = false;
  // Speech events, when the host asked for them, bracket every result.
  const bool speechEvents = std::any_of(events.begin(), events.end(), [](const auto& event) {
    return event.value("ev", "") == "speechstart";
  });
  bool speaking = false;
  for (std::size_t at = 1; at < events.size(); ++at) {
    const auto& event = events[at];
    const std::string ev = event.value("ev", "");
    if (ended) fail(at, "follows end");
    if (ev == "speechstart") {
      if (speaking) fail(at, "a speech start within speech");
      speaking = true;
    }
    if (ev == "speechend") {
      if (!speaking) fail(at, "a speech end without its start");
      speaking = false;
    }
    if (ev == "end" && speaking) fail(at, "end within speech");
    if (ev == "result" && speechEvents && !speaking) fail(at, "a result outside speech");
    if (ev == "ready") fail(at, "a second ready");
    if (ev == "start") started = true;
    if (ev == "level" && !started) fail(at, "level before start");
    if (ev == "end") ended = true;
    if (ev == "error" && (at + 1 >= events.size() || events[at + 1].value("ev", "") != "end")) {
      fail(at, "error not directly followed by end");
    }
    if (ev != "result") continue;

    if (!started) fail(at, "result before start");
    const auto eventIndex = event.at("index").get<std::int64_t>();
    const bool isFinal = event.at("isFinal").get<bool>();
    const auto transcript = event.at("transcript").get<std::string>();
    if (index && eventIndex < *index) fail(at, "index decreased");
    if (!index || eventIndex != *index) {
      if (isFinal) fail(at, "a final without a partial before it");
      index = eventIndex;
      finalSeen = false;
    } else if (finalSeen) {
      fail(at, "an event for an index already final");
    }
    if (isFinal) {
      if (transcript != lastPartial) fail(at, "final differs from the last partial");
      finalSeen = true;
    } else {
      lastPartial = transcript;
    }
  }
  return broken;
}
