/*
 * Turns a voice profile into text and back, and checks whether it suits a model. Writing and
 * reading share one fixed order: title line, named header lines, mean, then the transform in the
 * solver's layout, which `mllrText` and `readMllrWords` also handle on their own. Reading goes
 * through one `Words` cursor that passes from the header to the transform, so each step must
 * consume exactly its part. Reading proves only that the text is well formed; `misfit` compares
 * sizes with the decoder, and the fingerprint ties a profile to the model's files.
 */
#include "platform/linux/profile/voice_profile.h"

#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>

#include "text/ascii.h"

namespace {

constexpr std::string_view header = "dictation voice profile 1";
// Bounds that no real model comes near, so that a damaged count cannot ask
// for gigabytes before the numbers run out.
constexpr long maxStreams = 8;
constexpr long maxStreamSize = 128;
constexpr float maxMagnitude = 1e6F;

// The whitespace-separated words of a text, one at a time.
class Words {
 public:
  // Only a view is kept, so the text must outlive this object and the words it hands out.
  explicit Words(std::string_view text) : rest(text) {}

  // The next word read whole as a `Number`.
  template <typename Number>
  std::optional<Number> next() {
    const auto word = next();
    Number value{};
    if (!word) return std::nullopt;
    const auto [end, error] = std::from_chars(word->data(), word->data() + word->size(), value);
    // The whole word must be used up: "12x" is no number, and "1.5" is no `long`.
    if (error != std::errc{} || end != word->data() + word->size()) return std::nullopt;
    return value;
  }
  std::optional<std::string_view> next() {
    std::size_t start = 0;
    while (start < rest.size() && isAsciiSpace(rest[start])) ++start;
    if (start == rest.size()) return std::nullopt;
    std::size_t end = start;
    while (end < rest.size() && !isAsciiSpace(rest[end])) ++end;
    const std::string_view word = rest.substr(start, end - start);
    // The blank after the word is left in place, so `line()` called next gives the remainder of
    // the same line.
    rest.remove_prefix(end);
    return word;
  }
  // The rest of the line, without its surrounding blanks.
  std::string_view line() {
    const std::size_t end = rest.find('\n');
    std::string_view found = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    while (!found.empty() && isAsciiSpace(found.front())) found.remove_prefix(1);
    while (!found.empty() && isAsciiSpace(found.back())) found.remove_suffix(1);
    return found;
  }
  std::optional<long> whole() { return next<long>(); }
  // A number within the bounds of any profile's.
  std::optional<float> number() {
    const auto value = next<float>();
    // `from_chars` accepts "inf" and "nan", and a NaN would pass the magnitude comparison, so
    // finiteness is tested on its own.
    if (!value || !std::isfinite(*value) || std::fabs(*value) > maxMagnitude) return std::nullopt;
    return value;
  }
  // On failure `into` keeps the numbers read so far, and the caller has to discard it.
  bool numbers(std::size_t count, std::vector<float>& into) {
    into.clear();
    for (std::size_t i = 0; i < count; ++i) {
      const auto value = number();
      if (!value) return false;
      into.push_back(*value);
    }
    return true;
  }
  bool done() {
    // Looking ahead on a copy leaves this cursor where it was.
    Words copy = *this;
    return !copy.next();
  }

 private:
  std::string_view rest;
};

void appendNumber(std::string& out, float value) {
  std::array<char, 32> digits{};
  // Without a precision, `to_chars` writes the shortest digits that read back as the same float,
  // whatever the locale.
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), result.ptr);
}

void appendRow(std::string& out, const std::vector<float>& row) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) out.push_back(' ');
    appendNumber(out, row[i]);
  }
  out.push_back('\n');
}

