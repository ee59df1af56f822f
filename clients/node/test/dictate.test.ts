// `dictate`, the terminal front end: its output to a pipe against the
// stand-in, its live view in a real terminal (tmux) against the stand-in and
// the real program, and its choice of typing tool.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { chooseTyper } from '../src/typing';
import { standIn } from './stand_in';
import { assertEventLines } from './schema';
import { SoundServer, program, recording, skipWithoutProgram, wordsHeard } from './sound';
import { Tmux } from './tmux';

const dictate = join(__dirname, '..', 'src', 'dictate.js');
const shellQuote = (word: string) => `'${word.replace(/'/g, `'\\''`)}'`;

interface Run {
  status: number | null;
  stdout: string;
  stderr: string;
}

// Runs dictate with its output to pipes; writes a line to its input (to stop)
// once `stopWhen` matches the output so far.
function run(args: string[], env: NodeJS.ProcessEnv, stopWhen?: RegExp): Promise<Run> {
  const child = spawn(process.execPath, [dictate, ...args], { env: { ...process.env, ...env } });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (bytes) => {
    stdout += bytes;
    if (stopWhen?.test(stdout)) child.stdin.write('\n');
  });
  child.stderr.on('data', (bytes) => (stderr += bytes));
  return new Promise((resolve) => child.on('close', (status) => resolve({ status, stdout, stderr })));
}

describe('dictate with its output to a pipe', () => {
  it('prints each settled segment on a line, and nothing of the partials', async () => {
    const result = await run(['--program', standIn], { STAND_IN: 'dictation' }, /hello world\n/);
    assert.equal(result.stdout, 'hello world\nsecond part\n');
    assert.equal(result.status, 0);
  });

  it('passes the events through with --json', async () => {
    const result = await run(['--json', '--lang', 'fr-FR', '--program', standIn], {}, /"isFinal":true/);
    assertEventLines(result.stdout.trim().split('\n'));
    assert.deepEqual(
      result.stdout.trim().split('\n').map((line) => JSON.parse(line)),
      [
        { ev: 'ready' },
        { ev: 'start', lang: 'fr-FR', onDevice: true },
        { ev: 'result', index: 0, transcript: 'hello', isFinal: false },
        { ev: 'result', index: 0, transcript: 'hello world', isFinal: false },
        { ev: 'result', index: 0, transcript: 'hello world', isFinal: true },
        { ev: 'result', index: 2, transcript: 'second', isFinal: false },
        { ev: 'result', index: 2, transcript: 'second part', isFinal: false },
        { ev: 'result', index: 2, transcript: 'second part', isFinal: true },
        { ev: 'end' },
      ],
    );
    assert.equal(result.status, 0);
  });

  const failures: Array<{ args: string[]; env?: NodeJS.ProcessEnv; status: number; says: RegExp }> = [
    { args: [], env: { STAND_IN: 'error:language-not-supported' }, status: 1, says: /no recogniser/ },
    { args: [], env: { STAND_IN: 'error:not-allowed' }, status: 1, says: /not allowed to use the microphone/ },
    { args: [], env: { STAND_IN: 'error:network' }, status: 1, says: /the recogniser failed/ },
    { args: [], env: { STAND_IN: 'error:audio-capture' }, status: 1, says: /cannot capture audio/ },
    { args: [], env: { STAND_IN: 'no-end' }, status: 1, says: /stopped unexpectedly .*status 3/ },
    { args: ['--program', '/nonexistent/dictation'], status: 1, says: /cannot run .*ENOENT.*--program/ },
    { args: ['--bogus'], status: 2, says: /Unknown option '--bogus'\nusage: dictate/ },
    {
      args: ['--type'],
      env: { DISPLAY: '', WAYLAND_DISPLAY: '', PATH: '/nonexistent' },
      status: 1,
      says: /--type needs a graphical session/,
    },
  ];
  for (const failure of failures) {
    it(`says so in one line and exits ${failure.status}: ${failure.says.source}`, async () => {
      const args = failure.args.includes('--program') ? failure.args : ['--program', standIn, ...failure.args];
      const result = await run(args, failure.env ?? {});
      assert.equal(result.status, failure.status);
      assert.match(result.stderr, failure.says);
      const lines = result.stderr.split('\n').filter((line) => line.startsWith('dictate:'));
      assert.equal(lines.length, 1, result.stderr);
    });
  }
});

describe('the typing tool', () => {
  const cases: Array<{ env: NodeJS.ProcessEnv; installed: string[]; chosen: string }> = [
    { env: { WAYLAND_DISPLAY: 'wayland-0' }, installed: ['wtype', 'xdotool'], chosen: 'wtype' },
    { env: { WAYLAND_DISPLAY: 'wayland-0', DISPLAY: ':0' }, installed: ['xdotool'], chosen: 'xdotool' },
    { env: { DISPLAY: ':0' }, installed: ['wtype', 'xdotool'], chosen: 'xdotool' },
    { env: { WAYLAND_DISPLAY: 'wayland-0' }, installed: ['xdotool'], chosen: 'needs wtype on Wayland' },
    { env: { DISPLAY: ':0' }, installed: ['wtype'], chosen: 'needs xdotool on X11' },
    { env: {}, installed: ['wtype', 'xdotool'], chosen: 'needs a graphical session' },
  ];
  it('follows the session, and says what to install when the tool is missing', () => {
    for (const { env, installed, chosen } of cases) {
      const typer = chooseTyper(env, (tool) => installed.includes(tool));
      const got = 'problem' in typer ? typer.problem : typer.name;
      assert.ok(got.includes(chosen), `${JSON.stringify(env)} with ${installed}: ${got}`);
    }
  });

  it('passes the text as one argument after "--"', () => {
    for (const env of [{ WAYLAND_DISPLAY: 'w' }, { DISPLAY: ':0' }]) {
      const typer = chooseTyper(env, () => true);
      assert.ok(!('problem' in typer));
      const argv = typer.argv('-rf "quoted" text');
      assert.deepEqual(argv.slice(-2), ['--', '-rf "quoted" text']);
    }
  });
});

describe('dictate in a terminal', () => {
  const inTerminal = (args: string[], env: NodeJS.ProcessEnv, columns?: number) =>
    new Tmux(
      [process.execPath, dictate, ...args].map(shellQuote).join(' ') + '; echo "exit status $?"; sleep 600',
      env,
      columns,
    );

  it('redraws the partial in place; Ctrl-C stops, Ctrl-C again aborts', async () => {
    const terminal = inTerminal(['--program', standIn], { STAND_IN: 'slow-stop' });
    try {
      await terminal.waitFor((screen) => screen.includes('second part'), 'partial');
      terminal.sendKeys('C-c');
      await terminal.waitFor((screen) => screen.includes('Stopping…'), '"Stopping…"');
      terminal.sendKeys('C-c');
      const screen = await terminal.waitFor((s) => s.includes('exit status'), 'exit status');
      assert.deepEqual(screen.split('\n'), [
        'Listening (en-US, on this device). Enter stops; Ctrl-C twice aborts.',
        'hello world',
        'Stopping…',
        'Aborted.',
        'second part',
        'exit status 130',
      ]);
    } finally {
      terminal.close();
    }
  });

  describe('with the real program', { skip: skipWithoutProgram }, () => {
    let sound: SoundServer;
    before(() => (sound = new SoundServer()));
    after(() => sound?.close());

    it('shows a live transcript that settles, and Enter ends it with status 0', async () => {
      const { file, words } = recording('sense_and_sensibility_01_austen_64kb-0880');
      // Narrow, so the partial wraps and must be redrawn over two rows.
      const terminal = inTerminal(['--lang', 'en-US', '--program', program!], sound.env, 24);
      try {
        await terminal.waitFor((screen) => screen.startsWith('Listening (en-US'), '"Listening"');
        const playing = sound.play(file);
        const live = await terminal.waitFor(
          (screen) => wordsHeard(screen.split('\n').slice(1).join(' '), words).length >= 2,
          'partial',
        );
        await playing;
        // The pause settles the segment; then Enter stops.
        await new Promise((resolve) => setTimeout(resolve, 3000));
        terminal.sendKeys('Enter');
        const screen = await terminal.waitFor((s) => s.includes('exit status'), 'exit status');
        const lines = screen.split('\n');
        assert.equal(lines.at(-1), 'exit status 0', screen);
        assert.equal(lines.at(-2), 'Stopping…', screen);
        // One settled line: no stale partials left behind.
        assert.equal(lines.length, 4, screen);
        assert.ok(wordsHeard(lines[1], words).length >= words.length / 2, screen);
        assert.ok(live.length > 0);
      } finally {
        terminal.close();
      }
    });
  });
});
