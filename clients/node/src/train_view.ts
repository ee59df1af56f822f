// What the voice training shows: lines, and in a terminal a status line
// below them (what the keys do, or the take's time and level while it
// records), redrawn in place.
import { meterOf } from './live_view';

interface Terminal {
  write(text: string): unknown;
  columns?: number;
}

const eraseRow = '\x1b[2K';

export class TrainView {
  // The status line on the screen, if one is.
  private shown = false;

  /** `live`: the output is a terminal, where the status line is redrawn in place. */
  constructor(
    private readonly out: Terminal,
    private readonly errors: Terminal,
    readonly live: boolean,
  ) {}

  /** A line of its own. */
  say(text: string): void {
    this.out.write(this.erase() + text + '\n');
  }

  /** A line on standard error. */
  complain(text: string): void {
    this.out.write(this.erase());
    this.errors.write(text + '\n');
  }

  /** What the keys do: on the status line in a terminal, else a line of its own. */
  hint(text: string): void {
    if (this.live) this.status(text);
    else this.say(text);
  }

  /** A take starts: in a terminal, the status line says so until its audio comes; else a line does. */
  opening(): void {
    if (this.live) this.status('Opening the microphone…  Enter stops');
    else this.say('Recording: read the sentence aloud, then press Enter.');
  }

  /** The take so far, in a terminal: its time and its level, `db` in dBFS. */
  recording(seconds: number, db: number): void {
    this.status(`Recording ${seconds.toFixed(1)} s  ${meterOf(db)}  Enter stops`);
  }

  /** Removes the status line. */
  clear(): void {
    this.out.write(this.erase());
  }

  private status(text: string): void {
    if (!this.live) return;
    // Cut to one row, so that it is always redrawn whole.
    const fitted = text.slice(0, Math.max(1, (this.out.columns ?? 80) - 1));
    this.out.write(this.erase() + fitted);
    this.shown = true;
  }

  private erase(): string {
    if (!this.shown) return '';
    this.shown = false;
    return eraseRow + '\r';
  }
}
