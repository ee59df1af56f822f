import { ChildProcess, spawn } from 'node:child_process';
import { EventEmitter } from 'node:events';
import { createInterface } from 'node:readline';

import { ClientErrorCode, DictationError, DictationErrorCode } from './errors';
import { Command, Event, InputDevice, LanguageAvailability, formatCommand, readEvent } from './protocol';
import { cannotRun, explainExit } from './diagnostics';
import { findProgram, howToInstall } from './program';
import { Segment, Transcript } from './transcript';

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
  | { type: 'error'; error: DictationError }
  | ({ type: 'protocol-error' } & ProtocolErrorInfo)
  | ({ type: 'end' } & EndInfo);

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

/** The program's own ceiling on a stop (10 s), and a margin for a busy machine. */
const defaultStopTimeoutMs = 12000;
/** How long a process that has written "end" may take to exit before it is killed. */
const exitGraceMs = 5000;
/** How long a process whose input was closed may take to end before it is signalled. */
const inputGraceMs = 1000;
/** How long a process may take to act on SIGTERM before SIGKILL. */
const killGraceMs = 1000;
/**
 * How long the end of the output and the exit of the process are awaited
 * after each other: a crash brings both at once, in either order.
 */
const exitWaitMs = 200;
/** How much of the program's standard error an error keeps: its end. */
const stderrKeptBytes = 4096;

type Listener<K extends keyof SessionEvents> = (...args: SessionEvents[K]) => void;

