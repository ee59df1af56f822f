#!/usr/bin/env node
// A stand-in for dictation-profile, for the tests of `dictate --train`.
// "train PAIRS [--language TAG]": copies the folder of PAIRS to
// STAND_IN_PROFILE_COPY if that is set, writes to STAND_IN_PROFILE_LOG a line
// of JSON with its arguments, process id, and the folder's mode, then does as
// STAND_IN_TRAIN says:
//   ok     (default) three progress lines, exit status 0
//   fail   a progress line, an error on standard error, exit status 1
//   usage  a usage error on standard error, exit status 2
//   hang   a progress line, then waits to be ended
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const args = process.argv.slice(2);
const folder = path.dirname(args[1] ?? '.');
if (process.env.STAND_IN_PROFILE_COPY) fs.cpSync(folder, process.env.STAND_IN_PROFILE_COPY, { recursive: true });
const mode = (fs.statSync(folder).mode & 0o777).toString(8);
if (process.env.STAND_IN_PROFILE_LOG) {
  fs.appendFileSync(process.env.STAND_IN_PROFILE_LOG, JSON.stringify({ args, pid: process.pid, mode }) + '\n');
}
const lines = fs.readFileSync(args[1], 'utf8').split('\n').filter(Boolean);
switch (process.env.STAND_IN_TRAIN || 'ok') {
  case 'ok':
    console.log(`reading ${lines.length} recordings`);
    console.log('adapting the model');
    console.log('profile written');
    break;
  case 'fail':
    console.log(`reading ${lines.length} recordings`);
    console.error('dictation-profile: 02.wav does not say its sentence');
    process.exit(1);
    break;
  case 'usage':
    console.error('dictation-profile: unknown option');
    process.exit(2);
    break;
  case 'hang':
    console.log(`reading ${lines.length} recordings`);
    setInterval(() => {}, 1000);
    break;
}
