#pragma once

#include <filesystem>
#include <map>
#include <string>

// What the training programs need of an installed model that the decoder
// does not: the model's settings as their arguments, and its mixture
// weights as floating-point numbers where the model ships them quantised.

// The "-name value" lines of a model's feat.params, by name.
std::map<std::string, std::string> readFeatureSettings(const std::filesystem::path& file);

// Writes `weights` (a SphinxTrain mixture-weight file) from `sendump`, the
// 8-bit weights that PocketSphinx models carry instead, renormalised per
// state and stream. The reason on failure; empty on success.
std::string writeMixtureWeights(const std::filesystem::path& sendump,
                                const std::filesystem::path& weights);
