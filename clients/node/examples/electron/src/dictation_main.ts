// Dictation in the main process: each window may run one dictation at a
// time, started and stopped over IPC; its events go back to that window as
// plain messages. The program runs as a child of the main process, never of
// a renderer.
//
// A renderer may be compromised: the service answers only the main frame of
// a page it trusts, and checks each request before anything runs. A
// dictation belongs to the page that asked for it, from the moment it asks:
// whatever ends that page (the window closing, a reload, a crash) ends its
// program, starting or running.
import type { IpcMain, IpcMainInvokeEvent, WebContents } from 'electron';
import { DictationError, DictationSession, SessionEvent, startDictation } from 'dictation-client';

/** The IPC channels; the preload script names the same. */
export const channels = {
  start: 'dictation:start',
  stop: 'dictation:stop',
  abort: 'dictation:abort',
  message: 'dictation:message',
} as const;

export interface DictationServiceOptions {
  /** Whether the page at `url` may dictate, such as the application's own page; no other may. */
  isTrustedPage: (url: string) => boolean;
  /** The dictation program; found by the client if absent. */
  executable?: string;
  /** Variables added to the program's environment. */
  env?: NodeJS.ProcessEnv;
}

export interface DictationService {
  /**
   * Stops serving, and ends every program the service started, those still
   * starting too: each is signalled, or for one not yet ready its input is
   * closed. For the application's quit.
   */
  dispose(): void;
}

type Window = Pick<WebContents, 'id' | 'send' | 'isDestroyed' | 'on' | 'removeListener'>;

/** A window's dictation, from the moment its page asks for it. */
interface Dictation {
  readonly window: Window;
  /** Ends the start, or the dictation once it runs. */
  readonly controller: AbortController;
  session?: DictationSession;
  /** The page that asked for it is gone: the window hears no more of it. */
  orphaned: boolean;
  /** Stops watching the window. */
  unwatch: () => void;
}

/** What the program takes of a request; more would be dropped, so it is refused. */
const maxPhrases = 100;
const maxPhraseBytes = 100;
/** A language tag, as long as any real one. */
const langPattern = /^[A-Za-z0-9_-]{1,64}$/;

/** The request if the service takes it, else why not. */
function checkRequest(request: unknown): DictationRequest | string {
  if (request === undefined) return {};
  if (typeof request !== 'object' || request === null || Array.isArray(request)) return 'not an object';
  const { lang, phrases, levels, ...others } = request as Record<string, unknown>;
  const other = Object.keys(others)[0];
  if (other !== undefined) return `an unknown member "${other.slice(0, 40)}"`;
  if (lang !== undefined && (typeof lang !== 'string' || !langPattern.test(lang))) {
    return '"lang" is not a language tag such as "en-US"';
  }
  if (
    phrases !== undefined &&
    !(
      Array.isArray(phrases) &&
      phrases.length <= maxPhrases &&
      [...phrases].every((phrase) => typeof phrase === 'string' && Buffer.byteLength(phrase) <= maxPhraseBytes)
    )
  ) {
    return `"phrases" is not a list of at most ${maxPhrases} strings of at most ${maxPhraseBytes} bytes`;
  }
  if (levels !== undefined && typeof levels !== 'boolean') return '"levels" is not true or false';
  return {
    ...(lang !== undefined ? { lang: lang as string } : {}),
    ...(phrases !== undefined ? { phrases: phrases as string[] } : {}),
    ...(levels !== undefined ? { levels } : {}),
  };
}

const failure = (error: unknown): DictationFailure =>
  error instanceof DictationError
    ? { code: error.code, message: error.message }
    : { code: 'unknown', message: String(error) };

