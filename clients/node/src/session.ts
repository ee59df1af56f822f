import { ChildProcess } from 'node:child_process';
import { EventEmitter } from 'node:events';
import { createInterface } from 'node:readline';

import { ClientErrorCode, DictationError, DictationErrorCode } from './errors';
import { Command, Event, InputDevice, LanguageAvailability, readEvent } from './protocol';
import { cannotRun, explainExit } from './diagnostics';
import { EventHistory } from './event_history';
import { Progress, orderProblem } from './event_order';
import { Answer, PendingQuestions, Question } from './pending_questions';
import { ProgramProcess, inputGraceMs, killGraceMs } from './program_process';
import { EndInfo, SessionEvent, SessionEvents, StartInfo } from './session_events';
import { defaultStopTimeoutMs } from './start_options';
import { Segment, Transcript } from './transcript';

/** How long a process that has written "end" may take to exit before it is killed. */
const exitGraceMs = 5000;
/**
 * How long the end of the output and the exit of the process are awaited
 * after each other: a crash brings both at once, in either order.
 */
const exitWaitMs = 200;

type Listener<K extends keyof SessionEvents> = (...args: SessionEvents[K]) => void;

export interface DictationSession {
  on<K extends keyof SessionEvents>(event: K, listener: Listener<K>): this;
  once<K extends keyof SessionEvents>(event: K, listener: Listener<K>): this;
  off<K extends keyof SessionEvents>(event: K, listener: Listener<K>): this;
  addListener<K extends keyof SessionEvents>(event: K, listener: Listener<K>): this;
  removeListener<K extends keyof SessionEvents>(event: K, listener: Listener<K>): this;
  emit<K extends keyof SessionEvents>(event: K, ...args: SessionEvents[K]): boolean;
}

/** @internal What `startDictation` tells the session. */
export interface SessionSettings {
  requestedLang?: string;
  stopTimeoutMs: number;
}

/**
 * One dictation: one run of the program, from "ready" to "end". Made by
 * `startDictation`. Listen with `on`, or iterate with `for await`; each
 * iterator sees every event from the start, whenever it begins.
 *
 * Every wait has an end: the session ends when the program's output ends,
 * and a program that does not end after `stop()` or `abort()` is signalled.
 * A program that has not said "ready" is never signalled at once: its input
 * is closed first, and it is given a moment to end by itself.
 */
export class DictationSession extends EventEmitter implements AsyncIterable<SessionEvent> {
  /** Settles on "end" (never rejects): the transcript, and the error if the dictation failed. */
  readonly ended: Promise<EndInfo>;
  /**
   * Resolves once capture runs ("start"); rejects with the session's error, or
   * with "aborted", if the session ends first.
   */
  readonly started: Promise<StartInfo>;

  private readonly words = new Transcript();
  private readonly history = new EventHistory(() => this.finished);
  private readonly read: Array<{ event: Event; line: string }> = [];
  private readonly timers = new Set<NodeJS.Timeout>();
  private readonly questions = new PendingQuestions();
  private readonly program: ProgramProcess;
  private error?: DictationError;
  private startInfo?: StartInfo;
  private lastIndex = -1;
  private speaking = false;
  private finished = false;
  private outputOpen = true;
  private exit?: { exitCode: number | null; signal: NodeJS.Signals | null };
  private resolveEnded!: (info: EndInfo) => void;
  private resolveStarted!: (info: StartInfo) => void;
  private rejectStarted!: (error: DictationError) => void;
  private readyReached = false;
  private onReady?: (error?: DictationError) => void;
  private unwatch?: () => void;
  private awaitedStderr = false;

