// The real program on a private sound server, dictating real recordings.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/event_order.h"
#include "tests/support/hosted_process.h"
#include "tests/support/program_on_sound_server.h"
#include "tests/support/sound_server.h"
#include "tests/support/wav.h"

namespace {

using Clock = std::chrono::steady_clock;
using Events = std::vector<nlohmann::json>;

// The share of reference words that the final transcripts must hold. The
// recordings score about 0.8 here (see the note in the test); the bound
// leaves room for a noisy machine without letting a broken pipeline pass.
constexpr double minimumWordRecall = 0.6;

// The files a process has mapped: its libraries and modules among them.
std::string mappedFiles(pid_t process) {
  std::ifstream maps("/proc/" + std::to_string(process) + "/maps");
  std::ostringstream text;
  text << maps.rdbuf();
  return text.str();
}

class LinuxDictation : public ProgramOnSoundServer {
 protected:
  static bool isEv(const nlohmann::json& event, const char* name) {
    return event.value("ev", "") == name;
  }
};

TEST_F(LinuxDictation, RecordingsSeparatedByPausesGiveOneFinalEach) {
  // Three recordings, each followed by 2.5 s of silence, played as one file.
  const auto recordings = librivoxRecordings();
  ASSERT_GE(recordings.size(), 5U);
  const std::vector<Recording> spoken = {recordings[1], recordings[2], recordings[4]};
  Wav joined;
  for (const auto& recording : spoken) {
    const Wav clip = readWav(recording.path);
    ASSERT_EQ(clip.sampleRate, 16000U);
    joined.samples.insert(joined.samples.end(), clip.samples.begin(), clip.samples.end());
    joined.samples.resize(joined.samples.size() + 40000);
  }
  const std::string file = "/tmp/dictation-joined-" + std::to_string(::getpid()) + ".wav";
  writeWav(file, joined);

  HostedProcess process = launch();
  process.send(R"({"cmd":"start","lang":"en-US"})");
  Events events = process.readEventsThrough([](const auto& e) { return !isEv(e, "ready"); });
  ASSERT_EQ(events.back(),
            (nlohmann::json{{"ev", "start"}, {"lang", "en-US"}, {"onDevice", true}}));

  server->play(file);
  ::unlink(file.c_str());
  process.send(R"({"cmd":"stop"})");
  const Events rest = process.readEventsThrough("end");
  events.insert(events.end(), rest.begin(), rest.end());
  EXPECT_EQ(process.waitExit(), 0);
  EXPECT_EQ(process.errorText(), "");

  EXPECT_EQ(eventOrderViolations(events), std::vector<std::string>{});
  for (const auto& event : events) EXPECT_FALSE(isEv(event, "level")) << "levels not asked for";
  std::vector<std::string> finals;
  for (const auto& event : events) {
    if (isEv(event, "result") && event["isFinal"] == true) finals.push_back(event["transcript"]);
  }
  ASSERT_EQ(finals.size(), spoken.size()) << nlohmann::json(events).dump(1);
  std::string reference;
  std::string heard;
  for (std::size_t i = 0; i < spoken.size(); ++i) {
    reference += spoken[i].reference + " ";
    heard += finals[i] + " ";
    RecordProperty("final" + std::to_string(i), finals[i]);
  }
  const double recall = wordRecall(reference, heard);
  RecordProperty("wordRecall", std::to_string(recall));
  EXPECT_GE(recall, minimumWordRecall) << "heard: " << heard << "\nreference: " << reference;
}

// A host that asks for the details of its results gets, with each final, the
// recogniser's alternatives with confidences and the words with their times,
// and speech events around the results.
TEST_F(LinuxDictation, FinalsCarryAlternativesAndTimedWordsAndSpeechIsBracketed) {
  constexpr double silenceBefore = 1.5;
  const Wav clip = readWav(librivoxRecordings()[1].path);  // about 3 s of speech
  Wav padded;
  padded.samples.resize(std::size_t(silenceBefore * 16000));
  padded.samples.insert(padded.samples.end(), clip.samples.begin(), clip.samples.end());
  padded.samples.resize(padded.samples.size() + 40000);
  const double speechEnds = silenceBefore + double(clip.samples.size()) / 16000;
  const std::string file = "/tmp/dictation-details-" + std::to_string(::getpid()) + ".wav";
  writeWav(file, padded);

  HostedProcess process = launch();
  process.send(R"({"cmd":"start","lang":"en-US","alternatives":3,"words":true,)"
               R"("speechEvents":true})");
  Events events = process.readEventsThrough("start");
  const auto started = std::chrono::steady_clock::now();
  server->play(file);
  ::unlink(file.c_str());
  // Capture began before the playing did: the words come at least this late
  // and at most this late, with a margin for the decoder's word edges.
  const double playedBy =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const Events heard = process.readEventsThrough(
      [](const auto& e) { return isEv(e, "result") && e["isFinal"] == true; });
  events.insert(events.end(), heard.begin(), heard.end());
  process.send(R"({"cmd":"stop"})");
  const Events rest = process.readEventsThrough("end");
  events.insert(events.end(), rest.begin(), rest.end());
  EXPECT_EQ(process.waitExit(), 0);
  EXPECT_EQ(eventOrderViolations(events), std::vector<std::string>{});

  const auto& final = events[events.size() - rest.size() - 1];
  ASSERT_TRUE(isEv(final, "result") && final["isFinal"] == true) << final;
  RecordProperty("final", final.dump());
  ASSERT_TRUE(final.contains("alternatives")) << final;
  const auto& alternatives = final["alternatives"];
  EXPECT_GE(alternatives.size(), 2U) << final;
  EXPECT_EQ(alternatives[0]["transcript"], final["transcript"]);
  for (const auto& alternative : alternatives) {
    EXPECT_GE(alternative.value("confidence", -1.0), 0.0) << alternative;
    EXPECT_LE(alternative.value("confidence", 2.0), 1.0) << alternative;
  }
  ASSERT_TRUE(final.contains("words")) << final;
  std::string spelled;
  double previousEnd = 0;
  std::size_t rated = 0;
  for (const auto& word : final["words"]) {
    spelled += (spelled.empty() ? "" : " ") + word["word"].get<std::string>();
    EXPECT_GE(word["start"].get<double>(), silenceBefore - 0.3) << word;
    EXPECT_LE(word["end"].get<double>(), speechEnds + playedBy + 0.3) << word;
    EXPECT_GE(word["start"].get<double>(), previousEnd - 0.01) << word;
    previousEnd = word["end"].get<double>();
    if (word.contains("confidence")) {
      ++rated;
      EXPECT_GE(word["confidence"].get<double>(), 0.0) << word;
      EXPECT_LE(word["confidence"].get<double>(), 1.0) << word;
    }
  }
  // A word the lattice lost on its way to the utterance's end has no
  // posterior: most have one.
  EXPECT_GE(rated * 2, final["words"].size()) << final;
  EXPECT_EQ(spelled, final["transcript"]);
  const auto speechStart = std::find_if(events.begin(), events.end(),
                                        [](const auto& e) { return isEv(e, "speechstart"); });
  const auto firstResult =
      std::find_if(events.begin(), events.end(), [](const auto& e) { return isEv(e, "result"); });
  EXPECT_LT(speechStart, firstResult);
  EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                          [](const auto& e) { return isEv(e, "speechend"); }));
}

