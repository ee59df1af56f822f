#include "platform/linux/recognition/transcript_format.h"

#include <utf8proc.h>

#include <array>

namespace {

bool isPronounI(std::string_view word) {
  return word == "i" || (word.size() > 2 && word[0] == 'i' && word[1] == '\'');
}

// `text` with its first letter in upper case, whatever its script.
std::string capitalised(std::string text) {
  utf8proc_int32_t letter = 0;
  const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                       static_cast<utf8proc_ssize_t>(text.size()), &letter);
  if (length <= 0) return text;
  std::array<utf8proc_uint8_t, 4> upper{};
  const auto written = utf8proc_encode_char(utf8proc_toupper(letter), upper.data());
  text.replace(0, static_cast<std::size_t>(length), reinterpret_cast<const char*>(upper.data()),
               static_cast<std::size_t>(written));
  return text;
}

bool isUtf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
  auto rest = static_cast<utf8proc_ssize_t>(bytes.size());
  for (utf8proc_int32_t letter = 0; rest > 0;) {
    const auto length = utf8proc_iterate(data, rest, &letter);
    if (length <= 0) return false;
    data += length;
    rest -= length;
  }
  return true;
}

// Latin-1: each byte is the code point of the same number.
std::string utf8FromLatin1(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char byte : bytes) {
    std::array<utf8proc_uint8_t, 4> encoded{};
    const auto written = utf8proc_encode_char(static_cast<unsigned char>(byte), encoded.data());
    text.append(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(written));
  }
  return text;
}

}  // namespace

std::string formatTranscript(const std::vector<TranscriptWord>& words) {
  // The decoder's words share one encoding, the dictionary's; the host's
  // spellings are UTF-8 already.
  bool decoderUtf8 = true;
  for (const auto& word : words) {
    if (!word.asGiven && !isUtf8(word.text)) decoderUtf8 = false;
  }
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text.push_back(' ');
    if (words[i].asGiven) {
      text.append(words[i].text);
      continue;
    }
    std::string word = decoderUtf8 ? std::string(words[i].text) : utf8FromLatin1(words[i].text);
    if (isPronounI(word)) word[0] = 'I';
    text.append(i == 0 ? capitalised(std::move(word)) : word);
  }
  return text;
}

std::string formatTranscript(std::string_view decoded) {
  std::vector<TranscriptWord> words;
  for (std::size_t at = 0; at < decoded.size();) {
    const std::size_t end = std::min(decoded.find(' ', at), decoded.size());
    if (end > at) words.push_back({decoded.substr(at, end - at)});
    at = end + 1;
  }
  return formatTranscript(words);
}