  /** @internal Use `startDictation`. */
  constructor(
    private readonly child: ChildProcess,
    private readonly settings: SessionSettings = { stopTimeoutMs: defaultStopTimeoutMs },
  ) {
    super();
    this.ended = new Promise((resolve) => (this.resolveEnded = resolve));
    this.started = new Promise((resolve, reject) => {
      this.resolveStarted = resolve;
      this.rejectStarted = reject;
    });
    // A host that never awaits `started` must not see an unhandled rejection.
    this.started.catch(() => {});
    this.program = new ProgramProcess(child, () =>
      this.report(
        this.failure('stop-timeout', `the dictation program did not end within ${killGraceMs} ms of SIGTERM`),
      ),
    );
    createInterface({ input: child.stdout!, crlfDelay: Infinity })
      .on('line', (line) => this.take(line))
      .on('close', () => this.outputEnded());
    child.on('error', (error: NodeJS.ErrnoException) => {
      if (child.pid !== undefined) return;
      this.fail('spawn-failed', cannotRun(child.spawnfile, error));
    });
    child.on('exit', (exitCode, signal) => this.exited(exitCode, signal));
  }

  /** The process id of the program. */
  get pid(): number | undefined {
    return this.child.pid;
  }

  /** The transcript so far: the settled segments and the current partial. */
  get transcript(): string {
    return this.words.text;
  }

  /** The segments so far, in index order. */
  get segments(): Segment[] {
    return this.words.segments;
  }

  /** Every event the program has written so far, "ready" first. */
  get events(): Event[] {
    return this.read.map(({ event }) => event);
  }

  /** The lines of those events, as the program wrote them. */
  get lines(): string[] {
    return this.read.map(({ line }) => line);
  }

  /** True once the session has ended. */
  get isEnded(): boolean {
    return this.finished;
  }

  /**
   * Finishes the dictation: the program settles the current segment and
   * ends. Closes the program's input, as the protocol recommends. If "end"
   * has not come `stopTimeoutMs` later, the program is sent SIGTERM, then
   * SIGKILL, and the session ends with a "stop-timeout" error.
   */
  stop(): void {
    if (this.finished || this.program.inputClosed) return;
    this.send({ cmd: 'stop' });
    this.expectEnd('stop');
  }

  /**
   * Ends the dictation at once, without settling the current segment. After
   * `stop()` has closed the program's input, it sends SIGTERM instead, which
   * the program treats as "abort". Bounded as `stop()` is.
   */
  abort(): void {
    if (this.finished) return;
    if (!this.program.inputClosed) {
      this.send({ cmd: 'abort' });
      this.expectEnd('abort');
    } else {
      this.program.signal();
    }
  }

  /**
   * Ends the session at once, with no error of its own, and the program: its
   * input is closed and it is sent SIGTERM, then SIGKILL a second later if it
   * is still there. A program that has not said "ready" is signalled only if
   * it is still there a second after its input closed. Safe to call at any
   * time, and again. (A program still starting has no session yet: abort the
   * `signal` given to `startDictation` instead.)
   */
  dispose(): void {
    this.program.terminate(this.readyReached);
    this.finish();
  }

  /**
   * Asks the program, while the dictation goes on, whether each of `langs`
   * has a recogniser of its own language here. Resolves to each tag, as
   * given, and "available", "downloadable" or "unavailable"; the program
   * answers for the first 100 tags. Rejects with "aborted" at once after
   * `stop()` or `abort()`, and with the session's error, or "aborted", if the
   * session ends before the answer. To ask before dictating, use `available()`.
   */
  available(langs: readonly string[]): Promise<Record<string, LanguageAvailability>> {
    const tags = Array.isArray(langs) ? langs.filter((tag): tag is string => typeof tag === 'string') : [];
    return this.ask({ cmd: 'available', langs: tags }).then((answer) => answer.langs);
  }

  /**
   * Asks the program, while the dictation goes on, for the audio inputs the
   * system offers, the default one marked, without opening any. Settles as
   * `available` does. To ask before dictating, use `devices()`.
   */
  devices(): Promise<InputDevice[]> {
    return this.ask({ cmd: 'devices' }).then((answer) => answer.devices);
  }

  [Symbol.asyncIterator](): AsyncIterator<SessionEvent> {
    return this.history.iterator();
  }

