// The client against the real program, with a private sound server playing a
// recording into its default source. DICTATION_PROGRAM names the program.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { DictationError, Event, available, devices, startDictation } from '../src/index';
import { assertEventLines } from './schema';
import { alive } from './processes';
import { SoundServer, program, recording, skipWithoutProgram, wordsHeard } from './sound';

// The order a host may rely on, checked over one session's events. Each line
// is checked against the event schema too.
function assertProtocolOrder(events: Event[]): void {
  assert.equal(events[0]?.ev, 'ready');
  assert.equal(events.filter((e) => e.ev === 'end').length, 1);
  assert.equal(events.at(-1)?.ev, 'end');
  const errorAt = events.findIndex((e) => e.ev === 'error');
  if (errorAt >= 0) assert.equal(events[errorAt + 1]?.ev, 'end');
  const started = events.findIndex((e) => e.ev === 'start');
  let index = 0;
  const lastPartial = new Map<number, string>();
  const settled = new Set<number>();
  events.forEach((event, at) => {
    if (event.ev !== 'result') return;
    assert.ok(started >= 0 && started < at, 'a result before "start"');
    assert.ok(event.index >= index, `index ${event.index} after ${index}`);
    assert.ok(!settled.has(event.index), `index ${event.index} after its final`);
    index = event.index;
    if (event.isFinal) {
      assert.equal(event.transcript, lastPartial.get(event.index));
      settled.add(event.index);
    } else {
      lastPartial.set(event.index, event.transcript);
    }
  });
}

describe('the real program, asked before a dictation', { skip: skipWithoutProgram }, () => {
  // No sound server to reach: the answers must not need one.
  const env = { PULSE_SERVER: 'unix:/nonexistent/pulse/native' };

  it('answers "available" and "devices", and fails a start without fallback before capture', async () => {
    assert.deepEqual(await available(['en-US', 'tlh'], { executable: program, env }), {
      'en-US': 'available',
      tlh: 'unavailable',
    });
    assert.deepEqual(await devices({ executable: program, env }), []);
    const session = await startDictation({ lang: 'tlh', fallback: false, executable: program, env });
    const { error } = await session.ended;
    assert.equal(error?.code, 'language-not-supported');
    assert.equal(error.message, 'no recogniser for tlh');
    assertProtocolOrder(session.events);
    assertEventLines(session.lines);
  });
});

describe('the real program', { skip: skipWithoutProgram }, () => {
  let sound: SoundServer;
  before(() => (sound = new SoundServer()));
  after(() => sound?.close());

  it('dictates a recording: a segment settles after the pause, "stop" ends cleanly', async () => {
    const { file, words } = recording('sense_and_sensibility_01_austen_64kb-0880');
    const session = await startDictation({ lang: 'en-US', executable: program, env: sound.env });
    const firstFinal = new Promise<string>((resolve) =>
      session.once('final', (result) => resolve(result.transcript)),
    );
    const started = await session.started;
    assert.deepEqual(started, { lang: 'en-US', requestedLang: 'en-US', onDevice: true });

    await sound.play(file);
    const settled = await firstFinal;
    session.stop();
    const ended = await session.ended;

    assert.equal(ended.error, undefined);
    assert.ok(
      wordsHeard(settled, words).length >= words.length / 2,
      `"${settled}" against "${words.join(' ')}"`,
    );
    assert.ok(ended.transcript.startsWith(settled));
    assert.ok(ended.segments[0].isFinal);
    assertProtocolOrder(session.events);
    assertEventLines(session.lines);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.ok(!alive(session.pid!), 'the program is still running a second after "end"');
  });

  it('captures from the input chosen among those "devices" lists, and fails for an unknown one', async () => {
    const inputs = await devices({ executable: program, env: sound.env });
    assert.equal(new Set(inputs.map((input) => input.id)).size, inputs.length, JSON.stringify(inputs));
    assert.ok(inputs.filter((input) => input.default).length <= 1, JSON.stringify(inputs));
    const chosen = inputs.find((input) => input.default) ?? inputs[0];
    assert.ok(chosen, 'the sound server offers no input');
    const session = await startDictation({ lang: 'en-US', device: chosen.id, executable: program, env: sound.env });
    await session.started;
    assert.ok((await session.devices()).some((input) => input.id === chosen.id));
    session.abort();
    assert.equal((await session.ended).error, undefined);
    assertEventLines(session.lines);

    const unknown = await startDictation({ lang: 'en-US', device: 'gone', executable: program, env: sound.env });
    await assert.rejects(unknown.started, (error: DictationError) => {
      assert.equal(error.code, 'audio-capture');
      assert.match(error.message, /^no audio input device named gone/);
      return true;
    });
  });

  it('aborts mid-speech: "end" without an error, and the program exits', async () => {
    const { file } = recording('sense_and_sensibility_01_austen_64kb-0930');
    const session = await startDictation({ lang: 'en-US', executable: program, env: sound.env });
    const playing = sound.play(file);
    await new Promise((resolve) => session.once('partial', resolve));
    session.abort();
    const ended = await session.ended;
    await playing;

    assert.equal(ended.error, undefined);
    assertProtocolOrder(session.events);
    assertEventLines(session.lines);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.ok(!alive(session.pid!), 'the program is still running a second after "end"');
  });
});
