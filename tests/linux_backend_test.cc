#include <gtest/gtest.h>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/locale_linux.h"
#include "platform/linux/recognition/speech_converter.h"
#include "platform/linux/recognition/sphinx_decoder.h"
#include "platform/linux/recognition/sphinx_model_check.h"
#include "platform/linux/recognition/sphinx_models.h"
#include "platform/linux/recognition/sphinx_speech.h"
#include "platform/linux/recognition/sphinx_worker.h"
#include "platform/linux/recognition/transcript_format.h"
#include "tests/support/wav.h"

namespace {

namespace fs = std::filesystem;

// A model folder made up for the test, removed with it.
class ModelFolder {
 public:
  ModelFolder() {
    char name[] = "/tmp/dictation-models-XXXXXX";
    root = ::mkdtemp(name);
  }
  ~ModelFolder() { fs::remove_all(root); }
  ModelFolder(const ModelFolder&) = delete;
  ModelFolder& operator=(const ModelFolder&) = delete;

  // A folder with the files of a model, as empty files.
  void add(const std::string& name, const std::string& dictionary) {
    fs::create_directories(root / name / name);
    touch(root / name / (name + ".lm.bin"));
    if (!dictionary.empty()) touch(root / name / dictionary);
  }
  static void touch(const fs::path& file) { std::ofstream(file) << "not a model"; }

  // The installed en-US model under `name`, its files linked; with
  // `dictionary` as its dictionary's text when given.
  void addInstalled(const std::string& name, const std::optional<std::string>& dictionary = {}) {
    const fs::path installed = systemModelRoot / "en-us";
    fs::create_directories(root / name);
    fs::create_directory_symlink(installed / "en-us", root / name / name);
    fs::create_symlink(installed / "en-us.lm.bin", root / name / (name + ".lm.bin"));
    const fs::path words = root / name / (name + ".dict");
    if (dictionary) {
      std::ofstream(words) << *dictionary;
    } else {
      fs::create_symlink(installed / "cmudict-en-us.dict", words);
    }
  }

  fs::path root;
};

TEST(SphinxModels, EachCompleteFolderNamedLikeALocaleIsOneLocale) {
  ModelFolder models;
  models.add("en-us", "cmudict-en-us.dict");
  models.add("fr", "fr.dict");
  models.add("pt-br", "pt-br.dict");
  models.add("de-de", "");  // no dictionary
  models.add("Bad-Name", "Bad-Name.dict");
  models.add("toolong-x", "toolong-x.dict");
  ModelFolder::touch(models.root / "es-es");  // a file, not a folder

  std::vector<std::string> found;
  for (const auto& model : findSphinxModels(models.root)) {
    found.push_back(model.locale.identifier + "/" + model.locale.languageCode.value_or("?") + "/" +
                    model.dictionary.filename().string());
  }
  EXPECT_EQ(found, (std::vector<std::string>{"en-US/en/cmudict-en-us.dict", "fr/fr/fr.dict",
                                             "pt-BR/pt/pt-br.dict"}));
  EXPECT_TRUE(findSphinxModels(models.root / "missing").empty());
}

TEST(SphinxModels, OnlyAListedIdentifierMakesARecogniser) {
  ModelFolder models;
  models.addInstalled("en-us");
  SphinxSpeechService speech(models.root);
  const std::vector<std::string> hostile = {"en-us",
                                            "EN-US",
                                            "en_US",
                                            "../en-us",
                                            "en-us/..",
                                            "..",
                                            "/",
                                            "en-US/../../x",
                                            "./en-us",
                                            std::string(5000, 'a'),
                                            std::string("en-US\0x", 7),
                                            "en-US\n"};
  for (const auto& identifier : hostile) {
    SCOPED_TRACE(identifier);
    EXPECT_EQ(speech.makeRecognizer(Locale{identifier, "en"}), nullptr);
  }
  EXPECT_NE(speech.makeRecognizer(Locale{"en-US", "en"}), nullptr);
}

// Damage that the library would read past, or wait on forever, is found
// before it reads the model; each kind is named.
TEST(SphinxModelCheck, NamesTheDamageThatWouldHarmTheLibrary) {
  const auto installed = findSphinxModels(systemModelRoot);
  ASSERT_FALSE(installed.empty());
  EXPECT_EQ(damageOf(installed[0]), std::nullopt);

  const auto shorten = [](std::uintmax_t by) {
    return [by](const fs::path& file) { fs::resize_file(file, fs::file_size(file) - by); };
  };
  const auto halve = [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); };
  struct Row {
    const char* name;
    std::function<fs::path(const SphinxModel&)> file;
    std::function<void(const fs::path&)> damage;
    std::string expected;
  };
  const auto mdef = [](const SphinxModel& m) { return m.acousticModel / "mdef"; };
  const auto sendump = [](const SphinxModel& m) { return m.acousticModel / "sendump"; };
  const auto language = [](const SphinxModel& m) { return m.languageModel; };
  const auto replaceBy = [](const std::function<void(const fs::path&)>& make) {
    return [make](const fs::path& file) {
      fs::remove(file);
      make(file);
    };
  };
  const Row rows[] = {
      {"model definition, a byte short", mdef, shorten(1), "mdef is shorter than its header says"},
      {"model definition, half", mdef, halve, "mdef is shorter than its header says"},
      {"model definition, text that is none", mdef,
       replaceBy([](const fs::path& f) { std::ofstream(f) << "not a model\n"; }),
       "mdef cannot be read as a model file"},
      {"model definition, a pipe", mdef,
       replaceBy([](const fs::path& f) { ::mkfifo(f.c_str(), 0600); }),
       "mdef is not a regular file"},
      {"senone dump, a byte short", sendump, shorten(1), "sendump is shorter than its header says"},
      {"senone dump, half", sendump, halve, "sendump is shorter than its header says"},
      {"language model, a byte short", language, shorten(1),
       "en-us.lm.bin is shorter than its header says"},
      {"language model, half", language, halve, "en-us.lm.bin is shorter than its header says"},
      {"dictionary, a folder", [](const SphinxModel& m) { return m.dictionary; },
       replaceBy([](const fs::path& f) { fs::create_directory(f); }),
       "cmudict-en-us.dict is not a regular file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ModelFolder copy;
    fs::copy(installed[0].acousticModel.parent_path(), copy.root / "en-us",
             fs::copy_options::recursive);
    const auto models = findSphinxModels(copy.root);
    ASSERT_EQ(models.size(), 1U);
    row.damage(row.file(models[0]));
    EXPECT_EQ(damageOf(models[0]), row.expected);
  }
}

TEST(PosixLocales, IdentifiersAndLanguageCodes) {
  EXPECT_EQ(identifierOfPosixLocale("en_US.UTF-8"), "en_US");
  EXPECT_EQ(identifierOfPosixLocale("de_DE@euro"), "de_DE");
  EXPECT_EQ(identifierOfPosixLocale("C.UTF-8"), "C");
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {"en-US", "en"},       {"EN_gb", "en"},         {"fil-PH", "fil"},
      {"fr", "fr"},          {"C", std::nullopt},     {"", std::nullopt},
      {"-en", std::nullopt}, {"../..", std::nullopt}, {"e1-US", std::nullopt},
  };
  for (const auto& [identifier, code] : rows) {
    SCOPED_TRACE(identifier);
    EXPECT_EQ(localeOf(identifier).languageCode, code);
  }
}

