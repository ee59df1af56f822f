#!/usr/bin/env node
// dictate: dictation in the terminal. Shows the live transcript and a sound
// level meter, optionally types each settled segment into the focused window,
// or passes the events through as JSON lines.
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { parseArgs } from 'node:util';

import { findProgram, howToInstall } from './program';
import { namesUnknownEvent } from './protocol';
import { DictationError } from './errors';
import { devices } from './questions';
import { startDictation } from './launch';
import { DictationSession } from './session';
import { EndInfo } from './session_events';
import { chooseTyper, Typist } from './typing';
import { LineView, LiveView, View } from './live_view';
import { Output } from './output';
import { train } from './train';
import { usage } from './usage';

/** Exit statuses. */
const ok = 0;
const failed = 1;
const misused = 2;
/** After Ctrl-C, as the shell reports a command that SIGINT ended; after SIGTERM and SIGHUP too. */
const interrupted = 130;

/** The one-line message for each way a dictation can fail; `device` is the input asked for, if one was. */
export function describeError(error: DictationError, device?: string): string {
  const detail = error.message;
  switch (error.code) {
    case 'language-not-supported':
      return `no recogniser for this language (${detail}); choose another --lang or install its model`;
    case 'not-allowed':
      return `not allowed to use the microphone or speech recognition (${detail}); allow it in the privacy settings`;
    case 'network':
      return `the recogniser failed (${detail}); try again`;
    case 'audio-capture':
      return device === undefined
        ? `cannot capture audio (${detail}); check the microphone and the sound server`
        : `cannot capture audio (${detail}); check --device ${device} (dictate --list-devices lists the inputs)`;
    case 'spawn-failed':
    case 'aborted':
      return detail;
    case 'ready-timeout':
      return `the dictation program does not answer (${detail})`;
    case 'process-exited':
      return `the dictation program stopped unexpectedly (${detail})`;
    case 'output-closed':
      return `the dictation program stopped talking (${detail}); it has been ended`;
    case 'stop-timeout':
      return `the dictation program did not finish in time (${detail}); it has been ended`;
    default:
      return `${error.code}: ${detail}`;
  }
}

/** The language of a BCP 47 tag, without its region or script: "fr" for "fr-FR". */
export const baseLanguage = (tag: string): string => tag.toLowerCase().split(/[-_]/)[0];

interface Options {
  listDevices: boolean;
  train: boolean;
  lang?: string;
  fallback: boolean;
  device?: string;
  phrases?: string[];
  program?: string;
  type: boolean;
  json: boolean;
  meter: boolean;
  alternatives?: number;
  words: boolean;
  speechEvents: boolean;
}

/** The options --train goes with: the training takes its language, input and program alone. */
const trainOptions = ['train', 'lang', 'device', 'program'];

// The first option given that --train does not go with, if any.
const unfitForTraining = (values: Record<string, unknown>): string | undefined =>
  Object.keys(values).find((name) => values[name] && !trainOptions.includes(name));

// The options, or the exit status if there is nothing to dictate.
function parse(argv: string[]): Options | number {
  let values;
  try {
    values = parseArgs({
      args: argv,
      options: {
        lang: { type: 'string' },
        'no-fallback': { type: 'boolean', default: false },
        device: { type: 'string' },
        'list-devices': { type: 'boolean', default: false },
        train: { type: 'boolean', default: false },
        phrase: { type: 'string', multiple: true },
        'phrases-file': { type: 'string', multiple: true },
        program: { type: 'string' },
        type: { type: 'boolean', default: false },
        json: { type: 'boolean', default: false },
        'no-meter': { type: 'boolean', default: false },
        alternatives: { type: 'string' },
        words: { type: 'boolean', default: false },
        'speech-events': { type: 'boolean', default: false },
        help: { type: 'boolean', short: 'h', default: false },
        version: { type: 'boolean', default: false },
      },
    }).values;
  } catch (error) {
    process.stderr.write(`dictate: ${(error as Error).message}\n${usage}\n`);
    return misused;
  }
  if (values.help) {
    process.stdout.write(usage + '\n');
    return ok;
  }
  if (values.version) {
    // The package's own package.json, found by its name from wherever it is installed.
    process.stdout.write(`dictate ${require('dictation-client/package.json').version}\n`);
    return ok;
  }
  const unfit = values.train ? unfitForTraining(values) : undefined;
  if (unfit) {
    process.stderr.write(`dictate: --train takes only --lang, --device and --program, not --${unfit}\n`);
    return misused;
  }
  const phrases = readPhrases(values.phrase, values['phrases-file']);
  if (typeof phrases === 'number') return phrases;
  if (values.alternatives !== undefined && !/^[1-5]$/.test(values.alternatives)) {
    process.stderr.write(`dictate: --alternatives takes a number from 1 to 5, not "${values.alternatives}"\n`);
    return misused;
  }
  return {
    listDevices: !!values['list-devices'],
    train: !!values.train,
    lang: values.lang,
    fallback: !values['no-fallback'],
    device: values.device,
    phrases: phrases.length > 0 ? phrases : undefined,
    program: values.program,
    type: !!values.type,
    json: !!values.json,
    meter: !values['no-meter'],
    alternatives: values.alternatives === undefined ? undefined : Number(values.alternatives),
    words: !!values.words,
    speechEvents: !!values['speech-events'],
  };
}

