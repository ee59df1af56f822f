// Which events may come when: an event that reads well is still out of
// protocol where it comes too early, twice, or unasked.
import { Event } from './protocol';
import { Answer } from './pending_questions';

/** How far a session has got, as far as the order of events goes. */
export interface Progress {
  readonly ready: boolean;
  readonly started: boolean;
  /** The index of the last "result", or -1. */
  readonly lastIndex: number;
  /** True between a "speechstart" and its "speechend". */
  readonly speaking: boolean;
  asked(ev: Answer['ev']): boolean;
  isFinal(index: number): boolean;
}

/** Why `event` cannot be taken where it comes, if it cannot. */
export function orderProblem(event: Event, progress: Progress): string | undefined {
  if (event.ev === 'ready') return progress.ready ? 'a second "ready"' : undefined;
  // An "error" or "end" before "ready" still fails or ends the session.
  if (!progress.ready && event.ev !== 'error' && event.ev !== 'end') return `"${event.ev}" before "ready"`;
  if ((event.ev === 'available' || event.ev === 'devices') && !progress.asked(event.ev)) {
    return `a "${event.ev}" that was not asked for`;
  }
  if (event.ev === 'start' && progress.started) return 'a second "start"';
  const duringCapture = ['result', 'level', 'speechstart', 'speechend'];
  if (duringCapture.includes(event.ev) && !progress.started) return `"${event.ev}" before "start"`;
  if (event.ev === 'speechstart' && progress.speaking) return 'a second "speechstart" before "speechend"';
  if (event.ev === 'speechend' && !progress.speaking) return '"speechend" without "speechstart"';
  if (event.ev !== 'result') return undefined;
  if (event.index < progress.lastIndex) return `index ${event.index} after index ${progress.lastIndex}`;
  if (progress.isFinal(event.index)) return `index ${event.index} after its final`;
  return undefined;
}
