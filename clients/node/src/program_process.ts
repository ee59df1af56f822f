// The program's process as a session runs it: its input, the end of its
// standard error, and the signals that end it when it does not end by
// itself.
import { ChildProcess } from 'node:child_process';

import { Command, formatCommand } from './protocol';

/** How long a process whose input was closed may take to end before it is signalled. */
export const inputGraceMs = 1000;
/** How long a process may take to act on SIGTERM before SIGKILL. */
export const killGraceMs = 1000;
/** How much of the program's standard error an error keeps: its end. */
const stderrKeptBytes = 4096;

export class ProgramProcess {
  private readonly sentSignals = new Set<NodeJS.Signals>();
  private closed = false;
  private stderrTail = Buffer.alloc(0);
  private stderrOpen: boolean;

  /** `onSigtermIgnored` runs when the program is still there killGraceMs after SIGTERM, before SIGKILL. */
  constructor(
    private readonly child: ChildProcess,
    private readonly onSigtermIgnored: () => void,
  ) {
    // A host that writes after the program has gone gets EPIPE here, not a crash.
    child.stdin?.on('error', () => {});
    // Drained, so the program never blocks on it, and its end kept for errors.
    this.stderrOpen = child.stderr !== null;
    child.stderr?.on('data', (chunk: Buffer) => this.keepStderr(chunk));
    child.stderr?.on('close', () => (this.stderrOpen = false));
  }

  /** True once the program's input is closed: it takes no more commands. */
  get inputClosed(): boolean {
    return this.closed;
  }

  /** The end of what the program has written to standard error so far. */
  get stderr(): string {
    return this.stderrTail.toString('utf8');
  }

  /** True while more of standard error may come. */
  get stderrPending(): boolean {
    return this.stderrOpen;
  }

  /** Runs `action` once standard error closes; only while `stderrPending`. */
  afterStderr(action: () => void): void {
    this.child.stderr!.once('close', action);
  }

  /** Writes a command unless the input is closed; "stop" and "abort" close it after them. */
  send(command: Command): void {
    if (this.closed) return;
    const stdin = this.child.stdin;
    if (!stdin || !stdin.writable) return;
    stdin.write(formatCommand(command));
    if (command.cmd === 'stop' || command.cmd === 'abort') this.closeInput();
  }

  closeInput(): void {
    if (this.closed) return;
    this.closed = true;
    this.child.stdin?.end();
  }

  /** True if this client sent `signal` to the program. */
  sent(signal: NodeJS.Signals): boolean {
    return this.sentSignals.has(signal);
  }

  /**
   * Ends the program: closes its input, which it takes as "abort", then sends
   * SIGTERM after `graceMs`, and SIGKILL after another killGraceMs. A program
   * that has not said "ready" gets at least inputGraceMs: a signal in its
   * first moments would end it before it has set up its handlers.
   */
  terminate(ready: boolean, graceMs = 0): void {
    this.closeInput();
    if (!this.running()) return;
    const wait = ready ? graceMs : Math.max(graceMs, inputGraceMs);
    if (wait === 0) return this.signal();
    this.killUnlessExited(wait, () => this.signal());
  }

  /** SIGTERM now, SIGKILL if the program is still there killGraceMs later. */
  signal(): void {
    if (!this.running()) return;
    this.kill('SIGTERM');
    this.killUnlessExited(killGraceMs, () => {
      this.onSigtermIgnored();
      this.kill('SIGKILL');
    });
  }

  /**
   * Runs `action` after `ms` unless the program has exited by then; kept
   * after the session ends, so a program is never left behind.
   */
  killUnlessExited(ms: number, action: () => void = () => this.kill('SIGKILL')): void {
    if (!this.running()) return;
    const timer = setTimeout(() => {
      if (this.running()) action();
    }, ms);
    timer.unref();
    this.child.once('exit', () => clearTimeout(timer));
  }

  private kill(signal: NodeJS.Signals): void {
    this.sentSignals.add(signal);
    this.child.kill(signal);
  }

  private running(): boolean {
    return this.child.exitCode === null && this.child.signalCode === null && this.child.pid !== undefined;
  }

  private keepStderr(chunk: Buffer): void {
    const both = Buffer.concat([this.stderrTail, chunk]);
    this.stderrTail = both.length > stderrKeptBytes ? Buffer.from(both.subarray(-stderrKeptBytes)) : both;
  }
}
