// What the preload script offers the page as `window.dictation`, and the
// messages the main process sends it. Plain data only: IPC copies it.

interface DictationRequest {
  /** A BCP 47 tag; the user's locale if absent. */
  lang?: string;
  /** Words and short phrases to favour, such as names. */
  phrases?: string[];
  /** True for "level" messages while capture runs. */
  levels?: boolean;
}

interface DictationFailure {
  /**
   * A code of the client's `DictationError`; "busy" while this window's page
   * has a dictation; "bad-request" for a request the service does not take.
   */
  code: string;
  message: string;
}

/** The answer to `start`: capture runs, or why it does not. */
type DictationReply =
  | { started: { lang: string; requestedLang?: string; onDevice: boolean } }
  | { error: DictationFailure };

type DictationMessage =
  | { type: 'start'; lang: string; requestedLang?: string; onDevice: boolean }
  | { type: 'partial' | 'final'; index: number; transcript: string }
  | { type: 'level'; db: number }
  | { type: 'error'; error: DictationFailure }
  | { type: 'end'; transcript: string; error?: DictationFailure };

interface DictationApi {
  /**
   * Starts a dictation in this window; resolves once capture runs, or with
   * why it cannot ("aborted" if `stop` or `abort` came first).
   */
  start(request: DictationRequest): Promise<DictationReply>;
  /** Settles the last words, then ends: an "end" message follows. A dictation still starting ends at once. */
  stop(): Promise<void>;
  /** Ends at once, without settling. */
  abort(): Promise<void>;
  /** Calls `listener` with each message of this window's dictations; returns what stops it. */
  onMessage(listener: (message: DictationMessage) => void): () => void;
}

interface Window {
  dictation: DictationApi;
}
