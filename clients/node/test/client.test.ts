// The client against a scripted stand-in for the program (test/stand-in.js).
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';

import { DictationError, SessionEvent, startDictation } from '../src/index';

import { assertEventLines } from './schema';
import { alive } from './processes';
import { standIn } from './stand_in';

const start = (script: string, extra: { readyTimeoutMs?: number; env?: NodeJS.ProcessEnv } = {}) =>
  startDictation({
    lang: 'en-GB',
    executable: standIn,
    readyTimeoutMs: extra.readyTimeoutMs,
    env: { STAND_IN: script, ...extra.env },
  });

async function until(condition: () => boolean, ms = 5000): Promise<void> {
  const deadline = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error('timed out');
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

describe('a whole dictation', () => {
  for (const script of ['dictation', 'noisy']) {
    it(`reads events split across reads, in order, and keeps the transcript (${script})`, async () => {
      const log = join(mkdtempSync(join(tmpdir(), 'stand-in-')), 'commands');
      const session = await start(script, { env: { STAND_IN_LOG: log } });
      const heard: string[] = [];
      session.on('start', (info) => heard.push(`start ${info.lang} ${info.onDevice}`));
      session.on('partial', (r) => heard.push(`partial ${r.index} ${r.transcript}`));
      session.on('final', (r) => {
        heard.push(`final ${r.index} ${r.transcript}`);
        if (r.index === 0) {
          assert.equal(session.transcript, 'hello world');
          session.stop();
        }
      });
      session.on('end', () => heard.push('end'));

      const ended = await session.ended;
      assert.deepEqual(heard, [
        'start en-GB true',
        'partial 0 hello',
        'partial 0 hello world',
        'final 0 hello world',
        'partial 2 second',
        'partial 2 second part',
        'final 2 second part',
        'end',
      ]);
      assert.equal(ended.error, undefined);
      assert.equal(ended.transcript, 'hello world second part');
      assert.deepEqual(
        ended.segments.map((s) => [s.index, s.text, s.isFinal]),
        [
          [0, 'hello world', true],
          [2, 'second part', true],
        ],
      );
      assert.equal(session.lines.length, 9);
      assertEventLines(session.lines);
      // The recommended finish: "stop", then the input closed.
      assert.deepEqual(readFileSync(log, 'utf8').split('\n'), [
        '{"cmd":"start","lang":"en-GB"}',
        '{"cmd":"stop"}',
        'EOF',
        '',
      ]);
    });
  }

  it('yields the same events to iterators begun before and after they happened', async () => {
    const session = await start('dictation');
    const early = (async () => {
      const seen: SessionEvent[] = [];
      for await (const event of session) {
        seen.push(event);
        if (event.type === 'final' && event.index === 0) session.stop();
      }
      return seen;
    })();
    const seen = await early;
    const late: SessionEvent[] = [];
    for await (const event of session) late.push(event);

    assert.deepEqual(late, seen);
    assert.deepEqual(
      seen.map((e) => e.type),
      ['start', 'partial', 'partial', 'final', 'partial', 'partial', 'final', 'end'],
    );
  });

  it('ends without settling on abort', async () => {
    const session = await start('dictation');
    await new Promise((resolve) => session.once('partial', resolve));
    session.abort();
    const ended = await session.ended;
    assert.equal(ended.error, undefined);
    assert.ok(ended.segments.every((s) => !s.isFinal || s.index === 0));
  });

  for (const term of ['handled', 'default']) {
    it(`aborts after "stop" has closed the input, through SIGTERM (${term})`, async () => {
      const session = await start('slow-stop', { env: { STAND_IN_TERM: term } });
      await new Promise<void>((resolve) =>
        session.on('partial', (r) => r.transcript === 'second part' && resolve()),
      );
      session.stop();
      const before = Date.now();
      session.abort();
      const ended = await session.ended;
      assert.equal(ended.error, undefined);
      assert.ok(Date.now() - before < 4000, 'the abort waited for the slow stop');
      assert.equal(ended.segments.at(-1)?.isFinal, false);
    });
  }
});

describe('failures', () => {
  it('reports an exit without "end" as an error with the exit status', async () => {
    const session = await start('no-end');
    const errors: DictationError[] = [];
    session.on('error', (error) => errors.push(error));
    const ended = await session.ended;
    assert.equal(errors.length, 1);
    assert.equal(ended.error, errors[0]);
    assert.equal(ended.error?.code, 'process-exited');
    assert.equal(ended.error?.exitCode, 3);
    assert.match(ended.error!.message, /status 3/);
    assert.equal(ended.transcript, 'cut');
  });

  it('passes on the program\'s error, then ends, without an "error" listener', async () => {
    const session = await start('error:audio-capture');
    const types: string[] = [];
    for await (const event of session) types.push(event.type);
    assert.deepEqual(types, ['error', 'end']);
    const ended = await session.ended;
    assert.equal(ended.error?.code, 'audio-capture');
    assert.equal(ended.error?.message, 'as scripted');
  });

  it('rejects and kills a program that never says "ready"', async () => {
    const before = Date.now();
    await assert.rejects(start('silent', { readyTimeoutMs: 300 }), (error: DictationError) => {
      assert.equal(error.code, 'ready-timeout');
      return true;
    });
    assert.ok(Date.now() - before < 5000);
  });

  it('rejects a program that cannot be run', async () => {
    await assert.rejects(
      startDictation({ executable: '/nonexistent/dictation' }),
      (error: DictationError) => error.code === 'spawn-failed' && /ENOENT/.test(error.message),
    );
  });
});

describe('lifetime', () => {
  it('kills the program when the session is disposed, and ends the session', async () => {
    const session = await start('dictation');
    const pid = session.pid!;
    assert.ok(alive(pid));
    session.dispose();
    const ended = await session.ended;
    assert.equal(ended.error, undefined);
    await until(() => !alive(pid));
    session.dispose();
    session.stop();
  });

  it('leaves no listeners behind over many sessions', async () => {
    const warnings: Error[] = [];
    const onWarning = (warning: Error) => warnings.push(warning);
    process.on('warning', onWarning);
    const counts = () =>
      ['exit', 'SIGINT', 'SIGTERM', 'uncaughtException'].map((name) => process.listenerCount(name));
    const before = counts();
    for (let round = 0; round < 15; ++round) {
      const session = await start('dictation');
      session.on('final', () => session.stop());
      await session.ended;
    }
    assert.deepEqual(counts(), before);
    process.off('warning', onWarning);
    assert.deepEqual(warnings, []);
  });
});
