// The Electron example's main-process module (examples/electron) under
// plain Node, against the stand-in: fakes of ipcMain, of a window's
// WebContents and of its frames stand in for Electron's, as far as the module
// uses them.
import assert from 'node:assert/strict';
import { EventEmitter } from 'node:events';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';

import type { IpcMainInvokeEvent, WebContents, WebFrameMain } from 'electron';

import { channels, serveDictation } from '../examples/electron/src/dictation_main';
import { alive } from './processes';
import { standIn } from './stand_in';

type Handler = (event: IpcMainInvokeEvent, ...args: unknown[]) => unknown;

/** The example's page, the one page the tests' service trusts. */
const page = 'file:///opt/example/index.html';

class FakeFrame {
  constructor(
    readonly url = page,
    readonly parent: FakeFrame | null = null,
  ) {}
}

class FakeIpcMain {
  readonly handlers = new Map<string, Handler>();
  handle(channel: string, handler: Handler): void {
    assert.ok(!this.handlers.has(channel), `a second handler for ${channel}`);
    this.handlers.set(channel, handler);
  }
  removeHandler(channel: string): void {
    this.handlers.delete(channel);
  }
  /** What a renderer's `ipcRenderer.invoke` gets, from the window's main frame unless `frame` says otherwise. */
  async invoke(window: FakeWindow, channel: string, ...args: unknown[]): Promise<unknown> {
    return this.invokeFrom(window.mainFrame, window, channel, ...args);
  }
  async invokeFrom(frame: FakeFrame | null, window: FakeWindow, channel: string, ...args: unknown[]): Promise<unknown> {
    const handler = this.handlers.get(channel);
    if (!handler) throw new Error(`No handler registered for '${channel}'`);
    const event = { sender: window as unknown as WebContents, senderFrame: frame as WebFrameMain | null };
    return handler(event as IpcMainInvokeEvent, ...args);
  }
}

let nextId = 1;
class FakeWindow extends EventEmitter {
  readonly id = nextId++;
  readonly mainFrame = new FakeFrame();
  readonly messages: DictationMessage[] = [];
  private destroyed = false;
  send(channel: string, message: DictationMessage): void {
    assert.equal(channel, channels.message);
    assert.ok(!this.destroyed, 'a message to a destroyed window');
    // What IPC carries is a structured clone: the message must survive it whole.
    const copy = structuredClone(message);
    assert.deepEqual(copy, message);
    this.messages.push(copy);
  }
  isDestroyed(): boolean {
    return this.destroyed;
  }
  close(): void {
    this.destroyed = true;
    this.emit('destroyed');
  }
  crash(): void {
    this.emit('render-process-gone', {}, { reason: 'crashed', exitCode: 139 });
  }
  reload(): void {
    this.emit('did-navigate', {}, page, 200, 'OK');
  }
  until(test: (messages: DictationMessage[]) => boolean): Promise<void> {
    return until(() => test(this.messages), () => JSON.stringify(this.messages));
  }
}

