// Microbenchmarks of the hot paths: the audio tap's hand-over to the current
// request (every buffer), the writer (every event) and the reader's
// line-to-command path (every input line).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dictation/dictation.h"
#include "protocol/command.h"
#include "protocol/out.h"
#include "tests/support/dictation_fixture.h"

namespace {

// A running dictation on fakes, whose tap the benchmark calls as the audio
// thread would.
void tapHandover(benchmark::State& state) {
  FakePlatform fakes;
  auto dictation = Dictation::make(fakes.platform(), fakes.events);
  startWithPermissions(*dictation, fakes);
  const std::vector<float> samples(std::size_t{tapBufferFrames} * 2);
  const AudioBuffer buffer{samples, {2, 48000}};
  const TapBlock tap = fakes.engine->input.tap;
  for (auto _ : state) tap(buffer);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(tapHandover);

// The same with level events asked for: the level's pass over the samples
// joins the handover.
void tapHandoverWithLevels(benchmark::State& state) {
  FakePlatform fakes;
  auto dictation = Dictation::make(fakes.platform(), fakes.events);
  dictation->start("en-US", {{}, true});
  fakes.speech->answerAuthorization();
  fakes.queue->runReady();
  fakes.microphone->answer(true);
  fakes.queue->runReady();
  const std::vector<float> samples(std::size_t{tapBufferFrames} * 2);
  const AudioBuffer buffer{samples, {2, 48000}};
  const TapBlock tap = fakes.engine->input.tap;
  for (auto _ : state) tap(buffer);
  // The levels the meter handed on wait for the main queue, which never runs.
  fakes.queue->discardAll();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(tapHandoverWithLevels);

// Events go to /dev/null, so the figure is the writer's own work plus one
// write system call.
void outSendResult(benchmark::State& state) {
  const int null = ::open("/dev/null", O_WRONLY);
  Out out(null);
  const std::string transcript = "he might even have been made amiable himself";
  for (auto _ : state) {
    out.send({{"ev", "result"},
              {"index", std::int64_t{12}},
              {"transcript", transcript},
              {"isFinal", false}});
  }
  ::close(null);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(outSendResult);

void parseLine(benchmark::State& state, const std::string& line) {
  for (auto _ : state) benchmark::DoNotOptimize(parseCommand(line));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(parseLine, start, std::string(R"({"cmd":"start","lang":"en-US"})"));
BENCHMARK_CAPTURE(parseLine, junk, std::string("this is not a command at all"));

}  // namespace

BENCHMARK_MAIN();
