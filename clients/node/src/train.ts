// dictate --train: the person reads sentences aloud, a take each, recorded
// straight from the input; then dictation-profile trains a voice profile on
// them. The takes live in a private temporary folder, which is removed
// whatever happens: after the training, a failure, Ctrl-C, SIGTERM or SIGHUP.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Keys } from './keys';
import { wavOf } from './pcm';
import { findOnPath } from './program';
import { findProfileProgram, runTraining } from './profile_program';
import { Recording, Take, longestTake, recorderCommand, takeRate } from './recorder';
import { loadPrompts, wordsOf } from './train_prompts';
import { TrainView } from './train_view';

export interface TrainOptions {
  lang?: string;
  device?: string;
  program?: string;
}

const ok = 0;
const failed = 1;
const misused = 2;
const interrupted = 130;

/** The takes after which the person may finish early (all the sentences, if fewer). */
const enoughTakes = 20;
/** The shortest take kept, in seconds: the training takes recordings from 1 s. */
const shortestTake = 1;
/** A take whose loudest 50 ms stays below this level, in dBFS, is silent. */
const silentBelow = -50;

/** What the training needs before it records a thing. */
interface Setup {
  prompts: readonly string[];
  profileProgram: string;
  recorder: string[];
  lang?: string;
}

/** Records the takes, trains the profile on them, and returns the exit status. */
export async function train(options: TrainOptions, env: NodeJS.ProcessEnv = process.env): Promise<number> {
  // A reader that goes is no failure; the folder goes all the same.
  process.stdout.on('error', () => {});
  process.stderr.on('error', () => {});
  const view = new TrainView(process.stdout, process.stderr, Boolean(process.stdout.isTTY));
  const setup = prepare(options, env);
  if ('problem' in setup) {
    view.complain(`dictate: ${setup.problem}`);
    return setup.status;
  }
  const training = new Training(setup, view);
  try {
    return await training.run();
  } finally {
    training.close();
  }
}

// The setup, or what stands in the way and the exit status it makes.
function prepare(options: TrainOptions, env: NodeJS.ProcessEnv): Setup | { problem: string; status: number } {
  const prompts = loadPrompts(env);
  if ('problem' in prompts) return { problem: prompts.problem, status: failed };
  const english = (tag: string) => tag.toLowerCase().split(/[-_]/)[0] === 'en';
  if (!env.DICTATE_TRAIN_PROMPTS && options.lang !== undefined && !english(options.lang)) {
    const problem = `--train has English sentences to read, and --lang ${options.lang} is not English`;
    return { problem, status: misused };
  }
  const profileProgram = findProfileProgram(options.program, env);
  if (typeof profileProgram !== 'string') return { problem: profileProgram.problem, status: failed };
  if (!env.DICTATE_RECORDER && !findOnPath('parec', env.PATH ?? '')) {
    return {
      problem: '--train records with parec, which is missing: install it (sudo apt install pulseaudio-utils)',
      status: failed,
    };
  }
  return { prompts, profileProgram, recorder: recorderCommand(options.device, env), lang: options.lang };
}

/** A failure that ends the training. */
class TrainingFailure extends Error {}

/** What the person chose at a sentence: to record one (this one, or the one before again), skip it, or finish. */
type Choice = { record: number } | 'skip' | 'finish';

/** Why a take is not kept, for the person; undefined if it is kept. */
function refusalOf(take: Take): string | undefined {
  if (take.pcm.length === 0) {
    return 'No audio came in that take: wait for the meter before you speak (or check the microphone and --device), then say it again.';
  }
  if (take.full) {
    return `That take reached ${longestTake} s, the limit: press Enter once the sentence is said, and say it again.`;
  }
  if (take.loudest < silentBelow) {
    const why = `That take is silent (${take.loudest.toFixed(1)} dBFS at its loudest)`;
    return `${why}: check the microphone, then say it again.`;
  }
  if (take.seconds < shortestTake) {
    const why = `That take is only ${take.seconds.toFixed(1)} s long`;
    return `${why}: press Enter once the whole sentence is said, and say it again.`;
  }
  return undefined;
}

/** One training: the folder of takes, the keys, and the process running now, if any. */
class Training {
  private readonly dir = mkdtempSync(join(tmpdir(), 'dictate-train-'));
  // The file of each sentence's take, by the sentence's index.
  private readonly takes = new Map<number, string>();
  private readonly keys = new Keys(() => void this.interrupt());
  // The recorder or dictation-profile, while one runs.
  private running?: { stop(): void; done: Promise<unknown> };
  private interrupting = false;
  private readonly onSignal = () => void this.interrupt();
  private readonly removeFolder = (): void => rmSync(this.dir, { recursive: true, force: true });

  constructor(
    private readonly setup: Setup,
    private readonly view: TrainView,
  ) {
    // Whatever way the process ends, the recordings go with it (short of SIGKILL).
    process.once('exit', this.removeFolder);
    for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP'] as const) process.on(signal, this.onSignal);
  }

  async run(): Promise<number> {
    const count = this.setup.prompts.length;
    const early = this.enough < count ? `; after ${this.enough} you may finish early` : '';
    this.view.say('Teaching the recogniser your voice: read each sentence aloud, as you usually speak.');
    this.view.say(`There are ${count} sentences${early}. Ctrl-C quits, keeping nothing.`);
    try {
      if (!(await this.walk())) {
        this.removeFolder();
        this.view.say('Nothing is trained; the recordings are removed.');
        return failed;
      }
      return await this.trainProfile();
    } catch (error) {
      if (!(error instanceof TrainingFailure)) throw error;
      this.removeFolder();
      this.view.complain(`dictate: ${error.message}; nothing is trained, and the recordings are removed`);
      return failed;
    }
  }