TEST(SpeechConverter, SixteenKilohertzMonoPassesThroughAndClips) {
  SpeechConverter converter;
  const std::vector<float> samples{0.0F, 0.5F, -0.5F, 1.0F, -1.0F, 2.0F, -2.0F};
  std::vector<std::int16_t> out;
  EXPECT_TRUE(converter.convert(samples, {1, 16000}, out));
  EXPECT_EQ(out, (std::vector<std::int16_t>{0, 16384, -16384, 32767, -32767, 32767, -32768}));
}

TEST(SpeechConverter, ARateTheResamplerCannotTakeFailsAndTheNextFormatStillConverts) {
  SpeechConverter converter;
  const std::vector<float> samples(480, 0.25F);
  std::vector<std::int16_t> out;
  EXPECT_FALSE(converter.convert(samples, {1, 1'000'000'007.0}, out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(converter.convert(samples, {1, 48000}, out));
  EXPECT_NEAR(double(out.size()), 160.0, 64.0);
}

TEST(SpeechConverter, ResamplesAndMixesDownWithoutLosingTheSignal) {
  for (const AudioFormat format : {AudioFormat{2, 48000}, AudioFormat{1, 44100}}) {
    SCOPED_TRACE(format.sampleRate);
    SpeechConverter converter;
    std::vector<std::int16_t> out;
    // One second of a 440 Hz tone at half scale, in 2048-frame buffers.
    const auto frames = static_cast<std::size_t>(format.sampleRate);
    std::vector<float> buffer;
    for (std::size_t frame = 0; frame < frames; ++frame) {
      const auto value = static_cast<float>(
          0.5 * std::sin(2 * std::numbers::pi * 440 * double(frame) / format.sampleRate));
      for (std::uint32_t channel = 0; channel < format.channelCount; ++channel) {
        buffer.push_back(value);
      }
      if (buffer.size() == 2048 * format.channelCount || frame + 1 == frames) {
        ASSERT_TRUE(converter.convert(buffer, format, out));
        buffer.clear();
      }
    }
    EXPECT_NEAR(double(out.size()), 16000.0, 50.0);
    double energy = 0;
    for (std::size_t i = 1000; i < out.size() - 1000; ++i) energy += double(out[i]) * out[i];
    const double rms = std::sqrt(energy / double(out.size() - 2000)) / 32767.0;
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.02);
  }
}

TEST(TranscriptFormat, AFirstCapitalAndThePronounIAndNothingElse) {
  const std::pair<std::string, std::string> rows[] = {
      {"", ""},
      {"he was not", "He was not"},
      {"i think i'm here", "I think I'm here"},
      {"so i'll go and i've gone i'd say", "So I'll go and I've gone I'd say"},
      {"it is mine", "It is mine"},  // an "i" inside a word stays
      {"in india", "In india"},      // names are not guessed
      {"i", "I"},
      {"éte à paris", "Éte à paris"},
      {"mr dashwood", "Mr dashwood"},
      // A model whose dictionary is Latin-1 gives bytes that are not UTF-8.
      {"caf\xe9 cr\xe8me", "Café crème"},
      {"\xe9t\xe9", "Été"},
      {"na\xefve and caf\xc3\xa9", "Na\xc3\xafve and caf\xc3\x83\xc2\xa9"},  // not UTF-8 as a whole
  };
  for (const auto& [words, formatted] : rows) {
    SCOPED_TRACE(words);
    EXPECT_EQ(formatTranscript(words), formatted);
  }
}

// Collects what a task's handler receives, from the recogniser's thread.
class Heard {
 public:
  ResultHandler handler() {
    return [this](std::optional<RecognitionResult> result, std::optional<RecognitionError> error) {
      const std::scoped_lock guard(mutex);
      if (result) texts.push_back(result->transcript);
      if (error) errors.push_back(*error);
      changed.notify_all();
    };
  }
  // Waits until `done` holds, or a generous limit passes.
  bool waitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), done);
  }
  std::size_t count() {
    const std::scoped_lock guard(mutex);
    return texts.size() + errors.size();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> texts;
  std::vector<RecognitionError> errors;
};

