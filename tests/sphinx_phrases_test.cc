// The host's phrases on Linux: how their words are read and spelled, how
// words no dictionary holds are pronounced, and what they change in what
// the decoder hears.

#include "platform/linux/recognition/sphinx_phrases.h"
#include "platform/linux/recognition/transcript_format.h"

#include <gtest/gtest.h>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/pronunciation/letter_to_sound.h"
#include "platform/linux/recognition/sphinx_decoder.h"
#include "tests/support/wav.h"

namespace {

std::vector<Phrase> phrasesOf(const std::vector<std::string>& texts) {
  std::vector<Phrase> phrases;
  for (const auto& text : texts) phrases.push_back(phraseWords(text));
  return phrases;
}

TEST(SphinxPhrases, WordsAreKeyedAsTheDictionaryWritesThemAndKeepTheirSpelling) {
  struct Row {
    std::string phrase;
    std::vector<std::pair<std::string, std::string>> words;  // key, spelling
  };
  const Row rows[] = {
      {"Norland Park", {{"norland", "Norland"}, {"park", "Park"}}},
      {"  McAllister\t", {{"mcallister", "McAllister"}}},
      {"iPhone", {{"iphone", "iPhone"}}},
      {"O'Neil", {{"o'neil", "O'Neil"}}},
      {"Dr. Who", {{"dr", "Dr."}, {"who", "Who"}}},
      {"Zoë Müller", {{"zoë", "Zoë"}, {"müller", "Müller"}}},
      {"— queen of clubs!", {{"queen", "queen"}, {"of", "of"}, {"clubs", "clubs!"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.phrase);
    std::vector<std::pair<std::string, std::string>> words;
    for (const auto& word : phraseWords(row.phrase)) words.emplace_back(word.key, word.spelling);
    EXPECT_EQ(words, row.words);
  }
}

TEST(SphinxPhrases, DecodedWordsAreSpelledAsTheHostWroteThePhrase) {
  const auto phrases =
      phrasesOf({"Dashwood", "Norland", "Norland Park", "iPhone", "eBay", "Straße"});
  const std::pair<std::string, std::string> rows[] = {
      {"and mr john dashwood had", "And mr john Dashwood had"},
      {"at norland park today", "At Norland Park today"},  // the longest phrase wins
      {"norland parks and norland", "Norland parks and Norland"},
      {"my iphone", "My iPhone"},
      {"dashwoods", "Dashwoods"},  // whole words only
      {"", ""},
      // The host's spelling stands at a segment's start too.
      {"iphone is here", "iPhone is here"},
      {"ebay", "eBay"},
      // A Latin-1 dictionary's words are read as Latin-1; the host's UTF-8
      // spelling beside them (a word the decoder was taught) stays as it is.
      {"in der stra\xc3\x9f"
       "e caf\xe9",
       "In der Stra\xc3\x9f"
       "e caf\xc3\xa9"},
  };
  for (const auto& [decoded, formatted] : rows) {
    SCOPED_TRACE(decoded);
    EXPECT_EQ(formatTranscript(spelledAsGiven(decoded, phrases)), formatted);
  }
}

TEST(LetterToSound, ESpeakPhonemesBecomeCmuPhones) {
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {"d_'a_S_w_U_d", "D AE SH W UH D"},
      {"m_@_k 'a_l_I_s_t_3", "M AH K AE L IH S T ER"},
      {"'aI f_'oU_n", "AY F OW N"},
      {"T_r_'i:_; 'E_m", "TH R IY EH M"},
      {"n_'o@_l_@_n_d", "N AO R L AH N D"},
      {"tS_'3:_tS", "CH ER CH"},
      {"d_'a_Q", std::nullopt},  // a phoneme the table does not know
      {"'", std::nullopt},
  };
  for (const auto& [espeak, cmu] : rows) {
    SCOPED_TRACE(espeak);
    EXPECT_EQ(cmuPhonesOf(espeak), cmu);
  }
  EXPECT_EQ(englishPronunciation("Dashwood"), "D AE SH W UH D");
  EXPECT_TRUE(englishPronunciation("Zorblax").has_value());
}

// A decoder of `model`, favouring `phrases`, on the whole of a recording; its
// words as the transcript spells them.
std::string heardWith(const SphinxModel& model, const std::string& wav,
                      const std::vector<std::string>& phrases) {
  err_set_logfp(nullptr);
  ps_decoder_t* decoder = loadSphinxDecoder(model);
  EXPECT_NE(decoder, nullptr);
  if (decoder == nullptr) return {};
  auto favoured = phrasesOf(phrases);
  if (!favoured.empty()) {
    EXPECT_TRUE(favourPhrases(decoder, model, favoured));
  }
  const Wav recording = readWav(wav);
  ps_start_utt(decoder);
  decodeSpeech(decoder, recording.samples.data(), recording.samples.size());
  const char* text = ps_get_hyp(decoder, nullptr);
  const std::string heard = formatTranscript(spelledAsGiven(text != nullptr ? text : "", favoured));
  ps_end_utt(decoder);
  ps_free(decoder);
  return heard;
}

SphinxModel installedModel() {
  const auto models = findSphinxModels(systemModelRoot);
  EXPECT_FALSE(models.empty());
  return models.empty() ? SphinxModel{} : models.front();
}

TEST(SphinxPhrases, APhraseTurnsAMisrecognisedWordIntoTheRightOne) {
  // "and mister john dashwood ... how much there might be prudently in his
  // power ...", which the model hears as "crudely".
  const auto recording = librivoxRecordings()[0];
  const std::string plain = heardWith(installedModel(), recording.path, {});
  const std::string favoured =
      heardWith(installedModel(), recording.path, {"prudently", "Dashwood"});
  EXPECT_EQ(plain.find("prudently"), std::string::npos) << plain;
  EXPECT_NE(favoured.find("prudently"), std::string::npos) << favoured;
  EXPECT_NE(favoured.find("john Dashwood"), std::string::npos) << favoured;
}

TEST(SphinxPhrases, AWordNoDictionaryHoldsIsPronouncedByRuleAndHeard) {
  // The installed model with "dashwood" taken out of its dictionary.
  char name[] = "/tmp/dictation-models-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(name);
  const SphinxModel installed = installedModel();
  SphinxModel model = installed;
  model.dictionary = root / "cmudict-en-us.dict";
  {
    std::ifstream in(installed.dictionary);
    std::ofstream out(model.dictionary);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("dashwood", 0) != 0) out << line << '\n';
    }
  }
  const auto recording = librivoxRecordings()[0];
  const std::string plain = heardWith(model, recording.path, {});
  const std::string favoured = heardWith(model, recording.path, {"Dashwood"});
  std::filesystem::remove_all(root);
  EXPECT_EQ(plain.find("ashwood"), std::string::npos) << plain;
  EXPECT_NE(favoured.find("john Dashwood"), std::string::npos) << favoured;
}

}  // namespace
