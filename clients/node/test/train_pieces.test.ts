// The pieces of `dictate --train`: the PCM it measures and writes, its
// sentences, and where it finds dictation-profile.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';

import { levelOf, wavOf } from '../src/pcm';
import { findProfileProgram } from '../src/profile_program';
import { installedLocations } from '../src/program';
import { loadPrompts, prompts, wordsOf } from '../src/train_prompts';
import { parseWav, scratch } from './trainee';

/** 16-bit samples as little-endian bytes. */
const pcmOf = (samples: number[]): Buffer => {
  const pcm = Buffer.alloc(samples.length * 2);
  samples.forEach((sample, at) => pcm.writeInt16LE(sample, at * 2));
  return pcm;
};
const sine = (amplitude: number, count: number) =>
  Array.from({ length: count }, (_, at) => Math.round(amplitude * Math.sin((2 * Math.PI * 400 * at) / 16000)));


describe('the PCM of the takes', () => {
  it('measures the level as RMS in dBFS, from -100 for silence', () => {
    const cases: Array<{ what: string; pcm: Buffer; db: number }> = [
      { what: 'no samples', pcm: Buffer.alloc(0), db: -100 },
      { what: 'digital silence', pcm: pcmOf(new Array(800).fill(0)), db: -100 },
      { what: 'quieter than the floor', pcm: pcmOf([1, ...new Array(9999).fill(0)]), db: -100 },
      { what: 'one step above zero', pcm: pcmOf(new Array(800).fill(1)), db: -90.3 },
      { what: 'a full-scale square wave', pcm: pcmOf([32767, -32767, 32767, -32767]), db: 0 },
      { what: 'a full-scale sine', pcm: pcmOf(sine(32767, 800)), db: -3 },
      { what: 'a sine 20 dB down', pcm: pcmOf(sine(3277, 800)), db: -23 },
      { what: 'half scale and a stray byte', pcm: Buffer.concat([pcmOf([16384]), Buffer.from([0x7f])]), db: -6 },
    ];
    for (const { what, pcm, db } of cases) assert.equal(levelOf(pcm), db, what);
  });

  it('writes a WAV file of 16-bit PCM, leaving out a partial frame', () => {
    const bytes = Buffer.from([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    const cases: Array<{
      pcm: Buffer;
      rate: number;
      channels?: number;
      data: Buffer;
      byteRate: number;
      blockAlign: number;
    }> = [
      { pcm: bytes.subarray(0, 6), rate: 16000, data: bytes.subarray(0, 6), byteRate: 32000, blockAlign: 2 },
      { pcm: bytes.subarray(0, 7), rate: 16000, data: bytes.subarray(0, 6), byteRate: 32000, blockAlign: 2 },
      { pcm: Buffer.alloc(0), rate: 16000, data: Buffer.alloc(0), byteRate: 32000, blockAlign: 2 },
      { pcm: bytes, rate: 48000, channels: 2, data: bytes.subarray(0, 8), byteRate: 192000, blockAlign: 4 },
    ];
    for (const { pcm, rate, channels, data, byteRate, blockAlign } of cases) {
      const file = wavOf(pcm, rate, channels);
      assert.equal(file.length, 44 + data.length);
      assert.deepEqual(parseWav(file), {
        tags: ['RIFF', 'WAVEfmt ', 'data'],
        riffSize: 36 + data.length,
        format: 1,
        channels: channels ?? 1,
        rate,
        byteRate,
        blockAlign,
        bits: 16,
        dataSize: data.length,
        data,
      });
    }
  });
});

describe('the sentences to read', () => {
  const dictionaryFile = '/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict';

  it('are 40 different sentences of 6 to 12 words', () => {
    assert.equal(prompts.length, 40);
    assert.equal(new Set(prompts.map(wordsOf)).size, 40);
    for (const sentence of prompts) {
      const count = wordsOf(sentence).split(' ').length;
      assert.ok(count >= 6 && count <= 12, `${count} words: ${sentence}`);
    }
  });

  it('hold only words of the pronouncing dictionary, and each of its phonemes 3 times or more', {
    skip: existsSync(dictionaryFile) ? false : `no ${dictionaryFile}`,
  }, () => {
    // The first pronunciation of each word; the variants come after it, as "word(2)".
    const dictionary = new Map<string, string[]>();
    for (const line of readFileSync(dictionaryFile, 'utf8').split('\n')) {
      const [word, ...phones] = line.trim().split(/\s+/);
      if (word && !dictionary.has(word)) dictionary.set(word, phones);
    }
    const counts = new Map<string, number>();
    for (const phones of dictionary.values()) for (const phone of phones) counts.set(phone, 0);
    for (const sentence of prompts) {
      for (const word of wordsOf(sentence).split(' ')) {
        const phones = dictionary.get(word);
        assert.ok(phones, `"${word}" is not in the dictionary: ${sentence}`);
        for (const phone of phones) counts.set(phone, (counts.get(phone) ?? 0) + 1);
      }
    }
    const rare = [...counts].filter(([, count]) => count < 3);
    assert.deepEqual(rare, [], 'phonemes said fewer than 3 times');
    assert.ok(counts.size >= 39, [...counts.keys()].join(' '));
  });

  it('give their words lowercase, without the punctuation around them', () => {
    const cases: Array<[string, string]> = [
      ["Let's meet at the corner shop around three o'clock.", "let's meet at the corner shop around three o'clock"],
      ['Could you pour some hot water into the teapot for me?', 'could you pour some hot water into the teapot for me'],
      ['Push the heavy chair closer to the window, please.', 'push the heavy chair closer to the window please'],
      ['  "Quoted,"  words -- and  spaces ', 'quoted words and spaces'],
    ];
    for (const [sentence, words] of cases) assert.equal(wordsOf(sentence), words);
  });

  it('come from the file DICTATE_TRAIN_PROMPTS names, when it is set', () => {
    const dir = scratch();
    writeFileSync(join(dir, 'some'), 'First one here.\n\n  Second\tone  \r\n');
    writeFileSync(join(dir, 'blank'), '\n \n');
    const cases: Array<{ env: NodeJS.ProcessEnv; result: readonly string[] | RegExp }> = [
      { env: {}, result: prompts },
      { env: { DICTATE_TRAIN_PROMPTS: join(dir, 'some') }, result: ['First one here.', 'Second one'] },
      { env: { DICTATE_TRAIN_PROMPTS: join(dir, 'blank') }, result: /blank holds no sentence$/ },
      {
        env: { DICTATE_TRAIN_PROMPTS: join(dir, 'none') },
        result: /^cannot read DICTATE_TRAIN_PROMPTS .*none: ENOENT/,
      },
    ];
    for (const { env, result } of cases) {
      const loaded = loadPrompts(env);
      if (result instanceof RegExp) assert.match('problem' in loaded ? loaded.problem : '', result);
      else assert.deepEqual(loaded, result);
    }
  });
});

describe('finding dictation-profile', () => {
  it('takes the one beside the dictation program, links followed, unless DICTATION_PROFILE_PROGRAM names one', () => {
    const dir = scratch();
    for (const folder of ['real', 'lone', 'bin']) mkdirSync(join(dir, folder));
    for (const file of ['real/dictation', 'real/dictation-profile', 'lone/dictation']) {
      writeFileSync(join(dir, file), '#!/bin/sh\n');
      chmodSync(join(dir, file), 0o755);
    }
    symlinkSync(join('..', 'real', 'dictation'), join(dir, 'bin', 'dictation'));
    const beside = join(dir, 'real', 'dictation-profile');
    const nothing = { DICTATION_PROGRAM: '', PATH: '/nonexistent' };
    const cases: Array<{ program?: string; env: NodeJS.ProcessEnv; found: string | RegExp; skip?: boolean }> = [
      { program: join(dir, 'bin', 'dictation'), env: nothing, found: beside },
      { program: join(dir, 'real', 'dictation'), env: nothing, found: beside },
      { env: { ...nothing, DICTATION_PROGRAM: join(dir, 'bin', 'dictation') }, found: beside },
      { env: { DICTATION_PROGRAM: 'dictation', PATH: join(dir, 'bin') }, found: beside },
      {
        program: join(dir, 'bin', 'dictation'),
        env: { DICTATION_PROFILE_PROGRAM: '/elsewhere/trainer' },
        found: '/elsewhere/trainer',
      },
      {
        program: join(dir, 'lone', 'dictation'),
        env: nothing,
        found: new RegExp(`^there is no ${join(dir, 'lone', 'dictation-profile')}, which comes with the dictation program: `),
      },
      {
        program: '/nonexistent/dictation',
        env: nothing,
        found: /^cannot find the dictation program \/nonexistent\/dictation$/,
      },
      {
        env: nothing,
        found: /^cannot find the dictation program, which dictation-profile comes with: install .* --program PATH$/,
        skip: installedLocations.some(existsSync),
      },
    ];
    for (const { program, env, found, skip } of cases) {
      if (skip) continue;
      const got = findProfileProgram(program, env);
      if (found instanceof RegExp) assert.match(typeof got === 'string' ? got : got.problem, found);
      else assert.equal(got, found);
    }
  });
});

