/*
 * Converts two parts of an installed model: the settings text becomes a map, and the quantised
 * weight file becomes a file of floats. The whole weight file is loaded into a reader whose
 * position only moves forward, so the header strings, the two sizes and the rows of bytes must be
 * taken in the order they are stored. The bytes are then expanded through a table, reordered,
 * normalised and written. The input is checked before the output is opened, so a refused input
 * leaves an existing output untouched.
 */
#include "platform/linux/profile/training_model.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

std::map<std::string, std::string> readFeatureSettings(const std::filesystem::path& file) {
  std::map<std::string, std::string> settings;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string name;
    std::string value;
    // The dash stays in the key, a line without a second word is skipped, and a repeated name
    // keeps its last value.
    if (words >> name >> value && name.size() > 1 && name[0] == '-') settings[name] = value;
  }
  return settings;
}

namespace {

// The bytes of a sendump file, read as the library reads them: 32-bit
// counts in the file's own byte order, which its first count tells.
class SendumpReader {
 public:
  explicit SendumpReader(std::vector<char> bytes) : bytes(std::move(bytes)) {
    // The first count is a short string's length: large only when swapped.
    std::uint32_t first = 0;
    // The parameter hides the member and has been moved from, hence `this->`. With under four
    // bytes `first` stays 0 and the first `count` fails.
    if (this->bytes.size() >= 4) std::memcpy(&first, this->bytes.data(), 4);
    // A length of 20 stored in the other byte order reads as 0x14000000, which is 335544320.
    swapped = first > 65536;
  }
  bool count(std::uint32_t& value) {
    // `position` never passes the size, so this subtraction cannot wrap, while adding to
    // `position` first could overflow.
    if (bytes.size() - position < 4) return false;
    std::memcpy(&value, bytes.data() + position, 4);
    if (swapped) value = __builtin_bswap32(value);
    position += 4;
    return true;
  }
  bool text(std::uint32_t length, std::string& value) {
    if (bytes.size() - position < length) return false;
    value.assign(bytes.data() + position, length);
    while (!value.empty() && value.back() == '\0') value.pop_back();
    position += length;
    return true;
  }
  // The pointer is into `bytes`, so it lasts only as long as the reader.
  const unsigned char* take(std::size_t length) {
    if (bytes.size() - position < length) return nullptr;
    const auto* start = reinterpret_cast<const unsigned char*>(bytes.data() + position);
    position += length;
    return start;
  }

 private:
  std::vector<char> bytes;
  std::size_t position = 0;
  bool swapped = false;
};

void putInt(std::ofstream& out, std::int32_t value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

std::string writeMixtureWeights(const std::filesystem::path& sendump,
                                const std::filesystem::path& weights) {
  std::ifstream in(sendump, std::ios::binary);
  if (!in) return "cannot read " + sendump.string();
  SendumpReader reader(std::vector<char>(std::istreambuf_iterator<char>(in), {}));

  // Its header: strings such as "mixw_shift 10" up to an empty one.
  std::map<std::string, long> header;
  // The length is bounded before any text is copied, and only a stored length of zero ends the
  // header, not a string of NULs.
  for (;;) {
    std::uint32_t length = 0;
    std::string line;
    if (!reader.count(length) || length > 4096 || !reader.text(length, line)) {
      return sendump.string() + " is damaged";
    }
    if (length == 0) break;
    std::istringstream words(line);
    std::string name;
    long value = 0;
    if (words >> name >> value) header[name] = value;
  }
  const long shift = header.contains("mixw_shift") ? header["mixw_shift"] : 10;
  const long streams = header.contains("feature_count") ? header["feature_count"] : 1;
  // Looking up a missing name inserts 0, so a file that does not mention clusters passes.
  if (header["cluster_count"] != 0)
    return sendump.string() + " is clustered, which is not read here";
  std::uint32_t codewords = 0;
  std::uint32_t states = 0;
  if (!reader.count(codewords) || !reader.count(states) || shift < 0 || shift > 16 || streams < 1 ||
      streams > 8 || codewords == 0 || codewords > 4096 || states == 0 || states > 1000000) {
    return sendump.string() + " is damaged";
  }

  // Stored by stream, then codeword, then state; written by state, then
  // stream, then codeword.
  const auto streamCount = static_cast<std::size_t>(streams);
  std::vector<float> table(256);
  for (std::size_t value = 0; value < table.size(); ++value) {
    // A byte is a negated logarithm to base 1.0001 that lost its low `shift` bits. With shift 10,
    // byte 0 gives 1 and byte 1 gives 1.0001^-1024, about 0.903.
    table[value] = static_cast<float>(std::pow(1.0001, -static_cast<double>(value << shift)));
  }
  std::vector<float> out(std::size_t{states} * streamCount * codewords);
  for (std::size_t stream = 0; stream < streamCount; ++stream) {
    for (std::size_t codeword = 0; codeword < codewords; ++codeword) {
      const unsigned char* row = reader.take(states);
      if (row == nullptr) return sendump.string() + " is cut short";
      for (std::size_t state = 0; state < states; ++state) {
        // With 2 streams of 4 codewords, state 3, stream 1, codeword 2 lands at (3 * 2 + 1) * 4 +
        // 2 = 30.
        out[(state * streamCount + stream) * codewords + codeword] = table[row[state]];
      }
    }
  }
  // Each run of `codewords` values is one state's distribution in one stream; the rounding to
  // bytes left its sum off one.
  for (std::size_t start = 0; start < out.size(); start += codewords) {
    double total = 0;
    for (std::size_t i = 0; i < codewords; ++i) total += out[start + i];
    for (std::size_t i = 0; i < codewords; ++i) {
      out[start + i] = static_cast<float>(out[start + i] / total);
    }
  }

  // SphinxTrain's format: a text header padded to four bytes, a byte-order
  // mark, the three sizes, the element count, the numbers.
  std::string text = "s3\nversion 1.0\n";
  // The 7 is the length of "endhdr\n". Here 15 + 7 = 22 leaves 2, so two spaces are added and the
  // header ends at byte 24.
  const std::size_t misaligned = (text.size() + 7) % 4;
  if (misaligned != 0) text.append(4 - misaligned, ' ');
  text.append("endhdr\n");
  std::ofstream file(weights, std::ios::binary);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  putInt(file, 0x11223344);
  putInt(file, static_cast<std::int32_t>(states));
  putInt(file, static_cast<std::int32_t>(streamCount));
  putInt(file, static_cast<std::int32_t>(codewords));
  putInt(file, static_cast<std::int32_t>(out.size()));
  file.write(reinterpret_cast<const char*>(out.data()),
             static_cast<std::streamsize>(out.size() * sizeof(float)));
  return file.good() ? std::string() : "cannot write " + weights.string();
}
