/** Where `dictate` shows the transcript. */
export interface View {
  /** The current segment's text, while it may still change. */
  partial(text: string): void;
  /** A settled segment's text. */
  final(text: string): void;
  /** A message for the person, on standard error. */
  note(text: string): void;
}

interface Terminal {
  write(text: string): unknown;
  columns?: number;
}

const dim = (text: string) => `\x1b[2m${text}\x1b[22m`;

/**
 * A terminal view: each settled segment on a line of its own, the current
 * partial below them, redrawn in place (wrapped lines included) with one
 * write per change.
 */
export class LiveView implements View {
  private liveText = '';

  constructor(
    private readonly out: Terminal,
    private readonly errors: Terminal,
  ) {}

  partial(text: string): void {
    this.out.write(this.erase() + dim(text));
    this.liveText = text;
  }

  final(text: string): void {
    this.out.write(this.erase() + (text ? text + '\n' : ''));
    this.liveText = '';
  }

  note(text: string): void {
    const live = this.liveText;
    this.out.write(this.erase());
    this.errors.write(text + '\n');
    if (live) this.partial(live);
  }

  // Moves to the start of the live text and clears it and what follows.
  private erase(): string {
    if (!this.liveText) return '';
    const columns = Math.max(1, this.out.columns ?? 80);
    const rows = Math.max(1, Math.ceil([...this.liveText].length / columns));
    this.liveText = '';
    return (rows > 1 ? `\x1b[${rows - 1}A` : '') + '\r\x1b[J';
  }
}

/** Plain output for a pipe or a file: one line per settled segment, no partials. */
export class LineView implements View {
  constructor(
    private readonly out: Terminal,
    private readonly errors: Terminal,
  ) {}

  partial(): void {}

  final(text: string): void {
    if (text) this.out.write(text + '\n');
  }

  note(text: string): void {
    this.errors.write(text + '\n');
  }
}
