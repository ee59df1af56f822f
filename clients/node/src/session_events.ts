// What a session tells its host, as events and as the values they carry.
import { DictationError } from './errors';
import { Event } from './protocol';
import { Alternative, TimedWord } from './result_details';
import { Segment } from './transcript';

export interface StartInfo {
  /** The locale of the recogniser actually running; may differ from the tag asked for. */
  readonly lang: string;
  /** The tag asked for (`lang` of `startDictation`); undefined if none was given. */
  readonly requestedLang?: string;
  /** True if recognition runs on this machine. */
  readonly onDevice: boolean;
}

export interface ResultInfo {
  readonly index: number;
  readonly transcript: string;
  /**
   * A final's alternatives, best first, the first being `transcript`; only if
   * `alternatives` was asked for, and only where the recogniser could tell.
   */
  readonly alternatives?: readonly Alternative[];
  /** A final's words, in time order; only if `words` was asked for, and only where the recogniser could tell. */
  readonly words?: readonly TimedWord[];
}

export interface LevelInfo {
  /** The sound level since the previous "level" event, RMS in dBFS: -100 (silence) to 0. */
  readonly db: number;
}

/** An output line that breaks the protocol. */
export interface ProtocolErrorInfo {
  /** The line as the program wrote it. */
  readonly line: string;
  /** What is wrong with it. */
  readonly reason: string;
}

export interface EndInfo {
  /** The whole transcript: settled segments, and a partial that never settled. */
  readonly transcript: string;
  readonly segments: Segment[];
  /** Why the dictation failed, if it did. */
  readonly error?: DictationError;
}

/** The events of a session, as `EventEmitter` events. */
export interface SessionEvents {
  start: [StartInfo];
  partial: [ResultInfo];
  final: [ResultInfo];
  /** About 20 a second while capture runs, if `levels` was asked for. */
  level: [LevelInfo];
  /** Speech begins after silence, before the results of that speech; only if `speechEvents` was asked for. */
  speechstart: [];
  /** The speech has stopped, after the final of its last segment; each "speechstart" has one before "end". */
  speechend: [];
  /**
   * Emitted once at most, and only while the session has an "error"
   * listener; the error also reaches "end" and `ended`, so a host that does
   * not listen is not thrown at.
   */
  error: [DictationError];
  /**
   * A line that breaks the protocol: not an event, a defective one, or one out
   * of order. The session goes on; a defective "error" still fails it.
   */
  'protocol-error': [ProtocolErrorInfo];
  /** Always the last event, once per session. */
  end: [EndInfo];
  /** Every event of the program, parsed, and its line as the program wrote it. */
  event: [Event, string];
}

/** The events of a session, as its async iterator yields them. */
export type SessionEvent =
  | ({ type: 'start' } & StartInfo)
  | ({ type: 'partial' } & ResultInfo)
  | ({ type: 'final' } & ResultInfo)
  | ({ type: 'level' } & LevelInfo)
  | { type: 'speechstart' }
  | { type: 'speechend' }
  | { type: 'error'; error: DictationError }
  | ({ type: 'protocol-error' } & ProtocolErrorInfo)
  | ({ type: 'end' } & EndInfo);