// 64-bit FNV-1a: enough to tell one model's files from another's, which is
// all a fingerprint is for here.
class Fingerprint {
 public:
  // The hash carries on from one file to the next, so the order of the calls is part of the
  // result.
  bool add(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::array<char, 65536> buffer{};
    // The last, partly filled block makes `read` fail but still has a count; the following attempt
    // counts 0 and ends the loop.
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
      for (std::streamsize i = 0; i < in.gcount(); ++i) {
        // The cast stops bytes from 0x80 up being sign-extended, which would flip the hash's upper
        // bits.
        hash = (hash ^ static_cast<unsigned char>(buffer[static_cast<std::size_t>(i)])) * prime;
      }
    }
    // Reaching the end sets only the end and fail bits; `bad` means that reading itself broke.
    return !in.bad();
  }
  std::string hex() const {
    std::array<char, 17> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + 16, hash, 16);
    // `to_chars` drops leading zeros, so they are put back to make it 16 digits: a hash of 0xab
    // becomes fourteen zeros and "ab".
    return std::string(16 - static_cast<std::size_t>(result.ptr - digits.data()), '0') +
           std::string(digits.data(), result.ptr);
  }

 private:
  static constexpr std::uint64_t prime = 0x100000001b3ULL;
  std::uint64_t hash = 0xcbf29ce484222325ULL;
};

}  // namespace

std::string modelFingerprint(const std::filesystem::path& folder) {
  Fingerprint fingerprint;
  // Changing this order would change every fingerprint, and profiles already written would no
  // longer match their model.
  if (!fingerprint.add(folder / "means") || !fingerprint.add(folder / "feat.params")) return {};
  return fingerprint.hex();
}

// One stream of size 2 gives "1", "1" and "2" on their own lines, then two rows of `a`, the row
// `b` and the variance scales.
std::string mllrText(const std::vector<StreamTransform>& streams) {
  std::string out = "1\n" + std::to_string(streams.size()) + "\n";
  for (const auto& stream : streams) {
    out.append(std::to_string(stream.b.size())).push_back('\n');
    for (const auto& row : stream.a) appendRow(out, row);
    appendRow(out, stream.b);
    appendRow(out, stream.varianceScale);
  }
  return out;
}

namespace {

// Takes a cursor rather than text because a profile's header has already been read from the same
// one. The transform must be the last thing in the text.
std::variant<std::vector<StreamTransform>, std::string> readMllrWords(Words& words) {
  const auto classes = words.whole();
  // An empty optional is unequal to 1, so a missing or unreadable count is refused here too.
  if (classes != 1) return std::string("the transform is not of one class");
  const auto count = words.whole();
  if (!count || *count < 1 || *count > maxStreams) {
    return std::string("the transform's stream count is wrong");
  }
  std::vector<StreamTransform> streams(static_cast<std::size_t>(*count));
  for (auto& stream : streams) {
    const auto size = words.whole();
    if (!size || *size < 1 || *size > maxStreamSize) {
      return std::string("a stream's size is wrong");
    }
    // This one size governs `a`, `b` and `varianceScale`, so a stream that was read is always
    // square and consistent.
    const auto n = static_cast<std::size_t>(*size);
    stream.a.resize(n);
    for (auto& row : stream.a) {
      if (!words.numbers(n, row)) return std::string("the transform holds a number it should not");
    }
    if (!words.numbers(n, stream.b) || !words.numbers(n, stream.varianceScale)) {
      return std::string("the transform holds a number it should not");
    }
  }
  if (!words.done()) return std::string("the transform goes on past its end");
  return streams;
}

}  // namespace

std::variant<std::vector<StreamTransform>, std::string> readMllr(std::string_view text) {
  Words words(text);
  return readMllrWords(words);
}