// The phrases given and those of the files, or the exit status if a file cannot be read.
function readPhrases(given: string[] = [], files: string[] = []): string[] | number {
  const phrases = [...given];
  for (const file of files) {
    try {
      // One phrase a line; blank lines and the spaces around a phrase are not part of it.
      for (const line of readFileSync(file, 'utf8').split('\n')) if (line.trim()) phrases.push(line.trim());
    } catch (error) {
      const why = (error as Error).message.split(',')[0];
      process.stderr.write(`dictate: cannot read --phrases-file ${file}: ${why}\n`);
      return misused;
    }
  }
  return phrases;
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

/** Prints the audio inputs, one a line: id, name, and "default" for the default one. */
async function listDevices(program: string | undefined): Promise<number> {
  // A reader that goes early (dictate --list-devices | head -n 1) is no failure.
  process.stdout.on('error', () => {});
  const executable = program ?? findProgram();
  if (!executable) {
    process.stderr.write(
      `dictate: cannot find the dictation program: ${howToInstall} and pass it with --program PATH\n`,
    );
    return failed;
  }
  let inputs;
  try {
    inputs = await devices({ executable });
  } catch (error) {
    if (!(error instanceof DictationError)) throw error;
    process.stderr.write(`dictate: ${describeError(error)}\n`);
    return failed;
  }
  if (inputs.length === 0) process.stderr.write('dictate: there is no audio input\n');
  for (const input of inputs) {
    process.stdout.write([input.id, input.name, ...(input.default ? ['default'] : [])].join('\t') + '\n');
  }
  return ok;
}

async function main(): Promise<number> {
  const options = parse(process.argv.slice(2));
  if (typeof options === 'number') return options;
  if (options.listDevices) return listDevices(options.program);
  if (options.train) return train({ lang: options.lang, device: options.device, program: options.program });
  return dictate(options);
}

/** What a dictation in the terminal shows its events on, and types them with. */
interface Setup {
  options: Options;
  output: Output;
  view: View;
  liveView?: LiveView;
  meter: boolean;
  typist?: Typist;
  executable: string;
}

/** Dictates as the options ask, until the dictation ends; returns the exit status. */
async function dictate(options: Options): Promise<number> {
  const setup = prepare(options);
  if (typeof setup === 'number') return setup;
  const dictation = await begin(setup);
  if (!dictation) return failed;
  show(dictation, setup);
  // The terminal has rewrapped the live area: it is redrawn for the new size.
  const resize = () => setup.liveView?.resize();
  process.stdout.on('resize', resize);
  // Once nothing reads the output, the dictation ends at once, and dictate
  // quietly, unless the words are typed too.
  setup.output.whenGone(() => (setup.typist ? dictation.stop() : dictation.abort()));
  const stopper = listenForStop(dictation, setup.view);

  const ended = await dictation.ended;
  stopper.release();
  setup.output.unwatch();
  process.stdout.off('resize', resize);
  return conclude(ended, setup, stopper);
}

// The output, the view and the typist, or the exit status if one of them cannot be had.
function prepare(options: Options): Setup | number {
  const output = new Output();
  const live = !options.json && Boolean(process.stdout.isTTY);
  const meter = live && options.meter;
  const liveView = live ? new LiveView(output.out, output.errors, meter) : undefined;
  const view: View = liveView ?? new LineView(output.out, output.errors);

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
    view.note(`dictate: cannot find the dictation program: ${howToInstall} and pass it with --program PATH`);
    return failed;
  }
  return { options, output, view, liveView, meter, typist, executable };
}

