#!/usr/bin/env node
// A stand-in for the dictation program that plays the protocol from a script,
// for the client's fast tests. STAND_IN picks the script:
//   dictation      (default) two segments; "stop" settles the second
//   noisy          the same, after filling standard error well past a pipe's buffer
//   slow-stop      the same, but "stop" takes 5 s to settle
//   slow-start     "start" comes 0.5 s after the command; "stop" before it ends at once
//   slow-ready     says "ready" only after 5 s, and handles no signal until then
//   no-end         "start", one partial, then exit status 3 without "end"
//   close-output   "start", then closes its output and runs on, ignoring its input's end
//   silent         never says anything, and ignores SIGTERM
//   finals         a settled segment every 20 ms until "stop"
//   long           one partial that grows a word at a time to about 400 characters;
//                  after the 10th word it waits until the file STAND_IN_GO exists, if
//                  that is set; "stop" settles it
//   levels         "start", the partial "hello", and, if "start" asked for levels, 1.2 s
//                  of loud levels then silence
//   lines          writes the lines of STAND_IN_LINES (a JSON array), as they are, on the
//                  first "start", "available" or "devices", in place of what it would write
//   deaf           says "ready", then answers nothing, and outlives the end of its input
//   error:<code>   "error" with <code> on "start", then "end"
//   unloadable     exits with status 127 before "ready", as the program does when
//                  the system cannot load a library it needs
// SIGTERM and SIGINT act as "abort", as they do for the program, unless
// STAND_IN_TERM is "default" (they end the process) or "ignore".
// The "start" event names STAND_IN_LANG if set, else the tag asked for, else en-US.
// "available" answers as a machine with recognisers for English, and for German to
// download, would; "devices" answers STAND_IN_DEVICES (a JSON array) if set, else the
// two inputs below. "start" with "fallback":false for a language without a recogniser
// of its own, or with a "device" not among the inputs, fails as the program does.
// STAND_IN_LOG names a file that receives each command line read, "EOF", and
// "SIGTERM" or "SIGINT" for each of those signals.
// STAND_IN_PIDS names a file that receives the process id of each run.
// STAND_IN_STDERR is written to standard error first.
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
let stopping = false;
// The open segment, for "stop" to settle.
let open;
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

const words = (
  'it is a truth universally acknowledged that a single man in possession of a good fortune ' +
  'must be in want of a wife however little known the feelings or views of such a man may be ' +
  'on his first entering a neighbourhood this truth is so well fixed in the minds of the ' +
  'surrounding families that he is considered the rightful property of some one or other of ' +
  'their daughters my dear mr bennet said his lady to him one day have you heard that ' +
  'netherfield park is let at last'
).split(' ');

async function fileExists(path) {
  while (!fs.existsSync(path)) await sleep(20);
}

const inputs = process.env.STAND_IN_DEVICES
  ? JSON.parse(process.env.STAND_IN_DEVICES)
  : [
      { id: 'stand_in.builtin', name: 'Built-in Microphone', default: true },
      { id: 'stand_in.usb', name: 'USB Headset', default: false },
    ];

// Whether a tag's own language has a recogniser: "en_us" counts as en-US.
function availability(tag) {
  const language = tag.toLowerCase().split(/[-_]/)[0];
  return { en: 'available', de: 'downloadable' }[language] ?? 'unavailable';
}

// The "available" event for the tags of a command, as the program keeps them.
function answerAvailable(command) {
  const tags = Array.isArray(command.langs) ? command.langs.filter((tag) => typeof tag === 'string') : [];
  const langs = {};
  for (const tag of tags.slice(0, 100)) langs[tag] = availability(tag);
  return line({ ev: 'available', langs });
}

// The error a "start" ends with before capture, if it does.
function startFailure(command) {
  // The empty tag stands for the user's locale, en-US here.
  const tag = typeof command.lang === 'string' && command.lang ? command.lang : 'en-US';
  if (command.fallback === false && availability(tag) === 'unavailable') {
    return { ev: 'error', error: 'language-not-supported', message: `no recogniser for ${tag}` };
  }
  if (typeof command.device === 'string' && !inputs.some((input) => input.id === command.device)) {
    return { ev: 'error', error: 'audio-capture', message: `no audio input device named ${command.device}` };
  }
  if (script.startsWith('error:')) return { ev: 'error', error: script.slice(6), message: 'as scripted' };
  return undefined;
}

let wroteLines = false;
// Writes the lines of the "lines" script, once.
function writeLines() {
  if (wroteLines) return;
  wroteLines = true;
  for (const text of JSON.parse(process.env.STAND_IN_LINES)) process.stdout.write(text + '\n');
}

