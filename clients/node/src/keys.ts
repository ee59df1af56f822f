// The keys the voice training answers to: single keys from a terminal, or
// lines from a pipe (a line's first character is its key, an empty line is
// Enter), read one at a time as the training asks.
import { createInterface } from 'node:readline';

/** "enter", "end" (the input ended, or Ctrl-D in a terminal), or a character typed, lowercased. */
export type Key = string;

export class Keys {
  private readonly queue: Key[] = [];
  private waiting?: (key: Key | undefined) => void;
  private ended = false;
  private closed = false;
  private readonly release: () => void;

  /** Reads `input`; Ctrl-C in a terminal calls `onInterrupt` (elsewhere it comes as SIGINT). */
  constructor(onInterrupt: () => void, input: NodeJS.ReadStream = process.stdin) {
    if (input.isTTY) {
      input.setRawMode(true);
      input.on('data', (bytes: Buffer) => this.typed(bytes.toString(), onInterrupt));
      input.on('end', () => this.push('end'));
      this.release = () => {
        input.setRawMode(false);
        input.destroy();
      };
      return;
    }
    const lines = createInterface({ input });
    lines.on('line', (line) => this.push(line.trim().charAt(0).toLowerCase() || 'enter'));
    lines.on('close', () => this.push('end'));
    this.release = () => {
      lines.close();
      input.destroy();
    };
  }

  /** The next key; undefined if `cancel()` ends the wait first. */
  next(): Promise<Key | undefined> {
    const key = this.queue.shift();
    if (key !== undefined) return Promise.resolve(key);
    if (this.ended) return Promise.resolve('end');
    return new Promise((resolve) => (this.waiting = resolve));
  }

  /** Ends the wait of `next()`, if one waits; the next key stays for the next `next()`. */
  cancel(): void {
    this.take()?.(undefined);
  }

  /** Stops reading, and gives the terminal back as it was. */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.waiting = undefined;
    this.release();
  }

  // The keys of what a terminal sent: an escape sequence (an arrow key) is none.
  private typed(text: string, onInterrupt: () => void): void {
    if (text.startsWith('\x1b')) return;
    for (const character of text) {
      if (character === '\x03') onInterrupt();
      else if (character === '\r' || character === '\n') this.push('enter');
      else if (character === '\x04') this.push('end');
      else if (character >= ' ') this.push(character.toLowerCase());
    }
  }

  private push(key: Key): void {
    if (this.closed) return;
    if (key === 'end') {
      if (this.ended) return;
      this.ended = true;
    }
    const waiting = this.take();
    if (waiting) waiting(key);
    else this.queue.push(key);
  }

  private take(): ((key: Key | undefined) => void) | undefined {
    const waiting = this.waiting;
    this.waiting = undefined;
    return waiting;
  }
}
