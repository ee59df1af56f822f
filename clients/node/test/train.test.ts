// `dictate --train`: the takes, with its input and output in pipes and in a
// real terminal (tmux), against stand-ins for parec and dictation-profile.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';

import { levelOf } from '../src/pcm';
import { prompts, wordsOf } from '../src/train_prompts';
import { alive } from './processes';
import { Tmux } from './tmux';
import { Trainee, dictate, logLines, scratch } from './trainee';

const shellQuote = (word: string) => `'${word.replace(/'/g, `'\\''`)}'`;

const five = [
  'The first sentence is here.',
  'Number two, if you please!',
  'A third one follows it.',
  "The fourth one's short.",
  'And the fifth ends it.',
];
const parecArgs = [
  '--rate=16000',
  '--channels=1',
  '--format=s16le',
  '--raw',
  '--latency-msec=50',
  '--client-name=dictate',
];
const intro = (count: number) => [
  'Teaching the recogniser your voice: read each sentence aloud, as you usually speak.',
  `There are ${count} sentences. Ctrl-C quits, keeping nothing.`,
];
const sentence = (at: number, recorded: number, redo?: number) => [
  '',
  `Sentence ${at} of 5 (${recorded} recorded):`,
  `    ${five[at - 1]}`,
  `Enter records it · s skips it${redo ? ` · r records sentence ${redo} again` : ''} · q quits`,
];
const recording = 'Recording: read the sentence aloud, then press Enter.';
const kept = 'Kept: 2.0 s.';
const removed = 'Interrupted: nothing is trained, and the recordings are removed.\n';

describe('dictate --train with its input and output in pipes', () => {
  it('records each take, lets the last be said again, refuses a silent one, and trains on the list', async () => {
    const run = new Trainee([], { STAND_IN_TAKES: 'speech,silence,speech' }, five);
    await run.take();
    await run.take(); // silent: asked again
    await run.take();
    await run.redo();
    for (let left = 3; left > 0; left -= 1) await run.take();
    const { status, stdout, stderr } = await run.ended;
    assert.equal(stderr, '');
    assert.equal(status, 0);
    const silent = 'That take is silent (-100.0 dBFS at its loudest): check the microphone, then say it again.';
    const again = ['', 'Sentence 2 of 5 (2 recorded):', `    ${five[1]}`];
    assert.deepEqual(stdout.split('\n'), [
      ...intro(5),
      ...sentence(1, 0), recording, kept,
      ...sentence(2, 1, 1), recording, silent,
      ...sentence(2, 1), recording, kept,
      ...sentence(3, 2, 2), ...again, recording, kept,
      ...sentence(3, 2, 2), recording, kept,
      ...sentence(4, 3, 3), recording, kept,
      ...sentence(5, 4, 4), recording, kept,
      '',
      'Training your voice profile on 5 recordings…',
      'reading 5 recordings',
      'adapting the model',
      'profile written',
      'Your voice profile is trained; the recordings are removed.',
      '',
    ]);
    // The list: each take beside it, the sentence's words as said.
    assert.deepEqual(run.pairs(), [
      '01.wav\tthe first sentence is here',
      '02.wav\tnumber two if you please',
      '03.wav\ta third one follows it',
      "04.wav\tthe fourth one's short",
      '05.wav\tand the fifth ends it',
    ]);
    // Each take is its run's audio, whole (the first sample numbers the run):
    // sentence 2 holds the take said again, not the one before it.
    const takes = ['01.wav', '02.wav', '03.wav', '04.wav', '05.wav'].map((name) => run.wav(name));
    assert.deepEqual(takes.map((take) => take.data.readInt16LE(0)), [0, 3, 4, 5, 6]);
    for (const take of takes) {
      assert.deepEqual([take.rate, take.channels, take.bits, take.dataSize], [16000, 1, 16, 64000]);
      assert.ok(levelOf(take.data) > -20);
    }
    const [profile] = run.profileRuns();
    assert.equal(profile.mode, '700');
    assert.match(profile.args[1], new RegExp(`^${run.tmp}/dictate-train-[^/]+/pairs\\.tsv$`));
    assert.deepEqual(profile.args.filter((_, at) => at !== 1), ['train']);
    assert.deepEqual(run.recorderRuns().map((recorder) => recorder.args), new Array(7).fill(parecArgs));
    assert.deepEqual(readdirSync(run.tmp), []);
  });

  it('keeps the take said before when saying it again is refused', async () => {
    const run = new Trainee([], { STAND_IN_TAKES: 'speech,silence,speech' }, five);
    await run.take();
    await run.redo(); // silent: refused, and sentence 1 asked again
    await run.until(() => run.stdout.includes('That take is silent'), 'the refusal of the redo');
    run.send('s');
    for (let left = 4; left > 0; left -= 1) await run.take();
    const { status } = await run.ended;
    assert.equal(status, 0);
    assert.deepEqual(run.pairs().map((line) => line.split('\t')[0]), ['01.wav', '02.wav', '03.wav', '04.wav', '05.wav']);
    assert.equal(run.wav('01.wav').data.readInt16LE(0), 0, 'the first take of sentence 1');
  });

  it('refuses a take without audio, too short, too quiet, or that runs to 30 s, and asks again', async () => {
    const run = new Trainee([], { STAND_IN_TAKES: 'hiss,short,long,none,speech' }, five);
    await run.take();
    await run.take();
    // The long take is stopped by dictate, before the stand-in can say it wrote it all.
    run.send('');
    await run.until(() => run.stdout.includes('reached 30 s'), 'the refusal of the long take');
    await run.take();
    for (let left = 5; left > 0; left -= 1) await run.take();
    const { status, stdout } = await run.ended;
    assert.equal(status, 0);
    const refusals = stdout.split('\n').filter((line) => line.startsWith('That take') || line.startsWith('No audio'));
    assert.equal(refusals.length, 4, stdout);
    // Noise at about -60 dBFS is silence.
    const [, db] = /^That take is silent \((-\d+\.\d) dBFS at its loudest\): check the microphone/.exec(refusals[0]) ?? [];
    assert.ok(Math.abs(Number(db) + 60) < 2, refusals[0]);
    assert.deepEqual(refusals.slice(1), [
      'That take is only 0.4 s long: press Enter once the whole sentence is said, and say it again.',
      'That take reached 30 s, the limit: press Enter once the sentence is said, and say it again.',
      'No audio came in that take: wait for the meter before you speak (or check the microphone and --device), then say it again.',
    ]);
    const files = run.pairs().map((line) => line.split('\t')[0]);
    assert.deepEqual(files, ['01.wav', '02.wav', '03.wav', '04.wav', '05.wav']);
    assert.equal(run.wav('01.wav').data.readInt16LE(0), 4);
    assert.deepEqual(readdirSync(run.tmp), []);
  });

  it('lets the person finish once 20 sentences are recorded, and passes the language and the input on', async () => {
    const run = new Trainee(['--lang', 'en-GB', '--device', 'stand_in.usb'], {});
    for (let count = 0; count < 20; count += 1) await run.take();
    await run.until(() => run.stdout.includes('Sentence 21 of 40 (20 recorded)'), 'the 21st sentence');
    run.send('q');
    const { status, stdout } = await run.ended;
    assert.equal(status, 0);
    const hints = stdout.split('\n').filter((line) => line.startsWith('Enter records it'));
    assert.deepEqual(
      hints.map((hint) => hint.split(' · ').at(-1)),
      [...new Array(20).fill('q quits'), 'q finishes and trains'],
    );
    assert.match(stdout, /^There are 40 sentences; after 20 you may finish early\. /m);
    assert.deepEqual(
      run.pairs().map((line) => line.split('\t')[1]),
      prompts.slice(0, 20).map(wordsOf),
    );
    assert.deepEqual(run.profileRuns()[0].args.slice(2), ['--language', 'en-GB']);
    for (const { args } of run.recorderRuns()) assert.deepEqual(args, [...parecArgs, '--device=stand_in.usb']);
    assert.deepEqual(readdirSync(run.tmp), []);
  });

  it('trains nothing when the person quits, skips or closes the input before there are enough takes', async () => {
    const cases: Array<{ how: string; then: (run: Trainee) => void }> = [
      { how: 'q', then: (run) => run.send('q') },
      { how: 'skipping the rest', then: (run) => ['s', 's', 's', 's'].forEach((key) => run.send(key)) },
      { how: 'the end of the input', then: (run) => run.endInput() },
    ];
    for (const { how, then } of cases) {
      const run = new Trainee([], {}, five);
      await run.take();
      then(run);
      const { status, stdout } = await run.ended;
      assert.equal(status, 1, how);
      assert.ok(
        stdout.endsWith(
          'Recorded 1 of the 5 sentences the training needs.\nNothing is trained; the recordings are removed.\n',
        ),
        `${how}:\n${stdout}`,
      );
      assert.deepEqual(run.profileRuns(), [], how);
      assert.deepEqual(readdirSync(run.tmp), [], how);
    }
  });

  it('says in one line why it failed, exits 1, and leaves no recording', async () => {
    const cases: Array<{
      what: string;
      env: NodeJS.ProcessEnv;
      act: (run: Trainee) => Promise<void>;
      stderr: RegExp;
    }> = [
      {
        what: 'dictation-profile fails',
        env: { STAND_IN_TRAIN: 'fail' },
        act: async (run) => {
          for (let left = 5; left > 0; left -= 1) await run.take();
        },
        stderr: /^dictation-profile: 02\.wav does not say its sentence\ndictate: dictation-profile could not train the profile; nothing is trained, and the recordings are removed\n$/,
      },
      {
        what: 'dictation-profile refuses its arguments',
        env: { STAND_IN_TRAIN: 'usage' },
        act: async (run) => {
          for (let left = 5; left > 0; left -= 1) await run.take();
        },
        stderr: /^dictation-profile: unknown option\ndictate: dictation-profile did not take the way dictate called it \(usage error\); it may be older than this dictate; nothing is trained/,
      },
      {
        what: 'the recorder fails',
        env: { STAND_IN_TAKES: 'speech,fail' },
        act: async (run) => {
          await run.take();
          run.send('');
        },
        stderr: /^dictate: the recorder \(.*stand-in-recorder\.js\) stopped by itself with status 1: Connection failure: Connection refused; nothing is trained, and the recordings are removed\n$/,
      },
    ];
    for (const { what, env, act, stderr } of cases) {
      const run = new Trainee([], env, five);
      await act(run);
      const outcome = await run.ended;
      assert.equal(outcome.status, 1, what);
      assert.match(outcome.stderr, stderr, what);
      assert.deepEqual(readdirSync(run.tmp), [], what);
    }
  });

  it('refuses before it records when something it needs is missing or the options do not fit', async () => {
    const lone = scratch();
    writeFileSync(join(lone, 'dictation'), '#!/bin/sh\n');
    chmodSync(join(lone, 'dictation'), 0o755);
    const cases: Array<{ args: string[]; env: NodeJS.ProcessEnv; status: number; stderr: RegExp }> = [
      {
        args: ['--lang', 'fr-FR'],
        env: {},
        status: 2,
        stderr: /^dictate: --train has English sentences to read, and --lang fr-FR is not English\n$/,
      },
      {
        args: ['--json'],
        env: {},
        status: 2,
        stderr: /^dictate: --train takes only --lang, --device and --program, not --json\n$/,
      },
      {
        args: ['--program', join(lone, 'dictation')],
        env: { DICTATION_PROFILE_PROGRAM: '' },
        status: 1,
        stderr: /^dictate: there is no .*\/dictation-profile, which comes with the dictation program: install /,
      },
      {
        args: [],
        env: { DICTATE_RECORDER: '', PATH: '/nonexistent' },
        status: 1,
        stderr: /^dictate: --train records with parec, which is missing: install it \(sudo apt install pulseaudio-utils\)\n$/,
      },
      {
        args: [],
        env: { DICTATE_TRAIN_PROMPTS: '/nonexistent/prompts' },
        status: 1,
        stderr: /^dictate: cannot read DICTATE_TRAIN_PROMPTS \/nonexistent\/prompts: ENOENT/,
      },
    ];
    for (const { args, env, status, stderr } of cases) {
      const run = new Trainee(args, env);
      const outcome = await run.ended;
      assert.equal(outcome.status, status, args.join(' '));
      assert.match(outcome.stderr, stderr);
      assert.equal(outcome.stdout, '');
      assert.deepEqual(run.recorderRuns(), []);
      assert.deepEqual(readdirSync(run.tmp), []);
    }
  });

  it('on Ctrl-C, SIGTERM or SIGHUP ends what runs, removes the recordings and exits 130', async () => {
    // Each gets as far as `when`, and gives the process ids of what runs then.
    const cases: Array<{
      when: string;
      signal: NodeJS.Signals;
      env?: NodeJS.ProcessEnv;
      upTo: (run: Trainee) => Promise<number[]>;
    }> = [
      {
        when: 'while a take records',
        signal: 'SIGINT',
        upTo: async (run) => {
          await run.take();
          await run.record();
          return run.recorderRuns().map((recorder) => recorder.pid);
        },
      },
      {
        when: 'at a sentence',
        signal: 'SIGTERM',
        upTo: async (run) => {
          await run.take();
          await run.until(() => run.stdout.includes('Sentence 2 of 5'), 'the second sentence');
          return [];
        },
      },
      {
        when: 'while dictation-profile trains',
        signal: 'SIGHUP',
        env: { STAND_IN_TRAIN: 'hang' },
        upTo: async (run) => {
          for (let left = 5; left > 0; left -= 1) await run.take();
          await run.until(() => run.stdout.includes('reading 5 recordings'), 'the training under way');
          return run.profileRuns().map((profile) => profile.pid);
        },
      },
    ];
    for (const { when, signal, env, upTo } of cases) {
      const run = new Trainee([], env ?? {}, five);
      const pids = await upTo(run);
      assert.equal(readdirSync(run.tmp).length, 1, when);
      run.signal(signal);
      const { status, stdout } = await run.ended;
      assert.equal(status, 130, when);
      assert.ok(stdout.endsWith(removed), `${when}:\n${stdout}`);
      assert.deepEqual(readdirSync(run.tmp), [], when);
      assert.deepEqual(pids.filter(alive), [], `${when}: still running`);
    }
  });
});

describe('dictate --train in a terminal', () => {
  const three = five.slice(0, 3);
  // dictate --train in tmux against the stand-ins, the recorder's takes live.
  function inTerminal(): { terminal: Tmux; run: Parameters<typeof Trainee.env>[0] } {
    const dir = scratch();
    const run = {
      tmp: join(dir, 'tmp'),
      copy: join(dir, 'copy'),
      recorderLog: join(dir, 'recorder.log'),
      profileLog: join(dir, 'profile.log'),
    };
    mkdirSync(run.tmp);
    writeFileSync(join(dir, 'prompts'), three.join('\n'));
    const env = { ...Trainee.env(run), STAND_IN_TAKES: 'live', DICTATE_TRAIN_PROMPTS: join(dir, 'prompts') };
    const command = [process.execPath, dictate, '--train'].map(shellQuote).join(' ');
    return { terminal: new Tmux(`${command}; echo "exit status $?"; sleep 600`, env, 100, 40), run };
  }
  const meter = (screen: string) => /mic \[[| ]*\]/.exec(screen)?.[0];
  const resting = 'mic [            ]';
  const exited = (screen: string) => screen.includes('exit status');

  // Waits until the take's meter has moved and come to rest; the meters seen.
  async function takeHeard(terminal: Tmux): Promise<string[]> {
    const meters = new Set<string>();
    await terminal.waitFor((screen) => {
      const shown = meter(screen);
      if (shown) meters.add(shown);
      return shown === resting && [...meters].some((seen) => seen.includes('|'));
    }, 'the meter moving, then at rest');
    return [...meters];
  }

  it('walks the sentences with a live meter, says one again, and trains', async () => {
    const { terminal, run } = inTerminal();
    try {
      let screen = await terminal.waitFor((shown) => shown.includes('Enter records it'), 'the first sentence');
      assert.deepEqual(screen.split('\n'), [
        ...intro(3),
        '',
        'Sentence 1 of 3 (0 recorded):',
        `    ${three[0]}`,
        'Enter records it · s skips it · q quits',
      ]);
      terminal.sendKeys('Enter');
      const meters = await takeHeard(terminal);
      assert.ok(meters.filter((shown) => shown.includes('|')).length >= 2, meters.join('\n'));
      const status = /^Recording \d+\.\d s {2}mic \[ {12}\] {2}Enter stops$/;
      await terminal.waitFor((shown) => status.test(shown.split('\n').at(-1)!), 'the time and the meter at rest');
      terminal.sendKeys('Enter');
      // The take just kept can be said again.
      const hint = 'Enter records it · s skips it · r records sentence 1 again · q quits';
      screen = await terminal.waitFor((shown) => shown.split('\n').at(-1) === hint, 'the second sentence');
      const [kept, ...next] = screen.split('\n').slice(-5);
      assert.match(kept, /^Kept: \d+\.\d s\.$/);
      assert.deepEqual(next, ['', 'Sentence 2 of 3 (1 recorded):', `    ${three[1]}`, hint]);
      terminal.sendKeys('r');
      await takeHeard(terminal);
      terminal.sendKeys('Enter');
      const secondAgain = (shown: string) => (shown.match(/Sentence 2 of 3/g) ?? []).length === 2;
      await terminal.waitFor(secondAgain, 'the second sentence again');
      for (const next of ['Sentence 3 of 3', 'exit status']) {
        terminal.sendKeys('Enter');
        await takeHeard(terminal);
        terminal.sendKeys('Enter');
        await terminal.waitFor((shown) => shown.includes(next), next);
      }
      screen = await terminal.waitFor(exited, 'exit status');
      const seconds = (text: string) => text.replace(/^Kept: \d+\.\d s\.$/gm, 'Kept: N s.');
      const sentenceAt = (at: number, recorded: number) => [
        '',
        `Sentence ${at} of 3 (${recorded} recorded):`,
        `    ${three[at - 1]}`,
      ];
      // No hint or meter left behind: each status line gives way to what follows it.
      assert.deepEqual(seconds(terminal.history()).split('\n'), [
        ...intro(3),
        ...sentenceAt(1, 0), 'Kept: N s.',
        ...sentenceAt(2, 1), ...sentenceAt(1, 1), 'Kept: N s.',
        ...sentenceAt(2, 1), 'Kept: N s.',
        ...sentenceAt(3, 2), 'Kept: N s.',
        '',
        'Training your voice profile on 3 recordings…',
        'reading 3 recordings',
        'adapting the model',
        'profile written',
        'Your voice profile is trained; the recordings are removed.',
        'exit status 0',
      ]);
      assert.equal(readFileSync(join(run.copy, 'pairs.tsv'), 'utf8').split('\n').length, 4);
      assert.deepEqual(readdirSync(run.tmp), []);
    } finally {
      terminal.close();
    }
  });

  it('on Ctrl-C while a take records, ends the recorder, removes the recordings and exits 130', async () => {
    const { terminal, run } = inTerminal();
    try {
      await terminal.waitFor((shown) => shown.includes('Enter records it'), 'the first sentence');
      terminal.sendKeys('Enter');
      await terminal.waitFor((shown) => (meter(shown) ?? '').includes('|'), 'the meter moving');
      terminal.sendKeys('C-c');
      const screen = await terminal.waitFor(exited, 'exit status');
      assert.deepEqual(screen.split('\n').slice(-3), [`    ${three[0]}`, removed.trim(), 'exit status 130']);
      const pids = logLines(run.recorderLog)
        .filter((line) => line.startsWith('{'))
        .map((line) => (JSON.parse(line) as { pid: number }).pid);
      assert.equal(pids.length, 1);
      assert.deepEqual(pids.filter(alive), []);
      assert.deepEqual(readdirSync(run.tmp), []);
    } finally {
      terminal.close();
    }
  });
});
