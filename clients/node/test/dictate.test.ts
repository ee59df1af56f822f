// `dictate`, the terminal front end: its output to a pipe against the
// stand-in, its live view in a real terminal (tmux) against the stand-in and
// the real program, and its choice of typing tool.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { installedLocations } from '../src/program';
import { chooseTyper } from '../src/typing';
import { standIn } from './stand_in';
import { assertEventLines } from './schema';
import { SoundServer, program, recording, skipWithoutProgram, wordsHeard } from './sound';
import { Tmux } from './tmux';

const dictate = join(__dirname, '..', 'src', 'dictate.js');
const shellQuote = (word: string) => `'${word.replace(/'/g, `'\\''`)}'`;
const scratch = () => mkdtempSync(join(tmpdir(), 'dictate-'));
/** The first line the stand-in read: the "start" command. */
const startLine = (log: string) => (existsSync(log) ? readFileSync(log, 'utf8').split('\n')[0] : '');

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

  it('passes speech events, the details of finals and events it does not know through --json as written', async () => {
    const lines = [
      '{"ev":"start","lang":"en-US","onDevice":true}',
      '{"ev":"speechstart"}',
      '{"ev":"soundstart","at":0.4}',
      '{"ev":"result","index":0,"transcript":"Go now","isFinal":false}',
      '{"ev":"result","isFinal":true,"index":0,"transcript":"Go now",' +
        '"alternatives":[{"transcript":"Go now","confidence":0.87},{"transcript":"go know"}],' +
        '"words":[{"word":"Go","start":1.23,"end":1.41,"confidence":0.9},{"word":"now","start":1.5,"end":1.8}]}',
      '{"ev":"speechend"}',
      '{"ev":"end"}',
    ];
    const env = { STAND_IN: 'lines', STAND_IN_LINES: JSON.stringify(lines) };
    const json = await run(['--json', '--alternatives', '2', '--words', '--speech-events', '--program', standIn], env);
    assert.equal(json.stdout, ['{"ev":"ready"}', ...lines].map((line) => line + '\n').join(''));
    assertEventLines(['{"ev":"ready"}', ...lines].filter((line) => !line.includes('soundstart')));
    assert.equal(json.status, 0);
    assert.doesNotMatch(json.stderr, /dictate:/);
    // Without --json: the settled text alone, and the unknown event said once.
    const plain = await run(['--words', '--speech-events', '--program', standIn], env);
    assert.equal(plain.stdout, 'Go now\n');
    assert.match(plain.stderr, /^dictate: ignoring .* \(unknown event "soundstart"\)$/m);
    assert.equal(plain.status, 0);
  });

  // Runs a shell command line, its own process group, killed whole if it is
  // still running after a generous while; returns what it wrote and dictate's
  // status, which the command line writes as "status N" on standard error.
  async function pipeline(command: string, env: NodeJS.ProcessEnv): Promise<Run> {
    const child = spawn('bash', ['-c', `${command}; echo "status \${PIPESTATUS[0]}" >&2`], {
      env: { ...process.env, ...env },
      detached: true,
    });
    const hung = setTimeout(() => process.kill(-child.pid!, 'SIGKILL'), 20000);
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (bytes) => (stdout += bytes));
    child.stderr.on('data', (bytes) => (stderr += bytes));
    await new Promise((resolve) => child.on('close', resolve));
    clearTimeout(hung);
    const status = /status (\d+)\n$/.exec(stderr)?.[1];
    return { status: status === undefined ? null : Number(status), stdout, stderr };
  }
  const dictateLine = (...args: string[]) => [process.execPath, dictate, ...args].map(shellQuote).join(' ');

  it('stops and ends quietly with status 0 once nothing reads its output (dictate | head -1)', async () => {
    const result = await pipeline(`${dictateLine('--program', standIn)} | head -1`, { STAND_IN: 'finals' });
    assert.equal(result.stdout, 'line 0\n');
    // Nothing after the greeting: no message, no stack.
    assert.equal(result.stderr, 'Listening (en-US, on this device). Enter stops; Ctrl-C twice aborts.\nstatus 0\n');
  });

  it('ends the dictation once nothing reads its output, in silence too', async () => {
    // head takes the first settled segment and goes; the stand-in then writes
    // only a partial, which a pipe never sees, and waits.
    const log = join(scratch(), 'log');
    const result = await pipeline(`${dictateLine('--program', standIn)} | head -n 1`, {
      STAND_IN: 'dictation',
      STAND_IN_LOG: log,
    });
    assert.equal(result.stdout, 'hello world\n');
    assert.equal(result.status, 0, result.stderr);
    assert.deepEqual(readFileSync(log, 'utf8').split('\n').slice(1, -1), ['{"cmd":"abort"}', 'EOF']);
  });

  it('stops gently on Ctrl-C with its input in a pipe, and exits 130; the program hears no Ctrl-C', async () => {
    // A terminal's Ctrl-C signals its foreground process group: here, the one dictate leads.
    const log = join(scratch(), 'log');
    const child = spawn(process.execPath, [dictate, '--program', standIn], {
      env: { ...process.env, STAND_IN: 'dictation', STAND_IN_LOG: log },
      detached: true,
    });
    let stdout = '';
    child.stdout.on('data', (bytes) => {
      stdout += bytes;
      if (stdout === 'hello world\n') process.kill(-child.pid!, 'SIGINT');
    });
    const status = await new Promise((resolve) => child.on('close', resolve));
    assert.equal(stdout, 'hello world\nsecond part\n');
    assert.equal(status, 130);
    assert.deepEqual(readFileSync(log, 'utf8').split('\n').slice(1, -1), ['{"cmd":"stop"}', 'EOF']);
  });

  it('passes phrases, the input, --no-fallback and what finals should carry, and asks for no levels', async () => {
    const dir = scratch();
    const file = join(dir, 'phrases');
    writeFileSync(file, 'Dashwood\n\n  Norland Park  \r\nqueen of clubs\n');
    const cases: Array<{ args: string[]; line: string }> = [
      { args: [], line: '{"cmd":"start","lang":"en-GB"}' },
      { args: ['--json'], line: '{"cmd":"start","lang":"en-GB"}' },
      {
        args: ['--phrase', 'Marianne', '--phrase', 'Mrs Jennings'],
        line: '{"cmd":"start","lang":"en-GB","phrases":["Marianne","Mrs Jennings"]}',
      },
      {
        args: ['--phrases-file', file, '--phrase', 'Marianne'],
        line: '{"cmd":"start","lang":"en-GB","phrases":["Marianne","Dashwood","Norland Park","queen of clubs"]}',
      },
      { args: ['--device', 'stand_in.usb'], line: '{"cmd":"start","lang":"en-GB","device":"stand_in.usb"}' },
      {
        args: ['--no-fallback', '--json', '--device', 'stand_in.builtin'],
        line: '{"cmd":"start","lang":"en-GB","fallback":false,"device":"stand_in.builtin"}',
      },
      {
        args: ['--alternatives', '3', '--words', '--speech-events'],
        line: '{"cmd":"start","lang":"en-GB","alternatives":3,"words":true,"speechEvents":true}',
      },
      { args: ['--alternatives', '5', '--json'], line: '{"cmd":"start","lang":"en-GB","alternatives":5}' },
    ];
    for (const [at, { args, line }] of cases.entries()) {
      const log = join(dir, `log${at}`);
      const result = await run(
        ['--lang', 'en-GB', '--program', standIn, ...args],
        { STAND_IN_LOG: log },
        /hello world\n|"isFinal":true/,
      );
      assert.equal(result.status, 0, result.stderr);
      assert.equal(startLine(log), line, args.join(' '));
    }
  });

  it('says when the language asked for is not the one dictating', async () => {
    for (const { lang, says } of [
      { lang: 'fr-FR', says: true },
      { lang: 'en-GB', says: false },
    ]) {
      const result = await run(
        ['--lang', lang, '--program', standIn],
        { STAND_IN_LANG: 'en-US' },
        /hello world\n/,
      );
      assert.equal(result.status, 0);
      const said = result.stderr.includes(`${lang} is not available here; dictating in en-US\n`);
      assert.equal(said, says, result.stderr);
    }
  });

  it('says once that the program wrote out of protocol, and goes on', async () => {
    const lines = ['{"ev":"start","lang":"en-US","onDevice":true}', 'oops', '{"ev":"result","index":0,"isFinal":true}'];
    const hi = '{"ev":"result","index":0,"transcript":"Hi","isFinal":true}';
    const result = await run(
      ['--program', standIn],
      { STAND_IN: 'lines', STAND_IN_LINES: JSON.stringify([...lines, hi]) },
      /Hi\n/,
    );
    assert.equal(result.stdout, 'Hi\n');
    assert.equal(result.status, 0);
    assert.match(result.stderr, /^dictate: ignoring what the dictation program wrote out of protocol \(not JSON\)$/m);
    assert.equal(result.stderr.split('dictate:').length, 2, result.stderr);
  });

  const loader =
    'dictation: error while loading shared libraries: libpocketsphinx.so.3: cannot open shared object file\n';
  // Each runs the stand-in unless it names the program, or `findsProgram` leaves dictate to look for it.
  const failures: Array<{
    args: string[];
    env?: NodeJS.ProcessEnv;
    findsProgram?: true;
    status: number;
    says: RegExp;
    skip?: string;
  }> = [
    { args: [], env: { STAND_IN: 'error:language-not-supported' }, status: 1, says: /no recogniser/ },
    { args: [], env: { STAND_IN: 'error:not-allowed' }, status: 1, says: /not allowed to use the microphone/ },
    { args: [], env: { STAND_IN: 'error:network' }, status: 1, says: /the recogniser failed/ },
    {
      args: [],
      env: { STAND_IN: 'error:audio-capture' },
      status: 1,
      says: /cannot capture audio \(as scripted\); check the microphone and the sound server$/m,
    },
    {
      args: ['--device', 'gone'],
      status: 1,
      says: /cannot capture audio \(no audio input device named gone\); check --device gone \(dictate --list-devices/,
    },
    {
      args: ['--lang', 'fr-FR', '--no-fallback'],
      status: 1,
      says: /no recogniser for this language \(no recogniser for fr-FR\)/,
    },
    {
      args: ['--list-devices'],
      env: { STAND_IN: 'lines', STAND_IN_LINES: '[]' },
      status: 1,
      says: /^dictate: .*without answering "devices"; it may be older than this client\n$/,
    },
    { args: [], env: { STAND_IN: 'no-end' }, status: 1, says: /stopped unexpectedly .*status 3/ },
    {
      args: [],
      env: { STAND_IN: 'unloadable', STAND_IN_STDERR: loader },
      status: 1,
      says: /status 127 .*cannot load libpocketsphinx\.so\.3.*sudo apt install \.\/dictation_\*_amd64\.deb.*libpocketsphinx3/,
    },
    {
      args: ['--program', '/nonexistent/dictation'],
      status: 1,
      says: /cannot run \/nonexistent\/dictation: no such file \(ENOENT\); check the path.*sudo apt install/,
    },
    {
      args: [],
      env: { DICTATION_PROGRAM: '', PATH: '/nonexistent' },
      findsProgram: true,
      status: 1,
      says: /cannot find the dictation program: install the Debian package dictation \(sudo apt install \.\/dictation_\*_amd64\.deb\), or build it from source and pass it with --program PATH/,
      skip: installedLocations.some(existsSync) ? 'the program is installed here' : undefined,
    },
    { args: ['--bogus'], status: 2, says: /Unknown option '--bogus'\nusage: dictate/ },
    ...['0', '6', '2.5', 'three', ''].map((count) => ({
      args: ['--alternatives', count],
      status: 2,
      says: new RegExp(`^dictate: --alternatives takes a number from 1 to 5, not "${count}"\n$`),
    })),
    {
      args: ['--phrases-file', '/nonexistent/phrases'],
      status: 2,
      says: /^dictate: cannot read --phrases-file \/nonexistent\/phrases: ENOENT: no such file or directory\n$/,
    },
    {
      args: ['--type'],
      env: { DISPLAY: '', WAYLAND_DISPLAY: '', PATH: '/nonexistent' },
      status: 1,
      says: /--type needs a graphical session/,
    },
  ];
  for (const failure of failures) {
    it(`says so in one line and exits ${failure.status}: ${failure.says.source}`, { skip: failure.skip }, async () => {
      const named = failure.findsProgram || failure.args.includes('--program');
      const args = named ? failure.args : ['--program', standIn, ...failure.args];
      const result = await run(args, failure.env ?? {});
      assert.equal(result.status, failure.status);
      assert.match(result.stderr, failure.says);
      const lines = result.stderr.split('\n').filter((line) => line.startsWith('dictate:'));
      assert.equal(lines.length, 1, result.stderr);
    });
  }

  it('says how to get the program in --help: the package first, then building from source', async () => {
    const result = await run(['--help'], {});
    assert.equal(result.status, 0);
    const packaged = result.stdout.indexOf('sudo apt install ./dictation_*_amd64.deb');
    assert.ok(packaged > 0, result.stdout);
    assert.ok(result.stdout.indexOf('from source') > packaged, result.stdout);
    const options = ['--version', '--list-devices', '--device ID', '--no-fallback', '--train'];
    for (const option of [...options, '--alternatives N', '--words', '--speech-events']) {
      assert.match(result.stdout, new RegExp(`^  ${option} `, 'm'), option);
    }
  });

  it('lists the inputs with --list-devices, asking nothing else of the program', async () => {
    const dir = scratch();
    const cases: Array<{ env: NodeJS.ProcessEnv; stdout: string; stderr: string }> = [
      {
        env: {},
        stdout: 'stand_in.builtin\tBuilt-in Microphone\tdefault\nstand_in.usb\tUSB Headset\n',
        stderr: '',
      },
      { env: { STAND_IN_DEVICES: '[]' }, stdout: '', stderr: 'dictate: there is no audio input\n' },
    ];
    for (const [at, { env, stdout, stderr }] of cases.entries()) {
      const log = join(dir, `log${at}`);
      // The options of a dictation change nothing.
      const result = await run(['--list-devices', '--lang', 'fr-FR', '--program', standIn], {
        ...env,
        STAND_IN_LOG: log,
      });
      assert.deepEqual(result, { status: 0, stdout, stderr });
      assert.equal(readFileSync(log, 'utf8'), '{"cmd":"devices"}\nEOF\n');
    }
  });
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
  const inTerminal = (args: string[], env: NodeJS.ProcessEnv, columns?: number, rows?: number) =>
    new Tmux(
      [process.execPath, dictate, ...args].map(shellQuote).join(' ') + '; echo "exit status $?"; sleep 600',
      env,
      columns,
      rows,
    );
  const exited = (screen: string) => screen.includes('exit status');
  const listening = 'Listening (en-US, on this device). Enter stops; Ctrl-C twice aborts.';

  it('redraws the partial in place; Ctrl-C stops, Ctrl-C again aborts', async () => {
    const terminal = inTerminal(['--program', standIn], { STAND_IN: 'slow-stop' });
    try {
      await terminal.waitFor((screen) => screen.includes('second part'), 'partial');
      terminal.sendKeys('C-c');
      await terminal.waitFor((screen) => screen.includes('Stopping…'), '"Stopping…"');
      terminal.sendKeys('C-c');
      const screen = await terminal.waitFor(exited, 'exit status');
      assert.deepEqual(screen.split('\n'), [
        listening,
        'hello world',
        'Stopping…',
        'Aborted.',
        'second part (not final)',
        'exit status 130',
      ]);
    } finally {
      terminal.close();
    }
  });

  it('after a failure, keeps what was heard once, marked, then the error, then a newline', async () => {
    const terminal = inTerminal(['--program', standIn], { STAND_IN: 'no-end' });
    try {
      const screen = await terminal.waitFor(exited, 'exit status');
      assert.deepEqual(screen.split('\n'), [
        listening,
        'cut (not final)',
        'dictate: the dictation program stopped unexpectedly ' +
          '(the dictation program exited with status 3 without "end")',
        'exit status 1',
      ]);
    } finally {
      terminal.close();
    }
  });

  it('stops gently on Ctrl-C with its input in a pipe, keeping the final, and exits 130', async () => {
    // The shell's trap keeps it going after the Ctrl-C, to show dictate's status.
    const pipeline = `sleep 600 | ${[process.execPath, dictate, '--program', standIn].map(shellQuote).join(' ')}`;
    const terminal = new Tmux(`trap : INT; ${pipeline}; echo "exit status $?"; sleep 600`, { STAND_IN: 'dictation' });
    try {
      await terminal.waitFor((screen) => screen.includes('second part'), 'partial');
      terminal.sendKeys('C-c');
      const screen = await terminal.waitFor(exited, 'exit status');
      assert.deepEqual(screen.split('\n'), [listening, 'hello world', 'Stopping…', 'second part', 'exit status 130']);
    } finally {
      terminal.close();
    }
  });

  // The whole scrollback once the dictation of the stand-in's long partial
  // is over: no stale copy of the partial anywhere.
  const longText = (terminal: Tmux) => terminal.history().split('\n')[2];
  const afterLong = (text: string) => [listening, 'Stopping…', text, 'exit status 0'];

  it('shows a partial taller than the screen as its end, leaving no copy in the scrollback', async () => {
    const terminal = inTerminal(['--program', standIn], { STAND_IN: 'long' }, 30, 8);
    try {
      await terminal.waitFor((screen) => screen.includes('is let at last'), 'the end of the partial');
      assert.match(terminal.screen(), /…/);
      terminal.sendKeys('Enter');
      await terminal.waitFor(exited, 'exit status');
      const text = longText(terminal);
      assert.ok(text.startsWith('it is a truth') && text.endsWith('let at last'), terminal.history());
      assert.deepEqual(terminal.history().split('\n'), afterLong(text));
    } finally {
      terminal.close();
    }
  });

  it('redraws the partial for a narrower window, leaving no copy and losing no line', async () => {
    const go = join(scratch(), 'go');
    const terminal = inTerminal(['--program', standIn], { STAND_IN: 'long', STAND_IN_GO: go }, 80, 20);
    try {
      // Wider than 45 columns: the narrower window rewraps it to two rows.
      await terminal.waitFor((screen) => screen.includes('a single man'), 'the first words');
      terminal.resize(45, 20);
      await new Promise((resolve) => setTimeout(resolve, 300));
      writeFileSync(go, '');
      await terminal.waitFor((screen) => screen.includes('let at last'), 'the end of the partial');
      terminal.sendKeys('Enter');
      await terminal.waitFor(exited, 'exit status');
      assert.deepEqual(terminal.history().split('\n'), afterLong(longText(terminal)));
    } finally {
      terminal.close();
    }
  });

  it('shows a meter that moves while there is sound and rests in silence, then leaves no trace', async () => {
    const log = join(scratch(), 'log');
    const terminal = inTerminal(['--program', standIn], { STAND_IN: 'levels', STAND_IN_LOG: log });
    const meters = new Set<string>();
    const meter = (screen: string) => /mic \[[| ]*\]/.exec(screen)?.[0];
    try {
      await terminal.waitFor((screen) => {
        const shown = meter(screen);
        if (shown) meters.add(shown);
        return shown === 'mic [            ]';
      }, 'the meter at rest');
      const moving = [...meters].filter((shown) => shown.includes('|'));
      assert.ok(moving.length >= 2, [...meters].join('\n'));
      // Below the partial, on a line of its own.
      assert.deepEqual(terminal.screen().split('\n'), [listening, 'hello', 'mic [            ]']);
      terminal.sendKeys('Enter');
      const screen = await terminal.waitFor(exited, 'exit status');
      assert.deepEqual(screen.split('\n'), [listening, 'Stopping…', 'hello', 'exit status 0']);
      assert.equal(startLine(log), '{"cmd":"start","levels":true}');
    } finally {
      terminal.close();
    }
  });

  it('shows no meter, and asks for no levels, with --no-meter', async () => {
    const log = join(scratch(), 'log');
    const terminal = inTerminal(['--no-meter', '--program', standIn], { STAND_IN: 'levels', STAND_IN_LOG: log });
    try {
      await terminal.waitFor((screen) => screen.includes('hello'), 'the partial');
      terminal.sendKeys('Enter');
      const screen = await terminal.waitFor(exited, 'exit status');
      assert.deepEqual(screen.split('\n'), [listening, 'Stopping…', 'hello', 'exit status 0']);
      assert.equal(startLine(log), '{"cmd":"start"}');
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
        const screen = await terminal.waitFor(exited, 'exit status');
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

    it('shows the meter moving while a recording plays, and resting in silence', async () => {
      const { file } = recording('sense_and_sensibility_01_austen_64kb-0880');
      const terminal = inTerminal(['--lang', 'en-US', '--program', program!], sound.env);
      const meter = (screen: string) => /mic \[[| ]*\]/.exec(screen)?.[0];
      const resting = 'mic [            ]';
      try {
        await terminal.waitFor((screen) => meter(screen) === resting, 'the meter at rest before the recording');
        const meters = new Set<string>();
        let playing = true;
        const played = sound.play(file).finally(() => (playing = false));
        while (playing) {
          const shown = meter(terminal.screen());
          if (shown) meters.add(shown);
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
        await played;
        const moving = [...meters].filter((shown) => shown.includes('|'));
        assert.ok(moving.length >= 3, `the meter while the recording played:\n${[...meters].join('\n')}`);
        await terminal.waitFor((screen) => meter(screen) === resting, 'the meter at rest after the recording');
        terminal.sendKeys('Enter');
        const screen = await terminal.waitFor(exited, 'exit status');
        assert.equal(meter(screen), undefined, screen);
        assert.equal(screen.split('\n').at(-1), 'exit status 0', screen);
      } finally {
        terminal.close();
      }
    });
  });
});
