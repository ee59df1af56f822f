// The lines the dictation program reads and writes, as docs/protocol.md
// describes them.
import { Alternative, TimedWord, readDetails } from './result_details';

/** A command line a host writes to the program's standard input. */
export type Command =
  | {
      cmd: 'start';
      lang?: string;
      /** Words and short phrases the recogniser should favour, as the host wants them written. */
      phrases?: string[];
      /** True asks for "level" events while capture runs. */
      levels?: true;
      /** False fails the start when the tag's own language has no recogniser, instead of falling back. */
      fallback?: false;
      /** The id of the input to capture from, as "devices" gives it; the default input without it. */
      device?: string;
      /** Up to this many alternatives (1 to 5) on each final result; the program ignores other values. */
      alternatives?: number;
      /** True asks for the words, with their times, on each final result. */
      words?: true;
      /** True asks for "speechstart" and "speechend" events. */
      speechEvents?: true;
      /** False leaves out the voice profile that the user trained. */
      profile?: false;
    }
  | { cmd: 'stop' }
  | { cmd: 'abort' }
  /** Asks whether each tag's language has a recogniser here; answered by "available". */
  | { cmd: 'available'; langs: string[] }
  /** Asks for the audio inputs; answered by "devices". */
  | { cmd: 'devices' };

/**
 * Whether a language can be dictated here: a recogniser of its own exists
 * ("available"), the system could fetch one ("downloadable", macOS), or
 * neither ("unavailable"; also for a tag that would reach another language
 * only by falling back).
 */
export type LanguageAvailability = 'available' | 'downloadable' | 'unavailable';

/** An audio input the system offers. */
export interface InputDevice {
  /** Stays the same across runs: pass it as `device` to start capture from this input. */
  readonly id: string;
  /** The input's name, for people. */
  readonly name: string;
  /** True for the system's default input, which capture uses without `device`. */
  readonly default: boolean;
}

/**
 * The codes of the "error" event. A code this client does not know yet is
 * still passed on, as a plain string.
 */
export type ProtocolErrorCode =
  | 'language-not-supported'
  | 'not-allowed'
  | 'network'
  | 'audio-capture'
  | (string & {});

/** An event line of the program's standard output. */
export type Event =
  | { ev: 'ready' }
  | { ev: 'start'; lang: string; onDevice: boolean }
  | {
      ev: 'result';
      index: number;
      transcript: string;
      isFinal: boolean;
      /** On a final only, if "start" asked for alternatives and the recogniser could tell. */
      alternatives?: Alternative[];
      /** On a final only, if "start" asked for words and the recogniser could tell. */
      words?: TimedWord[];
    }
  | { ev: 'level'; db: number }
  /** Speech begins after silence; only if "start" asked for speech events. */
  | { ev: 'speechstart' }
  /** The speech has stopped, after the final result of its last segment. */
  | { ev: 'speechend' }
  /** The answer to "available": for each tag as the host wrote it, its availability. */
  | { ev: 'available'; langs: Record<string, LanguageAvailability> }
  /** The answer to "devices". */
  | { ev: 'devices'; devices: InputDevice[] }
  | { ev: 'error'; error: ProtocolErrorCode; message: string }
  | { ev: 'end' };

/**
 * One output line as read: its event, if the line carries one this client
 * can use, and what is wrong with the line, if it breaks the event schema.
 * A line with a problem may still carry an event: an "error" event is a
 * failure whatever its shape, and members the schema does not name do not
 * stop an event from being used.
 */
export type ReadLine =
  | { event: Event; problem?: string }
  | { event?: undefined; problem: string };

/** The code of an "error" event that names none. */
export const unknownErrorCode = 'unknown';

const knownErrorCodes: readonly string[] = ['language-not-supported', 'not-allowed', 'network', 'audio-capture'];

/** The members each event may carry, beside "ev". */
const membersOf: Record<Event['ev'], readonly string[]> = {
  ready: [],
  start: ['lang', 'onDevice'],
  result: ['index', 'transcript', 'isFinal', 'alternatives', 'words'],
  level: ['db'],
  speechstart: [],
  speechend: [],
  available: ['langs'],
  devices: ['devices'],
  error: ['error', 'message'],
  end: [],
};

type Line = Record<string, unknown>;

const isObject = (value: unknown): value is Line =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const availabilities: readonly unknown[] = ['available', 'downloadable', 'unavailable'];

/** The members of a device in "devices". */
const deviceMembers: readonly string[] = ['id', 'name', 'default'];

const isDevice = (value: unknown): value is InputDevice =>
  isObject(value) &&
  typeof value.id === 'string' &&
  typeof value.name === 'string' &&
  typeof value.default === 'boolean';

const isEventName = (name: unknown): name is Event['ev'] =>
  typeof name === 'string' && Object.prototype.hasOwnProperty.call(membersOf, name);

/**
 * Reads one output line against the event schema (docs/schema/event.schema.json).
 * The checks here are the schema's; a test holds the two together.
 */
