// Starting a dictation: the program is found, run, and waited for until it
// says "ready"; then it is asked to start.
import { spawn } from 'node:child_process';

import { DictationError } from './errors';
import { findProgram, howToInstall } from './program';
import { DictationSession } from './session';
import { StartOptions, defaultReadyTimeoutMs, defaultStopTimeoutMs, startCommand } from './start_options';

/**
 * Starts the program, waits for "ready", asks it to start dictating in
 * `lang`, and returns the session. Rejects with a DictationError
 * ("spawn-failed", "ready-timeout", "process-exited", "output-closed" or
 * "aborted") if the program does not get as far as "ready"; the program is
 * then ended. Await `session.started` to know that capture runs.
 */
export async function startDictation(options: StartOptions = {}): Promise<DictationSession> {
  const session = await launch(options);
  session.send(startCommand(options));
  return session;
}

/** @internal Runs the program and waits for "ready"; rejects as `startDictation` does. */
export async function launch(options: StartOptions): Promise<DictationSession> {
  const { signal } = options;
  if (signal?.aborted) {
    throw new DictationError('aborted', 'the dictation was aborted before it started', { cause: signal.reason });
  }
  const executable = options.executable ?? findProgram();
  if (!executable) {
    throw new DictationError('spawn-failed', `cannot find the dictation program: ${howToInstall} and pass its path`);
  }
  const child = spawn(executable, [], {
    stdio: ['pipe', 'pipe', 'pipe'],
    env: { ...process.env, ...options.env },
    detached: options.ownProcessGroup === true,
  });
  const session = new DictationSession(child, {
    requestedLang: options.lang,
    stopTimeoutMs: options.stopTimeoutMs ?? defaultStopTimeoutMs,
  });
  await session.waitForReady(options.readyTimeoutMs ?? defaultReadyTimeoutMs, signal);
  return session;
}
