// The voice profile: its file, where it lives, what training reads and
// refuses, and what a trained profile does to the decoding of its voice.

#include <gtest/gtest.h>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/profile/profile_store.h"
#include "platform/linux/profile/profile_training.h"
#include "platform/linux/profile/training_tools.h"
#include "platform/linux/profile/voice_profile.h"
#include "platform/linux/recognition/sphinx_decoder.h"
#include "tests/support/program_on_sound_server.h"
#include "tests/support/voice_samples.h"
#include "tests/support/wav.h"

namespace {

namespace fs = std::filesystem;

// A folder of the test's own, removed afterwards.
struct TemporaryFolder {
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "voice-profile-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TemporaryFolder() { fs::remove_all(path); }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  fs::path path;
};

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

SphinxModel englishModel() {
  for (auto& model : findSphinxModels(systemModelRoot)) {
    if (model.locale.identifier == "en-US") return model;
  }
  ADD_FAILURE() << "no en-US model installed";
  return {};
}

// A profile of the en-US model's shape: 13 cepstra, three streams of 13.
VoiceProfile sampleProfile() {
  VoiceProfile profile{"en-US",
                       modelFingerprint(englishModel().acousticModel),
                       "2026-12-17T21:40:00Z",
                       61.5,
                       20,
                       std::vector<float>(13, 1.5F),
                       {}};
  for (int stream = 0; stream < 3; ++stream) {
    StreamTransform transform;
    for (int i = 0; i < 13; ++i) {
      std::vector<float> row(13, 0.01F);
      row[static_cast<std::size_t>(i)] = 1.1F;
      transform.a.push_back(row);
    }
    transform.b.assign(13, -0.25F);
    transform.varianceScale.assign(13, 1.0F);
    profile.streams.push_back(transform);
  }
  return profile;
}

TEST(VoiceProfileFile, AWrittenProfileReadsBackAndAnyDamageIsRefused) {
  const VoiceProfile profile = sampleProfile();
  const std::string text = writeVoiceProfile(profile);
  const auto read = readVoiceProfile(text);
  ASSERT_TRUE(std::holds_alternative<VoiceProfile>(read)) << std::get<std::string>(read);
  const auto& back = std::get<VoiceProfile>(read);
  EXPECT_EQ(writeVoiceProfile(back), text);
  EXPECT_EQ(back.recordings, 20);
  EXPECT_EQ(back.streams.size(), 3U);
  EXPECT_EQ(back.streams[2].a[4][4], 1.1F);

  const auto replaced = [&text](const std::string& from, const std::string& to) {
    std::string damaged = text;
    damaged.replace(damaged.find(from), from.size(), to);
    return damaged;
  };
  struct Row {
    const char* name;
    std::string text;
  };
  const Row rows[] = {
      {"empty", ""},
      {"another version", replaced("profile 1", "profile 2")},
      {"a field missing", replaced("recordings 20\n", "")},
      {"a count that is no number", replaced("recordings 20", "recordings many")},
      {"a not-a-number in the transform", replaced("1.1 ", "nan ")},
      {"an infinity in the mean", replaced("1.5 ", "inf ")},
      {"a number out of all bounds", replaced("-0.25", "-3e30")},
      {"cut short", text.substr(0, text.size() - 40)},
      {"more after the end", text + "1 2 3\n"},
      {"two classes", replaced("transform\n1\n", "transform\n2\n")},
      {"no streams", replaced("transform\n1\n3\n", "transform\n1\n0\n")},
      {"a stream of two billion", replaced("transform\n1\n3\n13", "transform\n1\n3\n2000000000")},
      {"binary garbage", std::string("\x7f"
                                     "ELF\x02\x01\x01\0\0\0",
                                     10)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto damaged = readVoiceProfile(row.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(damaged));
    EXPECT_NE(std::get<std::string>(damaged), "");
  }
}

// The library crashes on a transform whose sizes are not the model's, in a
// running decoder too: such a profile never reaches it.
TEST(VoiceProfileFile, OnlyATransformOfTheModelsShapeReachesTheDecoder) {
  err_set_logfp(nullptr);
  ps_decoder_t* decoder = loadSphinxDecoder(englishModel());
  ASSERT_NE(decoder, nullptr);
  const std::unique_ptr<ps_decoder_t, int (*)(ps_decoder_t*)> owned(decoder, ps_free);

  VoiceProfile oneStream = sampleProfile();
  oneStream.streams.resize(1);
  oneStream.streams[0].a.assign(39, std::vector<float>(39, 0.0F));
  oneStream.streams[0].b.assign(39, 0.0F);
  oneStream.streams[0].varianceScale.assign(39, 1.0F);
  VoiceProfile shortStream = sampleProfile();
  shortStream.streams[1].b.resize(12);
  VoiceProfile shortMean = sampleProfile();
  shortMean.mean.resize(12);
  struct Row {
    const char* name;
    VoiceProfile profile;
    bool fits;
  };
  const Row rows[] = {
      {"the model's shape", sampleProfile(), true},
      {"one stream of 39", oneStream, false},
      {"a stream of 12", shortStream, false},
      {"a mean of 12", shortMean, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(applyVoiceProfile(decoder, row.profile).empty(), row.fits);
  }
  // The decoder still decodes.
  const Wav speech = readWav(librivoxRecordings().front().path);
  ASSERT_GE(ps_start_utt(decoder), 0);
  EXPECT_TRUE(decodeSpeech(decoder, speech.samples.data(), speech.samples.size()));
  ps_end_utt(decoder);
}

TEST(VoiceProfileFile, IsTheUsersAloneAndOnlyTheModelsOwnIsTaken) {
  const TemporaryFolder home;
  const fs::path path = profilePath(home.path / "dictation", "en-US");
  EXPECT_EQ(path.filename(), "voice-en-US.profile");
  ASSERT_EQ(saveProfileText(path, writeVoiceProfile(sampleProfile())), "");
  ASSERT_EQ(saveProfileText(path, writeVoiceProfile(sampleProfile())), "");  // replaced whole
  EXPECT_EQ(fs::status(path.parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1)
      << "no temporary file is left beside it";

  const SphinxModel model = englishModel();
  EXPECT_TRUE(
      std::holds_alternative<VoiceProfile>(loadProfileFor(path, "en-US", model.acousticModel)));

  // Another model: the same files but for one byte of its means.
  const fs::path other = home.path / "other-model";
  fs::create_directory(other);
  fs::copy_file(model.acousticModel / "feat.params", other / "feat.params");
  fs::copy_file(model.acousticModel / "means", other / "means");
  {
    std::fstream means(other / "means", std::ios::in | std::ios::out | std::ios::binary);
    means.seekp(-1, std::ios::end);
    means.put('\x01');
  }
  const fs::path tooLarge = home.path / "large.profile";
  writeFile(tooLarge, std::string(2 << 20, ' '));
  struct Row {
    const char* name;
    fs::path path;
    const char* language;
    fs::path model;
    const char* reason;
  };
  const Row rows[] = {
      {"another language", path, "en-GB", model.acousticModel, "made for en-US, not en-GB"},
      {"another model", path, "en-US", other, "another version of the en-US model"},
      {"none there", home.path / "none.profile", "en-US", model.acousticModel, "there is none"},
      {"too large", tooLarge, "en-US", model.acousticModel, "too large"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto loaded = loadProfileFor(row.path, row.language, row.model);
    ASSERT_TRUE(std::holds_alternative<std::string>(loaded));
    EXPECT_NE(std::get<std::string>(loaded).find(row.reason), std::string::npos)
        << std::get<std::string>(loaded);
  }
}

TEST(TrainingList, LinesNameARecordingAndItsWords) {
  const auto pairs = readTrainingList(
      "# my recordings\none.wav\tThe quick, brown fox.\r\n\n/abs/two.wav\tDon't go-'round!\n",
      "/lists");
  ASSERT_TRUE(std::holds_alternative<std::vector<TrainingPair>>(pairs))
      << std::get<std::string>(pairs);
  const auto& read = std::get<std::vector<TrainingPair>>(pairs);
  ASSERT_EQ(read.size(), 2U);
  EXPECT_EQ(read[0].recording, "/lists/one.wav");
  EXPECT_EQ(read[0].line, 2);
  EXPECT_EQ(read[1].recording, "/abs/two.wav");
  EXPECT_EQ(read[1].line, 4);
  EXPECT_EQ(promptWords(read[0].said), (std::vector<std::string>{"the", "quick", "brown", "fox"}));
  EXPECT_EQ(promptWords(read[1].said), (std::vector<std::string>{"don't", "go", "round"}));

  struct Row {
    const char* text;
    const char* reason;
  };
  const Row rows[] = {
      {"", "no recordings"},
      {"# nothing\n", "no recordings"},
      {"one.wav the quick fox\n", "line 1: expected a recording, a tab"},
      {"one.wav\thello\n\tno file\n", "line 2: expected a recording, a tab"},
      {"one.wav\thello\ntwo.wav\t?!\n", "line 2: it gives no words"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto refused = readTrainingList(row.text, "/lists");
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_NE(std::get<std::string>(refused).find(row.reason), std::string::npos)
        << std::get<std::string>(refused);
  }
}

TEST(TrainingRecordings, SpeechOfAnyRateIsTakenAndEachUnusableRecordingSaysWhy) {
  const TemporaryFolder folder;
  const Wav speech = readWav(librivoxRecordings().front().path);
  // The speech at 8 kHz, in stereo.
  Wav stereo{8000, 2, {}};
  for (std::size_t i = 0; i < speech.samples.size(); i += 2) {
    stereo.samples.insert(stereo.samples.end(), {speech.samples[i], speech.samples[i]});
  }
  const auto wav = [&folder](const std::string& name, const Wav& content) {
    writeWav(folder.path / name, content);
    return folder.path / name;
  };
  const Wav silence{16000, 1, std::vector<std::int16_t>(16000 * 3, 0)};
  const Wav hum{16000, 1, std::vector<std::int16_t>(16000 * 3, 20)};
  const Wav tooShort{
      16000, 1, std::vector<std::int16_t>(speech.samples.begin(), speech.samples.begin() + 8000)};
  Wav tooLong{16000, 1, {}};
  while (tooLong.seconds() <= 31) {
    tooLong.samples.insert(tooLong.samples.end(), speech.samples.begin(), speech.samples.end());
  }
  writeFile(folder.path / "words.wav", "these are words, not sound");

  const auto taken = readRecording(wav("stereo.wav", stereo));
  ASSERT_TRUE(std::holds_alternative<std::vector<std::int16_t>>(taken))
      << std::get<std::string>(taken);
  EXPECT_NEAR(double(std::get<std::vector<std::int16_t>>(taken).size()) / 16000, speech.seconds(),
              0.05);

  struct Row {
    fs::path path;
    const char* reason;
  };
  const Row rows[] = {
      {wav("silence.wav", silence), "is silent"},
      {wav("hum.wav", hum), "is silent"},
      {wav("short.wav", tooShort), "shorter than a second"},
      {wav("long.wav", tooLong), "longer than 30 seconds"},
      {folder.path / "words.wav", "cannot be read as audio"},
      {folder.path / "missing.wav", "cannot be read as audio"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path.filename().string());
    const auto refused = readRecording(row.path);
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_NE(std::get<std::string>(refused).find(row.reason), std::string::npos)
        << std::get<std::string>(refused);
  }
}

// The training programs crash, hang, or are missing; none holds training
// past its deadline or an interrupt.
TEST(TrainingTools, AToolThatFailsHangsOrIsMissingEndsWithItsReason) {
  const TemporaryFolder folder;
  const auto script = [&folder](const std::string& name, const std::string& body) {
    const fs::path path = folder.path / name;
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  };
  const std::atomic<bool> never{false};
  const std::atomic<bool> interrupted{true};
  struct Row {
    const char* name;
    fs::path program;
    const std::atomic<bool>& interrupt;
    ToolEnd end;
  };
  const Row rows[] = {
      {"succeeds", script("ok", "echo \"$@\""), never, ToolEnd::succeeded},
      {"fails", script("fails", "echo broken; exit 3"), never, ToolEnd::failed},
      {"crashes", script("crashes", "kill -SEGV $$"), never, ToolEnd::failed},
      {"hangs", script("hangs", "exec sleep 60"), never, ToolEnd::timedOut},
      {"interrupted", script("waits", "exec sleep 60"), interrupted, ToolEnd::interrupted},
      {"missing", folder.path / "missing", never, ToolEnd::notStarted},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path log = folder.path / (std::string(row.name) + ".log");
    EXPECT_EQ(
        runTool(row.program, {"-a", "two words"}, log, std::chrono::seconds(1), row.interrupt),
        row.end);
  }
  std::ifstream log(folder.path / "succeeds.log");
  std::string said;
  std::getline(log, said);
  EXPECT_EQ(said, "-a two words") << "each argument as given, no shell";
}

// Training on a synthetic voice, through the real program; shared by the
// tests below, made once.
class VoiceProfileTraining : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TemporaryFolder();
    voice = new VoiceSamples(folder->path / "voice");
  }
  static void TearDownTestSuite() {
    delete voice;
    delete folder;
  }

  inline static TemporaryFolder* folder = nullptr;
  inline static VoiceSamples* voice = nullptr;
};

TEST_F(VoiceProfileTraining, AProfileOfAVoiceChangesItsDecodingForTheBetter) {
  ASSERT_TRUE(voice->profile()) << voice->trainingOutput;
  for (const char* step : {"Aligning 8 recordings with their words",
                           "Checking it on 2 recordings it was not made from",
                           "Aligning all 10 recordings with their words"}) {
    EXPECT_NE(voice->trainingOutput.find(step), std::string::npos) << voice->trainingOutput;
  }
  // The aligner may pass over a synthetic sentence now and then (all ten
  // are taken here); most must make the profile.
  EXPECT_GE(voice->profile()->recordings, int(VoiceSamples::trainingCount) - 2);

  err_set_logfp(nullptr);
  const auto recall = [](const VoiceProfile* profile) {
    ps_decoder_t* decoder = loadSphinxDecoder(englishModel());
    EXPECT_NE(decoder, nullptr);
    if (profile != nullptr) {
      EXPECT_EQ(applyVoiceProfile(decoder, *profile), "");
    }
    double sum = 0;
    for (const auto& sample : voice->heldOut()) {
      const Wav wav = readWav(sample.path);
      ps_start_utt(decoder);
      decodeSpeech(decoder, wav.samples.data(), wav.samples.size());
      const char* text = ps_get_hyp(decoder, nullptr);
      sum += wordRecall(sample.reference, text != nullptr ? text : "");
      ps_end_utt(decoder);
    }
    ps_free(decoder);
    return sum / double(voice->heldOut().size());
  };
  const double without = recall(nullptr);
  const double with = recall(&*voice->profile());
  // About 0.3 without and 0.8 with here.
  EXPECT_GT(with, without + 0.2) << "without " << without << ", with " << with;
}

TEST_F(VoiceProfileTraining, RecordingsThatCannotTeachAreNamedAndTooFewTrainNothing) {
  const auto& samples = voice->training();
  // Six of the voice's recordings, two of them with another's words, one
  // silent and one that is not there.
  const fs::path silent = folder->path / "silent.wav";
  writeWav(silent, Wav{16000, 1, std::vector<std::int16_t>(16000 * 2, 0)});
  std::string list;
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& said = samples[i < 2 ? 5 - i : i].reference;
    list += samples[i].path + "\t" + said + "\n";
  }
  list += silent.string() + "\tthe silence is golden\n";
  list += (folder->path / "gone.wav").string() + "\tthe recording is gone\n";
  const fs::path listPath = folder->path / "mixed.tsv";
  writeFile(listPath, list);

  const TrainingRun run = runProfileProgram({"train", listPath.string()}, folder->path / "mixed");
  EXPECT_EQ(run.status, 1) << run.output;
  for (const char* named :
       {"line 1 (s01.wav) does not sound like its words",
        "line 2 (s02.wav) does not sound like its words", "line 7 (silent.wav) is silent",
        "line 8 (gone.wav) cannot be read as audio",
        "only 4 recordings could be used; at least 5 are needed"}) {
    EXPECT_NE(run.output.find(named), std::string::npos) << named << " in\n" << run.output;
  }
  EXPECT_FALSE(fs::exists(folder->path / "mixed" / "dictation" / "voice-en-US.profile"));
  EXPECT_TRUE(fs::is_empty(folder->path / "mixed" / "tmp")) << "the scratch folder is gone";
}

// Every fifth recording checks the profile that the others make; a
// transform that shifts every mean far off makes them worse.
TEST_F(VoiceProfileTraining, AProfileThatHearsSpeechItWasNotMadeFromWorseIsNotKept) {
  VoiceProfile harmful = sampleProfile();
  for (auto& stream : harmful.streams) stream.b.assign(stream.b.size(), 4.0F);
  const fs::path transform = folder->path / "harmful-transform";
  writeFile(transform, mllrText(harmful.streams));
  const fs::path solver = folder->path / "harmful-solver";
  writeFile(solver, "#!/bin/sh\n# -meanfn M -varfn V -outmllrfn OUT -accumdir A\ncp '" +
                        transform.string() + "' \"$6\"\n");
  fs::permissions(solver, fs::perms::owner_all);

  std::vector<TrainingPair> pairs;
  for (const auto& sample : voice->training()) {
    pairs.push_back({sample.path, sample.reference, int(pairs.size()) + 1});
  }
  TrainingSetup setup;
  setup.model = englishModel();
  setup.tools.mllrSolve = solver;
  setup.scratchParent = folder->path;
  std::string said;
  setup.progress = [&said](std::string_view line) { said.append(line).push_back('\n'); };
  err_set_logfp(nullptr);
  const auto trained = trainVoiceProfile(pairs, setup);
  ASSERT_TRUE(std::holds_alternative<std::string>(trained)) << said;
  EXPECT_NE(std::get<std::string>(trained).find("made recognition of your own recordings worse"),
            std::string::npos)
      << std::get<std::string>(trained);
  EXPECT_NE(said.find("Checking it on 2 recordings"), std::string::npos) << said;
}

// The real program on a private sound server, with and without the voice's
// profile.
class VoiceProfileDictation : public ProgramOnSoundServer {
 protected:
  static void SetUpTestSuite() {
    ProgramOnSoundServer::SetUpTestSuite();
    folder = new TemporaryFolder();
    voice = new VoiceSamples(folder->path / "voice");
  }
  static void TearDownTestSuite() {
    delete voice;
    delete folder;
    ProgramOnSoundServer::TearDownTestSuite();
  }

  struct Dictated {
    std::string heard;
    std::string errors;
  };
  // A dictation of `recording`, started with `start`, by a program that
  // finds its profiles in `dataHome`, its standard error kept.
  static Dictated dictate(const std::string& start, const fs::path& dataHome,
                          const std::string& recording) {
    HostedProcess process(DICTATION_BINARY,
                          {server->environment(), "LC_ALL=", "LANG=C.UTF-8",
                           "XDG_DATA_HOME=" + dataHome.string(), "DICTATION_STDERR=1"});
    process.send(start);
    std::vector<nlohmann::json> events = process.readEventsThrough("start");
    server->play(recording);
    process.send(R"({"cmd":"stop"})");
    const auto rest = process.readEventsThrough("end", std::chrono::seconds(40));
    events.insert(events.end(), rest.begin(), rest.end());
    EXPECT_EQ(process.waitExit(), 0);
    EXPECT_EQ(eventOrderViolations(events), std::vector<std::string>{});
    Dictated dictated;
    for (const auto& event : events) {
      EXPECT_NE(event.value("ev", ""), "error") << event.dump();
      if (event.value("ev", "") == "result" && event["isFinal"] == true) {
        dictated.heard += event["transcript"].get<std::string>() + " ";
      }
    }
    dictated.errors = process.errorText();
    return dictated;
  }

  inline static TemporaryFolder* folder = nullptr;
  inline static VoiceSamples* voice = nullptr;
};

TEST_F(VoiceProfileDictation, TheUsersProfileIsUsedUnlessTheStartLeavesItOutOrItIsDamaged) {
  ASSERT_TRUE(voice->profile()) << voice->trainingOutput;
  // The sentences it never trained on, one after the other.
  Wav joined;
  std::string reference;
  for (const auto& sample : voice->heldOut()) {
    const Wav wav = readWav(sample.path);
    joined.samples.insert(joined.samples.end(), wav.samples.begin(), wav.samples.end());
    joined.samples.resize(joined.samples.size() + 16000);
    reference += sample.reference + " ";
  }
  const fs::path recording = folder->path / "held-out.wav";
  writeWav(recording, joined);
  const fs::path damagedHome = folder->path / "damaged";
  fs::create_directories(damagedHome / "dictation");
  std::string damaged = writeVoiceProfile(*voice->profile());
  damaged.replace(damaged.find("transform\n1\n3\n13"), 18, "transform\n1\n1\n39");
  writeFile(damagedHome / "dictation" / "voice-en-US.profile", damaged);

  const std::string start = R"({"cmd":"start","lang":"en-US"})";
  const Dictated with = dictate(start, voice->dataHome(), recording);
  const Dictated leftOut =
      dictate(R"({"cmd":"start","lang":"en-US","profile":false})", voice->dataHome(), recording);
  const Dictated passedOver = dictate(start, damagedHome, voice->heldOut().front().path);

  const double withRecall = wordRecall(reference, with.heard);
  const double leftOutRecall = wordRecall(reference, leftOut.heard);
  RecordProperty("withProfile", with.heard);
  RecordProperty("withoutProfile", leftOut.heard);
  // About 0.8 with and 0.3 without here.
  EXPECT_GT(withRecall, leftOutRecall + 0.2)
      << "with: " << with.heard << "\nwithout: " << leftOut.heard;
  EXPECT_EQ(with.errors, "");
  EXPECT_EQ(leftOut.errors, "");
  // A damaged profile: the dictation goes on as without one, and says why on
  // standard error.
  EXPECT_NE(passedOver.heard, "");
  EXPECT_NE(passedOver.errors.find("the voice profile is not used"), std::string::npos)
      << passedOver.errors;
}

}  // namespace
