import { ChildProcess, spawn } from 'node:child_process';
import { EventEmitter } from 'node:events';
import { createInterface } from 'node:readline';

import { Command, Event, ProtocolErrorCode, formatCommand, parseEvent } from './protocol';
import { findProgram } from './program';
import { Segment, Transcript } from './transcript';

/** Failures this client reports on its own, beside the program's error codes. */
export type ClientErrorCode =
  /** The program could not be found or started. */
  | 'spawn-failed'
  /** The program did not say "ready" in time; it has been killed. */
  | 'ready-timeout'
  /** The program exited (or was killed) without writing "end". */
  | 'process-exited';

export type DictationErrorCode = ProtocolErrorCode | ClientErrorCode;

/** Why a dictation failed: the program's "error" event, or one of the client's own. */
export class DictationError extends Error {
  /** For "process-exited": the exit status, or null if a signal ended the process. */
  readonly exitCode: number | null;
  /** For "process-exited": the signal that ended the process, if one did. */
  readonly signal: NodeJS.Signals | null;

  constructor(
    readonly code: DictationErrorCode,
    message: string,
    exit: { exitCode?: number | null; signal?: NodeJS.Signals | null } = {},
  ) {
    super(message);
    this.name = 'DictationError';
    this.exitCode = exit.exitCode ?? null;
    this.signal = exit.signal ?? null;
  }
}

export interface StartInfo {
  /** The locale of the recogniser actually running; may differ from the tag asked for. */
  readonly lang: string;
  /** True if recognition runs on this machine. */
  readonly onDevice: boolean;
}

export interface ResultInfo {
  readonly index: number;
  readonly transcript: string;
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
  /**
   * Emitted only while the session has an "error" listener; the error also
   * reaches "end" and `ended`, so a host that does not listen is not thrown at.
   */
  error: [DictationError];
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
  | { type: 'error'; error: DictationError }
  | ({ type: 'end' } & EndInfo);

export interface StartOptions {
  /** A BCP 47 language tag such as "en-US"; the user's locale if absent. */
  lang?: string;
  /** The program to run; found by `findProgram()` if absent. */
  executable?: string;
  /** How long to wait for "ready" (default 10000). */
  readyTimeoutMs?: number;
  /** Variables added to this process's environment for the program. */
  env?: NodeJS.ProcessEnv;
}

/** How long a process that has written "end" may take to exit before it is killed. */
const exitGraceMs = 5000;
/** How long a disposed process may take to act on SIGTERM before SIGKILL. */
const killGraceMs = 1000;

type Listener<K extends keyof SessionEvents> = (...args: SessionEvents[K]) => void;

export interface DictationSession {
  on<K extends keyof SessionEvents>(event: K, listener: Listener<K>): this;
  once<K extends keyof SessionEvents>(event: K, listener: Listener<K>): this;
  off<K extends keyof SessionEvents>(event: K, listener: Listener<K>): this;
  addListener<K extends keyof SessionEvents>(event: K, listener: Listener<K>): this;
  removeListener<K extends keyof SessionEvents>(event: K, listener: Listener<K>): this;
  emit<K extends keyof SessionEvents>(event: K, ...args: SessionEvents[K]): boolean;
}

/**
 * One dictation: one run of the program, from "ready" to "end". Made by
 * `startDictation`. Listen with `on`, or iterate with `for await`; each
 * iterator sees every event from the start, whenever it begins.
 */
export class DictationSession extends EventEmitter implements AsyncIterable<SessionEvent> {
  /** Settles on "end" (never rejects): the transcript, and the error if the dictation failed. */
  readonly ended: Promise<EndInfo>;
  /** Filled in by the "start" event. */
  started?: StartInfo;

  private readonly words = new Transcript();
  private readonly history: SessionEvent[] = [];
  private readonly read: Array<{ event: Event; line: string }> = [];
  private readonly waiters: Array<() => void> = [];
  private error?: DictationError;
  private finished = false;
  private inputClosed = false;
  private abortedBySignal = false;
  private resolveEnded!: (info: EndInfo) => void;
  private readyReached = false;
  private onReady?: (error?: DictationError) => void;

