// What a program that cannot run, or exits without "end", likely suffers
// from, and what helps, for the messages of the client's errors.
import { howToInstall } from './program';

const spawnProblems: Record<string, string> = {
  ENOENT: 'no such file',
  EACCES: 'not allowed to run it',
  ENOEXEC: 'not a program for this machine',
};

// Why `path` cannot be run, and what is likely to help.
export function cannotRun(path: string, error: NodeJS.ErrnoException): string {
  const why = error.code ? `${spawnProblems[error.code] ?? 'failed'} (${error.code})` : error.message;
  return `cannot run ${path}: ${why}; check the path, or ${howToInstall}`;
}

/**
 * What an exit without "end" likely means, from the end of standard error:
 * the fix for a library the system cannot load, else the last line, quoted.
 */
export function explainExit(stderr: string): string {
  const library = /error while loading shared libraries: ([^:\s]+)/.exec(stderr)?.[1];
  if (library) {
    return (
      `: the system cannot load ${library}; install the Debian package dictation, which brings in ` +
      `every library the program needs (sudo apt install ./dictation_*_amd64.deb), or, for a program ` +
      `built from source, the library's own package (on Debian, ${debianPackageOf(library)})`
    );
  }
  const lines = stderr.split('\n').filter((line) => line.trim() !== '');
  return lines.length > 0 ? `; its standard error ends with "${lines[lines.length - 1].trim().slice(0, 200)}"` : '';
}

/** The Debian package that usually holds a library: libfoo.so.3 in libfoo3, libfoo2.so.1 in libfoo2-1. */
function debianPackageOf(soname: string): string {
  const match = /^(.+)\.so\.(\d+)/.exec(soname);
  if (!match) return soname;
  const [, name, major] = match;
  return /\d$/.test(name) ? `${name}-${major}` : `${name}${major}`;
}