// A host that asks for levels can draw a meter: about 20 a second while
// capture runs, speech well above the pauses between it.
TEST_F(LinuxDictation, LevelsComeTwentyASecondAndSpeechStandsAboveThePauses) {
  const auto recordings = librivoxRecordings();
  Wav paused;
  for (const auto& recording : {recordings[1], recordings[4]}) {
    const Wav clip = readWav(recording.path);
    paused.samples.resize(paused.samples.size() + 24000);  // 1.5 s of silence
    paused.samples.insert(paused.samples.end(), clip.samples.begin(), clip.samples.end());
  }
  paused.samples.resize(paused.samples.size() + 24000);
  const std::string file = "/tmp/dictation-paused-" + std::to_string(::getpid()) + ".wav";
  writeWav(file, paused);

  HostedProcess process = launch();
  process.send(R"({"cmd":"start","lang":"en-US","levels":true})");
  Events events = process.readEventsThrough("start");
  const pid_t player = server->playInBackground(file);
  // Each event as it comes, until the recording has played out.
  const double playing = double(paused.samples.size()) / 16000 + 2.0;
  const auto until = Clock::now() + std::chrono::duration<double>(playing);
  std::vector<double> levels;
  std::vector<Clock::time_point> arrivals;
  while (Clock::now() < until) {
    const auto event = process.readEvent(until - Clock::now());
    if (!event) break;
    events.push_back(*event);
    if (isEv(*event, "level")) {
      levels.push_back((*event)["db"].get<double>());
      arrivals.push_back(Clock::now());
    }
  }
  SoundServer::wait(player);
  ::unlink(file.c_str());
  process.send(R"({"cmd":"abort"})");
  const Events rest = process.readEventsThrough("end");
  events.insert(events.end(), rest.begin(), rest.end());
  EXPECT_EQ(process.waitExit(), 0);
  EXPECT_EQ(eventOrderViolations(events), std::vector<std::string>{});

  // Counted from the first level: the private server starts delivering a
  // stream's audio a moment after it opens, which a microphone does not.
  ASSERT_GE(levels.size(), 20U);
  const double perSecond =
      double(arrivals.size() - 1) /
      std::chrono::duration<double>(arrivals.back() - arrivals.front()).count();
  RecordProperty("levelsPerSecond", std::to_string(perSecond));
  EXPECT_GE(perSecond, 16.0);
  EXPECT_LE(perSecond, 24.0);
  ASSERT_FALSE(levels.empty());
  std::sort(levels.begin(), levels.end());
  // The pauses fill a third of the time, speech most of the rest.
  const double pause = levels[levels.size() / 10];
  const double speech = levels[levels.size() * 8 / 10];
  RecordProperty("pauseDb", std::to_string(pause));
  RecordProperty("speechDb", std::to_string(speech));
  EXPECT_GE(speech - pause, 20.0);
}

