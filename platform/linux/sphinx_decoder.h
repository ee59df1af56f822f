#pragma once

#include "platform/linux/sphinx_models.h"

struct ps_decoder_s;

// The decoder settings of live dictation, in one place, so that the offline
// benchmark decodes with exactly the same decoder.
//
// Loads `model` with the dictionary cut down, in memory, to the words its
// language model knows: no other word can ever be recognised, and the rest
// only costs memory and load time. Returns null when the model cannot be
// loaded. The caller frees the decoder with ps_free.
ps_decoder_s* loadSphinxDecoder(const SphinxModel& model);