// The session, once the program is ready; undefined, said on the view, if it does not get there.
async function begin({ options, view, meter, executable }: Setup): Promise<DictationSession | undefined> {
  try {
    return await startDictation({
      lang: options.lang,
      fallback: options.fallback,
      device: options.device,
      phrases: options.phrases,
      // Levels only for the meter: --json and plain output never see them.
      levels: meter,
      alternatives: options.alternatives,
      words: options.words,
      speechEvents: options.speechEvents,
      executable,
      // The terminal's Ctrl-C is for dictate alone, which stops gently; the
      // program would take it as "abort".
      ownProcessGroup: true,
    });
  } catch (error) {
    if (!(error instanceof DictationError)) throw error;
    view.note(`dictate: ${describeError(error, options.device)}`);
    return undefined;
  }
}

/**
 * With --json, writes each event line as the program wrote it, as it comes:
 * those the session takes, and events this client does not know, which a
 * newer program may write. Returns what passes on a line that breaks the
 * protocol if it is such an event, and says whether it did.
 */
function passThrough(dictation: DictationSession, output: Output): (line: string) => boolean {
  const write = (line: string) => output.out.write(line + '\n');
  for (const line of dictation.lines) write(line);
  dictation.on('event', (_, line) => write(line));
  return (line) => {
    if (!namesUnknownEvent(line)) return false;
    write(line);
    return true;
  };
}

/** Shows the dictation's events on the view, or its lines with --json, and types what settles. */
function show(dictation: DictationSession, { options, output, view, typist }: Setup): void {
  const passed = options.json ? passThrough(dictation, output) : () => false;
  dictation.on('start', (info) => {
    if (info.requestedLang && baseLanguage(info.requestedLang) !== baseLanguage(info.lang)) {
      view.note(`${info.requestedLang} is not available here; dictating in ${info.lang}`);
    }
    const where = info.onDevice ? ', on this device' : '';
    view.note(`Listening (${info.lang}${where}). Enter stops; Ctrl-C twice aborts.`);
  });
  if (!options.json) {
    dictation.on('partial', (result) => view.partial(result.transcript));
    dictation.on('final', (result) => view.final(result.transcript));
  }
  dictation.on('level', ({ db }) => view.level(db));
  dictation.on('final', (result) => result.transcript && typist?.type(result.transcript));
  let noted = false;
  dictation.on('protocol-error', ({ line, reason }) => {
    if (passed(line) || noted) return;
    noted = true;
    view.note(`dictate: ignoring what the dictation program wrote out of protocol (${reason})`);
  });
}

/** How the person ends the dictation: keys and signals, heard until `release`. */
interface Stopper {
  release(): void;
  /** True once Ctrl-C, SIGTERM or SIGHUP came. */
  readonly interrupted: boolean;
}

/** Enter or Ctrl-C stops the dictation, a second Ctrl-C aborts it; SIGTERM and SIGHUP abort it. */
function listenForStop(dictation: DictationSession, view: View): Stopper {
  let stopping = false;
  let aborting = false;
  let interruptedByUser = false;
  const stop = () => {
    if (stopping || dictation.isEnded) return;
    stopping = true;
    view.note('Stopping…');
    dictation.stop();
  };
  const interrupt = () => {
    interruptedByUser = true;
    if (!stopping) return stop();
    if (aborting || dictation.isEnded) return;
    aborting = true;
    view.note('Aborted.');
    dictation.abort();
  };
  const release = listenToKeys(stop, interrupt);
  process.on('SIGINT', interrupt);
  for (const signal of ['SIGTERM', 'SIGHUP'] as const) {
    process.on(signal, () => {
      interruptedByUser = true;
      dictation.abort();
    });
  }
  return {
    release,
    get interrupted() {
      return interruptedByUser;
    },
  };
}

/** Ends the view and the typing; the exit status says how the dictation went. */
async function conclude(ended: EndInfo, { options, output, view, typist }: Setup, stopper: Stopper): Promise<number> {
  // What was heard but never settled stays on screen, marked as such.
  const unsettled = ended.segments
    .filter((segment) => !segment.isFinal)
    .map((segment) => segment.text.trim())
    .filter((text) => text.length > 0)
    .join(' ');
  view.end(unsettled);
  await typist?.finished();
  if (output.gone) return ok;
  if (ended.error) {
    view.note(`dictate: ${describeError(ended.error, options.device)}`);
    return failed;
  }
  return stopper.interrupted ? interrupted : ok;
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
