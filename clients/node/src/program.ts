import { accessSync, constants } from 'node:fs';
import { delimiter, join } from 'node:path';

/** How to get the program, for messages: the Debian package first, then a build from source. */
export const howToInstall =
  'install the Debian package dictation (sudo apt install ./dictation_*_amd64.deb), or build it from source';

/**
 * Where the program is installed under the usual prefixes, beside its
 * modules in <prefix>/libexec/dictation/: /usr by the Debian package,
 * /usr/local by default by `cmake --install`.
 */
export const installedLocations: readonly string[] = [
  '/usr/local/libexec/dictation/dictation',
  '/usr/libexec/dictation/dictation',
  '/opt/dictation/libexec/dictation/dictation',
];

/** Whether `path` is a file this process may run. */
export const isExecutable = (path: string): boolean => {
  try {
    accessSync(path, constants.X_OK);
    return true;
  } catch {
    return false;
  }
};

/** The first executable file named `name` on `path` (a PATH-style list). */
export function findOnPath(name: string, path: string = process.env.PATH ?? ''): string | undefined {
  for (const folder of path.split(delimiter)) {
    if (folder && isExecutable(join(folder, name))) return join(folder, name);
  }
  return undefined;
}

/**
 * The dictation program a host should run: $DICTATION_PROGRAM if set, else
 * the first installed location that exists, else `dictation` on the PATH.
 * Undefined if there is none.
 */
export function findProgram(env: NodeJS.ProcessEnv = process.env): string | undefined {
  if (env.DICTATION_PROGRAM) return env.DICTATION_PROGRAM;
  return installedLocations.find(isExecutable) ?? findOnPath('dictation', env.PATH ?? '');
}
