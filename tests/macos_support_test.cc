// The plain C++ of the macOS backend, which every system builds: what its
// Objective-C++ does with the system's values, and the callback that keeps
// the tap and the capture-loss report from running after removal or stop.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/macos/closable_callback.h"
#include "platform/macos/translation.h"

namespace {

TEST(MacTranslation, TheUsersLocaleLosesItsKeywords) {
  const struct {
    const char* identifier;
    const char* expected;
  } cases[] = {
      {"en_US", "en_US"},
      {"en_US@rg=gbzzzz", "en_US"},
      {"de_DE@calendar=buddhist;rg=atzzzz", "de_DE"},
      {"@rg=gbzzzz", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(identifierWithoutKeywords(c.identifier), c.expected) << c.identifier;
  }
}

TEST(MacTranslation, SupportedLocalesComeInOneOrderWhateverOrderTheSetGives) {
  const std::vector<Locale> fromSet = {
      {"fr-FR", "fr"}, {"en-US", "en"}, {"en_GB", "en"}, {"de-CH", "de"}, {"en-GB", "en"}};
  const auto sorted = sortedByIdentifier(fromSet);
  std::vector<std::string> identifiers;
  for (const auto& locale : sorted) identifiers.push_back(locale.identifier);
  EXPECT_EQ(identifiers, (std::vector<std::string>{"de-CH", "en-GB", "en-US", "en_GB", "fr-FR"}));
  EXPECT_EQ(sorted.front().languageCode, "de");  // each identifier keeps its own language

  std::vector<Locale> reversed(fromSet.rbegin(), fromSet.rend());
  const auto again = sortedByIdentifier(reversed);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    EXPECT_EQ(again[i].identifier, sorted[i].identifier);
  }
}

TEST(MacTranslation, MissingTextFromTheSystem) {
  EXPECT_EQ(textOf(nullptr), "");
  EXPECT_EQ(textOf("héllo"), "héllo");
  EXPECT_EQ(optionalTextOf(nullptr), std::nullopt);
  EXPECT_EQ(optionalTextOf(""), std::nullopt);
  EXPECT_EQ(optionalTextOf("en"), "en");
}

TEST(MacTranslation, AuthorisationStatusesAreNamedAndOnlyTheGrantingOneAuthorises) {
  struct Row {
    std::int64_t status;
    SpeechAuthorizationStatus expected;
  };
  const Row rows[] = {
      {0, SpeechAuthorizationStatus::notDetermined}, {1, SpeechAuthorizationStatus::denied},
      {2, SpeechAuthorizationStatus::restricted},    {3, SpeechAuthorizationStatus::authorized},
      {4, SpeechAuthorizationStatus::unknown},       {-1, SpeechAuthorizationStatus::unknown},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    const auto answer = speechAuthorizationOf(row.status);
    EXPECT_EQ(answer.status, row.expected);
    EXPECT_EQ(answer.platformStatus, row.status);
  }
}

TEST(MacTranslation, OnlyTheAssistantDomainsCode1110IsSilence) {
  const struct {
    const char* domain;
    std::int64_t code;
    RecognitionError::Kind expected;
  } cases[] = {
      {"kAFAssistantErrorDomain", 1110, RecognitionError::Kind::noSpeech},
      {"kAFAssistantErrorDomain", 203, RecognitionError::Kind::failure},
      {"kLSRErrorDomain", 1110, RecognitionError::Kind::failure},
      {"NSOSStatusErrorDomain", 1110, RecognitionError::Kind::failure},
      {"kAFAssistantErrorDomainX", 1110, RecognitionError::Kind::failure},
      {"", 1110, RecognitionError::Kind::failure},
      {nullptr, 1110, RecognitionError::Kind::failure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.domain == nullptr ? "(null)" : c.domain) + " " +
                 std::to_string(c.code));
    const auto error = recognitionErrorOf(c.domain, c.code, "No speech detected");
    EXPECT_EQ(error.kind, c.expected);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.description, "No speech detected");
  }
}