function messageOf(event: SessionEvent): DictationMessage | undefined {
  switch (event.type) {
    case 'start': {
      const { type, lang, requestedLang, onDevice } = event;
      return { type, lang, ...(requestedLang !== undefined ? { requestedLang } : {}), onDevice };
    }
    case 'partial':
    case 'final':
      return { type: event.type, index: event.index, transcript: event.transcript };
    case 'level':
      return { type: 'level', db: event.db };
    case 'error':
      return { type: 'error', error: failure(event.error) };
    case 'end':
      return { type: 'end', transcript: event.transcript, ...(event.error ? { error: failure(event.error) } : {}) };
    case 'speechstart':
    case 'speechend':
      // Never asked for here.
      return undefined;
    case 'protocol-error':
      // A fault of the program, for its developers rather than the user.
      console.warn(`dictation: ${event.reason}: ${event.line}`);
      return undefined;
  }
}

/** Answers the windows' dictation requests on `ipc` (Electron's `ipcMain`). */
export function serveDictation(
  ipc: Pick<IpcMain, 'handle' | 'removeHandler'>,
  options: DictationServiceOptions,
): DictationService {
  // Every dictation whose program may still run, orphaned ones too.
  const dictations = new Set<Dictation>();

  // The page's own dictation in `window`, if it has one.
  const current = (window: Window) =>
    [...dictations].find((dictation) => dictation.window.id === window.id && !dictation.orphaned);

  // Only the main frame of a trusted page: not a frame inside it, nor a page
  // the window has gone on to.
  const checkSender = ({ senderFrame }: IpcMainInvokeEvent) => {
    if (!senderFrame || senderFrame.parent !== null || !options.isTrustedPage(senderFrame.url)) {
      throw new Error('dictation: refused a request from an untrusted frame');
    }
  };

  function begin(window: Window): Dictation {
    const pageGone = () => {
      dictation.orphaned = true;
      dictation.controller.abort();
    };
    const dictation: Dictation = {
      window,
      controller: new AbortController(),
      orphaned: false,
      unwatch: () => {
        if (window.isDestroyed()) return;
        window.removeListener('destroyed', pageGone);
        window.removeListener('render-process-gone', pageGone);
        window.removeListener('did-navigate', pageGone);
      },
    };
    window.on('destroyed', pageGone);
    window.on('render-process-gone', pageGone);
    window.on('did-navigate', pageGone);
    dictations.add(dictation);
    return dictation;
  }

  function finish(dictation: Dictation): void {
    dictation.unwatch();
    dictations.delete(dictation);
  }

  async function forward(dictation: Dictation, session: DictationSession): Promise<void> {
    const { window } = dictation;
    for await (const event of session) {
      const message = messageOf(event);
      if (message && !dictation.orphaned && !window.isDestroyed()) window.send(channels.message, message);
    }
    finish(dictation);
  }

  ipc.handle(channels.start, async (event, request: unknown): Promise<DictationReply> => {
    checkSender(event);
    const checked = checkRequest(request);
    if (typeof checked === 'string') return { error: { code: 'bad-request', message: `a bad request: ${checked}` } };
    const window: Window = event.sender;
    if (current(window)) return { error: { code: 'busy', message: 'a dictation already runs in this window' } };
    const dictation = begin(window);
    let session: DictationSession;
    try {
      session = await startDictation({
        lang: checked.lang,
        phrases: checked.phrases,
        levels: checked.levels === true,
        executable: options.executable,
        env: options.env,
        signal: dictation.controller.signal,
      });
    } catch (error) {
      finish(dictation);
      return { error: failure(error) };
    }
    dictation.session = session;
    void forward(dictation, session);
    try {
      return { started: await session.started };
    } catch (error) {
      return { error: failure(error) };
    }
  });
  ipc.handle(channels.stop, (event) => {
    checkSender(event);
    const dictation = current(event.sender);
    // A dictation still starting has nothing to settle: it ends.
    if (dictation?.session) dictation.session.stop();
    else dictation?.controller.abort();
  });
  ipc.handle(channels.abort, (event) => {
    checkSender(event);
    current(event.sender)?.controller.abort();
  });

  return {
    dispose() {
      for (const channel of [channels.start, channels.stop, channels.abort]) ipc.removeHandler(channel);
      for (const dictation of dictations) {
        if (dictation.session) dictation.session.dispose();
        else dictation.controller.abort();
      }
    },
  };
}