// The host names words the model gets wrong: the transcript has them, spelled
// as the host wrote them, and only the dictation that named them does.
TEST_F(LinuxDictation, PhrasesTurnAMisrecognisedWordIntoTheRightOne) {
  // "and mister john dashwood ... there might be prudently in his power",
  // which the model alone hears as "crudely".
  const auto recording = librivoxRecordings()[0];
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "with phrases" : "without");
    HostedProcess process = launch();
    process.send(named ? R"({"cmd":"start","lang":"en-US","phrases":["prudently","Dashwood"]})"
                       : R"({"cmd":"start","lang":"en-US"})");
    Events events = process.readEventsThrough("start");
    server->play(recording.path);
    process.send(R"({"cmd":"stop"})");
    const Events rest = process.readEventsThrough("end");
    events.insert(events.end(), rest.begin(), rest.end());
    EXPECT_EQ(process.waitExit(), 0);
    EXPECT_EQ(eventOrderViolations(events), std::vector<std::string>{});
    std::string heard;
    for (const auto& event : events) {
      if (isEv(event, "result") && event["isFinal"] == true)
        heard += event["transcript"].get<std::string>() + " ";
    }
    EXPECT_EQ(process.errorText(), "");
    RecordProperty(named ? "withPhrases" : "without", heard);
    EXPECT_EQ(heard.find("prudently") != std::string::npos, named) << heard;
    EXPECT_EQ(heard.find("Dashwood") != std::string::npos, named) << heard;
  }
}

