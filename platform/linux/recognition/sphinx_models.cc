/*
 * Finds the speech models installed below a root folder. Each subfolder's name is read as a
 * locale, and the same name then gives the paths of the acoustic model, language model and
 * dictionary to look for inside it. A folder becomes a model only when its name parses and all
 * three are there.
 */
#include "platform/linux/recognition/sphinx_models.h"

#include <algorithm>
#include <optional>
#include <system_error>

namespace {

bool isLowerLetter(char c) {
  return c >= 'a' && c <= 'z';
}
bool isLowerAlnum(char c) {
  return isLowerLetter(c) || (c >= '0' && c <= '9');
}

// "en-us" gives en-US; "de" gives de. Anything else is no locale.
std::optional<Locale> localeOfFolder(const std::string& name) {
  const auto hyphen = name.find('-');
  const std::string language = name.substr(0, hyphen);
  if (language.size() < 2 || language.size() > 3 ||
      !std::all_of(language.begin(), language.end(), isLowerLetter)) {
    return std::nullopt;
  }
  if (hyphen == std::string::npos) return Locale{language, language};
  // Only the first hyphen splits the name, so a second one lands in the region and fails the test
  // below: "zh-hans-cn" is refused. Digits pass, and "es-419" keeps them.
  std::string region = name.substr(hyphen + 1);
  if (region.empty() || !std::all_of(region.begin(), region.end(), isLowerAlnum)) {
    return std::nullopt;
  }
  std::transform(region.begin(), region.end(), region.begin(),
                 [](char c) { return isLowerLetter(c) ? static_cast<char>(c - 'a' + 'A') : c; });
  return Locale{language + "-" + region, language};
}

}  // namespace

std::vector<SphinxModel> findSphinxModels(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::vector<SphinxModel> models;
  std::error_code error;
  // The non-throwing forms throughout: a folder that cannot be read to the
  // end gives the models listed before the failure.
  fs::directory_iterator next(root, error);
  for (; !error && next != fs::directory_iterator(); next.increment(error)) {
    const fs::directory_entry& entry = *next;
    // Kept apart from `error`, which ends the loop: an entry that cannot be examined is skipped
    // and the listing goes on.
    std::error_code ignored;
    if (!entry.is_directory(ignored)) continue;
    const std::string name = entry.path().filename().string();
    auto locale = localeOfFolder(name);
    if (!locale) continue;

    SphinxModel model{*locale, entry.path() / name, entry.path() / (name + ".lm.bin"), {}};
    // The "cmudict-" name is tried first and wins where both files exist.
    for (const auto& dictionary : {"cmudict-" + name + ".dict", name + ".dict"}) {
      if (fs::is_regular_file(entry.path() / dictionary, ignored)) {
        model.dictionary = entry.path() / dictionary;
        break;
      }
    }
    if (model.dictionary.empty() || !fs::is_directory(model.acousticModel, ignored) ||
        !fs::is_regular_file(model.languageModel, ignored)) {
      continue;
    }
    models.push_back(std::move(model));
  }
  // Directory order is unspecified; the sort makes the result repeatable.
  std::sort(models.begin(), models.end(), [](const SphinxModel& a, const SphinxModel& b) {
    return a.locale.identifier < b.locale.identifier;
  });
  return models;
}