// Words inserted, deleted or replaced to turn `heard` into `said`.
std::size_t wordErrors(const std::vector<std::string>& said,
                       const std::vector<std::string>& heard) {
  std::vector<std::size_t> previous(heard.size() + 1);
  for (std::size_t j = 0; j <= heard.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= said.size(); ++i) {
    std::vector<std::size_t> current{i};
    for (std::size_t j = 1; j <= heard.size(); ++j) {
      current.push_back(std::min({previous[j] + 1, current[j - 1] + 1,
                                  previous[j - 1] + (said[i - 1] != heard[j - 1] ? 1 : 0)}));
    }
    previous = std::move(current);
  }
  return previous.back();
}

// A new process's first words are decoded before the library's own
// normalisation has heard any of the speaker.
TEST(SphinxDecoder, AFreshDecodersFirstUtteranceFollowsTheSpeakersLevel) {
  const auto models = findSphinxModels(systemModelRoot);
  ASSERT_FALSE(models.empty());
  err_set_logfp(nullptr);
  ps_decoder_t* decoder = loadSphinxDecoder(models.front());
  ASSERT_NE(decoder, nullptr);
  const auto recording = librivoxRecordings()[0];  // "and mister john dashwood had then ..."
  const Wav wav = readWav(recording.path);
  ps_start_utt(decoder);
  constexpr std::size_t batch = 640;  // 40 ms, as the capture delivers it
  for (std::size_t at = 0; at < wav.samples.size(); at += batch) {
    decodeSpeech(decoder, wav.samples.data() + at, std::min(batch, wav.samples.size() - at));
  }
  const char* text = ps_get_hyp(decoder, nullptr);
  const std::string heard = text != nullptr ? text : "";
  ps_end_utt(decoder);
  ps_free(decoder);

  // Decoded against the model's mean, 7 of the 22 words come out wrong.
  EXPECT_LE(wordErrors(wordsOf(recording.reference), wordsOf(heard)), 5U) << heard;
}

