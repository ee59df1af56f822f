#include "platform/linux/recognition/sphinx_model_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// `value` with its bytes in the other order.
template <typename Integer>
Integer swapBytes(Integer value) {
  std::array<unsigned char, sizeof(Integer)> bytes{};
  std::memcpy(bytes.data(), &value, sizeof value);
  std::reverse(bytes.begin(), bytes.end());
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// Reads a binary file's header from the start, in the byte order its writer
// used. Any read past the end fails, and so does every read after it.
class HeaderReader {
 public:
  explicit HeaderReader(const fs::path& path) : in(path, std::ios::binary) {}

  std::uint64_t position() { return static_cast<std::uint64_t>(in.tellg()); }

  template <typename Integer>
  std::optional<Integer> number() {
    Integer value{};
    if (!in.read(reinterpret_cast<char*>(&value), sizeof value)) return std::nullopt;
    return swapped ? swapBytes(value) : value;
  }
  // `count` bytes as text, without the NUL the writer put at their end.
  std::optional<std::string> text(std::uint64_t count) {
    if (count > 1 << 20) return std::nullopt;
    std::string bytes(count, '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(count))) return std::nullopt;
    return bytes.substr(0, bytes.find('\0'));
  }
  bool skip(std::uint64_t count) {
    if (count > std::uint64_t{std::numeric_limits<std::streamoff>::max()}) return false;
    return static_cast<bool>(in.seekg(static_cast<std::streamoff>(count), std::ios::cur));
  }

  bool swapped = false;

 private:
  std::ifstream in;
};

std::optional<std::uint64_t> sizeOf(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) return std::nullopt;
  return size;
}

std::string tooShort(const fs::path& file) {
  return file.filename().string() + " is shorter than its header says";
}

std::string unreadable(const fs::path& file) {
  return file.filename().string() + " cannot be read as a model file";
}

// The binary model definition: a header of counts, then tables whose sizes
// the counts give.
std::optional<std::string> mdefDamage(const fs::path& file) {
  HeaderReader in(file);
  const auto marker = in.number<std::uint32_t>();
  if (!marker) return unreadable(file);
  constexpr std::uint32_t nativeMarker = 0x46444d42;  // "BMDF"
  if (*marker == swapBytes(nativeMarker)) in.swapped = true;
  if (*marker != nativeMarker && !in.swapped) {
    // Not binary: the library reads the text form, which starts with its
    // version, and fails cleanly on text it cannot parse.
    std::ifstream text(file);
    std::string version;
    return text >> version && version == "0.3" ? std::nullopt
                                               : std::optional<std::string>(unreadable(file));
  }
  const auto version = in.number<std::int32_t>();
  const auto descriptionLength = in.number<std::int32_t>();
  if (!version || !descriptionLength || *descriptionLength < 0) return unreadable(file);
  if (!in.skip(static_cast<std::uint64_t>(*descriptionLength))) return tooShort(file);
  std::array<std::int32_t, 10> counts{};
  for (auto& count : counts) {
    const auto read = in.number<std::int32_t>();
    if (!read) return tooShort(file);
    count = *read;
  }
  const std::int32_t ciphones = counts[0];
  const std::int32_t phones = counts[1];
  const std::int32_t emittingStates = counts[2];
  const std::int32_t sequences = counts[6];
  const std::int32_t treeNodes = counts[8];
  if (ciphones <= 0 || phones < ciphones || emittingStates < 0 || sequences < 0 || treeNodes < 0) {
    return unreadable(file);
  }
  // The phone names, each ended by a NUL, then padding to four bytes.
  for (std::int32_t i = 0; i < ciphones; ++i) {
    for (;;) {
      const auto byte = in.number<std::uint8_t>();
      if (!byte) return tooShort(file);
      if (*byte == 0) break;
    }
  }
  std::uint64_t expected = (in.position() + 3) & ~std::uint64_t{3};
  expected += std::uint64_t(treeNodes) * 8 + std::uint64_t(phones) * 12;
  // Then the count of senone ids in the sequences, and the ids.
  HeaderReader tail(file);
  tail.swapped = in.swapped;
  if (!tail.skip(expected)) return tooShort(file);
  const auto ids = tail.number<std::int32_t>();
  if (!ids || *ids < 0) return tooShort(file);
  expected += 4 + std::uint64_t(*ids) * 2;
  if (emittingStates == 0) expected += std::uint64_t(sequences);  // each sequence's length
  const auto size = sizeOf(file);
  if (!size || *size < expected) return tooShort(file);
  return std::nullopt;
}

// The number of feature streams of the Gaussian means: the second count after
// the s3 header and its byte-order mark.
std::optional<std::int32_t> featureStreams(const fs::path& means) {
  std::ifstream in(means, std::ios::binary);
  std::string line;
  while (std::getline(in, line) && line.find("endhdr") == std::string::npos) {
  }
  std::uint32_t mark = 0;
  std::array<std::int32_t, 2> counts{};
  if (!in.read(reinterpret_cast<char*>(&mark), 4) ||
      !in.read(reinterpret_cast<char*>(counts.data()), 8)) {
    return std::nullopt;
  }
  return mark == 0x11223344 ? counts[1] : swapBytes(counts[1]);
}

// The senone dump: length-prefixed header strings, some of which give the
// table's dimensions, then the table of one byte (or half a byte) per entry.
std::optional<std::string> sendumpDamage(const fs::path& file, const fs::path& means) {
  HeaderReader in(file);
  const auto titleLength = in.number<std::int32_t>();
  if (!titleLength) return unreadable(file);
  if (*titleLength < 1 || *titleLength > 999) in.swapped = true;  // as the library tells
  std::int32_t features = 0;
  std::int32_t densities = 0;
  std::int32_t senones = 0;
  std::int32_t clusters = 0;
  std::int32_t bits = 8;
  const auto valueAfter = [](const std::string& text, std::string_view name, std::int32_t& into) {
    if (text.rfind(name, 0) == 0) into = std::atoi(text.c_str() + name.size());
  };
  for (bool first = true;; first = false) {
    const auto length =
        first ? std::optional<std::int32_t>(in.swapped ? swapBytes(*titleLength) : *titleLength)
              : in.number<std::int32_t>();
    if (!length || *length < 0) return tooShort(file);
    if (*length == 0 && !first) break;
    const auto text = in.text(static_cast<std::uint64_t>(*length));
    if (!text) return tooShort(file);
    valueAfter(*text, "feature_count ", features);
    valueAfter(*text, "mixture_count ", densities);
    valueAfter(*text, "model_count ", senones);
    valueAfter(*text, "cluster_count ", clusters);
    valueAfter(*text, "cluster_bits ", bits);
  }
  if (clusters == 0) {
    const auto rows = in.number<std::int32_t>();
    const auto columns = in.number<std::int32_t>();
    if (!rows || !columns) return tooShort(file);
    densities = *rows;
    senones = *columns;
  }
  if (features == 0) {
    const auto streams = featureStreams(means);
    if (!streams) return unreadable(means);
    features = *streams;
  }
  if (features <= 0 || densities <= 0 || senones <= 0 || (bits != 8 && bits != 4)) {
    return unreadable(file);
  }
  if (clusters == 15) clusters = 16;
  const std::uint64_t step = bits == 4 ? (std::uint64_t(senones) + 1) / 2 : std::uint64_t(senones);
  const std::uint64_t expected = in.position() + std::uint64_t(clusters) +
                                 std::uint64_t(features) * std::uint64_t(densities) * step;
  const auto size = sizeOf(file);
  if (!size || *size < expected) return tooShort(file);
  return std::nullopt;
}

// The binary trie language model, as this version of the library writes it:
// its order in a byte and its n-gram counts in four bytes each, the trie, then
// its words: their total length in four bytes, then each word ended by a NUL,
// as many as there are unigrams. A file cut anywhere loses that ending.
std::optional<std::string> trieDamage(const fs::path& file) {
  static constexpr std::string_view header = "Trie Language Model";
  HeaderReader in(file);
  const auto start = in.text(header.size());
  if (!start || *start != header) return std::nullopt;  // another format: the library's to read
  const auto order = in.number<std::uint8_t>();
  const auto unigrams = in.number<std::uint32_t>();
  const auto size = sizeOf(file);
  if (!order || !unigrams || !size || *order == 0 || *unigrams == 0) return tooShort(file);
  // The library reads the counts into an array of its largest order, on the
  // stack: a larger one overruns it.
  constexpr unsigned largestOrder = 5;
  if (*order > largestOrder) {
    return file.filename().string() + " declares an order of " + std::to_string(*order) +
           ", past the library's " + std::to_string(largestOrder);
  }

  // Walking back from the end, past the words' NULs, the next NUL is the
  // length's high byte (no word list comes near 16 MB), right before the
  // first word.
  std::ifstream tail(file, std::ios::binary);
  std::vector<char> chunk(std::size_t{1} << 16);
  std::uint64_t end = *size;
  std::uint64_t nulls = 0;
  std::optional<std::uint64_t> wordsStart;
  while (end > 0 && !wordsStart) {
    const std::uint64_t begin = end > chunk.size() ? end - chunk.size() : 0;
    tail.seekg(static_cast<std::streamoff>(begin));
    if (!tail.read(chunk.data(), static_cast<std::streamsize>(end - begin))) return tooShort(file);
    for (std::uint64_t at = end; at > begin; --at) {
      if (chunk[at - 1 - begin] == '\0' && ++nulls == *unigrams + 1) {
        wordsStart = at;
        break;
      }
    }
    end = begin;
  }
  if (!wordsStart || *wordsStart < 4) return tooShort(file);
  std::uint32_t stored = 0;
  tail.clear();
  tail.seekg(static_cast<std::streamoff>(*wordsStart - 4));
  if (!tail.read(reinterpret_cast<char*>(&stored), sizeof stored) ||
      stored != *size - *wordsStart) {
    return tooShort(file);
  }
  return std::nullopt;
}

std::optional<std::string> notRegular(const std::vector<fs::path>& files) {
  for (const auto& file : files) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) {
      return file.filename().string() + " is not a regular file";
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> damageOf(const SphinxModel& model) {
  const fs::path& acoustic = model.acousticModel;
  std::vector<fs::path> required = {acoustic / "mdef",      acoustic / "means",
                                    acoustic / "variances", acoustic / "transition_matrices",
                                    model.languageModel,    model.dictionary};
  std::error_code error;
  const bool hasSendump = fs::exists(acoustic / "sendump", error);
  required.push_back(acoustic / (hasSendump ? "sendump" : "mixture_weights"));
  // Read when present.
  for (const char* optional : {"feat.params", "noisedict"}) {
    if (fs::exists(acoustic / optional, error)) required.push_back(acoustic / optional);
  }
  if (auto wrong = notRegular(required)) return wrong;
  if (auto wrong = mdefDamage(acoustic / "mdef")) return wrong;
  if (hasSendump) {
    if (auto wrong = sendumpDamage(acoustic / "sendump", acoustic / "means")) return wrong;
  }
  return trieDamage(model.languageModel);
}