const partial = (index, transcript) => {
  open = { index, transcript };
  return line({ ev: 'result', index, transcript, isFinal: false });
};

// Writes what `script` writes after the "start" command.
async function play(command) {
  const lang = process.env.STAND_IN_LANG || command.lang || 'en-US';
  const start = line({ ev: 'start', lang, onDevice: true });
  switch (script) {
    case 'lines':
      return writeLines();
    case 'no-end':
      await writeSplit(start);
      await writeSplit(partial(0, 'cut'));
      process.exit(3);
      return;
    case 'close-output':
      await writeSplit(start);
      fs.closeSync(1);
      setInterval(() => {}, 1000);
      return;
    case 'slow-start':
      await sleep(500);
      if (!ended) await writeSplit(start);
      return;
    case 'finals':
      await writeSplit(start);
      for (let index = 0; !ended && !stopping; ++index) {
        process.stdout.write(line({ ev: 'result', index, transcript: `line ${index}`, isFinal: true }));
        await sleep(20);
      }
      return;
    case 'long': {
      await writeSplit(start);
      const go = process.env.STAND_IN_GO;
      for (let count = 1; count <= words.length && !ended && !stopping; ++count) {
        process.stdout.write(partial(0, words.slice(0, count).join(' ')));
        if (count === 10 && go) await fileExists(go);
        else await sleep(15);
      }
      return;
    }
    case 'levels':
      await writeSplit(start);
      await writeSplit(partial(0, 'hello'));
      if (command.levels !== true) return;
      for (let at = 0; !ended && !stopping; ++at) {
        process.stdout.write(line({ ev: 'level', db: at < 24 ? [-12, -20, -6, -15, -25, -9][at % 6] : -100 }));
        await sleep(50);
      }
      return;
    default:
      // Two events in one write, then a line split across writes.
      await writeSplit(start);
      await writing;
      if (ended) return;
      process.stdout.write(
        line({ ev: 'result', index: 0, transcript: 'hello', isFinal: false }) +
          line({ ev: 'result', index: 0, transcript: 'hello world', isFinal: false }),
      );
      if (script === 'noisy') process.stderr.write('y'.repeat(1 << 20));
      await writeSplit(line({ ev: 'result', index: 0, transcript: 'hello world', isFinal: true }));
      await writeSplit(line({ ev: 'result', index: 2, transcript: 'second', isFinal: false }));
      await writeSplit(partial(2, 'second part'));
  }
}

// Scripts that go on while commands are read; the others play to their end first.
const playsAlong = ['slow-start', 'finals', 'long', 'levels'].includes(script);

async function main() {
  if (process.env.STAND_IN_PIDS) fs.appendFileSync(process.env.STAND_IN_PIDS, `${process.pid}\n`);
  if (process.env.STAND_IN_STDERR) fs.writeSync(2, process.env.STAND_IN_STDERR);
  if (script === 'unloadable') process.exit(127);
  if (script === 'slow-ready') {
    // A slow start, before any signal handler is set up: a signal now ends
    // the process. The end of its input ends it too, as it ends the program.
    const quit = () => {
      log('EOF');
      process.exit(0);
    };
    process.stdin.once('end', quit).resume();
    await sleep(5000);
    process.stdin.off('end', quit).pause();
  }
  const term = process.env.STAND_IN_TERM;
  for (const signal of ['SIGTERM', 'SIGINT']) {
    if (script === 'silent' || term === 'ignore') process.on(signal, () => log(signal));
    else if (term !== 'default') {
      process.on(signal, () => {
        log(signal);
        end();
      });
    }
  }
  if (script === 'silent') {
    setInterval(() => {}, 1000);
    return;
  }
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
    if (script === 'deaf') continue;
    if ((command.cmd === 'available' || command.cmd === 'devices') && script === 'lines') {
      writeLines();
    } else if (command.cmd === 'available') {
      await writeSplit(answerAvailable(command));
    } else if (command.cmd === 'devices') {
      await writeSplit(line({ ev: 'devices', devices: inputs }));
    } else if (command.cmd === 'start' && !started) {
      started = true;
      const failure = startFailure(command);
      if (failure) {
        await writeSplit(line(failure));
        await end();
        continue;
      }
      if (playsAlong) play(command);
      else await play(command);
    } else if (command.cmd === 'stop' && started && !ended) {
      stopping = true;
      await sleep(script === 'slow-stop' ? 5000 : 30);
      if (ended) continue;
      if (open) await writeSplit(line({ ev: 'result', ...open, isFinal: true }));
      await end();
    } else if ((command.cmd === 'abort' || command.cmd === 'stop') && !ended) {
      await end();
    }
  }
  if (script === 'deaf') setInterval(() => {}, 1000);
  else if (script !== 'close-output') await end();
}

main();
