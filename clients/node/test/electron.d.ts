// The few Electron APIs the example in examples/electron uses, as Electron's
// API reference describes them, for type-checking the example where Electron
// itself cannot be installed. A real build uses Electron's own declarations.

export interface Event {
  preventDefault(): void;
}

export interface RenderProcessGoneDetails {
  reason: string;
  exitCode: number;
}

export interface WebFrameMain {
  /** The current URL of the frame. */
  readonly url: string;
  /** The parent frame, or null for the top frame of the hierarchy. */
  readonly parent: WebFrameMain | null;
}

export interface WebContents {
  /** The unique ID of this WebContents. */
  readonly id: number;
  /** The top frame of the page. */
  readonly mainFrame: WebFrameMain;
  /** Sends an asynchronous message to the renderer process via `channel`. */
  send(channel: string, ...args: any[]): void;
  isDestroyed(): boolean;
  on(event: 'destroyed', listener: () => void): this;
  /** The renderer process crashed or was killed. */
  on(event: 'render-process-gone', listener: (event: Event, details: RenderProcessGoneDetails) => void): this;
  /** A main frame navigation is done, a reload among them; not in-page navigations. */
  on(
    event: 'did-navigate',
    listener: (event: Event, url: string, httpResponseCode: number, httpStatusText: string) => void,
  ): this;
  once(event: 'destroyed', listener: () => void): this;
  removeListener(event: 'destroyed', listener: () => void): this;
  removeListener(
    event: 'render-process-gone',
    listener: (event: Event, details: RenderProcessGoneDetails) => void,
  ): this;
  removeListener(
    event: 'did-navigate',
    listener: (event: Event, url: string, httpResponseCode: number, httpStatusText: string) => void,
  ): this;
}

export interface IpcMainInvokeEvent {
  /** The WebContents that sent the message. */
  readonly sender: WebContents;
  /** The frame that sent the message; null if it has navigated or been destroyed since. */
  readonly senderFrame: WebFrameMain | null;
}

export interface IpcMain {
  handle(channel: string, listener: (event: IpcMainInvokeEvent, ...args: any[]) => Promise<any> | any): void;
  removeHandler(channel: string): void;
}

export interface IpcRendererEvent {
  readonly sender: IpcRenderer;
}

export interface IpcRenderer {
  invoke(channel: string, ...args: any[]): Promise<any>;
  on(channel: string, listener: (event: IpcRendererEvent, ...args: any[]) => void): this;
  removeListener(channel: string, listener: (...args: any[]) => void): this;
}

export interface ContextBridge {
  exposeInMainWorld(apiKey: string, api: any): void;
}

export interface WebPreferences {
  preload?: string;
  contextIsolation?: boolean;
  nodeIntegration?: boolean;
  sandbox?: boolean;
}

export interface BrowserWindowConstructorOptions {
  width?: number;
  height?: number;
  title?: string;
  webPreferences?: WebPreferences;
}

export declare class BrowserWindow {
  constructor(options?: BrowserWindowConstructorOptions);
  static getAllWindows(): BrowserWindow[];
  readonly webContents: WebContents;
  loadFile(filePath: string): Promise<void>;
}

export interface App {
  readonly isPackaged: boolean;
  whenReady(): Promise<void>;
  quit(): void;
  on(event: 'window-all-closed', listener: () => void): this;
  on(event: 'activate', listener: (event: Event, hasVisibleWindows: boolean) => void): this;
  on(event: 'will-quit', listener: (event: Event) => void): this;
}

export declare const app: App;
export declare const ipcMain: IpcMain;
export declare const ipcRenderer: IpcRenderer;
export declare const contextBridge: ContextBridge;

declare global {
  namespace NodeJS {
    interface Process {
      /** The path to the resources directory of a packaged application. */
      readonly resourcesPath: string;
    }
  }
}