export function readEvent(line: string): ReadLine {
  let value: unknown;
  try {
    value = JSON.parse(line);
  } catch {
    return { problem: 'not JSON' };
  }
  if (!isObject(value)) return { problem: 'not a JSON object' };
  if (!('ev' in value)) return { problem: 'no "ev" member' };
  if (!isEventName(value.ev)) return { problem: `unknown event ${JSON.stringify(value.ev)}` };
  const ev = value.ev;
  const unknown = Object.keys(value).filter((name) => name !== 'ev' && !membersOf[ev].includes(name));
  const extra = unknown.length > 0 ? `unknown member "${unknown[0]}" in "${ev}"` : undefined;
  const fault = (problem: string): ReadLine => ({ problem });
  const kept = (event: Event): ReadLine => withProblem(event, extra);

  switch (ev) {
    case 'ready':
    case 'end':
    case 'speechstart':
    case 'speechend':
      return kept({ ev });
    case 'start':
      if (typeof value.lang !== 'string') return fault('"start" without a string "lang"');
      if (typeof value.onDevice !== 'boolean') return fault('"start" without a boolean "onDevice"');
      return kept({ ev, lang: value.lang, onDevice: value.onDevice });
    case 'result':
      return readResult(value, extra);
    case 'level':
      if (typeof value.db !== 'number' || !(value.db >= -100 && value.db <= 0)) {
        return fault('"level" without a number "db" from -100 to 0');
      }
      return kept({ ev, db: value.db });
    case 'available':
      return readAvailable(value.langs, extra);
    case 'devices':
      return readDevices(value.devices, extra);
    case 'error':
      return readError(value, extra);
  }
}

// `event`, and `problem` if its line has one.
function withProblem(event: Event, problem: string | undefined): ReadLine {
  return problem ? { event, problem } : { event };
}

// A "result" event; `extra` names a member it should not have. Defective
// alternatives or words are said, and left out: the transcript still counts.
function readResult(value: Line, extra: string | undefined): ReadLine {
  if (!Number.isInteger(value.index) || (value.index as number) < 0) {
    return { problem: '"result" without an integer "index" of 0 or more' };
  }
  if (typeof value.transcript !== 'string') return { problem: '"result" without a string "transcript"' };
  if (typeof value.isFinal !== 'boolean') return { problem: '"result" without a boolean "isFinal"' };
  const { details, problem } = readDetails(value, value.isFinal);
  const event: Event = {
    ev: 'result',
    index: value.index as number,
    transcript: value.transcript,
    isFinal: value.isFinal,
    ...details,
  };
  return withProblem(event, extra ?? problem);
}

// An "available" event from its "langs"; `extra` names a member it should not have.
function readAvailable(langs: unknown, extra: string | undefined): ReadLine {
  if (!isObject(langs)) return { problem: '"available" without an object "langs"' };
  const wrong = Object.keys(langs).find((tag) => !availabilities.includes(langs[tag]));
  if (wrong !== undefined) {
    return { problem: `"available" with ${JSON.stringify(langs[wrong])} for ${JSON.stringify(wrong)}` };
  }
  const event: Event = {
    ev: 'available',
    langs: Object.fromEntries(Object.entries(langs)) as Record<string, LanguageAvailability>,
  };
  return withProblem(event, extra);
}

// A "devices" event from its "devices"; `extra` names a member it should not have.
function readDevices(devices: unknown, extra: string | undefined): ReadLine {
  if (!Array.isArray(devices)) return { problem: '"devices" without an array "devices"' };
  if (!devices.every(isDevice)) {
    return { problem: '"devices" with an entry that is not a string "id", a string "name" and a boolean "default"' };
  }
  const event: Event = {
    ev: 'devices',
    devices: devices.map(({ id, name, default: isDefault }) => ({ id, name, default: isDefault })),
  };
  // Members a device should not have are said, and left out.
  const odd = devices.flatMap((device) => Object.keys(device)).find((name) => !deviceMembers.includes(name));
  if (odd !== undefined && !extra) return { event, problem: `unknown member "${odd}" in a device of "devices"` };
  return withProblem(event, extra);
}

// An "error" event: a failure whatever its shape, what is missing filled in, and said.
function readError(value: Line, extra: string | undefined): ReadLine {
  const code = typeof value.error === 'string' && value.error ? value.error : unknownErrorCode;
  const message =
    typeof value.message === 'string' ? value.message : `the dictation program reported "${code}" without a message`;
  const problem =
    code === unknownErrorCode
      ? '"error" without a string "error" code'
      : typeof value.message !== 'string'
        ? '"error" without a string "message"'
        : !knownErrorCodes.includes(code)
          ? `unknown error code "${code}"`
          : extra;
  return withProblem({ ev: 'error', error: code, message }, problem);
}

/**
 * The event on one output line, or undefined if the line carries no event
 * this client can use. `readEvent` also says what is wrong with a line.
 */
export function parseEvent(line: string): Event | undefined {
  return readEvent(line).event;
}

/**
 * True if `line` names an event this client does not know, as a program newer
 * than it may write: a JSON object whose "ev" is a string not listed here.
 */
export function namesUnknownEvent(line: string): boolean {
  try {
    const value: unknown = JSON.parse(line);
    return isObject(value) && typeof value.ev === 'string' && !isEventName(value.ev);
  } catch {
    return false;
  }
}

/** The line that carries `command`, newline included. */
export function formatCommand(command: Command): string {
  return JSON.stringify(command) + '\n';
}
