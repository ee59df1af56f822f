// The lines the dictation program reads and writes, as docs/protocol.md
// describes them.

/** A command line a host writes to the program's standard input. */
export type Command = { cmd: 'start'; lang?: string } | { cmd: 'stop' } | { cmd: 'abort' };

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
  | { ev: 'result'; index: number; transcript: string; isFinal: boolean }
  | { ev: 'error'; error: ProtocolErrorCode; message: string }
  | { ev: 'end' };

type Line = Record<string, unknown>;

const isObject = (value: unknown): value is Line =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/**
 * The event on one output line, or undefined if the line is not an event this
 * client knows (such lines are skipped, so a newer program's additions do not
 * break an older host).
 */
export function parseEvent(line: string): Event | undefined {
  let value: unknown;
  try {
    value = JSON.parse(line);
  } catch {
    return undefined;
  }
  if (!isObject(value)) return undefined;
  switch (value.ev) {
    case 'ready':
    case 'end':
      return { ev: value.ev };
    case 'start':
      if (typeof value.lang !== 'string' || typeof value.onDevice !== 'boolean') return undefined;
      return { ev: 'start', lang: value.lang, onDevice: value.onDevice };
    case 'result':
      if (!Number.isInteger(value.index) || (value.index as number) < 0) return undefined;
      if (typeof value.transcript !== 'string' || typeof value.isFinal !== 'boolean') return undefined;
      return {
        ev: 'result',
        index: value.index as number,
        transcript: value.transcript,
        isFinal: value.isFinal,
      };
    case 'error':
      if (typeof value.error !== 'string' || typeof value.message !== 'string') return undefined;
      return { ev: 'error', error: value.error, message: value.message };
    default:
      return undefined;
  }
}

/** The line that carries `command`, newline included. */
export function formatCommand(command: Command): string {
  return JSON.stringify(command) + '\n';
}
