// A private sound server (scripts/sound-server) whose default source hears
// what is played into it, and the recordings the tests play.
import { execFile, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

const sourceDir = resolve(__dirname, '..', '..', '..', '..');
const script = join(sourceDir, 'scripts', 'sound-server');
const recordings = '/usr/share/pocketsphinx/test/data/librivox';

/** The program the real-binary tests run; they are skipped without it. */
export const program = process.env.DICTATION_PROGRAM;
export const skipWithoutProgram = program ? false : 'DICTATION_PROGRAM is not set';

/** A recording and the words it says. */
export function recording(id: string): { file: string; words: string[] } {
  const said = readFileSync(join(recordings, 'transcription'), 'utf8')
    .split('\n')
    .find((line) => line.includes(`(${id})`));
  const words = (said ?? '').replace(/<\/?s>|\(.*\)/g, '').trim().split(/\s+/);
  return { file: join(recordings, `${id}.wav`), words };
}

export class SoundServer {
  readonly env: NodeJS.ProcessEnv;
  private readonly dir = mkdtempSync(join(tmpdir(), 'dictation-sound-'));

  constructor() {
    const exported = execFileSync(script, ['start', this.dir], { encoding: 'utf8' });
    const server = /PULSE_SERVER=(\S+)/.exec(exported)?.[1];
    if (!server) throw new Error(`no sound server: ${exported}`);
    this.env = { PULSE_SERVER: server };
  }

  async play(file: string): Promise<void> {
    await promisify(execFile)('paplay', [`--server=${this.env.PULSE_SERVER}`, file]);
  }

  close(): void {
    execFileSync(script, ['stop', this.dir]);
    rmSync(this.dir, { recursive: true, force: true });
  }
}

/** The words of `text` that also occur in `words`. */
export function wordsHeard(text: string, words: string[]): string[] {
  return text.split(/\s+/).filter((word) => words.includes(word));
}
