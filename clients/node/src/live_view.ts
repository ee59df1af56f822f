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

// Characters that take two columns (East Asian wide and fullwidth, most
// emoji) and those that take none (combining marks, joiners, variation
// selectors).
const wide =
  /[\u1100-\u115f\u2e80-\u303e\u3041-\u33ff\u3400-\u4dbf\u4e00-\u9fff\ua000-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6\u{1f300}-\u{1f64f}\u{1f900}-\u{1f9ff}\u{20000}-\u{3fffd}]/u;
const zeroWidth = /[\p{M}\u200b-\u200f\ufe00-\ufe0f]/u;

/** The columns `text` takes on a terminal. */
export function columnsOf(text: string): number {
  let columns = 0;
  for (const character of text) {
    if (zeroWidth.test(character)) continue;
    columns += wide.test(character) ? 2 : 1;
  }
  return columns;
}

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
    const rows = Math.max(1, Math.ceil(columnsOf(this.liveText) / columns));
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
