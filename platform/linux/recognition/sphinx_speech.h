#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/recognition/sphinx_models.h"
#include "platform/speech.h"

// Offline recognition with PocketSphinx. Each installed language model that
// passes the check of its files (sphinx_model_check.h) is a supported locale;
// the models are listed once, when first needed, since they do not change
// within a dictation. A recogniser loads its model on a thread of its own the
// moment it is made, and decodes there too: never on the audio thread, never
// on the main queue. Audio appended before the model is ready waits in its
// request and is decoded once the model is in.
class SphinxSpeechService final : public SpeechService {
 public:
  explicit SphinxSpeechService(std::filesystem::path modelRoot = systemModelRoot);
  ~SphinxSpeechService() override;
  SphinxSpeechService(const SphinxSpeechService&) = delete;
  SphinxSpeechService& operator=(const SphinxSpeechService&) = delete;

  // There is no prompt on this platform: the answer is "authorised", given on
  // a thread of its own as a prompting platform would.
  void requestAuthorization(std::function<void(SpeechAuthorization)> answer) override;
  std::vector<Locale> supportedLocales() override;
  // Only for a locale that `supportedLocales` lists, looked up by identifier.
  std::shared_ptr<Recognizer> makeRecognizer(const Locale& locale) override;
  std::shared_ptr<RecognitionRequest> makeRequest() override;
  // Says which model was refused, and why, when none could be used.
  std::optional<std::string> unavailableReason() override;

 private:
  struct LoadedModels;
  const std::vector<SphinxModel>& usableModels();

  const std::filesystem::path modelRoot;
  const std::unique_ptr<LoadedModels> loaded;
  // Listed on first use, on the main queue.
  std::optional<std::vector<SphinxModel>> usable;
  std::vector<std::string> refusals;
  // The audio appended to its requests so far, in microseconds: what the
  // times of their words count from.
  const std::shared_ptr<std::atomic<std::int64_t>> audioClock =
      std::make_shared<std::atomic<std::int64_t>>(0);
};

// The error a task reports when its recogniser's model could not be loaded.
inline constexpr std::int64_t modelLoadFailedCode = 1;
// The error a task reports when the recogniser broke down after loading; the
// recogniser is unavailable from then on.
inline constexpr std::int64_t decoderFailedCode = 2;
