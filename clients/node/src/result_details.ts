// What a final "result" may carry beside its transcript when "start" asked
// for it: other ways the speech may be written, and the words with their
// times. Read here against the event schema's shapes for them.

/** One way the recogniser heard a segment. */
export interface Alternative {
  /** The text; the first alternative's is the result's own transcript. */
  readonly transcript: string;
  /** The probability, from 0 to 1, that this is what was said; absent where the recogniser does not know it. */
  readonly confidence?: number;
}

/** A word of a final transcript, and when it was said. */
export interface TimedWord {
  /** The word as the transcript writes it. */
  readonly word: string;
  /** Seconds of audio since capture began ("start"), to 0.01. */
  readonly start: number;
  readonly end: number;
  /** The probability, from 0 to 1, that the word is right; absent where the recogniser does not know it. */
  readonly confidence?: number;
}

/** The members of a result beside its index, transcript and isFinal. */
export interface ResultDetails {
  /** Best first, distinct texts, at most as many as "start" asked for. */
  alternatives?: Alternative[];
  /** In time order; fillers and silences left out. */
  words?: TimedWord[];
}

type Line = Record<string, unknown>;

const isObject = (value: unknown): value is Line =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** A member of an entry: how to tell a good value, and how to name one. */
interface Member {
  readonly good: (value: unknown) => boolean;
  readonly what: string;
  readonly optional?: true;
}

const confidence: Member = {
  good: (value) => typeof value === 'number' && value >= 0 && value <= 1,
  what: 'a number from 0 to 1',
  optional: true,
};
const seconds: Member = { good: (value) => typeof value === 'number' && value >= 0, what: 'a number of 0 or more' };

/** The entries of a list member, their members, and how many there may be. */
interface ListShape {
  readonly members: Readonly<Record<string, Member>>;
  readonly fewest: number;
  readonly most: number;
}

const shapes: Record<keyof ResultDetails, ListShape> = {
  alternatives: {
    members: { transcript: { good: (value) => typeof value === 'string', what: 'a string' }, confidence },
    fewest: 1,
    most: 5,
  },
  words: {
    members: {
      word: { good: (value) => typeof value === 'string' && value !== '', what: 'a non-empty string' },
      start: seconds,
      end: seconds,
      confidence,
    },
    fewest: 0,
    most: Infinity,
  },
};

const has = (line: Line, name: string) => Object.prototype.hasOwnProperty.call(line, name);

/**
 * The details of a result line that read well, and what is wrong with the
 * others. A defective member is left out, and so are both on a partial,
 * which never carries them; the result itself stands.
 */
export function readDetails(line: Line, isFinal: boolean): { details: ResultDetails; problem?: string } {
  const names = (Object.keys(shapes) as Array<keyof ResultDetails>).filter((name) => has(line, name));
  if (names.length > 0 && !isFinal) return { details: {}, problem: `"${names[0]}" in a partial "result"` };
  const details: ResultDetails = {};
  let problem: string | undefined;
  for (const name of names) {
    const read = readList(name, line[name]);
    if (read.entries) (details as Record<string, unknown>)[name] = read.entries;
    problem ??= read.problem;
  }
  return problem ? { details, problem } : { details };
}

// The entries of list member `name`, or why it is left out. Members an entry
// should not have are said, and left out.
function readList(name: keyof ResultDetails, list: unknown): { entries?: Line[]; problem?: string } {
  const { members, fewest, most } = shapes[name];
  if (!Array.isArray(list)) return { problem: `"${name}" that is not an array` };
  if (list.length < fewest || list.length > most) {
    const range = most === Infinity ? `${fewest} or more` : `${fewest} to ${most}`;
    return { problem: `"${name}" with ${list.length} entries, not ${range}` };
  }
  for (const entry of list) {
    if (!isObject(entry)) return { problem: `an entry of "${name}" that is not an object` };
    const wrong = Object.keys(members).find((member) =>
      has(entry, member) ? !members[member].good(entry[member]) : !members[member].optional,
    );
    if (wrong !== undefined) {
      const how = has(entry, wrong) ? `whose "${wrong}" is not ${members[wrong].what}` : `without "${wrong}"`;
      return { problem: `an entry of "${name}" ${how}` };
    }
  }
  const entries = (list as Line[]).map((entry) =>
    Object.fromEntries(Object.keys(members).filter((member) => has(entry, member)).map((m) => [m, entry[m]])),
  );
  const odd = (list as Line[]).flatMap((entry) => Object.keys(entry)).find((member) => !has(members, member));
  return odd === undefined ? { entries } : { entries, problem: `unknown member "${odd}" in an entry of "${name}"` };
}
