// The property list the macOS program carries in its own image, and the
// entitlements it is signed with, read as property lists, as the system reads
// them.

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>

namespace {

struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// The dictionary at the root of an XML property list; null if the file is
// missing or is not one.
Plist readDictionary(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string xml((std::istreambuf_iterator<char>(file)), {});
  plist_t root = nullptr;
  if (!xml.empty()) plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
  Plist owned(root);
  if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) return nullptr;
  return owned;
}

// The string value of `key`, or nothing when it is absent or not a string.
std::optional<std::string> stringValue(const Plist& dictionary, const char* key) {
  plist_t node = plist_dict_get_item(dictionary.get(), key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  return std::string(text, length);
}

TEST(InfoPlist, CarriesTheBundleKeysAndBothUsageDescriptions) {
  const auto info = readDictionary(std::string(SOURCE_DIR) + "/app/Info.plist");
  ASSERT_NE(info, nullptr) << "app/Info.plist is not a property list with a dictionary";

  const struct {
    const char* key;
    const char* value;
  } exact[] = {
      {"CFBundleName", "Corvanta Dictation"},
      {"CFBundleShortVersionString", "1.0"},
      {"NSMicrophoneUsageDescription", "Corvanta uses the microphone for voice input to Veska."},
      {"NSSpeechRecognitionUsageDescription",
       "Corvanta turns your speech into text as you dictate a message."},
  };
  for (const auto& entry : exact) {
    EXPECT_EQ(stringValue(info, entry.key), std::string(entry.value)) << entry.key;
  }

  const auto identifier = stringValue(info, "CFBundleIdentifier");
  ASSERT_TRUE(identifier.has_value()) << "CFBundleIdentifier";
  // Reverse DNS: two or more dot-separated labels of letters, digits and
  // hyphens, the first starting with a letter.
  EXPECT_TRUE(
      std::regex_match(*identifier, std::regex(R"([A-Za-z][A-Za-z0-9-]*(\.[A-Za-z0-9-]+)+)")))
      << *identifier;
}

TEST(InfoPlist, TheEntitlementsGrantAudioInput) {
  const auto entitlements = readDictionary(std::string(SOURCE_DIR) + "/app/dictation.entitlements");
  ASSERT_NE(entitlements, nullptr) << "app/dictation.entitlements is not a property list";
  plist_t audioInput =
      plist_dict_get_item(entitlements.get(), "com.apple.security.device.audio-input");
  ASSERT_NE(audioInput, nullptr);
  ASSERT_EQ(plist_get_node_type(audioInput), PLIST_BOOLEAN);
  std::uint8_t granted = 0;
  plist_get_bool_val(audioInput, &granted);
  EXPECT_TRUE(granted);
}

}  // namespace