TEST(SphinxRecognizer, AudioAppendedWhileTheModelLoadsIsDecoded) {
  SphinxSpeechService speech;
  const auto recordings = librivoxRecordings();
  ASSERT_GE(recordings.size(), 2U);
  auto recognizer = speech.makeRecognizer(Locale{"en-US", "en"});
  ASSERT_NE(recognizer, nullptr);

  // The whole recording goes in at once, long before the model is loaded.
  auto request = speech.makeRequest();
  appendRecording(*request, recordings[1].path);  // "he was not an ill disposed young man"
  Heard heard;
  auto task = recognizer->recognitionTask(request, heard.handler());
  ASSERT_TRUE(heard.waitFor([&] {
    return !heard.texts.empty() && heard.texts.back().find("young man") != std::string::npos;
  })) << (heard.texts.empty() ? "nothing heard" : heard.texts.back());
  EXPECT_EQ(heard.texts.back().rfind("He was not", 0), 0U) << heard.texts.back();
  EXPECT_TRUE(heard.errors.empty());

  // A cancelled task hears nothing more; the next one hears its own audio.
  task->cancel();
  const std::size_t heardBeforeCancel = heard.count();
  auto next = speech.makeRequest();
  Heard nextHeard;
  auto nextTask = recognizer->recognitionTask(next, nextHeard.handler());
  appendRecording(*request, recordings[1].path);  // into the cancelled request
  appendRecording(*next, recordings[4].path);     // "he might even have been made amiable himself"
  ASSERT_TRUE(nextHeard.waitFor([&] {
    return !nextHeard.texts.empty() && nextHeard.texts.back().find("himself") != std::string::npos;
  })) << (nextHeard.texts.empty() ? "nothing heard" : nextHeard.texts.back());
  EXPECT_EQ(heard.count(), heardBeforeCancel);
}

// A segment closed while the decoder is behind: the audio its task had not
// reported on is decoded by the next task, ahead of that task's own.
TEST(SphinxRecognizer, AudioACancelledTaskHadNotReportedOnGoesToTheNextTask) {
  SphinxSpeechService speech;
  const auto recordings = librivoxRecordings();
  ASSERT_GE(recordings.size(), 5U);
  auto recognizer = speech.makeRecognizer(Locale{"en-US", "en"});
  ASSERT_NE(recognizer, nullptr);

  // Both go in while the model loads, long before anything is decoded.
  auto first = speech.makeRequest();
  appendRecording(*first, recordings[1].path);  // "he was not an ill disposed young man"
  Heard firstHeard;
  auto firstTask = recognizer->recognitionTask(first, firstHeard.handler());
  auto second = speech.makeRequest();
  Heard heard;
  auto secondTask = recognizer->recognitionTask(second, heard.handler());
  firstTask->cancel();
  appendRecording(*second, recordings[4].path);  // "he might even have been made amiable himself"

  const double seconds =
      readWav(recordings[1].path).seconds() + readWav(recordings[4].path).seconds();
  // The task's progress is read, not reported: looked at every 20 ms, up to
  // a generous limit.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (secondTask->progress()->waiting > 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(secondTask->progress()->waiting, 0);
  const std::scoped_lock guard(heard.mutex);
  ASSERT_FALSE(heard.texts.empty());
  const std::string text = heard.texts.back();
  EXPECT_NE(text.find("amiable"), std::string::npos) << text;
  EXPECT_LT(text.find("young man"), text.find("amiable")) << text;
  EXPECT_TRUE(firstHeard.texts.empty());
  EXPECT_NEAR(secondTask->progress()->heard, seconds, 0.001);
}

TEST(SphinxRecognizer, AModelLoadPastItsDeadlineFailsTheTasks) {
  std::promise<void> release;
  const auto released = release.get_future().share();
  const auto worker = std::make_shared<DecoderWorker>(
      SphinxModel{{"en-US", "en"}, {}, {}, {}},
      [released](const SphinxModel&) -> ps_decoder_t* {
        released.wait();  // a file on a share that hangs
        return nullptr;
      },
      std::chrono::milliseconds(100));
  worker->startThread();
  Heard heard;
  auto task = std::make_shared<SphinxTask>(std::make_shared<SphinxRequest>(), heard.handler(),
                                           worker->signal);
  worker->submit(task);
  ASSERT_TRUE(heard.waitFor([&] { return !heard.errors.empty(); }));
  EXPECT_EQ(heard.errors[0].description, "the speech model for en-US could not be loaded in time");
  EXPECT_TRUE(worker->failed());
  release.set_value();
  worker->shutdown();
}

TEST(SphinxRecognizer, AModelThatFailsToLoadFailsEveryTaskAndNeverEndsTheProcess) {
  // Whole files, but no word of the dictionary is in the language model.
  ModelFolder models;
  models.addInstalled("en-us", "xyzzy X Y Z\n");
  SphinxSpeechService speech(models.root);
  auto recognizer = speech.makeRecognizer(Locale{"en-US", "en"});
  ASSERT_NE(recognizer, nullptr);
  Heard first;
  auto task = recognizer->recognitionTask(speech.makeRequest(), first.handler());
  ASSERT_TRUE(first.waitFor([&] { return !first.errors.empty(); }));
  EXPECT_EQ(first.errors[0].code, modelLoadFailedCode);
  EXPECT_EQ(first.errors[0].description, "the speech model for en-US could not be loaded");
  EXPECT_FALSE(recognizer->isAvailable());

  Heard later;  // a task made after the failure fails at once
  auto laterTask = recognizer->recognitionTask(speech.makeRequest(), later.handler());
  EXPECT_EQ(later.errors.size(), 1U);
}

}  // namespace
