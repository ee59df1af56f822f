// The recogniser's backend when what lies beneath it fails: a model folder
// that cannot be read to the end, and the library ending the process from a
// decoding thread.

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/recognition/sphinx_models.h"
#include "platform/linux/recognition/sphinx_speech.h"
#include "tests/support/wav.h"

namespace {

namespace fs = std::filesystem;

// While above zero: how many more folder entries are read before reading
// fails with EIO. Read by the stand-ins for readdir below.
std::atomic<int> entriesBeforeReadError{0};

template <typename Entry>
Entry* readOrFail(const char* name, DIR* folder) {
  if (entriesBeforeReadError.load() > 0 && entriesBeforeReadError.fetch_sub(1) == 1) {
    errno = EIO;
    return nullptr;
  }
  using Read = Entry* (*)(DIR*);
  static const auto real = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, name));
  return real(folder);
}

}  // namespace

// The program's own definitions come before the C library's, so the standard
// library's folder iterator reads through these.
extern "C" dirent* readdir(DIR* folder) {
  return readOrFail<dirent>("readdir", folder);
}
extern "C" dirent64* readdir64(DIR* folder) {
  return readOrFail<dirent64>("readdir64", folder);
}

namespace {

TEST(SphinxModels, AFolderReadErrorKeepsWhatWasListed) {
  char name[] = "/tmp/dictation-models-XXXXXX";
  const fs::path root = ::mkdtemp(name);
  for (const std::string locale : {"de", "en-us", "fr"}) {
    fs::create_directories(root / locale / locale);
    std::ofstream(root / locale / (locale + ".lm.bin")) << "not a model";
    std::ofstream(root / locale / (locale + ".dict")) << "not a model";
  }
  // "." and ".." come among the entries too: with five read, the sixth fails.
  for (int readable = 0; readable <= 5; ++readable) {
    SCOPED_TRACE(readable);
    entriesBeforeReadError = readable + 1;
    std::vector<SphinxModel> models;
    EXPECT_NO_THROW(models = findSphinxModels(root));
    entriesBeforeReadError = 0;
    EXPECT_LE(models.size(), 3U);
    if (readable == 5) {
      EXPECT_EQ(models.size(), 3U);
    }
  }
  fs::remove_all(root);
}

// Collects what a task's handler receives, from the recogniser's thread.
struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  int partials = 0;                      // guarded by mutex
  std::vector<RecognitionError> errors;  // guarded by mutex
};

// An exit on the decoding thread once the model is in, as the library makes
// on some errors: the process goes on, the task and every later one fail, and
// the recogniser says it is unavailable.
void exitWhileDecoding() {
  SphinxSpeechService speech;
  auto recognizer = speech.makeRecognizer(Locale{"en-US", "en"});
  if (!recognizer) std::_Exit(2);
  Heard heard;
  auto request = speech.makeRequest();
  auto task = recognizer->recognitionTask(
      request, [&](std::optional<RecognitionResult> result, std::optional<RecognitionError> error) {
        bool first = false;
        {
          const std::scoped_lock guard(heard.mutex);
          if (result) first = ++heard.partials == 1;
          if (error) heard.errors.push_back(*error);
          heard.changed.notify_all();
        }
        if (first) std::exit(1);  // on the decoding thread
      });
  appendRecording(*request, librivoxRecordings()[1].path);
  {
    std::unique_lock lock(heard.mutex);
    if (!heard.changed.wait_for(lock, std::chrono::seconds(60),
                                [&] { return !heard.errors.empty(); })) {
      std::_Exit(3);
    }
    if (heard.errors[0].code != decoderFailedCode ||
        heard.errors[0].description != "the speech recogniser for en-US stopped working") {
      std::_Exit(4);
    }
  }
  if (recognizer->isAvailable()) std::_Exit(5);
  Heard later;
  auto laterTask = recognizer->recognitionTask(
      speech.makeRequest(),
      [&](std::optional<RecognitionResult>, std::optional<RecognitionError> error) {
        if (error) later.errors.push_back(*error);
      });
  std::_Exit(later.errors.size() == 1 && later.errors[0].code == decoderFailedCode ? 0 : 6);
}

TEST(SphinxRecognizerDeathTest, ALibraryExitWhileDecodingFailsTheTasksAndNotTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWhileDecoding(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
