/*
 * Offers the installed models as locales and makes the recognisers and requests for them. The
 * first call that needs the models lists and checks them, and later calls use that list.
 * Recognisers of one locale share a loaded model and its decoding thread; starting a task connects
 * the request to that thread's signal and backlog, then queues the task there.
 */
#include "platform/linux/recognition/sphinx_speech.h"

#include <map>
#include <utility>

#include "platform/detached_thread.h"
#include "platform/linux/recognition/sphinx_model_check.h"
#include "platform/linux/recognition/sphinx_worker.h"
#include "platform/mutex.h"

namespace {

// A model, loaded or loading, with the thread that decodes with it. Every
// recogniser made for its locale shares it while any of them lives, so a host
// that repeats "start" never has two copies of a model loading.
class LoadedModel {
 public:
  explicit LoadedModel(SphinxModel model)
      : worker(std::make_shared<DecoderWorker>(std::move(model))) {
    // Not left to the worker's constructor: startThread calls shared_from_this, which needs a
    // shared_ptr to own the worker already.
    worker->startThread();
  }
  // Only asks the thread to stop, without waiting for it; the thread holds its own reference to
  // the worker.
  ~LoadedModel() { worker->shutdown(); }
  LoadedModel(const LoadedModel&) = delete;
  LoadedModel& operator=(const LoadedModel&) = delete;

  const std::shared_ptr<DecoderWorker> worker;
};

// Its share of the model keeps the decoding thread going. Tasks are given no such share, so the
// worker is told to stop when the last recogniser goes, even with tasks unfinished.
class SphinxRecognizer final : public Recognizer {
 public:
  SphinxRecognizer(std::string identifier, std::shared_ptr<LoadedModel> model)
      : identifier(std::move(identifier)), model(std::move(model)) {}

  void setDefaultTaskHint(TaskHint) override {}
  bool supportsOnDeviceRecognition() const override { return true; }
  // The decoder writes words only.
  bool canAddPunctuation() const override { return false; }
  bool isAvailable() const override { return !model->worker->failed(); }
  std::string localeIdentifier() const override { return identifier; }

  std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<RecognitionRequest> request,
                                                   ResultHandler handler) override {
    auto own = std::dynamic_pointer_cast<SphinxRequest>(std::move(request));
    if (!own) own = std::make_shared<SphinxRequest>();  // not ours: nothing to hear
    const auto& worker = model->worker;
    // Must come before submit: the worker may take the task at once, and the audio already waiting
    // in the request has to be in the backlog before it is taken off again.
    own->attach(worker->signal, worker->backlog);
    auto task =
        std::make_shared<SphinxTask>(own, std::move(handler), worker->signal, worker->backlog);
    // When the worker has already failed, this calls the handler with the error right here, before
    // the task is returned.
    worker->submit(task);
    return task;
  }

 private:
  const std::string identifier;
  const std::shared_ptr<LoadedModel> model;
};

}  // namespace

struct SphinxSpeechService::LoadedModels {
  Mutex mutex;
  // Weak, so that the map keeps no model in memory; an expired entry stays and is filled again by
  // the next recogniser for its locale.
  std::map<std::string, std::weak_ptr<LoadedModel>> byLocale GUARDED_BY(mutex);
};

SphinxSpeechService::SphinxSpeechService(std::filesystem::path modelRoot)
    : modelRoot(std::move(modelRoot)), loaded(std::make_unique<LoadedModels>()) {}

// Defined here because destroying `loaded` needs the complete LoadedModels.
SphinxSpeechService::~SphinxSpeechService() = default;

void SphinxSpeechService::requestAuthorization(std::function<void(SpeechAuthorization)> answer) {
  const SpeechAuthorization granted{SpeechAuthorizationStatus::authorized};
  // No thread to answer on: the caller's will do.
  if (!runDetached([answer, granted] { answer(granted); })) answer(granted);
}

// Takes no lock, so calls must not overlap. An empty list still counts as listed and is not looked
// for again.
const std::vector<SphinxModel>& SphinxSpeechService::usableModels() {
  if (!usable) {
    usable.emplace();
    for (auto& model : findSphinxModels(modelRoot)) {
      if (const auto damage = damageOf(model)) {
        // Debian names a model's package after its folder.
        const auto folder = model.acousticModel.parent_path().filename().string();
        refusals.push_back("the speech model for " + model.locale.identifier +
                           " is damaged: " + *damage + " (reinstall pocketsphinx-" + folder +
                           ", its package on Debian)");
      } else {
        usable->push_back(std::move(model));
      }
    }
  }
  return *usable;
}

std::vector<Locale> SphinxSpeechService::supportedLocales() {
  std::vector<Locale> locales;
  for (const auto& model : usableModels()) locales.push_back(model.locale);
  return locales;
}

std::shared_ptr<Recognizer> SphinxSpeechService::makeRecognizer(const Locale& locale) {
  for (const auto& model : usableModels()) {
    if (model.locale.identifier != locale.identifier) continue;
    // Held from the lookup until the slot is filled, so two callers cannot both start a model.
    // Loading itself runs on other threads and does not hold the lock.
    const MutexLock guard(loaded->mutex);
    auto& slot = loaded->byLocale[locale.identifier];
    auto shared = slot.lock();
    if (!shared) {
      shared = std::make_shared<LoadedModel>(model);
      slot = shared;
    }
    return std::make_shared<SphinxRecognizer>(locale.identifier, std::move(shared));
  }
  return nullptr;
}

std::optional<std::string> SphinxSpeechService::unavailableReason() {
  // usableModels must run first, since it fills `refusals`. One usable model is enough to keep the
  // refusals of others unreported.
  if (!usableModels().empty() || refusals.empty()) return std::nullopt;
  std::string reason = refusals.front();
  for (std::size_t i = 1; i < refusals.size(); ++i) reason += "; " + refusals[i];
  return reason;
}

std::shared_ptr<RecognitionRequest> SphinxSpeechService::makeRequest() {
  // Every request advances the same clock, so word times run on from one request to the next.
  return std::make_shared<SphinxRequest>(audioClock);
}
