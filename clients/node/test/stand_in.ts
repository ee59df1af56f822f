import { join } from 'node:path';

/** The scripted stand-in for the program (test/stand-in.js, not compiled). */
export const standIn = join(__dirname, '..', '..', 'test', 'stand-in.js');
