#!/usr/bin/env node
// A stand-in for the dictation program that plays the protocol from a script,
// for the client's fast tests. STAND_IN picks the script:
//   dictation      (default) two segments; "stop" settles the second
//   noisy          the same, after filling standard error well past a pipe's buffer
//   slow-stop      the same, but "stop" takes 5 s to settle
//   no-end         "start", one partial, then exit status 3 without "end"
//   silent         never says anything, and ignores SIGTERM
// Otherwise SIGTERM acts as "abort", as it does for the program, unless
// STAND_IN_TERM is "default": then it ends the process.
//   error:<code>   "error" with <code> on "start", then "end"
// STAND_IN_LOG names a file that receives each command line read, and "EOF".
'use strict';
const fs = require('node:fs');
const readline = require('node:readline');

const script = process.env.STAND_IN || 'dictation';
const log = (text) => process.env.STAND_IN_LOG && fs.appendFileSync(process.env.STAND_IN_LOG, text + '\n');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const line = (event) => JSON.stringify(event) + '\n';

// Writes the bytes in small pieces, so lines reach the reader split; one
// text after the other, and nothing after "end".
let writing = Promise.resolve();
let ended = false;
function writeSplit(text, last = false) {
  writing = writing.then(async () => {
    if (ended && !last) return;
    for (let at = 0; at < text.length; at += 7) {
      process.stdout.write(text.slice(at, at + 7));
      await sleep(2);
    }
  });
  return writing;
}

async function end() {
  if (ended) return;
  ended = true;
  await writeSplit(line({ ev: 'end' }), true);
  setTimeout(() => process.exit(0), 50);
}

async function main() {
  if (script === 'silent') {
    process.on('SIGTERM', () => {});
    setInterval(() => {}, 1000);
    return;
  }
  if (process.env.STAND_IN_TERM !== 'default') process.on('SIGTERM', end);
  if (script === 'noisy') process.stderr.write('x'.repeat(1 << 20));
  await writeSplit(line({ ev: 'ready' }));

  let started = false;
  const input = readline.createInterface({ input: process.stdin });
  input.on('line', log);
  input.on('close', () => log('EOF'));
  for await (const text of input) {
    let command;
    try {
      command = JSON.parse(text);
    } catch {
      continue;
    }
    if (command.cmd === 'start' && !started) {
      started = true;
      if (script.startsWith('error:')) {
        await writeSplit(line({ ev: 'error', error: script.slice(6), message: 'as scripted' }));
        await end();
        continue;
      }
      await writeSplit(line({ ev: 'start', lang: command.lang || 'en-US', onDevice: true }));
      if (script === 'no-end') {
        await writeSplit(line({ ev: 'result', index: 0, transcript: 'cut', isFinal: false }));
        process.exit(3);
      }
      // Two events in one write, then a line split across writes.
      await writing;
      if (ended) continue;
      process.stdout.write(
        line({ ev: 'result', index: 0, transcript: 'hello', isFinal: false }) +
          line({ ev: 'result', index: 0, transcript: 'hello world', isFinal: false }),
      );
      if (script === 'noisy') process.stderr.write('y'.repeat(1 << 20));
      await writeSplit(line({ ev: 'result', index: 0, transcript: 'hello world', isFinal: true }));
      await writeSplit(line({ ev: 'result', index: 2, transcript: 'second', isFinal: false }));
      await writeSplit(line({ ev: 'result', index: 2, transcript: 'second part', isFinal: false }));
    } else if (command.cmd === 'stop' && started && !ended) {
      await sleep(script === 'slow-stop' ? 5000 : 30);
      if (ended) continue;
      await writeSplit(line({ ev: 'result', index: 2, transcript: 'second part', isFinal: true }));
      await end();
    } else if (command.cmd === 'abort' && !ended) {
      await end();
    }
  }
  await end();
}

main();
