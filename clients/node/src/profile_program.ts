// dictation-profile, the program that trains a voice profile from
// recordings: where it is, and a run of `dictation-profile train`.
import { spawn } from 'node:child_process';
import { realpathSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';

import { endGroup } from './process_group';
import { findOnPath, findProgram, howToInstall, isExecutable } from './program';

export const profileProgramName = 'dictation-profile';

/**
 * dictation-profile: $DICTATION_PROFILE_PROGRAM if set, else the one in the
 * folder of the dictation program (`program`, else the one `findProgram`
 * finds), links followed, as it is installed and built beside it. A problem,
 * said for a person, if there is none.
 */
export function findProfileProgram(
  program: string | undefined,
  env: NodeJS.ProcessEnv = process.env,
): string | { problem: string } {
  if (env.DICTATION_PROFILE_PROGRAM) return env.DICTATION_PROFILE_PROGRAM;
  const named = program ?? findProgram(env);
  if (!named) {
    const problem = `cannot find the dictation program, which ${profileProgramName} comes with`;
    return { problem: `${problem}: ${howToInstall} and pass it with --program PATH` };
  }
  // A bare name, as $DICTATION_PROGRAM may give, is run from the PATH.
  const path = named.includes('/') ? named : (findOnPath(named, env.PATH ?? '') ?? named);
  let real;
  try {
    real = realpathSync(path);
  } catch {
    return { problem: `cannot find the dictation program ${named}` };
  }
  const beside = join(dirname(real), profileProgramName);
  if (!isExecutable(beside)) {
    const problem = `there is no ${beside}, which comes with the dictation program`;
    return { problem: `${problem}: ${howToInstall} (its ${profileProgramName} too)` };
  }
  return beside;
}

/** Where each line of the program's output goes. */
export interface TrainingOutput {
  progress(line: string): void;
  error(line: string): void;
}

/** A run of `dictation-profile train`. */
export interface TrainingRun {
  /** Undefined once the profile is trained; else what went wrong, for a person. */
  readonly outcome: Promise<string | undefined>;
  /** Ends the run: SIGTERM to its process group, SIGKILL 3 s later if it is still there. */
  stop(): void;
}

/**
 * Runs `executable train PAIRS [--language TAG]`, its progress lines and its
 * errors passed to `output` as they come. It runs in a process group of its
 * own, so that a terminal's Ctrl-C reaches `dictate` alone, which ends it.
 */
export function runTraining(
  executable: string,
  pairs: string,
  lang: string | undefined,
  output: TrainingOutput,
): TrainingRun {
  const args = ['train', pairs, ...(lang ? ['--language', lang] : [])];
  const child = spawn(executable, args, { stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  const progress = createInterface({ input: child.stdout });
  progress.on('line', (line) => output.progress(line));
  const errors = createInterface({ input: child.stderr });
  errors.on('line', (line) => output.error(line));
  const outcome = new Promise<string | undefined>((resolve) => {
    child.on('error', (error) => resolve(`cannot run ${executable}: ${error.message}`));
    // After the last lines: the output's own close comes before the process's.
    child.on('close', (status, signal) => resolve(failureOf(status, signal)));
  });
  return { outcome, stop: () => endGroup(child) };
}

// What a person is told of an exit status of dictation-profile; its own error
// lines come before.
function failureOf(status: number | null, signal: NodeJS.Signals | null): string | undefined {
  if (status === 0) return undefined;
  if (status === 1) return `${profileProgramName} could not train the profile`;
  if (status === 2) {
    const why = `${profileProgramName} did not take the way dictate called it (usage error)`;
    return `${why}; it may be older than this dictate`;
  }
  return signal ? `${profileProgramName} ended by ${signal}` : `${profileProgramName} failed with status ${status}`;
}
