#!/usr/bin/env node
// A stand-in for parec, for the tests of `dictate --train`: it writes a
// take's audio as parec records it (16 kHz mono 16-bit PCM) on standard
// output, then waits to be ended. STAND_IN_TAKES says what each run writes, in
// turn, comma-separated (the last one again for the runs after it):
//   speech   (default) 2 s of a tone at about -15 dBFS
//   hiss     2 s of noise at about -60 dBFS
//   silence  2 s of digital silence
//   short    0.4 s of the tone
//   long     31 s of the tone, at once
//   none     nothing
//   live     the tone rising and falling over 2.5 s, in real time, then
//            silence in real time
//   fail     "Connection failure: Connection refused" on standard error, then
//            exit status 1
// The first sample of each run is its number (0, 1, …), to tell the takes apart.
// STAND_IN_RECORDER_LOG names a file that receives, for each run, a line of
// JSON with its process id and arguments, then "wrote" once its audio is
// written.
'use strict';
const fs = require('node:fs');

const rate = 16000;
const logFile = process.env.STAND_IN_RECORDER_LOG;
const log = (text) => logFile && fs.appendFileSync(logFile, text + '\n');
const earlier = logFile && fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8').split('\n') : [];
const run = earlier.filter((line) => line.startsWith('{')).length;
const takes = (process.env.STAND_IN_TAKES || 'speech').split(',');
const kind = takes[Math.min(run, takes.length - 1)];
log(JSON.stringify({ pid: process.pid, args: process.argv.slice(2) }));

// `seconds` of the tone, its amplitude shaped by `envelope` (0 to 1 over the span).
function tone(seconds, envelope = () => 1) {
  const count = Math.round(seconds * rate);
  const pcm = Buffer.alloc(count * 2);
  for (let at = 0; at < count; at += 1) {
    const value = 8000 * envelope(at / count) * Math.sin((2 * Math.PI * 300 * at) / rate);
    pcm.writeInt16LE(Math.round(value), at * 2);
  }
  return pcm;
}

function hiss(seconds) {
  const pcm = Buffer.alloc(Math.round(seconds * rate) * 2);
  for (let at = 0; at < pcm.length; at += 2) pcm.writeInt16LE(Math.round((Math.random() * 2 - 1) * 57), at);
  return pcm;
}

const marked = (pcm) => {
  if (pcm.length >= 2) pcm.writeInt16LE(run, 0);
  return pcm;
};

async function live() {
  const chunk = rate / 20;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const loud = tone(2.5, (at) => Math.sin(Math.PI * at));
  for (let at = 0; ; at += chunk * 2) {
    const piece = at < loud.length ? loud.subarray(at, at + chunk * 2) : Buffer.alloc(chunk * 2);
    process.stdout.write(at === 0 ? marked(Buffer.from(piece)) : piece);
    if (at === 0) log('wrote');
    await sleep(50);
  }
}

const audio = {
  speech: () => tone(2),
  hiss: () => hiss(2),
  silence: () => Buffer.alloc(2 * rate * 2),
  short: () => tone(0.4),
  long: () => tone(31),
  none: () => Buffer.alloc(0),
};

if (kind === 'fail') {
  process.stderr.write('Connection failure: Connection refused\n');
  process.exit(1);
} else if (kind === 'live') {
  live();
} else {
  process.stdout.write(marked(audio[kind]()), () => log('wrote'));
  // As parec does, until it is ended.
  setInterval(() => {}, 1000);
}
