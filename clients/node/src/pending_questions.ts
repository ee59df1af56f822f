// The questions a session has asked the program and not had answered yet.
import { DictationError } from './errors';
import { Command, Event } from './protocol';

/** The events that answer a question, and the commands that ask them. */
export type Answer = Extract<Event, { ev: 'available' | 'devices' }>;
export type Question = Extract<Command, { cmd: Answer['ev'] }>;

export class PendingQuestions {
  /** In the order asked: an answer settles the first question of its kind. */
  private readonly waiting: Array<{
    ev: Answer['ev'];
    resolve: (answer: Answer) => void;
    reject: (error: DictationError) => void;
  }> = [];

  /** Waits for the answer to `question`, then runs `send`, which asks it. */
  add<C extends Question>(question: C, send: () => void): Promise<Extract<Answer, { ev: C['cmd'] }>> {
    return new Promise((resolve, reject) => {
      this.waiting.push({ ev: question.cmd, resolve: resolve as (answer: Answer) => void, reject });
      send();
    });
  }

  /** True if a question that `ev` answers is waiting. */
  has(ev: Answer['ev']): boolean {
    return this.waiting.some((question) => question.ev === ev);
  }

  /** Settles the first question `answer` answers; there must be one (`has`). */
  answer(answer: Answer): void {
    const at = this.waiting.findIndex(({ ev }) => ev === answer.ev);
    this.waiting.splice(at, 1)[0].resolve(answer);
  }

  /** Rejects every waiting question, each with the error `why` gives. */
  rejectAll(why: (ev: Answer['ev']) => DictationError): void {
    for (const { ev, reject } of this.waiting.splice(0)) reject(why(ev));
  }
}
