import { join } from 'node:path';

const scripts = join(__dirname, '..', '..', 'test');

/** The scripted stand-in for the program (test/stand-in.js, not compiled). */
export const standIn = join(scripts, 'stand-in.js');
/** The stand-in for parec, which records the takes of `dictate --train`. */
export const standInRecorder = join(scripts, 'stand-in-recorder.js');
/** The stand-in for dictation-profile, which trains on them. */
export const standInProfile = join(scripts, 'stand-in-profile.js');
