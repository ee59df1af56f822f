// One version for the program and the client: project()'s in the program's
// CMakeLists.txt, which the client's package.json repeats.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';

import { program, skipWithoutProgram } from './sound';

const sourceDir = join(__dirname, '..', '..', '..', '..');
const clientVersion: string = JSON.parse(readFileSync(join(__dirname, '..', '..', 'package.json'), 'utf8')).version;
const dictate = join(__dirname, '..', 'src', 'dictate.js');

describe('the version', () => {
  it("is the program's in the client's package.json", () => {
    const cmake = readFileSync(join(sourceDir, 'CMakeLists.txt'), 'utf8');
    const projectVersion = /^project\(dictation VERSION (\S+)/m.exec(cmake)?.[1];
    assert.ok(projectVersion, 'no project(dictation VERSION …) in CMakeLists.txt');
    assert.equal(clientVersion, projectVersion, 'package.json and CMakeLists.txt name different versions');
  });

  it('is what dictate --version prints', () => {
    const printed = execFileSync(process.execPath, [dictate, '--version'], { encoding: 'utf8' });
    assert.equal(printed, `dictate ${clientVersion}\n`);
  });

  it('is what the program prints with --version', { skip: skipWithoutProgram }, () => {
    assert.equal(execFileSync(program!, ['--version'], { encoding: 'utf8' }), `dictation ${clientVersion}\n`);
  });
});
