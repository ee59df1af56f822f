// Decodes a recording offline with the live dictation's own decoder: the
// same model, dictionary and settings, loaded by the same code. What the live
// path costs is compared with this, and its load is the model load figure.
//
//   offline_decode WAV [PROFILE]
// prints one JSON line: CPU seconds from process start to a loaded decoder,
// the same in wall-clock seconds, CPU seconds of decoding, the recording's
// length, peak resident memory and the words. With PROFILE, the decoder is
// adapted to that voice profile first, as a dictation adapts it.

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/linux/profile/profile_store.h"
#include "platform/linux/recognition/sphinx_decoder.h"
#include "tests/support/wav.h"

namespace {

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Seconds since this process started, by the kernel's count.
double secondsSinceStart() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  text = text.substr(text.rfind(')') + 2);
  std::istringstream fields(text);
  std::string field;
  for (int i = 0; i < 20; ++i) fields >> field;  // the 22nd field: start time
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9 -
         std::stod(field) / double(::sysconf(_SC_CLK_TCK));
}

double peakMegabytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  err_set_logfp(nullptr);  // the library logs to standard error otherwise
  const auto models = findSphinxModels(systemModelRoot);
  if (models.empty()) return 1;
  ps_decoder_t* decoder = loadSphinxDecoder(models.front());
  if (decoder == nullptr) return 1;
  if (argc == 3) {
    auto profile = loadProfile(argv[2]);
    const auto* loaded = std::get_if<VoiceProfile>(&profile);
    if (loaded == nullptr || !applyVoiceProfile(decoder, *loaded).empty()) return 1;
  }
  const double loadCpu = cpuSeconds();
  const double loadWall = secondsSinceStart();

  const Wav wav = readWav(argv[1]);
  const double before = cpuSeconds();
  ps_start_utt(decoder);
  decodeSpeech(decoder, wav.samples.data(), wav.samples.size());
  const char* text = ps_get_hyp(decoder, nullptr);
  const std::string words = text != nullptr ? text : "";
  ps_end_utt(decoder);
  const double decodeCpu = cpuSeconds() - before;

  std::printf(
      "{\"load_cpu\": %.4f, \"load_wall\": %.4f, \"decode_cpu\": %.4f, \"audio_seconds\": %.3f, "
      "\"peak_mb\": %.1f, \"words\": \"%s\"}\n",
      loadCpu, loadWall, decodeCpu, double(wav.samples.size()) / wav.sampleRate, peakMegabytes(),
      words.c_str());
  ps_free(decoder);
  return 0;
}