  /** Stops reading keys and hearing signals, and removes the folder. */
  close(): void {
    for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP'] as const) process.off(signal, this.onSignal);
    this.keys.close();
    this.view.clear();
    this.removeFolder();
  }

  // The takes needed to train.
  private get enough(): number {
    return Math.min(enoughTakes, this.setup.prompts.length);
  }

  // Goes through the sentences; true if there are enough takes to train on.
  private async walk(): Promise<boolean> {
    const { prompts } = this.setup;
    let at = 0;
    // The sentence whose take was just kept, which "r" records again.
    let again: number | undefined;
    while (at < prompts.length) {
      const choice = await this.choose(at, again);
      if (choice === 'finish') break;
      if (choice === 'skip') {
        again = undefined;
        at += 1;
        continue;
      }
      const which = choice.record;
      // Said again: the take kept before stays until a new one is kept.
      if (which !== at) this.showSentence(which);
      const kept = await this.record(which);
      again = kept ? which : undefined;
      at = kept ? which + 1 : which;
    }
    if (this.takes.size >= this.enough) return true;
    this.view.say(`Recorded ${this.takes.size} of the ${this.enough} sentences the training needs.`);
    return false;
  }

  private showSentence(at: number): void {
    this.view.say('');
    this.view.say(`Sentence ${at + 1} of ${this.setup.prompts.length} (${this.takes.size} recorded):`);
    this.view.say(`    ${this.setup.prompts[at]}`);
  }

  // Shows the sentence at `at` and waits for a key that means something there.
  private async choose(at: number, again: number | undefined): Promise<Choice> {
    this.showSentence(at);
    const redo = again === undefined ? '' : ` · r records sentence ${again + 1} again`;
    const finish = this.takes.size >= this.enough ? 'q finishes and trains' : 'q quits';
    for (;;) {
      this.view.hint(`Enter records it · s skips it${redo} · ${finish}`);
      const key = await this.keys.next();
      if (key === 'enter') return { record: at };
      if (key === 's') return 'skip';
      if (key === 'r' && again !== undefined) return { record: again };
      if (key === 'q' || key === 'end') return 'finish';
    }
  }

  // Records a take of the sentence at `which`, until Enter; true if it is kept.
  private async record(which: number): Promise<boolean> {
    this.view.opening();
    const recording = new Recording(this.setup.recorder, (db, seconds) => this.view.recording(seconds, db));
    this.running = { stop: () => recording.stop(), done: recording.result };
    await this.untilStopped(recording);
    recording.stop();
    const take = await this.unlessInterrupted(recording.result);
    this.running = undefined;
    if ('problem' in take) throw new TrainingFailure(take.problem);
    const refusal = refusalOf(take);
    if (refusal) {
      this.view.say(refusal);
      return false;
    }
    const file = `${String(which + 1).padStart(2, '0')}.wav`;
    writeFileSync(join(this.dir, file), wavOf(take.pcm, takeRate), { mode: 0o600 });
    this.takes.set(which, file);
    this.view.say(`Kept: ${take.seconds.toFixed(1)} s.`);
    return true;
  }

  // Waits for Enter (or the input's end), or for the recording to end by itself.
  private async untilStopped(recording: Recording): Promise<void> {
    let over = false;
    void recording.result.then(() => {
      over = true;
      this.keys.cancel();
    });
    while (!over) {
      const key = await this.keys.next();
      if (key === undefined || key === 'enter' || key === 'end') return;
    }
  }

  // Writes the list of takes and runs dictation-profile on it; the exit status.
  private async trainProfile(): Promise<number> {
    const pairs = join(this.dir, 'pairs.tsv');
    const lines = [...this.takes.entries()]
      .sort(([one], [other]) => one - other)
      .map(([at, file]) => `${file}\t${wordsOf(this.setup.prompts[at])}\n`);
    writeFileSync(pairs, lines.join(''), { mode: 0o600 });
    this.view.say('');
    this.view.say(`Training your voice profile on ${lines.length} recordings…`);
    const run = runTraining(this.setup.profileProgram, pairs, this.setup.lang, {
      progress: (line) => this.view.say(line),
      error: (line) => this.view.complain(line),
    });
    this.running = { stop: run.stop, done: run.outcome };
    const failure = await this.unlessInterrupted(run.outcome);
    this.running = undefined;
    this.removeFolder();
    if (failure) {
      this.view.complain(`dictate: ${failure}; nothing is trained, and the recordings are removed`);
      return failed;
    }
    this.view.say('Your voice profile is trained; the recordings are removed.');
    return ok;
  }

  // What `promise` gives; once an interruption came, nothing ever: the
  // interruption ends the process, and says so.
  private async unlessInterrupted<T>(promise: Promise<T>): Promise<T> {
    const value = await promise;
    return this.interrupting ? new Promise<T>(() => {}) : value;
  }

  // Ctrl-C, SIGTERM or SIGHUP: ends what runs, removes the folder, and exits.
  private async interrupt(): Promise<void> {
    if (this.interrupting) return;
    this.interrupting = true;
    const running = this.running;
    running?.stop();
    await running?.done;
    this.close();
    this.view.say('Interrupted: nothing is trained, and the recordings are removed.');
    process.exit(interrupted);
  }
}