// eSpeak NG, and the audio libraries it links, are mapped only by a dictation
// that has a word to pronounce by rule; the others keep that memory.
TEST_F(LinuxDictation, OnlyAWordNoDictionaryHoldsLoadsThePronunciationRules) {
  const auto recording = librivoxRecordings()[1];
  const std::pair<const char*, bool> rows[] = {
      {R"({"cmd":"start","lang":"en-US"})", false},
      {R"({"cmd":"start","lang":"en-US","phrases":["prudently"]})", false},
      {R"({"cmd":"start","lang":"en-US","phrases":["Zorblax"]})", true},
  };
  for (const auto& [start, pronouncing] : rows) {
    SCOPED_TRACE(start);
    HostedProcess process = launch();
    process.send(start);
    process.readEventsThrough("start");
    // The phrases are in by the time the audio is decoded.
    server->play(recording.path);
    const std::string maps = mappedFiles(process.processId());
    EXPECT_NE(maps.find("libdictation_linux_services.so"), std::string::npos);
    EXPECT_EQ(maps.find("libespeak-ng") != std::string::npos, pronouncing);
    process.send(R"({"cmd":"abort"})");
    process.readEventsThrough("end");
    EXPECT_EQ(process.waitExit(), 0);
  }
}

// The libraries' own output goes nowhere: the sound library logging every
// step when asked to, here.
TEST_F(LinuxDictation, StandardErrorStaysSilentUnlessKeptForDebugging) {
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept" : "silent");
    std::vector<std::string> env = {server->environment(), "PULSE_LOG=4"};
    if (kept) env.push_back("DICTATION_STDERR=1");
    HostedProcess process(DICTATION_BINARY, env);
    process.send(R"({"cmd":"start","lang":"en-US"})");
    process.readEventsThrough("start");
    process.send(R"({"cmd":"abort"})");
    process.readEventsThrough("end");
    EXPECT_EQ(process.waitExit(), 0);
    EXPECT_EQ(process.errorText().empty(), !kept);
  }
}

// eSpeak NG would read a user's own data folder before the system's, and
// data of another version crash it: only the system's is ever read.
TEST_F(LinuxDictation, AUsersOwnESpeakDataOfAnotherVersionIsNeverRead) {
  namespace fs = std::filesystem;
  char name[] = "/tmp/dictation-home-XXXXXX";
  const fs::path home = ::mkdtemp(name);
  fs::copy("/usr/lib/x86_64-linux-gnu/espeak-ng-data", home / "espeak-ng-data",
           fs::copy_options::recursive);
  {
    std::fstream phondata(home / "espeak-ng-data" / "phondata",
                          std::ios::in | std::ios::out | std::ios::binary);
    phondata.seekp(1);
    phondata.put('\x47');  // version 1.47.01
  }
  const auto recording = librivoxRecordings()[1];
  HostedProcess process(DICTATION_BINARY, {server->environment(), "HOME=" + home.string(),
                                           "LC_ALL=", "LANG=C.UTF-8"});
  process.send(R"({"cmd":"start","lang":"en-US","phrases":["Zorblax"]})");
  Events events = process.readEventsThrough("start");
  server->play(recording.path);
  EXPECT_NE(mappedFiles(process.processId()).find("libespeak-ng"), std::string::npos);
  process.send(R"({"cmd":"stop"})");
  const Events rest = process.readEventsThrough("end");
  events.insert(events.end(), rest.begin(), rest.end());
  EXPECT_EQ(process.waitExit(), 0);
  EXPECT_EQ(process.errorText(), "");
  EXPECT_EQ(eventOrderViolations(events), std::vector<std::string>{});
  EXPECT_EQ(events.back().value("ev", ""), "end");
  fs::remove_all(home);
}

// Without the pronunciation module a word no dictionary holds is left out of
// the phrases; the dictation goes on, and standard error says what to mend.
TEST_F(LinuxDictation, AMissingPronunciationModuleSaysSoOnStandardError) {
  namespace fs = std::filesystem;
  char name[] = "/tmp/dictation-alone-XXXXXX";
  const fs::path folder = ::mkdtemp(name);
  const fs::path built = fs::path(DICTATION_BINARY).parent_path();
  fs::copy_file(DICTATION_BINARY, folder / "dictation");
  fs::copy_file(built / "libdictation_linux_services.so",
                folder / "libdictation_linux_services.so");
  {
    HostedProcess process((folder / "dictation").string(),
                          {server->environment(), "DICTATION_STDERR=1"});
    process.send(R"({"cmd":"start","lang":"en-US","phrases":["Zorblax"]})");
    process.readEventsThrough("start");
    server->play(librivoxRecordings()[1].path);
    process.send(R"({"cmd":"stop"})");
    const Events rest = process.readEventsThrough("end");
    EXPECT_EQ(process.waitExit(), 0);
    EXPECT_EQ(std::count_if(rest.begin(), rest.end(),
                            [](const auto& event) { return event.value("ev", "") == "error"; }),
              0);
    const std::string said = process.errorText();
    EXPECT_NE(said.find("the pronunciation module could not be loaded: "), std::string::npos)
        << said;
    EXPECT_NE(said.find("(reinstall the dictation program with its modules); phrase words that "
                        "no dictionary holds are left out"),
              std::string::npos)
        << said;
  }
  fs::remove_all(folder);
}

