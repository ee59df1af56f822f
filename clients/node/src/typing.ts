import { execFile } from 'node:child_process';

import { View } from './live_view';
import { findOnPath } from './program';

/** A tool that types text into the focused window. */
export interface Typer {
  readonly name: string;
  /** The command line that types `text`. */
  argv(text: string): string[];
}

const wtype: Typer = { name: 'wtype', argv: (text) => ['wtype', '--', text] };
const xdotool: Typer = {
  name: 'xdotool',
  argv: (text) => ['xdotool', 'type', '--clearmodifiers', '--', text],
};

/**
 * The typing tool for this session: wtype on Wayland, xdotool on X11 (and for
 * X clients on Wayland when wtype is missing). Otherwise a message that says
 * what to install.
 */
export function chooseTyper(
  env: NodeJS.ProcessEnv,
  installed: (tool: string) => boolean = (tool) => findOnPath(tool, env.PATH ?? '') !== undefined,
): Typer | { problem: string } {
  const wayland = Boolean(env.WAYLAND_DISPLAY);
  const x11 = Boolean(env.DISPLAY);
  if (wayland && installed('wtype')) return wtype;
  if (x11 && installed('xdotool')) return xdotool;
  if (wayland) return { problem: '--type needs wtype on Wayland: install it (apt install wtype)' };
  if (x11) return { problem: '--type needs xdotool on X11: install it (apt install xdotool)' };
  return {
    problem: '--type needs a graphical session (neither WAYLAND_DISPLAY nor DISPLAY is set)',
  };
}

/** Types settled segments one after the other, in order. */
export class Typist {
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