TEST(MacTranslation, ErrorsKeepTheSystemsTextOrNameTheirCode) {
  for (const char* missing : {static_cast<const char*>(nullptr), ""}) {
    const auto bare = recognitionErrorOf("kAFAssistantErrorDomain", 203, missing);
    EXPECT_EQ(bare.kind, RecognitionError::Kind::failure);
    EXPECT_EQ(bare.code, 203);
    EXPECT_EQ(bare.description, "speech recognition failed (error 203)");
    EXPECT_EQ(audioEngineErrorOf(-50, missing).description, "the audio engine failed (error -50)");
  }
  EXPECT_EQ(audioEngineErrorOf(-50, "The parameter is not valid.").description,
            "The parameter is not valid.");
}

// The audio system's own text for its status codes is only "The operation
// couldn't be completed" with the number: the codes a start is known to fail
// with are put in words, whatever the system says, the number kept.
TEST(MacTranslation, KnownAudioStatusesGetWords) {
  const char* generic =
      "The operation couldn't be completed. (com.apple.coreaudio.avfaudio error -10868.)";
  const struct {
    std::int64_t code;
    const char* expected;
  } cases[] = {
      {-10868, "the input's audio format is not supported (error -10868)"},
      {-10875, "the audio unit could not be initialised (error -10875)"},
      {0x21646576, "the input device is not available (error 560227702)"},   // '!dev'
      {0x73746f70, "the audio hardware is not running (error 1937010544)"},  // 'stop'
  };
  for (const auto& c : cases) {
    EXPECT_EQ(audioEngineErrorOf(c.code, generic).description, c.expected) << c.code;
    EXPECT_EQ(audioEngineErrorOf(c.code, nullptr).description, c.expected) << c.code;
  }
}

TEST(MacTranslation, AnExceptionOfTheEngineSaysWhy) {
  EXPECT_EQ(audioEngineExceptionOf("com.apple.coreaudio.avfaudio",
                                   "required condition is false: "
                                   "format.sampleRate == hwFormat.sampleRate")
                .description,
            "required condition is false: format.sampleRate == hwFormat.sampleRate");
  EXPECT_EQ(audioEngineExceptionOf("NSInternalInconsistencyException", "").description,
            "the audio engine raised NSInternalInconsistencyException");
  EXPECT_EQ(audioEngineExceptionOf(nullptr, nullptr).description,
            "the audio engine raised an exception");
}

// The system supports tap buffers of 100 to 400 ms: the tap asks for the
// shortest, at the input's own rate; a rate that is no positive number asks
// for nothing rather than for an undefined conversion.
TEST(MacTranslation, TheTapAsksFor100MillisecondsOfTheInputsRate) {
  const struct {
    double rate;
    std::uint32_t frames;
  } cases[] = {
      {48000, 4800},
      {44100, 4410},
      {16000, 1600},
      {22050, 2205},
      {11025, 1103},  // rounded, not cut
      {0, 0},
      {-48000, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 1'000'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tapFramesAt(c.rate), c.frames) << c.rate << " Hz";
  }
}

TEST(MacTranslation, CapturedSamplesAreViewedOnlyWhereTheyLieInterleaved) {
  const std::vector<float> left = {1, 2, 3};
  const std::vector<float> right = {-1, -2, -3};

  const float* mono[] = {left.data()};
  const auto inPlace = samplesInPlace(mono, 1, 3, false);
  EXPECT_EQ(inPlace.data(), left.data());
  EXPECT_EQ(inPlace.size(), 3u);

  const std::vector<float> both = {1, -1, 2, -2};
  const float* alreadyInterleaved[] = {both.data()};
  const auto viewed = samplesInPlace(alreadyInterleaved, 2, 2, true);
  EXPECT_EQ(viewed.data(), both.data());
  EXPECT_EQ(viewed.size(), 4u);

  // Channels kept apart are left to the native buffer, not copied.
  const float* stereo[] = {left.data(), right.data()};
  EXPECT_TRUE(samplesInPlace(stereo, 2, 3, false).empty());

  EXPECT_TRUE(samplesInPlace(nullptr, 1, 3, false).empty());  // not float samples
  EXPECT_TRUE(samplesInPlace(mono, 1, 0, false).empty());
  EXPECT_TRUE(samplesInPlace(mono, 0, 3, false).empty());
}