  /** @internal Use `startDictation`. */
  constructor(private readonly child: ChildProcess) {
    super();
    this.ended = new Promise((resolve) => (this.resolveEnded = resolve));
    // A host that writes after the program has gone gets EPIPE here, not a crash.
    child.stdin?.on('error', () => {});
    child.stderr?.resume();
    createInterface({ input: child.stdout!, crlfDelay: Infinity }).on('line', (line) =>
      this.take(line),
    );
    child.on('error', (error: NodeJS.ErrnoException) =>
      this.fail('spawn-failed', `cannot run ${child.spawnfile}: ${error.code ?? error.message}`),
    );
    child.on('close', (exitCode, signal) => this.closed(exitCode, signal));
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
   * ends. Closes the program's input, as the protocol recommends.
   */
  stop(): void {
    this.send({ cmd: 'stop' });
  }

  /**
   * Ends the dictation at once, without settling the current segment. After
   * `stop()` has closed the program's input, it sends SIGTERM instead, which
   * the program treats as "abort".
   */
  abort(): void {
    if (this.finished) return;
    if (!this.inputClosed) this.send({ cmd: 'abort' });
    else if (this.running()) this.abortedBySignal = this.child.kill('SIGTERM');
  }

  /**
   * Ends the program (SIGTERM, then SIGKILL if it lingers) and the session,
   * if they have not ended already. Safe to call at any time, and again.
   */
  dispose(): void {
    this.kill();
    this.finish();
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

  /** @internal Resolves on "ready"; rejects if the program fails first or is too slow. */
  waitForReady(timeoutMs: number): Promise<void> {
    if (this.readyReached) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.fail('ready-timeout', `the dictation program did not say "ready" within ${timeoutMs} ms`);
      }, timeoutMs);
      this.onReady = (error) => {
        clearTimeout(timer);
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
    if (command.cmd !== 'start') {
      this.inputClosed = true;
      stdin.end();
    }
  }

  private take(line: string): void {
    if (this.finished) return;
    const event = parseEvent(line);
    if (!event) return;
    this.read.push({ event, line });
    this.emit('event', event, line);
    switch (event.ev) {
      case 'ready':
        this.readyReached = true;
        this.onReady?.();
        break;
      case 'start':
        this.started = { lang: event.lang, onDevice: event.onDevice };
        this.publish({ type: 'start', ...this.started });
        this.emit('start', this.started);
        break;
      case 'result': {
        if (!this.words.apply(event.index, event.transcript, event.isFinal)) break;
        const info = { index: event.index, transcript: event.transcript };
        const type = event.isFinal ? 'final' : 'partial';
        this.publish({ type, ...info });
        this.emit(type, info);
        break;
      }
      case 'error':
        this.report(new DictationError(event.error, event.message));
        break;
      case 'end':
        this.finish();
        this.killUnlessExited(exitGraceMs);
        break;
    }
  }

  private closed(exitCode: number | null, signal: NodeJS.Signals | null): void {
    if (this.finished) return;
    // A program that dies of the SIGTERM meant as "abort" has ended as asked.
    if (signal === 'SIGTERM' && this.abortedBySignal) return this.finish();
    const how = signal ? `was ended by ${signal}` : `exited with status ${exitCode}`;
    this.report(
      new DictationError('process-exited', `the dictation program ${how} without "end"`, {
        exitCode,
        signal,
      }),
    );
    this.finish();
  }

  private fail(code: ClientErrorCode, message: string): void {
    if (this.finished) return;
    this.report(new DictationError(code, message));
    this.kill();
    this.finish();
  }

  private report(error: DictationError): void {
    this.error ??= error;
    if (!this.readyReached) return;
    this.publish({ type: 'error', error });
    if (this.listenerCount('error') > 0) this.emit('error', error);
  }

  private finish(): void {
    if (this.finished) return;
    this.finished = true;
    this.closeInput();
    const info: EndInfo = {
      transcript: this.words.text,
      segments: this.words.segments,
      ...(this.error ? { error: this.error } : {}),
    };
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

  private kill(): void {
    if (!this.running()) return;
    this.child.kill('SIGTERM');
    this.killUnlessExited(killGraceMs);
  }

  private killUnlessExited(graceMs: number): void {
    if (!this.running()) return;
    const timer = setTimeout(() => {
      if (this.running()) this.child.kill('SIGKILL');
    }, graceMs);
    timer.unref();
    this.child.once('exit', () => clearTimeout(timer));
  }

  private running(): boolean {
    return this.child.exitCode === null && this.child.signalCode === null && this.child.pid !== undefined;
  }
}

/**
 * Starts the program, waits for "ready", asks it to start dictating in
 * `lang`, and returns the session. Rejects with a DictationError
 * ("spawn-failed", "ready-timeout" or "process-exited") if the program does
 * not get as far as "ready"; the program is then no longer running.
 */
export async function startDictation(options: StartOptions = {}): Promise<DictationSession> {
  const executable = options.executable ?? findProgram();
  if (!executable) {
    throw new DictationError(
      'spawn-failed',
      'cannot find the dictation program: pass its path, or install it with cmake --install',
    );
  }
  const child = spawn(executable, [], {
    stdio: ['pipe', 'pipe', 'pipe'],
    env: { ...process.env, ...options.env },
  });
  const session = new DictationSession(child);
  await session.waitForReady(options.readyTimeoutMs ?? 10000);
  session.send(options.lang === undefined ? { cmd: 'start' } : { cmd: 'start', lang: options.lang });
  return session;
}