  /**
   * @internal Resolves on "ready"; rejects if the program fails first, is too
   * slow, or `signal` is aborted. Later, an abort of `signal` aborts the dictation.
   */
  waitForReady(timeoutMs: number, signal?: AbortSignal): Promise<void> {
    if (signal) this.watch(signal);
    if (this.readyReached) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const timer = this.later(timeoutMs, () =>
        this.fail('ready-timeout', `the dictation program did not say "ready" within ${timeoutMs} ms`),
      );
      this.onReady = (error) => {
        this.cancel(timer);
        this.onReady = undefined;
        if (error) reject(error);
        else resolve();
      };
      if (this.finished) this.onReady(this.error);
    });
  }

  /** @internal Writes a command unless the program's input is closed. */
  send(command: Command): void {
    if (this.finished) return;
    this.program.send(command);
  }

  /** @internal Closes the program's input after a question: "end" is then due within stopTimeoutMs. */
  doneAsking(question: Question['cmd']): void {
    if (this.finished || this.program.inputClosed) return;
    this.program.closeInput();
    this.expectEnd(question);
  }

  private ask<C extends Question>(question: C): Promise<Extract<Answer, { ev: C['cmd'] }>> {
    if (this.finished || this.program.inputClosed) {
      const over = this.finished ? 'has ended' : 'is ending';
      return Promise.reject(
        this.error ?? new DictationError('aborted', `cannot ask "${question.cmd}": the dictation ${over}`),
      );
    }
    return this.questions.add(question, () => this.send(question));
  }

  private watch(signal: AbortSignal): void {
    const onAbort = () => {
      if (this.readyReached) return this.abort();
      this.fail('aborted', 'the dictation was aborted before the program was ready', { cause: signal.reason });
    };
    if (signal.aborted) return onAbort();
    signal.addEventListener('abort', onAbort, { once: true });
    this.unwatch = () => signal.removeEventListener('abort', onAbort);
  }

  private take(line: string): void {
    if (this.finished) return;
    const { event, problem } = readEvent(line);
    if (problem) this.complain(line, problem);
    if (!event) return;
    const outOfOrder = orderProblem(event, this.progress());
    if (outOfOrder) return this.complain(line, outOfOrder);
    this.read.push({ event, line });
    this.emit('event', event, line);
    this.handle(event);
  }

  // What each event, in its place, does to the session.
  private handle(event: Event): void {
    switch (event.ev) {
      case 'ready':
        this.readyReached = true;
        this.onReady?.();
        break;
      case 'start': {
        const info: StartInfo = {
          lang: event.lang,
          ...(this.settings.requestedLang !== undefined ? { requestedLang: this.settings.requestedLang } : {}),
          onDevice: event.onDevice,
        };
        this.startInfo = info;
        this.history.push({ type: 'start', ...info });
        this.emit('start', info);
        this.resolveStarted(info);
        break;
      }
      case 'result': {
        this.lastIndex = event.index;
        this.words.apply(event.index, event.transcript, event.isFinal);
        const { index, transcript, alternatives, words } = event;
        const info = { index, transcript, ...(alternatives && { alternatives }), ...(words && { words }) };
        const type = event.isFinal ? 'final' : 'partial';
        this.history.push({ type, ...info });
        this.emit(type, info);
        break;
      }
      case 'level': {
        const info = { db: event.db };
        this.history.push({ type: 'level', ...info });
        this.emit('level', info);
        break;
      }
      case 'speechstart':
      case 'speechend':
        this.speaking = event.ev === 'speechstart';
        this.history.push({ type: event.ev });
        this.emit(event.ev);
        break;
      case 'available':
      case 'devices':
        this.questions.answer(event);
        break;
      case 'error':
        this.report(this.failure(event.error, event.message));
        break;
      case 'end':
        this.finish();
        this.program.killUnlessExited(exitGraceMs);
        break;
    }
  }

  private progress(): Progress {
    return {
      ready: this.readyReached,
      started: this.startInfo !== undefined,
      lastIndex: this.lastIndex,
      speaking: this.speaking,
      asked: (ev) => this.questions.has(ev),
      isFinal: (index) => this.words.isFinal(index),
    };
  }

  private outputEnded(): void {
    this.outputOpen = false;
    if (this.finished || this.child.pid === undefined) return;
    if (this.exit) return this.failExited();
    // The exit of a crashed program may come a moment after its output ends.
    this.later(exitWaitMs, () => {
      if (this.exit) return this.failExited();
      this.report(this.failure('output-closed', 'the dictation program closed its output without "end"'));
      this.program.terminate(this.readyReached, inputGraceMs);
      this.finish();
    });
  }

  private exited(exitCode: number | null, signal: NodeJS.Signals | null): void {
    this.exit = { exitCode, signal };
    if (this.finished) return;
    if (!this.outputOpen) return this.failExited();
    // Lines still in the pipe, "end" among them, are read first; the pipe may
    // also stay open in a process the program left behind.
    this.later(exitWaitMs, () => this.failExited());
  }

  private failExited(): void {
    if (this.finished) return;
    const { exitCode, signal } = this.exit!;
    // A program ended by this client's own signal has been reported already,
    // or (SIGTERM meant as "abort") has ended as asked.
    if (signal && this.program.sent(signal)) return this.finish();
    // What it said last on standard error may still be in that pipe.
    if (this.program.stderrPending && !this.awaitedStderr) {
      this.awaitedStderr = true;
      this.program.afterStderr(() => this.failExited());
      this.later(exitWaitMs, () => this.failExited());
      return;
    }
    const how = signal ? `was ended by ${signal}` : `exited with status ${exitCode}`;
    const message = `the dictation program ${how} without "end"`;
    this.report(this.failure('process-exited', message + explainExit(this.program.stderr), { exitCode, signal }));
    this.finish();
  }

  private fail(code: ClientErrorCode, message: string, details: { cause?: unknown } = {}): void {
    if (this.finished) return;
    this.report(this.failure(code, message, details));
    this.program.terminate(this.readyReached);
    this.finish();
  }

  // An error of this session, with what the program wrote to standard error so far.
  private failure(
    code: DictationErrorCode,
    message: string,
    details: { exitCode?: number | null; signal?: NodeJS.Signals | null; cause?: unknown } = {},
  ): DictationError {
    return new DictationError(code, message, { ...details, stderr: this.program.stderr });
  }

  // The first error is the dictation's error; later ones follow from it.
  private report(error: DictationError): void {
    if (this.error || this.finished) return;
    this.error = error;
    if (!this.readyReached) return;
    this.history.push({ type: 'error', error });
    if (this.listenerCount('error') > 0) this.emit('error', error);
  }

  private complain(line: string, reason: string): void {
    const info = { line, reason };
    this.history.push({ type: 'protocol-error', ...info });
    this.emit('protocol-error', info);
  }

  private finish(): void {
    if (this.finished) return;
    this.finished = true;
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    this.unwatch?.();
    this.program.closeInput();
    const info: EndInfo = {
      transcript: this.words.text,
      segments: this.words.segments,
      ...(this.error ? { error: this.error } : {}),
    };
    if (!this.startInfo) {
      this.rejectStarted(this.error ?? new DictationError('aborted', 'the dictation ended before capture ran'));
    }
    this.questions.rejectAll(
      (ev) => this.error ?? new DictationError('aborted', `the dictation program ended without answering "${ev}"`),
    );
    if (!this.readyReached) {
      this.onReady?.(this.error ?? new DictationError('process-exited', 'the session ended before "ready"'));
      this.resolveEnded(info);
      return;
    }
    this.history.push({ type: 'end', ...info });
    this.emit('end', info);
    this.resolveEnded(info);
  }

  // After "stop" or "abort", "end" is due within stopTimeoutMs.
  private expectEnd(command: Command['cmd']): void {
    const ms = this.settings.stopTimeoutMs;
    this.later(ms, () => {
      this.report(this.failure('stop-timeout', `the dictation program did not end within ${ms} ms of "${command}"`));
      this.program.signal();
    });
  }

  // A timer of the session, cleared when it ends.
  private later(ms: number, action: () => void): NodeJS.Timeout {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      action();
    }, ms);
    this.timers.add(timer);
    return timer;
  }

  private cancel(timer: NodeJS.Timeout): void {
    clearTimeout(timer);
    this.timers.delete(timer);
  }
}
