#pragma once

#include <cstddef>
#include <cstdint>

#include <vector>

#include "platform/linux/profile/voice_profile.h"
#include "platform/linux/recognition/sphinx_models.h"
#include "platform/linux/recognition/sphinx_phrases.h"

struct ps_decoder_s;

// The decoder settings of live dictation, in one place, so that the offline
// benchmark decodes with exactly the same decoder.
//
// Loads `model` with the dictionary cut down, in memory, to the words its
// language model knows: no other word can ever be recognised, and the rest
// only costs memory and load time. Returns null when the model cannot be
// loaded. The caller frees the decoder with ps_free.
ps_decoder_s* loadSphinxDecoder(const SphinxModel& model);

// Decodes the next stretch of an utterance's 16 kHz mono audio, and moves the
// decoder's cepstral mean towards the speaker's. The library's live mean
// starts from the model's own, weighted as five seconds of speech, and moves
// only after three more seconds or at the end of an utterance, so a process's
// first segment was decoded against a mean far from the microphone's. Here
// the model's mean weighs one second and the mean follows every stretch.
// Says whether the decoder took the audio.
bool decodeSpeech(ps_decoder_s* decoder, const std::int16_t* samples, std::size_t count);

// Adapts `decoder` to the voice of `profile`: the model's means through the
// profile's transform, and the starting cepstral mean at the speaker's. A
// later call replaces what an earlier one did. Takes some ten milliseconds.
// The reason when the profile does not fit the decoder's features, which
// then stays as it was; empty on success.
std::string applyVoiceProfile(ps_decoder_s* decoder, const VoiceProfile& profile);

// Makes `decoder` favour `phrases`: their words, and their words in sequence,
// become likelier through a small language model of their own, interpolated
// with the model's; words the dictionary lacks take their pronunciation from
// the model's full dictionary or, for English, by rule. Words that find no
// pronunciation are dropped from `phrases`. Takes about as long as the search
// takes to build, a few hundred milliseconds; says whether the decoder
// changed.
bool favourPhrases(ps_decoder_s* decoder, const SphinxModel& model, std::vector<Phrase>& phrases);
