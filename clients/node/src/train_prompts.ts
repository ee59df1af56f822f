// The sentences `dictate --train` asks the person to read. Each is short,
// made of everyday words that a US English pronouncing dictionary holds, and
// together they hold every English phoneme several times over, the rare ones
// (as in "measure", "boy", "book", "thin") included.
import { readFileSync } from 'node:fs';

export const prompts: readonly string[] = [
  'My brother put the orange juice back in the fridge.',
  'We usually watch television together after a long day.',
  'The boy found a shiny coin under the garage door.',
  'Please bring your yellow umbrella when the clouds look dark.',
  'She measured the sugar carefully before baking the cookies.',
  'Three thin children played with a rubber ball outside.',
  'I would enjoy a quiet walk through the town tonight.',
  'The judge asked the young man to change his answer.',
  "Our neighbor's dog barks at every bicycle that passes.",
  'That red van was parked beside the bakery all morning.',
  'He thought the math test was easier than last year.',
  'Could you pour some hot water into the teapot for me?',
  'The noisy toy train went around the living room twice.',
  'A gentle breeze moved the leaves on the old oak tree.',
  'My sister keeps her jewelry in a small wooden box.',
  'We took the bridge across the river on a foggy Thursday.',
  'Reading a good book by the fire is a real pleasure.',
  'Fresh fish and warm bread taste best by the sea.',
  'Push the heavy chair closer to the window, please.',
  'The farmer checked his cows before the thunderstorm began.',
  'Those shoes were cheap, but they hurt my feet.',
  'Mother loves the smell of onions frying in the kitchen.',
  'The clock in the hallway stopped at half past nine.',
  'I usually choose the chicken soup for lunch on Mondays.',
  'The students laughed at the joke their teacher told.',
  'You should buy new batteries for the television remote.',
  'A large brown mouse ran quickly under the couch.',
  "Let's meet at the corner shop around three o'clock.",
  'Her voice sounded calm over the phone last night.',
  'The engine made a strange noise on the highway.',
  'Grandfather told us about his trip to the mountains.',
  'Put the vegetables in the pot and boil them slowly.',
  'We found a treasure map hidden inside an old book.',
  'The birthday cake had seven candles and pink frosting.',
  'Jack always forgets where he parks his truck.',
  'Both of the girls wore blue jackets to school.',
  'Thank you for helping me carry these heavy bags upstairs.',
  'The pilot said the plane would land in twenty minutes.',
  'A cup of warm milk helps me fall asleep.',
  'Bright photos of the zoo hang on the kitchen wall.',
];

/**
 * The sentences to read: those of the file $DICTATE_TRAIN_PROMPTS, one a
 * line (blank lines skipped), if it is set, as the tests and trials with
 * recordings of their own set it; else `prompts`. A problem if the file
 * cannot be read or holds none.
 */
export function loadPrompts(env: NodeJS.ProcessEnv = process.env): readonly string[] | { problem: string } {
  const file = env.DICTATE_TRAIN_PROMPTS;
  if (!file) return prompts;
  let text;
  try {
    text = readFileSync(file, 'utf8');
  } catch (error) {
    return { problem: `cannot read DICTATE_TRAIN_PROMPTS ${file}: ${(error as Error).message.split(',')[0]}` };
  }
  // Tabs and line ends cannot be part of a sentence in the list of recordings.
  const lines = text.split('\n').map((line) => line.replace(/\s+/g, ' ').trim());
  const sentences = lines.filter((line) => line.length > 0);
  return sentences.length > 0 ? sentences : { problem: `DICTATE_TRAIN_PROMPTS ${file} holds no sentence` };
}

/**
 * The words of `sentence` as the list of recordings gives them: lowercase,
 * without the punctuation around them; an apostrophe inside a word stays
 * ("o'clock").
 */
export function wordsOf(sentence: string): string {
  return sentence
    .toLowerCase()
    .split(/\s+/)
    .map((word) => word.replace(/^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu, ''))
    .filter((word) => word.length > 0)
    .join(' ');
}
