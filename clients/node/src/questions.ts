// Questions a host asks before it dictates: which languages can be dictated
// here, and which inputs there are. Each runs the program just for the
// question: it is asked, its input is closed, and it answers before "end".
import { DictationError } from './errors';
import { InputDevice, LanguageAvailability } from './protocol';
import { launch } from './launch';
import { DictationSession } from './session';
import { StartOptions } from './start_options';

/** How a question runs the program: as `startDictation` does, with its defaults. */
export type AskOptions = Pick<StartOptions, 'executable' | 'env' | 'readyTimeoutMs' | 'stopTimeoutMs' | 'signal'>;

/**
 * Whether each of `langs` has a recogniser of its own language here: each tag,
 * as given, and "available", "downloadable" (the system could fetch one) or
 * "unavailable" (also for a tag that would reach another language only by
 * falling back). The program answers for the first 100 tags; a tag given
 * twice is answered once. Opens no microphone and asks for no permission.
 *
 * Runs the program for the question alone. Rejects with a DictationError as
 * `startDictation` does if the program does not get as far as "ready";
 * "stop-timeout" if it has neither answered nor ended `stopTimeoutMs` after
 * the question; "aborted" if `signal` aborts, or if the program ends without
 * answering (a program older than this client does).
 */
export function available(
  langs: readonly string[],
  options: AskOptions = {},
): Promise<Record<string, LanguageAvailability>> {
  return ask(options, (session) => session.available(langs), 'available');
}

/**
 * The audio inputs the system offers, the default one marked; their ids stay
 * the same across runs, to pass as `device` to `startDictation`. Possibly
 * none. Opens no microphone. Runs the program for the question alone, and
 * rejects as `available()` does.
 */
export function devices(options: AskOptions = {}): Promise<InputDevice[]> {
  return ask(options, (session) => session.devices(), 'devices');
}

async function ask<T>(
  options: AskOptions,
  question: (session: DictationSession) => Promise<T>,
  name: 'available' | 'devices',
): Promise<T> {
  const { signal } = options;
  const session = await launch(options);
  // What went wrong, if the program says something other than the answer.
  let fault: string | undefined;
  session.on('protocol-error', ({ reason }) => (fault ??= reason));
  const answer = question(session);
  session.doneAsking(name);
  try {
    return await settled(answer, signal, name);
  } catch (error) {
    if (!(error instanceof DictationError) || error.code !== 'aborted' || signal?.aborted) throw error;
    const wrote = fault ? `; it wrote a line out of protocol (${fault})` : '; it may be older than this client';
    throw new DictationError('aborted', error.message + wrote, { stderr: error.stderr });
  }
}

/**
 * `answer`, or a rejection at once when `signal` aborts; the session itself
 * ends the program then, as it does for an aborted dictation.
 */
function settled<T>(answer: Promise<T>, signal: AbortSignal | undefined, name: string): Promise<T> {
  if (!signal) return answer;
  return new Promise((resolve, reject) => {
    const onAbort = () =>
      reject(new DictationError('aborted', `"${name}" was aborted before the answer`, { cause: signal.reason }));
    if (signal.aborted) onAbort();
    signal.addEventListener('abort', onAbort, { once: true });
    answer.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort));
  });
}
