#pragma once

#include <optional>
#include <string>

#include "platform/linux/recognition/sphinx_models.h"

// Whether the library can read `model` without harm, told from what its
// files' own formats declare: every file it opens is a regular file (a pipe
// or a device would hold the load forever), and the binary files whose damage
// the library does not notice before it reads past their end (the binary
// model definition, the senone dump, the binary trie language model) are as
// long as their headers say. Reads only headers and the language model's
// word list; takes a few milliseconds.
//
// Returns what is wrong, in words for the user ("mdef is shorter than its
// header says"), or nothing when the model can be loaded.
std::optional<std::string> damageOf(const SphinxModel& model);
