// The event schema of docs/schema/, for checking every line the tests read.
import Ajv from 'ajv';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const schemaFile = join(__dirname, '..', '..', '..', '..', 'docs', 'schema', 'event.schema.json');
const isEvent = new Ajv({ allErrors: true }).compile(JSON.parse(readFileSync(schemaFile, 'utf8')));

/** Fails unless each line is an event as the schema describes it. */
export function assertEventLines(lines: string[]): void {
  for (const line of lines) {
    assert.ok(isEvent(JSON.parse(line)), `${line}: ${JSON.stringify(isEvent.errors)}`);
  }
}
