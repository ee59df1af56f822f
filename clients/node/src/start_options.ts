// What a host asks of a dictation, and the "start" command that asks it of
// the program.
import { Command } from './protocol';

export interface StartOptions {
  /** A BCP 47 language tag such as "en-US"; the user's locale if absent. */
  lang?: string;
  /** Words and short phrases to favour, such as names; passed to the program as given. */
  phrases?: readonly string[];
  /** True asks for "level" events while capture runs. */
  levels?: boolean;
  /**
   * False fails the dictation with "language-not-supported" when the tag's
   * own language has no recogniser, instead of falling back to another
   * language; before any permission is asked or capture opened.
   */
  fallback?: boolean;
  /**
   * The id of the input to capture from, as `devices()` gives it; the
   * system's default input if absent. An id that does not exist fails the
   * dictation with "audio-capture".
   */
  device?: string;
  /**
   * Asks for up to this many alternatives, best first with their confidence,
   * on each final result: an integer from 1 to 5. Passed as given; the
   * program ignores any other value.
   */
  alternatives?: number;
  /** True asks for the words of each final result, with their times and confidence. */
  words?: boolean;
  /** True asks for "speechstart" and "speechend" events. */
  speechEvents?: boolean;
  /**
   * False leaves out the voice profile that the user trained with
   * `dictation-profile` (Linux); the program uses it otherwise.
   */
  profile?: boolean;
  /** The program to run; found by `findProgram()` if absent. */
  executable?: string;
  /** How long to wait for "ready" (default 10000). */
  readyTimeoutMs?: number;
  /**
   * How long to wait for "end" after `stop()` or `abort()` before signalling
   * the program (default 12000: on a busy machine a stop waits up to 10 s for
   * the recogniser to catch up with what was captured).
   */
  stopTimeoutMs?: number;
  /** Ends the dictation when aborted: before "ready", `startDictation` rejects with "aborted". */
  signal?: AbortSignal;
  /** Variables added to this process's environment for the program. */
  env?: NodeJS.ProcessEnv;
  /**
   * Runs the program in a process group of its own, so that a terminal's
   * Ctrl-C, which signals the whole foreground group, reaches this process
   * alone, which can then stop the dictation gently. For terminal programs.
   */
  ownProcessGroup?: boolean;
}

/** How long to wait for "ready" unless `readyTimeoutMs` says otherwise. */
export const defaultReadyTimeoutMs = 10000;
/** The program's own ceiling on a stop (10 s), and a margin for a busy machine. */
export const defaultStopTimeoutMs = 12000;

// The "start" line: members only for what was asked, so a host that asks
// for nothing new writes the line it always wrote.
export function startCommand(options: StartOptions): Command {
  const command: Command = { cmd: 'start' };
  if (options.lang !== undefined) command.lang = options.lang;
  if (Array.isArray(options.phrases)) {
    command.phrases = options.phrases.filter((phrase): phrase is string => typeof phrase === 'string');
  }
  if (options.levels === true) command.levels = true;
  if (options.fallback === false) command.fallback = false;
  if (typeof options.device === 'string') command.device = options.device;
  // A number that JSON cannot write (NaN, Infinity) would be written as null.
  if (Number.isFinite(options.alternatives)) command.alternatives = options.alternatives;
  if (options.words === true) command.words = true;
  if (options.speechEvents === true) command.speechEvents = true;
  if (options.profile === false) command.profile = false;
  return command;
}
