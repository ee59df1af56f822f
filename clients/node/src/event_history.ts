// A session's events as its async iterators yield them: each iterator sees
// every event from the start, whenever it begins.
import { SessionEvent } from './session_events';

export class EventHistory {
  private readonly events: SessionEvent[] = [];
  private readonly waiters: Array<() => void> = [];

  /** `isOver` is true once no more events will come. */
  constructor(private readonly isOver: () => boolean) {}

  push(event: SessionEvent): void {
    this.events.push(event);
    for (const wake of this.waiters.splice(0)) wake();
  }

  iterator(): AsyncIterator<SessionEvent> {
    let next = 0;
    return {
      next: async () => {
        while (next >= this.events.length && !this.isOver()) {
          await new Promise<void>((wake) => this.waiters.push(wake));
        }
        if (next < this.events.length) return { value: this.events[next++], done: false };
        return { value: undefined, done: true };
      },
    };
  }
}