TEST_F(LinuxDictation, StopWithTextPendingSettlesItHalfASecondLaterAbortDoesNot) {
  const auto recordings = librivoxRecordings();
  struct Row {
    const char* name;
    const char* command;
    bool closeInput;  // right after the command, as a host that is done
    bool settles;
  };
  const Row rows[] = {
      {"stop", R"({"cmd":"stop"})", false, true},
      {"stop, then the input closed", R"({"cmd":"stop"})", true, true},
      {"abort", R"({"cmd":"abort"})", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HostedProcess process = launch();
    process.send(R"({"cmd":"start","lang":"en-US"})");
    Events events = process.readEventsThrough("start");
    const pid_t player = server->playInBackground(recordings[0].path);
    const Events heard = process.readEventsThrough("result");
    events.insert(events.end(), heard.begin(), heard.end());
    const auto sent = Clock::now();
    process.send(row.command);
    if (row.closeInput) process.closeInput();
    const Events rest = process.readEventsThrough("end");
    const double waited = std::chrono::duration<double>(Clock::now() - sent).count();
    SoundServer::stop(player);
    EXPECT_EQ(process.waitExit(), 0);

    events.insert(events.end(), rest.begin(), rest.end());
    EXPECT_EQ(eventOrderViolations(events), std::vector<std::string>{});
    ASSERT_GE(events.size(), 2U);
    const auto& beforeEnd = events[events.size() - 2];
    if (row.settles) {
      EXPECT_TRUE(isEv(beforeEnd, "result") && beforeEnd["isFinal"] == true) << beforeEnd.dump();
      EXPECT_GE(waited, 0.45);
    } else {
      for (const auto& event : events) EXPECT_NE(event.value("isFinal", false), true);
    }
  }
}

TEST_F(LinuxDictation, ATagWithoutAModelFallsBackToEnglish) {
  HostedProcess process = launch();
  process.send(R"({"cmd":"start","lang":"fr-FR"})");
  const Events events = process.readEventsThrough([](const auto& e) { return !isEv(e, "ready"); });
  EXPECT_EQ(events.back(),
            (nlohmann::json{{"ev", "start"}, {"lang", "en-US"}, {"onDevice", true}}));
  process.send(R"({"cmd":"abort"})");
  EXPECT_EQ(process.waitExit(), 0);
}

TEST_F(LinuxDictation, NoSoundServerIsNoInputDeviceAndSaysSo) {
  HostedProcess process(DICTATION_BINARY, {"PULSE_SERVER=unix:/nonexistent/pulse/native"});
  process.send(R"({"cmd":"start","lang":"en-US"})");
  const auto lines = process.readAll();
  ASSERT_EQ(lines.size(), 3U);
  const auto error = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(error.value("error", ""), "audio-capture");
  EXPECT_EQ(error.value("message", "")
                .rfind("no audio input device (the sound server could not be reached: ", 0),
            0U)
      << error.dump();
  EXPECT_EQ(lines[2], R"({"ev":"end"})");
  EXPECT_EQ(process.waitExit(), 0);
  EXPECT_EQ(process.errorText(), "");
}

// Questions before a start: answered from the models and the sound server,
// with no input opened.
TEST_F(LinuxDictation, QuestionsAreAnsweredWithNoInputOpened) {
  server->addInput("desk_mic");
  // The added input records from its sink's monitor itself.
  const int streamsBefore = server->recordingStreams();
  HostedProcess process = launch();
  process.send(R"({"cmd":"available","langs":["en-US","fr-FR","en","en_GB"]})");
  process.send(R"({"cmd":"devices"})");
  // Each answer comes when it is ready, whichever first.
  nlohmann::json available;
  nlohmann::json devices;
  process.readEventsThrough([&](const nlohmann::json& event) {
    if (isEv(event, "available")) available = event;
    if (isEv(event, "devices")) devices = event.at("devices");
    return !available.is_null() && !devices.is_null();
  });
  EXPECT_EQ(server->recordingStreams(), streamsBefore);
  process.closeInput();
  const Events rest = process.readEventsThrough("end");
  EXPECT_EQ(rest, (Events{nlohmann::json{{"ev", "end"}}}));
  EXPECT_EQ(process.waitExit(), 0);
  server->removeInput("desk_mic");

  EXPECT_EQ(available, (nlohmann::json{{"ev", "available"},
                                       {"langs",
                                        {{"en-US", "available"},
                                         {"fr-FR", "unavailable"},
                                         {"en", "available"},
                                         {"en_GB", "available"}}}}));
  const nlohmann::json desk = {{"id", "desk_mic"}, {"name", "desk_mic"}, {"default", false}};
  const nlohmann::json monitor = {
      {"id", "dictation_test.monitor"}, {"name", "Monitor of Null Output"}, {"default", true}};
  EXPECT_NE(std::find(devices.begin(), devices.end(), desk), devices.end()) << devices.dump();
  EXPECT_NE(std::find(devices.begin(), devices.end(), monitor), devices.end()) << devices.dump();
  for (const auto& device : devices) {
    // Monitors of other outputs are no microphones.
    EXPECT_TRUE(device["id"] == "dictation_test.monitor" ||
                device["id"].get<std::string>().find(".monitor") == std::string::npos)
        << device.dump();
  }
}

// Two dictations at once, each on its own input: only the one whose input
// hears the words writes them. An input that is not there, or goes, ends its
// dictation in words.
TEST_F(LinuxDictation, CaptureComesFromTheChosenInputOnly) {
  const auto recording = librivoxRecordings()[1];
  server->addInput("left_mic");
  server->addInput("right_mic");
  HostedProcess left = launch();
  HostedProcess right = launch();
  Events leftEvents;
  Events rightEvents;
  for (auto [process, events, input] : {std::tuple{&left, &leftEvents, "left_mic"},
                                        std::tuple{&right, &rightEvents, "right_mic"}}) {
    process->send(std::string(R"({"cmd":"start","lang":"en-US","device":")") + input + "\"}");
    *events = process->readEventsThrough("start");
  }
  SoundServer::wait(server->playIntoInput("left_mic", recording.path));
  for (auto* process : {&left, &right}) process->send(R"({"cmd":"stop"})");
  const std::string leftText = finalsThroughEnd(left, std::move(leftEvents));
  const std::string rightText = finalsThroughEnd(right, std::move(rightEvents));
  EXPECT_GE(wordRecall(recording.reference, leftText), minimumWordRecall) << leftText;
  EXPECT_EQ(rightText, "");

  struct Row {
    const char* input;
    bool removeOnceRunning;
    std::string message;
  };
  const Row rows[] = {
      {"no_such_mic", false, "no audio input device named no_such_mic"},
      {"right_mic", true, "audio input lost: the input device was removed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    HostedProcess process = launch();
    process.send(std::string(R"({"cmd":"start","lang":"en-US","device":")") + row.input + "\"}");
    if (row.removeOnceRunning) {
      process.readEventsThrough("start");
      server->removeInput(row.input);
    }
    const Events rest = process.readEventsThrough("end");
    ASSERT_GE(rest.size(), 2U);
    EXPECT_EQ(
        rest[rest.size() - 2],
        (nlohmann::json{{"ev", "error"}, {"error", "audio-capture"}, {"message", row.message}}));
    EXPECT_EQ(process.waitExit(), 0);
  }
  server->removeInput("left_mic");
}

}  // namespace
