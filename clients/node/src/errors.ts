import { ProtocolErrorCode } from './protocol';

/** Failures this client reports on its own, beside the program's error codes. */
export type ClientErrorCode =
  /** The program could not be found or started. */
  | 'spawn-failed'
  /** The program did not say "ready" in time; it has been ended. */
  | 'ready-timeout'
  /** The program exited (or was killed) without writing "end". */
  | 'process-exited'
  /** The program closed its output without writing "end", and did not exit; it has been ended. */
  | 'output-closed'
  /** "end" did not come in time after `stop()` or `abort()`; the program was sent SIGTERM, then SIGKILL. */
  | 'stop-timeout'
  /**
   * The `signal` given to `startDictation` was aborted before "ready"; or, for
   * `started`, the session ended before capture ran; or, for a question
   * (`available`, `devices`), its `signal` was aborted, or the program ended
   * without answering.
   */
  | 'aborted'
  /** The program's "error" event named no code. */
  | 'unknown';

export type DictationErrorCode = ProtocolErrorCode | ClientErrorCode;

/** Why a dictation failed: the program's "error" event, or one of the client's own. */
export class DictationError extends Error {
  /** For "process-exited": the exit status, or null if a signal ended the process. */
  readonly exitCode: number | null;
  /** For "process-exited": the signal that ended the process, if one did. */
  readonly signal: NodeJS.Signals | null;
  /**
   * The end of what the program wrote to its standard error until then, at
   * most the last 4 KiB: the system's or a library's word on what went wrong.
   * Empty if it wrote nothing.
   */
  readonly stderr: string;

  constructor(
    readonly code: DictationErrorCode,
    message: string,
    details: { exitCode?: number | null; signal?: NodeJS.Signals | null; stderr?: string; cause?: unknown } = {},
  ) {
    super(message, 'cause' in details ? { cause: details.cause } : undefined);
    this.name = 'DictationError';
    this.exitCode = details.exitCode ?? null;
    this.signal = details.signal ?? null;
    this.stderr = details.stderr ?? '';
  }
}
