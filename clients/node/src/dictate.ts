#!/usr/bin/env node
// dictate: dictation in the terminal. Shows the live transcript, optionally
// types each settled segment into the focused window, or passes the events
// through as JSON lines.
import { execFile } from 'node:child_process';
import { createInterface } from 'node:readline';
import { parseArgs } from 'node:util';

import { findProgram } from './program';
import { DictationError, DictationSession, startDictation } from './session';
import { chooseTyper, Typer } from './typing';
import { LineView, LiveView, View } from './live_view';

const usage = `usage: dictate [--lang TAG] [--program PATH] [--type] [--json]

Dictates from the default microphone and shows the transcript as you speak.
Enter or Ctrl-C stops (the last words are settled first); Ctrl-C twice aborts.

  --lang TAG      language, such as en-US (default: your locale)
  --program PATH  the dictation program (default: $DICTATION_PROGRAM, else
                  where cmake --install put it, else dictation on the PATH)
  --type          type each settled segment into the focused window
                  (wtype on Wayland, xdotool on X11)
  --json          print the program's events as JSON lines instead

Exit status: 0 when the dictation ended well, 1 when it failed, 2 for a
usage error, 130 when aborted.`;

/** Exit statuses. */
const ok = 0;
const failed = 1;
const misused = 2;
const aborted = 130;

/** The one-line message for each way a dictation can fail. */
export function describeError(error: DictationError): string {
  const detail = error.message;
  switch (error.code) {
    case 'language-not-supported':
      return `no recogniser for this language (${detail}); choose another --lang or install its model`;
    case 'not-allowed':
      return `not allowed to use the microphone or speech recognition (${detail}); allow it in the privacy settings`;
    case 'network':
      return `the recogniser failed (${detail}); try again`;
    case 'audio-capture':
      return `cannot capture audio (${detail}); check the microphone and the sound server`;
    case 'spawn-failed':
      return `${detail}; pass the program with --program PATH`;
    case 'ready-timeout':
      return `the dictation program does not answer (${detail})`;
    case 'process-exited':
      return `the dictation program stopped unexpectedly (${detail})`;
    default:
      return `${error.code}: ${detail}`;
  }
}

interface Options {
  lang?: string;
  program?: string;
  type: boolean;
  json: boolean;
}

function parse(argv: string[]): Options | undefined {
  try {
    const { values } = parseArgs({
      args: argv,
      options: {
        lang: { type: 'string' },
        program: { type: 'string' },
        type: { type: 'boolean', default: false },
        json: { type: 'boolean', default: false },
        help: { type: 'boolean', short: 'h', default: false },
      },
    });
    if (values.help) {
      process.stdout.write(usage + '\n');
      process.exit(ok);
    }
    return { lang: values.lang, program: values.program, type: !!values.type, json: !!values.json };
  } catch (error) {
    process.stderr.write(`dictate: ${(error as Error).message}\n${usage}\n`);
    return undefined;
  }
}

/** Types settled segments one after the other, in order. */
class Typist {
  private queue: Promise<void> = Promise.resolve();
  private complained = false;

  constructor(
    private readonly typer: Typer,
    private readonly view: View,
  ) {}

  type(text: string): void {
    const [command, ...args] = this.typer.argv(text + ' ');
    this.queue = this.queue.then(
      () =>
        new Promise((done) =>
          execFile(command, args, (error) => {
            if (error && !this.complained) {
              this.complained = true;
              this.view.note(`dictate: ${this.typer.name} could not type: ${error.message.trim()}`);
            }
            done();
          }),
        ),
    );
  }

  finished(): Promise<void> {
    return this.queue;
  }
}

/** Enter and Ctrl-C from the terminal, or lines and SIGINT otherwise. */
function listenToKeys(onStop: () => void, onInterrupt: () => void): () => void {
  const input = process.stdin;
  if (input.isTTY) {
    input.setRawMode(true);
    input.on('data', (bytes: Buffer) => {
      for (const byte of bytes) {
        if (byte === 0x03) onInterrupt();
        else if (byte === 0x0d || byte === 0x0a || byte === 0x04) onStop();
      }
    });
    return () => {
      input.setRawMode(false);
      input.destroy();
    };
  }
  const lines = createInterface({ input });
  lines.on('line', onStop);
  return () => {
    lines.close();
    input.destroy();
  };
}

async function main(): Promise<number> {
  const options = parse(process.argv.slice(2));
  if (!options) return misused;
  const live = !options.json && Boolean(process.stdout.isTTY);
  const view: View = live
    ? new LiveView(process.stdout, process.stderr)
    : new LineView(process.stdout, process.stderr);

  let typist: Typist | undefined;
  if (options.type) {
    const typer = chooseTyper(process.env);
    if ('problem' in typer) {
      view.note(`dictate: ${typer.problem}`);
      return failed;
    }
    typist = new Typist(typer, view);
  }

  const executable = options.program ?? findProgram();
  if (!executable) {
    view.note('dictate: cannot find the dictation program; pass it with --program PATH');
    return failed;
  }

  let session: DictationSession;
  try {
    session = await startDictation({ lang: options.lang, executable });
  } catch (error) {
    if (!(error instanceof DictationError)) throw error;
    view.note(`dictate: ${describeError(error)}`);
    return failed;
  }

  if (options.json) {
    for (const line of session.lines) process.stdout.write(line + '\n');
    session.on('event', (_, line) => process.stdout.write(line + '\n'));
  }
  session.on('start', (info) => {
    const where = info.onDevice ? ', on this device' : '';
    view.note(`Listening (${info.lang}${where}). Enter stops; Ctrl-C twice aborts.`);
  });
  if (!options.json) {
    session.on('partial', (result) => view.partial(result.transcript));
    session.on('final', (result) => view.final(result.transcript));
  }
  session.on('final', (result) => result.transcript && typist?.type(result.transcript));

  let stopping = false;
  let abortedByUser = false;
  const stop = () => {
    if (stopping || session.isEnded) return;
    stopping = true;
    view.note('Stopping…');
    session.stop();
  };
  const interrupt = () => {
    if (!stopping) return stop();
    if (abortedByUser || session.isEnded) return;
    abortedByUser = true;
    view.note('Aborted.');
    session.abort();
  };
  const release = listenToKeys(stop, interrupt);
  process.on('SIGINT', interrupt);
  process.on('SIGTERM', () => {
    abortedByUser = true;
    session.abort();
  });

  const ended = await session.ended;
  release();
  // A partial that never settled (an abort) stays on screen as it was.
  if (live && ended.segments.some((segment) => !segment.isFinal)) process.stdout.write('\n');
  await typist?.finished();
  if (ended.error) {
    view.note(`dictate: ${describeError(ended.error)}`);
    return failed;
  }
  return abortedByUser ? aborted : ok;
}

if (require.main === module) {
  main().then(
    (status) => process.exit(status),
    (error) => {
      process.stderr.write(`dictate: ${error instanceof Error ? error.stack : error}\n`);
      process.exit(failed);
    },
  );
}
