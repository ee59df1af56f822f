#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/dictation_fixture.h"

namespace {

using RequestHandover = DictationTest;

// Run under ThreadSanitizer: the audio thread appends as fast as it can while
// the main queue replaces and empties the request at every rotation.
TEST_F(RequestHandover, TheTapNeverRacesTheMainQueue) {
  startRunning();
  std::atomic<bool> capturing{true};
  std::atomic<std::size_t> buffers{0};
  std::thread audio([&] {
    while (capturing) {
      fakes.engine->input.capture(256);
      ++buffers;
    }
  });
  for (int segment = 0; segment < 2000; ++segment) hear("segment text", /*isFinal=*/true);
  capturing = false;
  audio.join();

  // Every buffer the tap took went to one segment or the next: none fell
  // between two.
  std::size_t appended = 0;
  for (const auto& task : recognizer().tasks) appended += task->request->framesAppended;
  EXPECT_GT(buffers.load(), 0U);
  EXPECT_EQ(appended, fakes.engine->input.framesDelivered.load());

  std::thread more([&] {
    for (int i = 0; i < 2000; ++i) fakes.engine->input.capture(256);
  });
  dictation->abort();  // empties the request and removes the tap mid-capture
  more.join();
  EXPECT_EQ(dictation->currentRequest(), nullptr);
  events();
}

}  // namespace
