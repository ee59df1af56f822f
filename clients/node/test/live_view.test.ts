// The live view's redraw: it must climb back over every row the partial took,
// wide characters and wrapped rows included, or stale rows stay on screen.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { LiveView, columnsOf } from '../src/live_view';

class FakeTerminal {
  written: string[] = [];
  constructor(readonly columns: number) {}
  write(text: string) {
    this.written.push(text);
  }
}

describe('the live view', () => {
  const cases: Array<{ partial: string; columns: number; erase: string }> = [
    { partial: 'hello', columns: 20, erase: '\r\x1b[J' },
    { partial: 'x'.repeat(20), columns: 20, erase: '\r\x1b[J' },
    { partial: 'x'.repeat(21), columns: 20, erase: '\x1b[1A\r\x1b[J' },
    { partial: 'x'.repeat(45), columns: 20, erase: '\x1b[2A\r\x1b[J' },
    { partial: '日本語の音声入力をテストします', columns: 20, erase: '\x1b[1A\r\x1b[J' },
    { partial: 'cafe\u0301 '.repeat(4), columns: 20, erase: '\r\x1b[J' },
  ];
  it('erases exactly the rows the partial took, in the same write as the next text', () => {
    for (const { partial, columns, erase } of cases) {
      const out = new FakeTerminal(columns);
      const view = new LiveView(out, new FakeTerminal(columns));
      view.partial(partial);
      view.final('done');
      assert.equal(out.written.length, 2);
      assert.equal(out.written[1], erase + 'done\n', `${partial} at ${columns} columns`);
    }
  });

  it('keeps the partial below a note', () => {
    const out = new FakeTerminal(80);
    const errors = new FakeTerminal(80);
    const view = new LiveView(out, errors);
    view.final('first');
    view.partial('second');
    view.note('Stopping…');
    assert.deepEqual(errors.written, ['Stopping…\n']);
    assert.deepEqual(out.written, ['first\n', '\x1b[2msecond\x1b[22m', '\r\x1b[J', '\x1b[2msecond\x1b[22m']);
  });

  it('counts columns of wide and combining characters', () => {
    assert.deepEqual(
      ['abc', '日本', 'e\u0301', '👍'].map(columnsOf),
      [3, 4, 1, 2],
    );
  });
});