std::string writeVoiceProfile(const VoiceProfile& profile) {
  std::string out(header);
  out.append("\nlanguage ").append(profile.language);
  out.append("\nmodel ").append(profile.model);
  out.append("\nmade ").append(profile.made);
  std::array<char, 32> seconds{};
  // One decimal is kept, so 12.34 seconds is written as 12.3 and does not read back exactly.
  const auto written = std::to_chars(seconds.data(), seconds.data() + seconds.size(),
                                     profile.speechSeconds, std::chars_format::fixed, 1);
  out.append("\nspeech ").append(seconds.data(), written.ptr);
  out.append("\nrecordings ").append(std::to_string(profile.recordings));
  out.append("\nmean ").append(std::to_string(profile.mean.size())).push_back('\n');
  appendRow(out, profile.mean);
  out.append("transform\n").append(mllrText(profile.streams));
  return out;
}

std::variant<VoiceProfile, std::string> readVoiceProfile(std::string_view text) {
  Words words(text);
  if (words.line() != header) return std::string("it is not a voice profile of this version");
  VoiceProfile profile;
  // Takes the next line whatever it holds, so fields must be asked for in the order they were
  // written. The value needs at least one character: `line` trims blanks, so "made " arrives as
  // "made" and is refused.
  const auto field = [&words](std::string_view name, std::string& into) {
    const std::string_view line = words.line();
    if (line.size() <= name.size() + 1 || line.substr(0, name.size()) != name ||
        line[name.size()] != ' ') {
      return false;
    }
    into.assign(line.substr(name.size() + 1));
    return true;
  };
  std::string speech;
  std::string recordings;
  if (!field("language", profile.language) || !field("model", profile.model) ||
      !field("made", profile.made) || !field("speech", speech) ||
      !field("recordings", recordings)) {
    return std::string("its header is damaged");
  }
  // The two values are joined so that one `Words` can apply its number checks to both.
  const std::string counts = speech + " " + recordings;
  Words numbers(counts);
  const auto seconds = numbers.number();
  const auto count = numbers.whole();
  if (!seconds || *seconds < 0 || !count || *count < 0 || *count > 1000000) {
    return std::string("its header is damaged");
  }
  profile.speechSeconds = *seconds;
  profile.recordings = static_cast<int>(*count);

  // From here on the text is read by words, so line breaks count as any other blank.
  const auto mean = words.next();
  const auto size = words.whole();
  if (mean != "mean" || !size || *size < 1 || *size > maxStreamSize ||
      !words.numbers(static_cast<std::size_t>(*size), profile.mean)) {
    return std::string("its mean is damaged");
  }
  // As with the class count, a text that ends early compares unequal and is refused.
  if (words.next() != "transform") return std::string("it holds no transform");
  auto streams = readMllrWords(words);
  if (auto* why = std::get_if<std::string>(&streams)) return std::move(*why);
  profile.streams = std::get<std::vector<StreamTransform>>(std::move(streams));
  return profile;
}

std::string misfit(const VoiceProfile& profile, std::size_t cepstra,
                   const std::vector<std::size_t>& streamSizes) {
  if (profile.mean.size() != cepstra) return "its mean has the wrong size for the model";
  if (profile.streams.size() != streamSizes.size()) {
    return "its transform has the wrong number of streams for the model";
  }
  for (std::size_t i = 0; i < streamSizes.size(); ++i) {
    // Checking `b` is enough for a profile that was read, since its other parts have the same
    // size. One built by hand must keep them equal itself.
    if (profile.streams[i].b.size() != streamSizes[i]) {
      return "its transform has the wrong size for the model";
    }
  }
  return {};
}

// True when the transform changes nothing, which includes having no streams at all. The variance
// scale is not looked at. The comparison is exact, so a diagonal value of 0.999 already makes it
// false.
bool isIdentity(const std::vector<StreamTransform>& streams) {
  for (const auto& stream : streams) {
    for (std::size_t i = 0; i < stream.a.size(); ++i) {
      // `b` is indexed by the rows of `a` and so must have at least as many values.
      if (stream.b[i] != 0.0F) return false;
      for (std::size_t j = 0; j < stream.a[i].size(); ++j) {
        if (stream.a[i][j] != (i == j ? 1.0F : 0.0F)) return false;
      }
    }
  }
  return true;
}
