// A final's alternatives and words, and the speech events: the "start" line
// that asks for them, the reading of their lines, and a session's handling of
// them, against lines the stand-in plays as written.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { SessionEvent, StartOptions, readEvent, startDictation } from '../src/index';
import { formatCommand } from '../src/protocol';
import { startCommand } from '../src/start_options';

import { assertEventLines, eventSchema } from './schema';
import { standIn } from './stand_in';

const result = (isFinal: boolean, extra: object = {}) =>
  JSON.stringify({ ev: 'result', index: 0, transcript: 'Go now', isFinal, ...extra });
const go = { word: 'Go', start: 1.23, end: 1.41, confidence: 0.9 };
const now = { word: 'now', start: 1.5, end: 1.8 };
const best = { transcript: 'Go now', confidence: 0.87 };
const alternatives = [best, { transcript: 'go know' }];
const resultEvent = (isFinal: boolean, extra: object = {}) => ({
  ev: 'result',
  index: 0,
  transcript: 'Go now',
  isFinal,
  ...extra,
});

describe('"start" asking for alternatives, words, speech events, and no profile', () => {
  const cases: Array<{ options: StartOptions; line: string }> = [
    { options: {}, line: '{"cmd":"start"}' },
    { options: { alternatives: undefined, words: false, speechEvents: false }, line: '{"cmd":"start"}' },
    { options: { alternatives: 3 }, line: '{"cmd":"start","alternatives":3}' },
    // Passed as given: the program ignores what is out of range.
    { options: { alternatives: 9 }, line: '{"cmd":"start","alternatives":9}' },
    { options: { alternatives: 2.5 }, line: '{"cmd":"start","alternatives":2.5}' },
    // Values JSON would write as null, or that are no number.
    { options: { alternatives: NaN }, line: '{"cmd":"start"}' },
    { options: { alternatives: Infinity }, line: '{"cmd":"start"}' },
    { options: { alternatives: '3' as unknown as number }, line: '{"cmd":"start"}' },
    { options: { words: true }, line: '{"cmd":"start","words":true}' },
    { options: { speechEvents: true }, line: '{"cmd":"start","speechEvents":true}' },
    { options: { profile: false }, line: '{"cmd":"start","profile":false}' },
    { options: { profile: true }, line: '{"cmd":"start"}' },
    {
      options: { lang: 'en-US', levels: true, alternatives: 1, words: true, speechEvents: true },
      line: '{"cmd":"start","lang":"en-US","levels":true,"alternatives":1,"words":true,"speechEvents":true}',
    },
  ];
  it('writes each member only when asked for', () => {
    for (const { options, line } of cases) {
      assert.equal(formatCommand(startCommand(options)), line + '\n', JSON.stringify(options));
    }
  });
});

describe('reading alternatives, words and speech events', () => {
  // `event` is what the line reads as: the result stands, less what is defective.
  const good = (extra: object) => ({ line: result(true, extra), event: resultEvent(true, extra) });
  const bad = (isFinal: boolean, extra: object, problem: RegExp, kept: object = {}) => ({
    line: result(isFinal, extra),
    event: resultEvent(isFinal, kept),
    problem,
  });
  const five = [0, 0.2, 0.4, 0.6, 1].map((confidence, at) => ({ transcript: `t${at}`, confidence }));
  const six = [1, 2, 3, 4, 5, 6].map((n) => ({ transcript: `t${n}` }));
  const notConfidence = /whose "confidence" is not a number from 0 to 1/;
  const cases: Array<{ line: string; event: object; problem?: RegExp }> = [
    good({ alternatives, words: [go, now] }),
    good({ alternatives: five }),
    good({ words: [] }),
    good({ words: [{ word: 'Go', start: 0, end: 0 }] }),
    { line: '{"ev":"speechstart"}', event: { ev: 'speechstart' } },
    { line: '{"ev":"speechend"}', event: { ev: 'speechend' } },
    // A partial never carries them.
    bad(false, { alternatives }, /"alternatives" in a partial "result"/),
    bad(false, { words: [go] }, /"words" in a partial "result"/),
    bad(true, { alternatives: [] }, /"alternatives" with 0 entries, not 1 to 5/),
    bad(true, { alternatives: six }, /"alternatives" with 6 entries/),
    bad(true, { alternatives: best }, /"alternatives" that is not an array/),
    bad(true, { words: null }, /"words" that is not an array/),
    bad(true, { alternatives: ['Go now'] }, /an entry of "alternatives" that is not an object/),
    bad(true, { alternatives: [{ confidence: 0.5 }] }, /an entry of "alternatives" without "transcript"/),
    bad(true, { alternatives: [{ ...best, confidence: 1.5 }] }, notConfidence),
    bad(true, { alternatives: [{ ...best, confidence: '0.9' }] }, notConfidence),
    bad(true, { alternatives: [{ ...best, confidence: null }] }, notConfidence),
    bad(true, { words: [go, { ...now, start: -0.01 }] }, /entry of "words" whose "start" is not a number of 0 or more/),
    bad(true, { words: [{ word: 'Go', start: 1 }] }, /an entry of "words" without "end"/),
    bad(true, { words: [{ ...go, word: '' }] }, /"word" is not a non-empty string/),
    bad(true, { words: [{ ...go, confidence: -0.1 }] }, notConfidence),
    // One defective member leaves the other standing.
    bad(true, { alternatives: [], words: [go, now] }, /"alternatives" with 0 entries/, { words: [go, now] }),
    // Members an entry should not have are said, and left out.
    bad(true, { alternatives: [{ ...best, score: -120 }] }, /unknown member "score" in an entry of "alternatives"/, {
      alternatives: [best],
    }),
    bad(true, { words: [{ ...go, phones: 'g ow' }] }, /unknown member "phones" in an entry of "words"/, {
      words: [go],
    }),
    {
      line: '{"ev":"speechstart","at":1.2}',
      event: { ev: 'speechstart' },
      problem: /unknown member "at" in "speechstart"/,
    },
    { line: '{"ev":"speechend","x":1}', event: { ev: 'speechend' }, problem: /unknown member "x" in "speechend"/ },
  ];
  it('reads each line as the event schema does, and keeps the result when its details are defective', () => {
    for (const { line, event, problem } of cases) {
      const read = readEvent(line);
      assert.deepEqual(read.event, event, line);
      if (problem) assert.match(read.problem ?? '', problem, line);
      else assert.equal(read.problem, undefined, line);
      assert.equal(eventSchema(JSON.parse(line)), !problem, `${line}: ${JSON.stringify(eventSchema.errors)}`);
    }
  });
});

