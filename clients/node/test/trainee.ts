// A run of `dictate --train` against the stand-ins for parec and
// dictation-profile, and what they were given, for the tests.
import { ChildProcessWithoutNullStreams, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { standInProfile, standInRecorder } from './stand_in';

export const dictate = join(__dirname, '..', 'src', 'dictate.js');
// The tests' folders, removed as the test process ends.
const folders: string[] = [];
process.on('exit', () => {
  for (const folder of folders) rmSync(folder, { recursive: true, force: true });
});
export const scratch = (): string => {
  const folder = mkdtempSync(join(tmpdir(), 'dictate-train-test-'));
  folders.push(folder);
  return folder;
};

/** The fields of a WAV file with a 44-byte header. */
export function parseWav(file: Buffer) {
  return {
    tags: [file.toString('ascii', 0, 4), file.toString('ascii', 8, 16), file.toString('ascii', 36, 40)],
    riffSize: file.readUInt32LE(4),
    format: file.readUInt16LE(20),
    channels: file.readUInt16LE(22),
    rate: file.readUInt32LE(24),
    byteRate: file.readUInt32LE(28),
    blockAlign: file.readUInt16LE(32),
    bits: file.readUInt16LE(34),
    dataSize: file.readUInt32LE(40),
    data: file.subarray(44),
  };
}


export interface Outcome {
  status: number | null;
  stdout: string;
  stderr: string;
}

/**
 * A run of `dictate --train` with its input and output in pipes, against the
 * stand-ins, in a process group of its own (as a terminal's foreground job
 * is), its temporary folder in a folder of its own.
 */
export class Trainee {
  readonly dir = scratch();
  /** Where the training makes its folder: empty once it has ended. */
  readonly tmp = join(this.dir, 'tmp');
  /** What dictation-profile was given, copied before it is removed. */
  readonly copy = join(this.dir, 'copy');
  readonly recorderLog = join(this.dir, 'recorder.log');
  readonly profileLog = join(this.dir, 'profile.log');
  private readonly child: ChildProcessWithoutNullStreams;
  stdout = '';
  stderr = '';
  readonly ended: Promise<Outcome>;

  /** `sentences`: the sentences to read, else the built-in ones. */
  constructor(args: string[], env: NodeJS.ProcessEnv, sentences?: string[]) {
    mkdirSync(this.tmp);
    const prompts = join(this.dir, 'prompts');
    if (sentences) writeFileSync(prompts, sentences.join('\n') + '\n');
    this.child = spawn(process.execPath, [dictate, '--train', ...args], {
      env: {
        ...process.env,
        ...Trainee.env(this),
        ...(sentences ? { DICTATE_TRAIN_PROMPTS: prompts } : {}),
        ...env,
      },
      detached: true,
    });
    this.child.stdout.on('data', (bytes) => (this.stdout += bytes));
    this.child.stderr.on('data', (bytes) => (this.stderr += bytes));
    const hung = setTimeout(() => this.signal('SIGKILL'), 60000);
    this.ended = new Promise((resolve) =>
      this.child.on('close', (status) => {
        clearTimeout(hung);
        resolve({ status, stdout: this.stdout, stderr: this.stderr });
      }),
    );
  }

  /** The variables that point dictate and the stand-ins at this run's files. */
  static env(run: { tmp: string; copy: string; recorderLog: string; profileLog: string }): NodeJS.ProcessEnv {
    return {
      DICTATE_RECORDER: standInRecorder,
      DICTATION_PROFILE_PROGRAM: standInProfile,
      TMPDIR: run.tmp,
      STAND_IN_RECORDER_LOG: run.recorderLog,
      STAND_IN_PROFILE_LOG: run.profileLog,
      STAND_IN_PROFILE_COPY: run.copy,
    };
  }

  /** Types a line. */
  send(line: string): void {
    this.child.stdin.write(line + '\n');
  }

  /** Closes dictate's input. */
  endInput(): void {
    this.child.stdin.end();
  }

  /** Starts a take with Enter, and waits until the stand-in has written its audio. */
  async record(key = ''): Promise<void> {
    const written = this.written();
    this.send(key);
    await this.until(() => this.written() > written, 'the take written');
  }

  /** A take: Enter starts it, and once the audio is written, Enter stops it. */
  async take(): Promise<void> {
    await this.record();
    this.send('');
  }

  /** The sentence just kept, again: "r", then Enter once the audio is written. */
  async redo(): Promise<void> {
    await this.record('r');
    this.send('');
  }

  async until(test: () => boolean, what: string, ms = 30000): Promise<void> {
    const deadline = Date.now() + ms;
    while (!test()) {
      if (Date.now() > deadline) throw new Error(`no ${what}:\n${this.stdout}\n${this.stderr}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }

  /** Sends `name` to dictate alone, as a terminal sends Ctrl-C to its foreground job. */
  signal(name: NodeJS.Signals): void {
    process.kill(-this.child.pid!, name);
  }

  /** Each run of the recorder: its process id and arguments. */
  recorderRuns(): Array<{ pid: number; args: string[] }> {
    return logLines(this.recorderLog)
      .filter((line) => line.startsWith('{'))
      .map((line) => JSON.parse(line));
  }

  /** Each run of dictation-profile: its arguments, process id, and the mode of the folder it was given. */
  profileRuns(): Array<{ args: string[]; pid: number; mode: string }> {
    return logLines(this.profileLog).map((line) => JSON.parse(line));
  }

  /** The list of takes dictation-profile was given, a line each. */
  pairs(): string[] {
    return readFileSync(join(this.copy, 'pairs.tsv'), 'utf8').split('\n').slice(0, -1);
  }

  /** A take dictation-profile was given. */
  wav(name: string): ReturnType<typeof parseWav> {
    return parseWav(readFileSync(join(this.copy, name)));
  }

  private written(): number {
    return logLines(this.recorderLog).filter((line) => line === 'wrote').length;
  }
}

export const logLines = (file: string): string[] =>
  existsSync(file) ? readFileSync(file, 'utf8').split('\n').slice(0, -1) : [];

