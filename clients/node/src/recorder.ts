// Recording a take for the voice training: parec captures from the sound
// server, straight from the input, as 16 kHz mono 16-bit PCM, and its level
// is measured as the audio comes.
import { spawn } from 'node:child_process';

import { levelOf, silenceDb } from './pcm';
import { endGroup } from './process_group';

/** The rate of the takes, in Hz. */
export const takeRate = 16000;
/** The longest take, in seconds: the training takes recordings up to this long. */
export const longestTake = 30;
const bytesPerSecond = takeRate * 2;
// The level is measured over 50 ms at a time.
const windowBytes = bytesPerSecond / 20;

/**
 * The recorder's command line: $DICTATE_RECORDER (which the tests set) in
 * place of parec if set, with parec's options; `device` names the sound
 * server's source to record from, else its default one.
 */
export function recorderCommand(device: string | undefined, env: NodeJS.ProcessEnv = process.env): string[] {
  return [
    env.DICTATE_RECORDER || 'parec',
    `--rate=${takeRate}`,
    '--channels=1',
    '--format=s16le',
    '--raw',
    // Audio comes every 50 ms or so, for a live meter.
    '--latency-msec=50',
    '--client-name=dictate',
    ...(device ? [`--device=${device}`] : []),
  ];
}

/** A recorded take. */
export interface Take {
  pcm: Buffer;
  seconds: number;
  /** The level of its loudest 50 ms, in dBFS. */
  loudest: number;
  /** True if it ran to `longestTake`, where the recording stopped itself. */
  full: boolean;
}

/** Called as audio comes: the level of its last 50 ms, and the seconds recorded so far. */
export type OnAudio = (db: number, seconds: number) => void;

/** A take being recorded. */
export class Recording {
  /** The take once the recorder has ended after `stop()`; else what went wrong, for a person. */
  readonly result: Promise<Take | { problem: string }>;
  private readonly chunks: Buffer[] = [];
  private bytes = 0;
  private window = Buffer.alloc(0);
  private loudest = silenceDb;
  private stopping = false;
  private full = false;
  private readonly stopChild: () => void;

  constructor(argv: readonly string[], onAudio: OnAudio) {
    // A process group of its own: a terminal's Ctrl-C is for dictate, which ends it.
    const child = spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    this.stopChild = () => endGroup(child);
    let said = '';
    child.stderr.on('data', (bytes: Buffer) => (said = (said + bytes.toString()).slice(-2000)));
    child.stdout.on('data', (bytes: Buffer) => this.hear(bytes, onAudio));
    this.result = new Promise((resolve) => {
      child.on('error', (error) => resolve({ problem: `cannot run ${argv[0]}: ${error.message}` }));
      child.on('close', (status, signal) => {
        if (this.stopping) return resolve(this.take());
        const how = signal ? `by ${signal}` : `with status ${status}`;
        const why = said.trim().split('\n').at(-1);
        resolve({ problem: `the recorder (${argv[0]}) stopped by itself ${how}${why ? `: ${why}` : ''}` });
      });
    });
  }

  /** Ends the recording; `result` then gives the take. */
  stop(): void {
    if (this.stopping) return;
    this.stopping = true;
    this.stopChild();
  }

  private hear(bytes: Buffer, onAudio: OnAudio): void {
    if (this.full) return;
    const kept = bytes.subarray(0, longestTake * bytesPerSecond - this.bytes);
    this.chunks.push(kept);
    this.bytes += kept.length;
    this.window = Buffer.concat([this.window, kept]);
    let db = silenceDb;
    while (this.window.length >= windowBytes) {
      db = levelOf(this.window.subarray(0, windowBytes));
      this.loudest = Math.max(this.loudest, db);
      this.window = this.window.subarray(windowBytes);
    }
    // Less than 50 ms so far: the level of what there is.
    if (this.bytes < windowBytes) db = levelOf(this.window);
    onAudio(db, this.bytes / bytesPerSecond);
    if (this.bytes >= longestTake * bytesPerSecond) {
      this.full = true;
      this.stop();
    }
  }

  private take(): Take {
    const pcm = Buffer.concat(this.chunks);
    // The last few milliseconds count too.
    const loudest = Math.max(this.loudest, levelOf(this.window));
    return { pcm, seconds: pcm.length / bytesPerSecond, loudest, full: this.full };
  }
}