/** The events that answer a question, and the commands that ask them. */
type Answer = Extract<Event, { ev: 'available' | 'devices' }>;
type Question = Extract<Command, { cmd: Answer['ev'] }>;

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
  private readonly history: SessionEvent[] = [];
  private readonly read: Array<{ event: Event; line: string }> = [];
  private readonly waiters: Array<() => void> = [];
  private readonly sentSignals = new Set<NodeJS.Signals>();
  private readonly timers = new Set<NodeJS.Timeout>();
  /** The questions asked and not yet answered, in the order asked. */
  private readonly questions: Array<{
    ev: Answer['ev'];
    resolve: (answer: Answer) => void;
    reject: (error: DictationError) => void;
  }> = [];
  private error?: DictationError;
  private startInfo?: StartInfo;
  private lastIndex = -1;
  private finished = false;
  private inputClosed = false;
  private outputOpen = true;
  private exit?: { exitCode: number | null; signal: NodeJS.Signals | null };
  private resolveEnded!: (info: EndInfo) => void;
  private resolveStarted!: (info: StartInfo) => void;
  private rejectStarted!: (error: DictationError) => void;
  private readyReached = false;
  private onReady?: (error?: DictationError) => void;
  private unwatch?: () => void;
  private stderrTail = Buffer.alloc(0);
  private stderrOpen: boolean;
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
    // A host that writes after the program has gone gets EPIPE here, not a crash.
    child.stdin?.on('error', () => {});
    // Drained, so the program never blocks on it, and its end kept for errors.
    this.stderrOpen = child.stderr !== null;
    child.stderr?.on('data', (chunk: Buffer) => this.keepStderr(chunk));
    child.stderr?.on('close', () => (this.stderrOpen = false));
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
    if (this.finished || this.inputClosed) return;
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
    if (!this.inputClosed) {
      this.send({ cmd: 'abort' });
      this.expectEnd('abort');
    } else {
      this.signal();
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
    this.terminate();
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
    let next = 0;
    return {
      next: async () => {
        while (next >= this.history.length && !this.finished) {
          await new Promise<void>((wake) => this.waiters.push(wake));
        }
        if (next < this.history.length) return { value: this.history[next++], done: false };
        return { value: undefined, done: true };
      },
    };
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
    if (this.inputClosed || this.finished) return;
    const stdin = this.child.stdin;
    if (!stdin || !stdin.writable) return;
    stdin.write(formatCommand(command));
    if (command.cmd === 'stop' || command.cmd === 'abort') this.closeInput();
  }

  /** @internal Closes the program's input after a question: "end" is then due within stopTimeoutMs. */
  doneAsking(question: Question['cmd']): void {
    if (this.finished || this.inputClosed) return;
    this.closeInput();
    this.expectEnd(question);
  }

  private ask<C extends Question>(question: C): Promise<Extract<Answer, { ev: C['cmd'] }>> {
    if (this.finished || this.inputClosed) {
      const over = this.finished ? 'has ended' : 'is ending';
      return Promise.reject(
        this.error ?? new DictationError('aborted', `cannot ask "${question.cmd}": the dictation ${over}`),
      );
    }
    return new Promise((resolve, reject) => {
      this.questions.push({ ev: question.cmd, resolve: resolve as (answer: Answer) => void, reject });
      this.send(question);
    });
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
    const outOfOrder = this.orderProblem(event);
    if (outOfOrder) return this.complain(line, outOfOrder);
    this.read.push({ event, line });
    this.emit('event', event, line);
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
        this.publish({ type: 'start', ...info });
        this.emit('start', info);
        this.resolveStarted(info);
        break;
      }
      case 'result': {
        this.lastIndex = event.index;
        this.words.apply(event.index, event.transcript, event.isFinal);
        const info = { index: event.index, transcript: event.transcript };
        const type = event.isFinal ? 'final' : 'partial';
        this.publish({ type, ...info });
        this.emit(type, info);
        break;
      }
      case 'level': {
        const info = { db: event.db };
        this.publish({ type: 'level', ...info });
        this.emit('level', info);
        break;
      }
      case 'available':
      case 'devices': {
        const at = this.questions.findIndex(({ ev }) => ev === event.ev);
        this.questions.splice(at, 1)[0].resolve(event);
        break;
      }
      case 'error':
        this.report(this.failure(event.error, event.message));
        break;
      case 'end':
        this.finish();
        this.killUnlessExited(exitGraceMs);
        break;
    }
  }

  // Why an event that reads well cannot be taken where it comes, if it cannot.
  private orderProblem(event: Event): string | undefined {
    if (event.ev === 'ready') return this.readyReached ? 'a second "ready"' : undefined;
    // An "error" or "end" before "ready" still fails or ends the session.
    if (!this.readyReached && event.ev !== 'error' && event.ev !== 'end') return `"${event.ev}" before "ready"`;
    if ((event.ev === 'available' || event.ev === 'devices') && !this.questions.some(({ ev }) => ev === event.ev)) {
      return `a "${event.ev}" that was not asked for`;
    }
    if (event.ev === 'start' && this.startInfo) return 'a second "start"';
    if ((event.ev === 'result' || event.ev === 'level') && !this.startInfo) return `"${event.ev}" before "start"`;
    if (event.ev !== 'result') return undefined;
    if (event.index < this.lastIndex) return `index ${event.index} after index ${this.lastIndex}`;
    if (this.words.isFinal(event.index)) return `index ${event.index} after its final`;
    return undefined;
  }

  private outputEnded(): void {
    this.outputOpen = false;
    if (this.finished || this.child.pid === undefined) return;
    if (this.exit) return this.failExited();
    // The exit of a crashed program may come a moment after its output ends.
    this.later(exitWaitMs, () => {
      if (this.exit) return this.failExited();
      this.report(this.failure('output-closed', 'the dictation program closed its output without "end"'));
      this.terminate(inputGraceMs);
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
    if (signal && this.sentSignals.has(signal)) return this.finish();
    // What it said last on standard error may still be in that pipe.
    if (this.stderrOpen && !this.awaitedStderr) {
      this.awaitedStderr = true;
      this.child.stderr!.once('close', () => this.failExited());
      this.later(exitWaitMs, () => this.failExited());
      return;
    }
    const how = signal ? `was ended by ${signal}` : `exited with status ${exitCode}`;
    const message = `the dictation program ${how} without "end"`;
    this.report(this.failure('process-exited', message + explainExit(this.stderrText()), { exitCode, signal }));
    this.finish();
  }

  private fail(code: ClientErrorCode, message: string, details: { cause?: unknown } = {}): void {
    if (this.finished) return;
    this.report(this.failure(code, message, details));
    this.terminate();
    this.finish();
  }

  // An error of this session, with what the program wrote to standard error so far.
  private failure(
    code: DictationErrorCode,
    message: string,
    details: { exitCode?: number | null; signal?: NodeJS.Signals | null; cause?: unknown } = {},
  ): DictationError {
    return new DictationError(code, message, { ...details, stderr: this.stderrText() });
  }

  private keepStderr(chunk: Buffer): void {
    const both = Buffer.concat([this.stderrTail, chunk]);
    this.stderrTail = both.length > stderrKeptBytes ? Buffer.from(both.subarray(-stderrKeptBytes)) : both;
  }

  private stderrText(): string {
    return this.stderrTail.toString('utf8');
  }

  // The first error is the dictation's error; later ones follow from it.
  private report(error: DictationError): void {
    if (this.error || this.finished) return;
    this.error = error;
    if (!this.readyReached) return;
    this.publish({ type: 'error', error });
    if (this.listenerCount('error') > 0) this.emit('error', error);
  }

  private complain(line: string, reason: string): void {
    const info = { line, reason };
    this.publish({ type: 'protocol-error', ...info });
    this.emit('protocol-error', info);
  }

  private finish(): void {
    if (this.finished) return;
    this.finished = true;
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    this.unwatch?.();
    this.closeInput();
    const info: EndInfo = {
      transcript: this.words.text,
      segments: this.words.segments,
      ...(this.error ? { error: this.error } : {}),
    };
    if (!this.startInfo) {
      this.rejectStarted(this.error ?? new DictationError('aborted', 'the dictation ended before capture ran'));
    }
    for (const { ev, reject } of this.questions.splice(0)) {
      reject(this.error ?? new DictationError('aborted', `the dictation program ended without answering "${ev}"`));
    }
    if (!this.readyReached) {
      this.onReady?.(this.error ?? new DictationError('process-exited', 'the session ended before "ready"'));
      this.resolveEnded(info);
      return;
    }
    this.publish({ type: 'end', ...info });
    this.emit('end', info);
    this.resolveEnded(info);
  }

  private publish(event: SessionEvent): void {
    this.history.push(event);
    for (const wake of this.waiters.splice(0)) wake();
  }

  private closeInput(): void {
    if (this.inputClosed) return;
    this.inputClosed = true;
    this.child.stdin?.end();
  }

  // After "stop" or "abort", "end" is due within stopTimeoutMs.
  private expectEnd(command: Command['cmd']): void {
    const ms = this.settings.stopTimeoutMs;
    this.later(ms, () => {
      this.report(this.failure('stop-timeout', `the dictation program did not end within ${ms} ms of "${command}"`));
      this.signal();
    });
  }

  /**
   * Ends the program: closes its input, which it takes as "abort", then sends
   * SIGTERM after `graceMs`, and SIGKILL after another killGraceMs. A program
   * that has not said "ready" gets at least inputGraceMs: a signal in its
   * first moments would end it before it has set up its handlers.
   */
  private terminate(graceMs = 0): void {
    this.closeInput();
    if (!this.running()) return;
    const wait = this.readyReached ? graceMs : Math.max(graceMs, inputGraceMs);
    if (wait === 0) return this.signal();
    this.killUnlessExited(wait, () => this.signal());
  }

  // SIGTERM now, SIGKILL if the program is still there killGraceMs later.
  private signal(): void {
    if (!this.running()) return;
    this.kill('SIGTERM');
    this.killUnlessExited(killGraceMs, () => {
      this.report(
        this.failure('stop-timeout', `the dictation program did not end within ${killGraceMs} ms of SIGTERM`),
      );
      this.kill('SIGKILL');
    });
  }

  private kill(signal: NodeJS.Signals): void {
    this.sentSignals.add(signal);
    this.child.kill(signal);
  }

  // Runs `action` after `ms` unless the program has exited by then; kept
  // after the session ends, so a program is never left behind.
  private killUnlessExited(ms: number, action: () => void = () => this.kill('SIGKILL')): void {
    if (!this.running()) return;
    const timer = setTimeout(() => {
      if (this.running()) action();
    }, ms);
    timer.unref();
    this.child.once('exit', () => clearTimeout(timer));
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

  private running(): boolean {
    return this.child.exitCode === null && this.child.signalCode === null && this.child.pid !== undefined;
  }
}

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
  await session.waitForReady(options.readyTimeoutMs ?? 10000, signal);
  return session;
}

// The "start" line: members only for what was asked, so a host that asks
// for nothing new writes the line it always wrote.
function startCommand(options: StartOptions): Command {
  const command: Command = { cmd: 'start' };
  if (options.lang !== undefined) command.lang = options.lang;
  if (Array.isArray(options.phrases)) {
    command.phrases = options.phrases.filter((phrase): phrase is string => typeof phrase === 'string');
  }
  if (options.levels === true) command.levels = true;
  if (options.fallback === false) command.fallback = false;
  if (typeof options.device === 'string') command.device = options.device;
  return command;
}