async function until(condition: () => boolean, state = () => '', ms = 5000): Promise<void> {
  const deadline = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out ${state()}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

const ended = (messages: DictationMessage[]) => messages.some((message) => message.type === 'end');
const scratchFile = (name: string) => join(mkdtempSync(join(tmpdir(), 'electron-example-')), name);
const logFile = () => scratchFile('commands');
const logged = (file: string) => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').slice(0, -1) : []);

/** The processes of the stand-in that a service started, as they write their ids to a file. */
class Programs {
  readonly file = scratchFile('pids');
  get pids(): number[] {
    return logged(this.file).map(Number);
  }
  /** Waits until `count` have started. */
  started(count = 1): Promise<void> {
    return until(() => this.pids.length >= count, () => `${this.pids.length} of ${count} started`);
  }
  /** Waits until every one has ended: none is left running with the microphone open. */
  allEnded(): Promise<void> {
    const running = () => this.pids.filter(alive);
    return until(() => running().length === 0, () => `still running: ${running().join(' ')}`, 10000);
  }
}

const serve = (ipc: FakeIpcMain, env: NodeJS.ProcessEnv) =>
  serveDictation(ipc, { executable: standIn, env, isTrustedPage: (url) => url === page });

describe('the Electron example, main process', () => {
  it('dictates for a window: starts, sends its events to that window, stops', async () => {
    const ipc = new FakeIpcMain();
    const service = serve(ipc, { STAND_IN: 'dictation' });
    const window = new FakeWindow();
    const reply = await ipc.invoke(window, channels.start, { lang: 'en-GB', phrases: ['Dashwood'] });
    assert.deepEqual(reply, { started: { lang: 'en-GB', requestedLang: 'en-GB', onDevice: true } });
    await window.until((messages) => messages.some((message) => message.type === 'final'));
    await ipc.invoke(window, channels.stop);
    await window.until(ended);
    assert.deepEqual(window.messages, [
      { type: 'start', lang: 'en-GB', requestedLang: 'en-GB', onDevice: true },
      { type: 'partial', index: 0, transcript: 'hello' },
      { type: 'partial', index: 0, transcript: 'hello world' },
      { type: 'final', index: 0, transcript: 'hello world' },
      { type: 'partial', index: 2, transcript: 'second' },
      { type: 'partial', index: 2, transcript: 'second part' },
      { type: 'final', index: 2, transcript: 'second part' },
      { type: 'end', transcript: 'hello world second part' },
    ]);
    for (const event of window.eventNames()) assert.equal(window.listenerCount(event), 0, String(event));
    service.dispose();
    assert.equal(ipc.handlers.size, 0);
  });

  it('answers a failure, and a second start in the same window, with why', async () => {
    const ipc = new FakeIpcMain();
    const service = serve(ipc, { STAND_IN: 'error:audio-capture' });
    const window = new FakeWindow();
    const failed = await ipc.invoke(window, channels.start, {});
    assert.deepEqual(failed, { error: { code: 'audio-capture', message: 'as scripted' } });
    await window.until(ended);
    assert.deepEqual(window.messages.at(-1), {
      type: 'end',
      transcript: '',
      error: { code: 'audio-capture', message: 'as scripted' },
    });
    service.dispose();

    const busy = serve(ipc, { STAND_IN: 'dictation' });
    const other = new FakeWindow();
    await ipc.invoke(other, channels.start, {});
    assert.deepEqual(await ipc.invoke(other, channels.start, {}), {
      error: { code: 'busy', message: 'a dictation already runs in this window' },
    });
    await ipc.invoke(other, channels.abort);
    await other.until(ended);
    busy.dispose();
  });

  it('ends a dictation when its window goes, and every dictation on dispose', async () => {
    const ipc = new FakeIpcMain();
    const closing = logFile();
    const quitting = logFile();
    const service = serve(ipc, { STAND_IN: 'dictation', STAND_IN_LOG: closing });
    const window = new FakeWindow();
    await ipc.invoke(window, channels.start, { lang: 'en-GB' });
    window.close();
    await until(() => logged(closing).includes('EOF'));
    assert.deepEqual(logged(closing), ['{"cmd":"start","lang":"en-GB"}', '{"cmd":"abort"}', 'EOF']);
    service.dispose();

    const quit = serve(ipc, { STAND_IN: 'dictation', STAND_IN_LOG: quitting });
    const open = new FakeWindow();
    await ipc.invoke(open, channels.start, {});
    quit.dispose();
    await until(() => logged(quitting).includes('SIGTERM'));
    assert.equal(ipc.handlers.size, 0);
  });

  it('starts one program per window: a second start while the first starts is refused, and stop ends the first', async () => {
    const ipc = new FakeIpcMain();
    const programs = new Programs();
    const service = serve(ipc, { STAND_IN: 'slow-ready', STAND_IN_PIDS: programs.file });
    const window = new FakeWindow();
    const first = ipc.invoke(window, channels.start, {});
    await programs.started();
    assert.deepEqual(await ipc.invoke(window, channels.start, {}), {
      error: { code: 'busy', message: 'a dictation already runs in this window' },
    });
    await ipc.invoke(window, channels.stop);
    const reply = (await first) as DictationReply;
    assert.equal('error' in reply && reply.error.code, 'aborted', JSON.stringify(reply));
    await programs.allEnded();
    assert.equal(programs.pids.length, 1);
    service.dispose();
  });

  // Whatever ends a window's page, or the service, ends the programs the
  // service started for it: those still starting and those running. After a
  // crash or a reload the window lives on, with a page that did not ask.
  const endings: Array<{
    name: string;
    end: (window: FakeWindow, ipc: FakeIpcMain, quit: () => void) => unknown;
    pageReplaced?: true;
  }> = [
    { name: 'stop', end: (window, ipc) => ipc.invoke(window, channels.stop) },
    { name: 'abort', end: (window, ipc) => ipc.invoke(window, channels.abort) },
    { name: 'the window closing', end: (window) => window.close() },
    { name: 'the renderer crashing', end: (window) => window.crash(), pageReplaced: true },
    { name: 'the page reloading', end: (window) => window.reload(), pageReplaced: true },
    { name: 'dispose()', end: (_window, _ipc, quit) => quit() },
  ];
  for (const phase of ['starting', 'running'] as const) {
    for (const { name, end, pageReplaced } of endings) {
      if (phase === 'running' && name === 'stop') continue; // the ordinary finish, tested above
      it(`ends a program ${phase} on ${name}`, async () => {
        const ipc = new FakeIpcMain();
        const programs = new Programs();
        const script = phase === 'starting' ? 'slow-ready' : 'dictation';
        const service = serve(ipc, { STAND_IN: script, STAND_IN_PIDS: programs.file });
        const window = new FakeWindow();
        const reply = ipc.invoke(window, channels.start, {}) as Promise<DictationReply>;
        if (phase === 'starting') await programs.started();
        else assert.ok('started' in (await reply));
        const before = window.messages.length;
        await end(window, ipc, () => service.dispose());
        if (phase === 'starting') assert.ok('error' in (await reply));
        await programs.allEnded();
        if (pageReplaced) {
          // The new page hears nothing of the old page's dictation, and may dictate at once.
          assert.deepEqual(window.messages.slice(before), []);
          const again = ipc.invoke(window, channels.start, {});
          await programs.started(2);
          await ipc.invoke(window, channels.abort);
          await again;
        }
        service.dispose();
        await programs.allEnded();
      });
    }
  }

  it('refuses requests that are not what the page sends, and starts nothing for them', async () => {
    const ipc = new FakeIpcMain();
    const programs = new Programs();
    const service = serve(ipc, { STAND_IN: 'dictation', STAND_IN_PIDS: programs.file });
    const window = new FakeWindow();
    const bad: unknown[] = [
      null,
      'en-US',
      ['en-US'],
      { lang: 5 },
      { lang: '' },
      { lang: 'x'.repeat(1000) },
      { lang: 'en-US\n{"cmd":"abort"}' },
      { phrases: 'Dashwood' },
      { phrases: ['Dashwood', 7] },
      { phrases: new Array(101).fill('Dashwood') },
      { phrases: ['\u00e9'.repeat(51)] },
      { levels: 'yes' },
      { lang: 'en-US', executable: '/bin/sh' },
    ];
    for (const request of bad) {
      const reply = (await ipc.invoke(window, channels.start, request)) as DictationReply;
      const refused = 'error' in reply && reply.error.code === 'bad-request';
      assert.ok(refused, `${JSON.stringify(request)}: ${JSON.stringify(reply)}`);
    }
    assert.deepEqual(programs.pids, []);
    // At the limits the program takes: a tag, 100 phrases of 100 bytes.
    const phrases = new Array(100).fill('\u00e9'.repeat(50));
    const reply = await ipc.invoke(window, channels.start, { lang: 'en-GB', phrases, levels: false });
    assert.deepEqual(reply, { started: { lang: 'en-GB', requestedLang: 'en-GB', onDevice: true } });
    await ipc.invoke(window, channels.abort);
    await window.until(ended);
    service.dispose();
  });

  it('answers only the main frame of a trusted page', async () => {
    const ipc = new FakeIpcMain();
    const programs = new Programs();
    const service = serve(ipc, { STAND_IN: 'dictation', STAND_IN_PIDS: programs.file });
    const window = new FakeWindow();
    const strangers = [
      { name: 'a frame inside the page', frame: new FakeFrame(page, window.mainFrame) },
      { name: 'another page', frame: new FakeFrame('https://example.com/') },
      { name: 'a frame gone', frame: null },
    ];
    for (const { name, frame } of strangers) {
      await assert.rejects(ipc.invokeFrom(frame, window, channels.start, {}), /untrusted/, name);
    }
    assert.deepEqual(programs.pids, []);
    await ipc.invoke(window, channels.start, {});
    for (const { name, frame } of strangers) {
      for (const channel of [channels.stop, channels.abort]) {
        await assert.rejects(ipc.invokeFrom(frame, window, channel), /untrusted/, `${name} on ${channel}`);
      }
    }
    assert.ok(!ended(window.messages));
    assert.ok(alive(programs.pids[0]));
    await ipc.invoke(window, channels.stop);
    await window.until(ended);
    service.dispose();
  });
});
