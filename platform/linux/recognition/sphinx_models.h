#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/locale.h"

// Where Debian's PocketSphinx packages install their models.
inline const std::filesystem::path systemModelRoot = "/usr/share/pocketsphinx/model";

// The files of one installed language model.
struct SphinxModel {
  Locale locale;  // "en-us" on disk is the locale "en-US", language "en"
  std::filesystem::path acousticModel;
  std::filesystem::path languageModel;
  std::filesystem::path dictionary;
};

// The complete models below `root`, one per folder named after its locale
// ("en-us/" holding "en-us/", "en-us.lm.bin" and "cmudict-en-us.dict" or
// "en-us.dict"), sorted by locale. Folders that are incomplete or not named
// like a locale are passed over. Paths come only from what is on disk: no
// caller's text ever becomes part of one.
std::vector<SphinxModel> findSphinxModels(const std::filesystem::path& root);