describe('a session with speech events and detailed finals', () => {
  const started = '{"ev":"start","lang":"en-US","onDevice":true}';
  const lines = [
    '{"ev":"speechstart"}',
    started,
    '{"ev":"speechend"}',
    '{"ev":"speechstart"}',
    result(false),
    result(true, { alternatives, words: [go, now] }),
    '{"ev":"speechstart"}',
    '{"ev":"speechend"}',
    '{"ev":"speechstart"}',
    JSON.stringify({ ev: 'result', index: 1, transcript: 'Stop', isFinal: true, words: [{ word: 'Stop', start: 3 }] }),
    '{"ev":"speechend"}',
    '{"ev":"end"}',
  ];

  it('passes them on in order, to listeners and iterators, and reports those out of turn', async () => {
    const session = await startDictation({
      executable: standIn,
      speechEvents: true,
      words: true,
      alternatives: 2,
      env: { STAND_IN: 'lines', STAND_IN_LINES: JSON.stringify(lines) },
    });
    const heard: string[] = [];
    session.on('speechstart', () => heard.push('speechstart'));
    session.on('speechend', () => heard.push('speechend'));
    session.on('partial', (info) => heard.push(`partial ${JSON.stringify(info)}`));
    session.on('final', (info) => heard.push(`final ${JSON.stringify(info)}`));
    const reasons: string[] = [];
    session.on('protocol-error', ({ reason }) => reasons.push(reason));
    const ended = await session.ended;

    assert.deepEqual(heard, [
      'speechstart',
      'partial {"index":0,"transcript":"Go now"}',
      `final ${JSON.stringify({ index: 0, transcript: 'Go now', alternatives, words: [go, now] })}`,
      'speechend',
      'speechstart',
      // Its words are defective: the final still settles the segment.
      'final {"index":1,"transcript":"Stop"}',
      'speechend',
    ]);
    assert.equal(reasons.length, 4, reasons.join('\n'));
    assert.match(reasons[0], /"speechstart" before "start"/);
    assert.match(reasons[1], /"speechend" without "speechstart"/);
    assert.match(reasons[2], /a second "speechstart" before "speechend"/);
    assert.match(reasons[3], /an entry of "words" without "end"/);
    assert.equal(ended.error, undefined);
    assert.equal(ended.transcript, 'Go now Stop');

    const iterated: SessionEvent[] = [];
    for await (const event of session) if (event.type !== 'protocol-error') iterated.push(event);
    assert.deepEqual(
      iterated.map((event) => event.type),
      ['start', 'speechstart', 'partial', 'final', 'speechend', 'speechstart', 'final', 'speechend', 'end'],
    );
    assert.deepEqual(iterated[3], { type: 'final', index: 0, transcript: 'Go now', alternatives, words: [go, now] });
    // The lines taken whole keep to the schema.
    assertEventLines(session.lines.filter((line) => !line.includes('"Stop"')));
  });
});
