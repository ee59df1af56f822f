// Standard output and error for `dictate`, watched for their reader going.
import { spawn } from 'node:child_process';
import { fstatSync } from 'node:fs';

/**
 * Calls `onGone` as soon as nothing reads standard output, if that is a pipe.
 * Node learns it only from a write, which in silence may never come. GNU
 * tail, given the same output, watches it and dies of SIGPIPE the moment its
 * reader goes (and ends by itself once this process has gone); without GNU
 * tail, the next write tells. Returns what ends the watch.
 */
function watchReader(onGone: () => void): () => void {
  let pipe = false;
  try {
    pipe = fstatSync(1).isFIFO();
  } catch {
    // No standard output at all: nothing to watch.
  }
  if (!pipe) return () => {};
  const watcher = spawn('tail', ['-s', '0.2', `--pid=${process.pid}`, '-f', '/dev/null'], {
    stdio: ['ignore', 'inherit', 'ignore'],
  });
  watcher.on('error', () => {});
  watcher.on('exit', (_code, signal) => signal === 'SIGPIPE' && onGone());
  const end = () => watcher.kill();
  process.once('exit', end);
  return end;
}

/**
 * Standard output and error. Once nothing reads the output (dictate | head
 * -n 1), both go quiet: no one would see the last words.
 */
export class Output {
  readonly out = {
    write: (text: string) => this.gone || process.stdout.write(text),
    get columns() {
      return process.stdout.columns;
    },
    get rows() {
      return process.stdout.rows;
    },
  };
  readonly errors = { write: (text: string) => this.gone || process.stderr.write(text) };
  private readerLeft = false;
  private onGone?: () => void;
  private readonly unwatchReader: () => void;

  constructor() {
    process.stdout.on('error', () => this.readerGone());
    process.stderr.on('error', () => {});
    this.unwatchReader = watchReader(() => this.readerGone());
  }

  /** True once nothing reads the output. */
  get gone(): boolean {
    return this.readerLeft;
  }

  /** Runs `action` once nothing reads the output: now, if that is already so. */
  whenGone(action: () => void): void {
    this.onGone = action;
    if (this.gone) action();
  }

  /** Stops watching for the reader to go. */
  unwatch(): void {
    this.unwatchReader();
  }

  private readerGone(): void {
    if (this.readerLeft) return;
    this.readerLeft = true;
    this.onGone?.();
  }
}