TEST(MacTranslation, ATapMustAskForTheFormatTheInputDelivers) {
  const double notANumber = std::numeric_limits<double>::quiet_NaN();
  const struct {
    AudioFormat requested;
    AudioFormat delivered;
    bool fits;
  } cases[] = {
      {{1, 48000}, {1, 48000}, true},
      {{2, 44100}, {2, 44100}, true},
      {{1, 48000}, {1, 44100}, false},  // the default input changed its rate
      {{1, 48000}, {2, 48000}, false},  // another device became the default
      {{0, 48000}, {0, 48000}, false},
      {{1, 0}, {1, 0}, false},
      {{1, notANumber}, {1, notANumber}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tapFormatFits(c.requested, c.delivered), c.fits)
        << c.requested.channelCount << " ch " << c.requested.sampleRate << " Hz on "
        << c.delivered.channelCount << " ch " << c.delivered.sampleRate << " Hz";
  }
}

// What a listing of inputs offers: each device by the unique id that a later
// run asks for it by, so a device without one is left out; a device without
// a name goes by its id; the default is marked only where Core Audio names
// one that is among them.
TEST(MacTranslation, InputsAreOfferedByTheirUniqueIds) {
  const std::vector<AudioDeviceFacts> devices = {
      {41, "BuiltInMicrophoneDevice", "MacBook Pro Microphone"},
      {57, "", "Device without an id"},
      {63, "BlackHole2ch_UID", ""},
      {70, "AppleUSBAudioEngine:Generic:USB Headset:1:2", "USB Headset"},
  };
  const auto listed = [](const std::vector<InputDevice>& inputs) {
    std::vector<std::string> rows;
    for (const auto& input : inputs) {
      rows.push_back(input.id + " | " + input.name + (input.isDefault ? " | default" : ""));
    }
    return rows;
  };
  const struct {
    std::uint32_t defaultInput;
    std::vector<std::string> expected;
  } cases[] = {
      {41,
       {"BuiltInMicrophoneDevice | MacBook Pro Microphone | default",
        "BlackHole2ch_UID | BlackHole2ch_UID",
        "AppleUSBAudioEngine:Generic:USB Headset:1:2 | USB Headset"}},
      {70,
       {"BuiltInMicrophoneDevice | MacBook Pro Microphone", "BlackHole2ch_UID | BlackHole2ch_UID",
        "AppleUSBAudioEngine:Generic:USB Headset:1:2 | USB Headset | default"}},
      // No default input (kAudioObjectUnknown), or one that cannot be offered.
      {0,
       {"BuiltInMicrophoneDevice | MacBook Pro Microphone", "BlackHole2ch_UID | BlackHole2ch_UID",
        "AppleUSBAudioEngine:Generic:USB Headset:1:2 | USB Headset"}},
      {57,
       {"BuiltInMicrophoneDevice | MacBook Pro Microphone", "BlackHole2ch_UID | BlackHole2ch_UID",
        "AppleUSBAudioEngine:Generic:USB Headset:1:2 | USB Headset"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listed(inputDevicesOf(devices, c.defaultInput)), c.expected)
        << "default " << c.defaultInput;
  }
  EXPECT_TRUE(inputDevicesOf({}, 41).empty());
  // Object 0 is no device: a listing that somehow held one does not make it
  // the default for want of a default input.
  EXPECT_FALSE(inputDevicesOf({{0, "uid", "name"}}, 0).front().isDefault);
}

// A final result's transcriptions, best first: the best is always the first
// alternative; the others follow in the recogniser's order, without empty
// text or text already taken, up to the count asked for. Each one's
// confidence is the mean of its segments'.
TEST(MacTranslation, AlternativesAreDistinctBestFirstAndTheirConfidenceIsTheSegmentsMean) {
  const auto segments = [](std::initializer_list<double> confidences) {
    std::vector<SegmentFacts> made;
    for (const double confidence : confidences) made.push_back({"w", 0, 0, confidence});
    return made;
  };
  const std::vector<TranscriptionFacts> heard = {
      {"Recognise speech", segments({0.9, 0.7})},
      {"Recognise speech", segments({0.9, 0.7})},  // the best again, as the list repeats it
      {"Wreck a nice beach", segments({0.5, 0.2, 0.3, 0.2})},
      {"", {}},
      {"Caf\u00e9 speech", segments({0.4, 0.2})},
      {"Cafe\u0301 speech", segments({0.1, 0.1})},  // the same text, decomposed
      {"Recognise peach", segments({2.0, -1.0})},   // out of range: read as 1 and 0
  };
  using Rows = std::vector<std::pair<std::string, double>>;
  const struct {
    int count;
    Rows expected;
  } cases[] = {
      {0, {}},
      {-1, {}},
      {1, {{"Recognise speech", 0.8}}},
      {2, {{"Recognise speech", 0.8}, {"Wreck a nice beach", 0.3}}},
      {10,
       {{"Recognise speech", 0.8},
        {"Wreck a nice beach", 0.3},
        {"Caf\u00e9 speech", 0.3},
        {"Recognise peach", 0.5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    Rows rows;
    for (const auto& alternative : alternativesOf(heard, c.count)) {
      rows.emplace_back(alternative.transcript, alternative.confidence);
    }
    ASSERT_EQ(rows.size(), c.expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].first, c.expected[i].first);
      EXPECT_NEAR(rows[i].second, c.expected[i].second, 1e-9) << rows[i].first;
    }
  }
  // The first is the transcript whatever it holds; without segments it has no
  // confidence to give (a partial result's are all 0 besides).
  const auto bare = alternativesOf({{"", {}}, {"Something", segments({0, 0})}}, 3);
  ASSERT_EQ(bare.size(), 2u);
  EXPECT_EQ(bare[0].transcript, "");
  EXPECT_EQ(bare[0].confidence, 0);
  EXPECT_EQ(bare[1].confidence, 0);
}

// The words are those of the transcript, in order, timed from where the
// request's audio starts in the dictation's; segments that do not spell the
// transcript in order give no words at all rather than wrong ones.
TEST(MacTranslation, WordsAreTheTranscriptsOwnTimedSinceCaptureBegan) {
  using Row = std::tuple<std::string, double, double, double>;
  const struct {
    const char* name;
    TranscriptionFacts transcription;
    std::vector<Row> expected;
  } cases[] = {
      {"plain",
       {"Hello world", {{"Hello", 0.5, 0.4, 0.9}, {"world", 1.0, 0.5, 0.8}}},
       {{"Hello", 12.5, 12.9, 0.9}, {"world", 13.0, 13.5, 0.8}}},
      {"punctuation of the text between segments",
       {"Hello, world.", {{"Hello", 0, 0.4, 1}, {"world", 0.6, 0.5, 1}}},
       {{"Hello", 12, 12.4, 1}, {"world", 12.6, 13.1, 1}}},
      {"a phrase as one segment, spaces around segments, a blank one",
       {"in Norland Park",
        {{"in", 0, 0.2, 1}, {" ", 0.2, 0, 0}, {" Norland Park ", 0.3, 0.9, 0.7}}},
       {{"in", 12, 12.2, 1}, {"Norland Park", 12.3, 13.2, 0.7}}},
      {"a word within an earlier one is found after it",
       {"theme the", {{"theme", 0, 0.3, 1}, {"the", 0.4, 0.1, 1}}},
       {{"theme", 12, 12.3, 1}, {"the", 12.4, 12.5, 1}}},
      {"values out of range", {"one", {{"one", -1, -0.5, 1.5}}}, {{"one", 12, 12, 1}}},
      {"a segment the formatted text does not hold",
       {"$5", {{"five", 0, 0.3, 1}, {"dollars", 0.3, 0.4, 1}}},
       {}},
      {"segments out of order",
       {"good morning", {{"morning", 0, 0.3, 1}, {"good", 0.3, 0.3, 1}}},
       {}},
      {"no segments", {"Hello", {}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Row> rows;
    for (const auto& word : wordsOf(c.transcription, 12)) {
      rows.emplace_back(word.word, word.start, word.end, word.confidence);
    }
    ASSERT_EQ(rows.size(), c.expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(std::get<0>(rows[i]), std::get<0>(c.expected[i]));
      EXPECT_NEAR(std::get<1>(rows[i]), std::get<1>(c.expected[i]), 1e-9);
      EXPECT_NEAR(std::get<2>(rows[i]), std::get<2>(c.expected[i]), 1e-9);
      EXPECT_NEAR(std::get<3>(rows[i]), std::get<3>(c.expected[i]), 1e-9);
    }
  }
}

// Each request of a dictation starts where the audio of the ones before it
// ended, at its own first buffer: a request without audio has no start.
TEST(MacTranslation, EachRequestsAudioStartsWhereTheDictationsAudioHadGot) {
  const auto timeline = std::make_shared<AudioTimeline>();
  RequestAudioStart first(timeline);
  RequestAudioStart second(timeline);
  const RequestAudioStart unused(timeline);
  EXPECT_EQ(first.seconds(), std::nullopt);
  first.add(0.1);
  first.add(std::numeric_limits<double>::quiet_NaN());  // counts for nothing
  first.add(0.1);
  second.add(0.1);
  second.add(-4);
  second.add(0.1);
  ASSERT_TRUE(first.seconds() && second.seconds());
  EXPECT_EQ(*first.seconds(), 0);
  EXPECT_NEAR(*second.seconds(), 0.2, 1e-12);
  EXPECT_EQ(unused.seconds(), std::nullopt);
  EXPECT_NEAR(timeline->add(0), 0.4, 1e-12);
}

// Buffers counted from two threads at once are all counted.
TEST(MacTranslation, TheTimelineLosesNoBufferCountedConcurrently) {
  AudioTimeline timeline;
  std::atomic<int> ready{0};
  const auto count = [&] {
    // Both start together, or one could be done before the other begins.
    ++ready;
    while (ready < 2) std::this_thread::yield();
    for (int i = 0; i < 2000000; ++i) timeline.add(0.5);
  };
  std::thread other(count);
  count();
  other.join();
  EXPECT_EQ(timeline.add(0), 2000000.0);
}

TEST(ClosableCallback, RunsOnlyWhileOpen) {
  ClosableCallback<int> callback;
  std::vector<int> heard;
  EXPECT_FALSE(callback.call(1));
  callback.open([&](int value) { heard.push_back(value); });
  EXPECT_TRUE(callback.call(2));
  EXPECT_TRUE(callback.call(3));
  callback.close();
  EXPECT_FALSE(callback.call(4));
  EXPECT_EQ(heard, (std::vector<int>{2, 3}));
}

TEST(ClosableCallback, CallOnceIsHeardOnceForEachOpening) {
  ClosableCallback<std::string> lost;
  std::vector<std::string> heard;
  const auto record = [&](std::string what) { heard.push_back(std::move(what)); };
  lost.open(record);
  EXPECT_TRUE(lost.callOnce("the input device changed"));
  EXPECT_FALSE(lost.callOnce("the input device changed"));
  lost.open(record);  // the next start
  EXPECT_TRUE(lost.callOnce("again"));
  EXPECT_EQ(heard, (std::vector<std::string>{"the input device changed", "again"}));
}

TEST(ClosableCallback, CloseWaitsForTheCallInProgress) {
  ClosableCallback<> callback;
  std::atomic<bool> inside{false};
  std::atomic<bool> closing{false};
  std::atomic<bool> finished{false};
  callback.open([&] {
    inside = true;
    while (!closing) std::this_thread::yield();
    finished = true;
  });
  std::thread caller([&] { callback.call(); });
  while (!inside) std::this_thread::yield();

  bool finishedWhenClosed = false;
  std::thread closer([&] {
    closing = true;
    callback.close();
    finishedWhenClosed = finished;
  });
  closer.join();
  caller.join();
  EXPECT_TRUE(finishedWhenClosed);
  EXPECT_FALSE(callback.call());
}

}  // namespace
