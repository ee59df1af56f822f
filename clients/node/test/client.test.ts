// The client against a scripted stand-in for the program (test/stand-in.js).
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { getEventListeners } from 'node:events';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';

import {
  AskOptions,
  DictationError,
  SessionEvent,
  StartOptions,
  available,
  devices,
  readEvent,
  startDictation,
} from '../src/index';

import { assertEventLines, eventSchema } from './schema';
import { alive } from './processes';
import { standIn } from './stand_in';

const start = (script: string, extra: StartOptions = {}) =>
  startDictation({
    lang: 'en-GB',
    executable: standIn,
    ...extra,
    env: { STAND_IN: script, ...extra.env },
  });

/** A file for the stand-in's log of what it read, and the lines in it so far. */
function commandLog(): { file: string; lines: () => string[] } {
  const file = join(mkdtempSync(join(tmpdir(), 'stand-in-')), 'commands');
  return { file, lines: () => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').slice(0, -1) : []) };
}

async function until(condition: () => boolean, ms = 5000): Promise<void> {
  const deadline = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error('timed out');
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

/** `promise`, or a failure if it takes longer than `ms`: a test of a wait that must end. */
function within<T>(promise: Promise<T>, ms: number, what: string): Promise<T> {
  let timer: NodeJS.Timeout;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

describe('a whole dictation', () => {
  for (const script of ['dictation', 'noisy']) {
    it(`reads events split across reads, in order, and keeps the transcript (${script})`, async () => {
      const log = commandLog();
      const session = await start(script, { env: { STAND_IN_LOG: log.file } });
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
      assert.deepEqual(log.lines(), ['{"cmd":"start","lang":"en-GB"}', '{"cmd":"stop"}', 'EOF']);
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

describe('diagnostics', () => {
  const loader =
    'dictation: error while loading shared libraries: libpocketsphinx.so.3: cannot open shared object file\n';

  it('keeps what a program that cannot start wrote to standard error, and names the fix', async () => {
    await assert.rejects(start('unloadable', { env: { STAND_IN_STDERR: loader } }), (error: DictationError) => {
      assert.equal(error.code, 'process-exited');
      assert.equal(error.exitCode, 127);
      assert.equal(error.stderr, loader);
      // The package first, then the library's own package for a build from source.
      assert.match(error.message, /status 127 .*cannot load libpocketsphinx\.so\.3/);
      assert.match(
        error.message,
        /Debian package dictation\b.*sudo apt install \.\/dictation_\*_amd64\.deb.*libpocketsphinx3/,
      );
      return true;
    });
  });

  it('keeps only the last few kilobytes, and quotes the last line in the message', async () => {
    const written = 'x'.repeat(100000) + '\nthe last words\n';
    const session = await start('no-end', { env: { STAND_IN_STDERR: written } });
    const { error } = await session.ended;
    assert.equal(error?.code, 'process-exited');
    assert.ok(error.stderr.length > 1000 && error.stderr.length <= 8192, `${error.stderr.length} characters`);
    assert.ok(written.endsWith(error.stderr));
    assert.match(error.message, /status 3 .*"the last words"$/);
  });

  it('names the path and the package when the program cannot be run', async () => {
    await assert.rejects(startDictation({ executable: '/nonexistent/dictation' }), (error: DictationError) => {
      assert.equal(error.code, 'spawn-failed');
      assert.match(error.message, /^cannot run \/nonexistent\/dictation: no such file \(ENOENT\); check the path/);
      assert.match(error.message, /sudo apt install \.\/dictation_\*_amd64\.deb/);
      assert.equal(error.stderr, '');
      return true;
    });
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
    const controller = new AbortController();
    for (let round = 0; round < 15; ++round) {
      const session = await start('dictation', { signal: controller.signal });
      session.on('final', () => session.stop());
      await session.ended;
    }
    assert.deepEqual(counts(), before);
    assert.deepEqual(getEventListeners(controller.signal, 'abort'), []);
    process.off('warning', onWarning);
    assert.deepEqual(warnings, []);
  });
});

describe('lines that break the protocol', () => {
  const lines = [
    '{"ev":"ready"}',
    '{"ev":"start","lang":"en-US","onDevice":true}',
    '{"ev":"result","index":0,"transcript":"","isFinal":false}',
    '{"ev":"level","db":-31.4}',
    '{"ev":"level","db":-100}',
    '{"ev":"level","db":0}',
    '{"ev":"error","error":"network","message":"recogniser unavailable"}',
    '{"ev":"end"}',
    'not JSON',
    '',
    '["ev","end"]',
    '{"error":"network","message":"x"}',
    '{"ev":5}',
    '{"ev":"finish"}',
    '{"ev":"ready","extra":1}',
    '{"ev":"start","lang":"en-US"}',
    '{"ev":"start","lang":null,"onDevice":true}',
    '{"ev":"result","index":-1,"transcript":"a","isFinal":false}',
    '{"ev":"result","index":1.5,"transcript":"a","isFinal":false}',
    '{"ev":"result","index":0,"isFinal":true}',
    '{"ev":"level","db":0.5}',
    '{"ev":"level","db":-100.5}',
    '{"ev":"level","db":"-3"}',
    '{"ev":"level"}',
    '{"ev":"error","error":"network"}',
    '{"ev":"error"}',
    '{"ev":"error","error":"aborted","message":"x"}',
    '{"ev":"error","error":5,"message":"x"}',
    '{"ev":"available","langs":{"en-US":"available","fr-FR":"unavailable","de":"downloadable"}}',
    '{"ev":"available","langs":{}}',
    '{"ev":"available"}',
    '{"ev":"available","langs":["en-US"]}',
    '{"ev":"available","langs":{"en-US":"yes"}}',
    '{"ev":"available","langs":{"en-US":true}}',
    '{"ev":"available","langs":{"en-US":"available"},"onDevice":true}',
    '{"ev":"devices","devices":[]}',
    '{"ev":"devices","devices":[{"id":"a","name":"A","default":true},{"id":"b","name":"","default":false}]}',
    '{"ev":"devices"}',
    '{"ev":"devices","devices":{}}',
    '{"ev":"devices","devices":[null]}',
    '{"ev":"devices","devices":[{"id":"a","name":"A"}]}',
    '{"ev":"devices","devices":[{"id":1,"name":"A","default":true}]}',
    '{"ev":"devices","devices":[{"id":"a","name":"A","default":"yes"}]}',
    '{"ev":"devices","devices":[{"id":"a","name":"A","default":true,"uid":"x"}]}',
  ];
  it('reads a line as the event schema does, and takes every "error" as a failure', () => {
    for (const line of lines) {
      let valid = false;
      try {
        valid = eventSchema(JSON.parse(line)) as boolean;
      } catch {
        // Not JSON: not an event either.
      }
      const read = readEvent(line);
      assert.equal(read.problem === undefined, valid, `${line}: ${read.problem}`);
      if (line.includes('"ev":"error"')) assert.equal(read.event?.ev, 'error', line);
    }
  });

  const started = '{"ev":"start","lang":"en-US","onDevice":true}';
  const result = (index: number, transcript: string, isFinal = false) =>
    JSON.stringify({ ev: 'result', index, transcript, isFinal });
  const cases: Array<{ name: string; lines: string[]; error?: string; reasons: RegExp[]; transcript: string }> = [
    {
      name: 'an "error" without its message still fails the dictation',
      lines: [started, result(0, 'so far'), '{"ev":"error","error":"network"}', '{"ev":"end"}'],
      error: 'network',
      reasons: [/"error" without a string "message"/],
      transcript: 'so far',
    },
    {
      name: 'an "error" without a code fails it too',
      lines: [started, '{"ev":"error"}', '{"ev":"end"}'],
      error: 'unknown',
      reasons: [/"error" without a string "error" code/],
      transcript: '',
    },
    {
      name: 'other defects and lines out of order are reported and skipped',
      lines: [
        result(0, 'early'),
        started,
        result(1, 'one'),
        result(0, 'back'),
        result(1, 'one', true),
        result(1, 'again'),
        'garbage',
        '{"ev":"finish"}',
        started,
        '{"ev":"level","db":3}',
        '{"ev":"devices","devices":[]}',
        result(2, 'two'),
        '{"ev":"end"}',
      ],
      reasons: [
        /"result" before "start"/,
        /index 0 after index 1/,
        /index 1 after its final/,
        /not JSON/,
        /unknown event "finish"/,
        /a second "start"/,
        /"level" without a number/,
        /a "devices" that was not asked for/,
      ],
      transcript: 'one two',
    },
  ];
  for (const { name, lines, error, reasons, transcript } of cases) {
    it(name, async () => {
      const session = await start('lines', { env: { STAND_IN_LINES: JSON.stringify(lines) } });
      const reported: Array<{ line: string; reason: string }> = [];
      session.on('protocol-error', (info) => reported.push(info));
      const ended = await within(session.ended, 5000, 'the end');
      assert.equal(ended.error?.code, error);
      assert.equal(ended.transcript, transcript);
      assert.equal(reported.length, reasons.length, JSON.stringify(reported));
      reported.forEach(({ line, reason }, at) => {
        assert.match(reason, reasons[at]);
        assert.ok(lines.includes(line), line);
      });
      const iterated: SessionEvent[] = [];
      for await (const event of session) iterated.push(event);
      assert.equal(iterated.filter((event) => event.type === 'protocol-error').length, reasons.length);
    });
  }
});

describe('deadlines', () => {
  it('ends the session when the output ends without "end", then ends the program', async () => {
    const log = commandLog();
    const session = await start('close-output', { env: { STAND_IN_LOG: log.file, STAND_IN_TERM: 'ignore' } });
    const ended = await within(session.ended, 3000, 'the end of the session');
    assert.equal(ended.error?.code, 'output-closed');
    await until(() => !alive(session.pid!), 10000);
    // Its input was closed first; it ignored SIGTERM, so SIGKILL ended it.
    assert.deepEqual(log.lines(), ['{"cmd":"start","lang":"en-GB"}', 'EOF', 'SIGTERM']);
  });

  for (const { term, how } of [
    { term: 'handled', how: 'ends on SIGTERM' },
    { term: 'default', how: 'dies of SIGTERM' },
    { term: 'ignore', how: 'needs SIGKILL' },
  ]) {
    it(`bounds the wait for "end" after "stop": a program that is slow to stop ${how}`, async () => {
      const session = await start('slow-stop', { stopTimeoutMs: 500, env: { STAND_IN_TERM: term } });
      await session.started;
      session.stop();
      // The stand-in itself would end 5 s after "stop".
      const ended = await within(session.ended, 4000, '"end" after "stop"');
      assert.equal(ended.error?.code, 'stop-timeout');
      assert.match(ended.error!.message, /did not end within/);
      await until(() => !alive(session.pid!));
    });
  }

  it('never signals a program that has not said "ready": it closes its input', async () => {
    const log = commandLog();
    await assert.rejects(
      start('slow-ready', { readyTimeoutMs: 300, env: { STAND_IN_LOG: log.file } }),
      (error: DictationError) => error.code === 'ready-timeout',
    );
    await until(() => log.lines().includes('EOF'));
    assert.deepEqual(log.lines(), ['EOF']);
  });
});

describe('cancelling and capture', () => {
  it('rejects at once when the signal aborts before "ready", and ends the program by its input', async () => {
    const log = commandLog();
    const controller = new AbortController();
    setTimeout(() => controller.abort(new Error('closed the window')), 100);
    const starting = start('slow-ready', { signal: controller.signal, env: { STAND_IN_LOG: log.file } });
    await assert.rejects(within(starting, 2000, 'the rejection'), (error: DictationError) => {
      assert.equal(error.code, 'aborted');
      assert.equal((error.cause as Error).message, 'closed the window');
      return true;
    });
    await until(() => log.lines().includes('EOF'));
    assert.deepEqual(log.lines(), ['EOF']);
    assert.deepEqual(getEventListeners(controller.signal, 'abort'), []);
  });

  it('does not run the program for a signal aborted already', async () => {
    await assert.rejects(
      startDictation({ executable: '/nonexistent/dictation', signal: AbortSignal.abort() }),
      (error: DictationError) => error.code === 'aborted',
    );
  });

  it('aborts the dictation when the signal aborts after "ready"', async () => {
    const log = commandLog();
    const controller = new AbortController();
    const session = await start('dictation', { signal: controller.signal, env: { STAND_IN_LOG: log.file } });
    await new Promise((resolve) => session.once('partial', resolve));
    controller.abort();
    const ended = await session.ended;
    assert.equal(ended.error, undefined);
    assert.deepEqual(log.lines(), ['{"cmd":"start","lang":"en-GB"}', '{"cmd":"abort"}', 'EOF']);
    assert.deepEqual(getEventListeners(controller.signal, 'abort'), []);
  });

  it('resolves "started" once capture runs, with the tag asked for beside the one running', async () => {
    const session = await start('dictation', { lang: 'fr-FR', env: { STAND_IN_LANG: 'en-US' } });
    assert.deepEqual(await session.started, { lang: 'en-US', requestedLang: 'fr-FR', onDevice: true });
    session.abort();
    await session.ended;
  });

  it('rejects "started" if the session ends before capture runs', async () => {
    const stopped = await start('slow-start');
    stopped.stop();
    await assert.rejects(stopped.started, (error: DictationError) => error.code === 'aborted');
    assert.equal((await stopped.ended).transcript, '');
    const failed = await start('error:audio-capture');
    await assert.rejects(failed.started, (error: DictationError) => error.code === 'audio-capture');
  });
});

describe('what "start" asks for', () => {
  const cases: Array<{ options: StartOptions; line: string }> = [
    { options: {}, line: '{"cmd":"start","lang":"en-GB"}' },
    { options: { lang: undefined }, line: '{"cmd":"start"}' },
    {
      options: { phrases: ['Dashwood', 'Norland Park'] },
      line: '{"cmd":"start","lang":"en-GB","phrases":["Dashwood","Norland Park"]}',
    },
    {
      options: { phrases: ['Dashwood', 7, null, ' ', 'a b c d e f g h i j k'] as unknown as string[] },
      line: '{"cmd":"start","lang":"en-GB","phrases":["Dashwood"," ","a b c d e f g h i j k"]}',
    },
    { options: { levels: true }, line: '{"cmd":"start","lang":"en-GB","levels":true}' },
    { options: { levels: false }, line: '{"cmd":"start","lang":"en-GB"}' },
    { options: { fallback: false }, line: '{"cmd":"start","lang":"en-GB","fallback":false}' },
    { options: { fallback: true, device: undefined }, line: '{"cmd":"start","lang":"en-GB"}' },
    { options: { device: 'stand_in.usb' }, line: '{"cmd":"start","lang":"en-GB","device":"stand_in.usb"}' },
    {
      options: { lang: 'de-DE', fallback: false, device: 'stand_in.usb', levels: true },
      line: '{"cmd":"start","lang":"de-DE","levels":true,"fallback":false,"device":"stand_in.usb"}',
    },
  ];
  it('writes "phrases", "levels", "fallback" and "device" in "start" only when asked, as given', async () => {
    for (const { options, line } of cases) {
      const log = commandLog();
      const session = await start('dictation', { ...options, env: { STAND_IN_LOG: log.file } });
      await session.started;
      session.abort();
      await session.ended;
      assert.equal(log.lines()[0], line, JSON.stringify(options));
    }
  });

  it('passes level events on, typed, to listeners and iterators', async () => {
    const session = await start('levels', { levels: true });
    const heard: number[] = [];
    session.on('level', ({ db }) => heard.push(db));
    await until(() => heard.includes(-100));
    session.stop();
    await session.ended;
    assert.equal(heard[0], -12);
    const iterated: number[] = [];
    for await (const event of session) if (event.type === 'level') iterated.push(event.db);
    assert.deepEqual(iterated, heard);
    assertEventLines(session.lines);
  });
});

describe('choosing the language and the input', () => {
  const cases: Array<{ options: StartOptions; started?: string; code?: string; message?: string }> = [
    { options: { lang: 'fr-FR', fallback: false }, code: 'language-not-supported', message: 'no recogniser for fr-FR' },
    { options: { lang: 'fr-FR' }, started: 'fr-FR' },
    { options: { lang: 'en_gb', fallback: false, device: 'stand_in.usb' }, started: 'en_gb' },
    { options: { device: 'gone' }, code: 'audio-capture', message: 'no audio input device named gone' },
  ];
  it('fails before capture for a language without a recogniser of its own, or an unknown input', async () => {
    for (const { options, started, code, message } of cases) {
      const session = await start('dictation', options);
      if (started) {
        assert.equal((await session.started).lang, started);
        session.abort();
      } else {
        await assert.rejects(session.started, (error: DictationError) => {
          assert.equal(error.code, code);
          assert.equal(error.message, message);
          return true;
        });
      }
      const ended = await session.ended;
      assert.equal(ended.error?.code, code, JSON.stringify(options));
      assertEventLines(session.lines);
    }
  });
});

describe('questions before a dictation', () => {
  /** Runs the stand-in for a question with `env`; its log and process ids go to files. */
  function asking(env: NodeJS.ProcessEnv = {}, options: AskOptions = {}) {
    const log = commandLog();
    const pids = join(mkdtempSync(join(tmpdir(), 'stand-in-')), 'pids');
    const ask: AskOptions = {
      executable: standIn,
      ...options,
      env: { STAND_IN_LOG: log.file, STAND_IN_PIDS: pids, ...env },
    };
    const runs = () => (existsSync(pids) ? readFileSync(pids, 'utf8').trim().split('\n').map(Number) : []);
    // Whether every program run for the question has gone.
    const gone = () => existsSync(pids) && runs().every((pid) => !alive(pid));
    // Kills what a failing test left behind, which would hold the test run open.
    const cleanUp = () => runs().filter(alive).forEach((pid) => process.kill(pid, 'SIGKILL'));
    return { ask, log, gone, cleanUp };
  }

  const answers: Array<{
    name: string;
    env?: NodeJS.ProcessEnv;
    question: (options: AskOptions) => Promise<unknown>;
    line: string;
    answer: unknown;
  }> = [
    {
      name: 'each tag as given, once, and strings only',
      question: (options) => available(['en-US', 'fr-FR', 'de', 'en_gb', 7, 'en-US'] as unknown as string[], options),
      line: '{"cmd":"available","langs":["en-US","fr-FR","de","en_gb","en-US"]}',
      answer: { 'en-US': 'available', 'fr-FR': 'unavailable', de: 'downloadable', en_gb: 'available' },
    },
    {
      name: 'no tags',
      question: (options) => available([], options),
      line: '{"cmd":"available","langs":[]}',
      answer: {},
    },
    {
      name: 'the inputs, the default marked',
      question: (options) => devices(options),
      line: '{"cmd":"devices"}',
      answer: [
        { id: 'stand_in.builtin', name: 'Built-in Microphone', default: true },
        { id: 'stand_in.usb', name: 'USB Headset', default: false },
      ],
    },
    {
      name: 'no inputs',
      env: { STAND_IN_DEVICES: '[]' },
      question: (options) => devices(options),
      line: '{"cmd":"devices"}',
      answer: [],
    },
  ];
  it('runs the program for the question alone, closes its input, and resolves to the answer', async () => {
    const controller = new AbortController();
    for (const { name, env, question, line, answer } of answers) {
      const { ask, log, gone } = asking(env, { signal: controller.signal });
      assert.deepEqual(await question(ask), answer, name);
      // Asked, with no "start" before or after; then the end of the input.
      await until(() => log.lines().includes('EOF'));
      assert.deepEqual(log.lines(), [line, 'EOF'], name);
      await until(gone);
    }
    await until(() => getEventListeners(controller.signal, 'abort').length === 0);
  });

  const failures: Array<{
    name: string;
    env: NodeJS.ProcessEnv;
    options?: AskOptions;
    code: string;
    message: RegExp;
  }> = [
    {
      name: 'a program that ends without answering (an older one)',
      env: { STAND_IN: 'lines', STAND_IN_LINES: '[]' },
      code: 'aborted',
      message: /^the dictation program ended without answering "devices"; it may be older than this client$/,
    },
    {
      name: 'an answer that breaks the protocol',
      env: {
        STAND_IN: 'lines',
        STAND_IN_LINES: JSON.stringify(['{"ev":"devices","devices":[{"id":"a","name":"A"}]}']),
      },
      code: 'aborted',
      message: /without answering "devices"; it wrote a line out of protocol \("devices" with an entry that is not/,
    },
    {
      name: 'an error instead of the answer',
      env: {
        STAND_IN: 'lines',
        STAND_IN_LINES: JSON.stringify(['{"ev":"error","error":"network","message":"as scripted"}', '{"ev":"end"}']),
      },
      code: 'network',
      message: /^as scripted$/,
    },
    {
      name: 'a program that neither answers nor ends',
      env: { STAND_IN: 'deaf' },
      options: { stopTimeoutMs: 300 },
      code: 'stop-timeout',
      message: /did not end within 300 ms of "devices"/,
    },
    {
      name: 'a program that cannot start',
      env: { STAND_IN: 'unloadable' },
      code: 'process-exited',
      message: /status 127/,
    },
  ];
  for (const { name, env, options, code, message } of failures) {
    it(`rejects, and the program is gone: ${name}`, async () => {
      const { ask, gone, cleanUp } = asking(env, options);
      try {
        await assert.rejects(within(devices(ask), 5000, 'the rejection'), (error: DictationError) => {
          assert.ok(error instanceof DictationError);
          assert.equal(error.code, code);
          assert.match(error.message, message);
          return true;
        });
        await until(gone);
      } finally {
        cleanUp();
      }
    });
  }

  it('rejects at once when the signal aborts, and ends the program', async () => {
    const controller = new AbortController();
    const { ask, log, gone, cleanUp } = asking({ STAND_IN: 'deaf' }, { signal: controller.signal });
    try {
      const asked = available(['en-US'], ask);
      await until(() => log.lines().length > 0);
      controller.abort(new Error('closed the window'));
      await assert.rejects(within(asked, 1000, 'the rejection'), (error: DictationError) => {
        assert.equal(error.code, 'aborted');
        assert.equal((error.cause as Error).message, 'closed the window');
        return true;
      });
      await until(gone);
    } finally {
      cleanUp();
    }
    await assert.rejects(devices(ask), (error: DictationError) => error.code === 'aborted');
    assert.deepEqual(getEventListeners(controller.signal, 'abort'), []);
  });
});

describe('questions during a dictation', () => {
  it('answers each question in turn, and the dictation goes on unaware of them', async () => {
    const log = commandLog();
    const session = await start('dictation', { env: { STAND_IN_LOG: log.file } });
    const [english, inputs, french] = await Promise.all([
      session.available(['en-GB']),
      session.devices(),
      session.available(['fr-FR']),
    ]);
    assert.deepEqual(english, { 'en-GB': 'available' });
    assert.deepEqual(inputs.map((input) => input.id), ['stand_in.builtin', 'stand_in.usb']);
    assert.deepEqual(french, { 'fr-FR': 'unavailable' });
    session.stop();
    const ended = await session.ended;
    assert.equal(ended.error, undefined);
    assert.equal(ended.transcript, 'hello world second part');
    const types: string[] = [];
    for await (const event of session) types.push(event.type);
    assert.deepEqual(types, ['start', 'partial', 'partial', 'final', 'partial', 'partial', 'final', 'end']);
    assertEventLines(session.lines);
    assert.deepEqual(log.lines(), [
      '{"cmd":"start","lang":"en-GB"}',
      '{"cmd":"available","langs":["en-GB"]}',
      '{"cmd":"devices"}',
      '{"cmd":"available","langs":["fr-FR"]}',
      '{"cmd":"stop"}',
      'EOF',
    ]);
  });

  it("rejects a question once the dictation ends or is stopping, with the session's error if it has one", async () => {
    const failed = await start('error:audio-capture');
    const asked = failed.devices();
    await assert.rejects(asked, (error: DictationError) => error.code === 'audio-capture');
    await assert.rejects(failed.devices(), (error: DictationError) => error.code === 'audio-capture');

    const stopping = await start('dictation');
    stopping.stop();
    await assert.rejects(stopping.available(['en-US']), (error: DictationError) => {
      assert.equal(error.code, 'aborted');
      assert.match(error.message, /cannot ask "available": the dictation is ending/);
      return true;
    });
    await stopping.ended;
  });
});
