// Ending a child process that leads a process group of its own, as the
// recorder and dictation-profile do, so that a terminal's Ctrl-C reaches
// `dictate` alone.
import { ChildProcess } from 'node:child_process';

/** SIGTERM to the process group `child` leads, then SIGKILL 3 s later if it is still there. */
export function endGroup(child: ChildProcess): void {
  const signal = (name: NodeJS.Signals) => {
    try {
      if (child.pid !== undefined) process.kill(-child.pid, name);
    } catch {
      // Gone already.
    }
  };
  if (child.exitCode !== null || child.signalCode !== null) return;
  signal('SIGTERM');
  const kill = setTimeout(() => signal('SIGKILL'), 3000);
  kill.unref();
  child.once('close', () => clearTimeout(kill));
}
