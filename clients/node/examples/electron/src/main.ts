// The example's main process: one window, and the dictation service.
import { BrowserWindow, app, ipcMain } from 'electron';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { serveDictation } from './dictation_main';

const page = join(__dirname, '..', 'index.html');

// Only this application's own page may dictate.
function isOwnPage(url: string): boolean {
  try {
    return fileURLToPath(url) === page;
  } catch {
    return false; // not a file: URL
  }
}

// A packaged application carries the program's folder (the program and its
// modules) in its resources; otherwise the client finds it.
const executable = app.isPackaged ? join(process.resourcesPath, 'dictation', 'dictation') : undefined;
const service = serveDictation(ipcMain, { executable, isTrustedPage: isOwnPage });

function openWindow(): void {
  const window = new BrowserWindow({
    width: 720,
    height: 480,
    title: 'Dictation',
    webPreferences: {
      preload: join(__dirname, 'preload.js'),
      contextIsolation: true,
      sandbox: true,
      nodeIntegration: false,
    },
  });
  void window.loadFile(page);
}

void app.whenReady().then(openWindow);
app.on('activate', () => {
  if (BrowserWindow.getAllWindows().length === 0) openWindow();
});
app.on('window-all-closed', () => app.quit());
app.on('will-quit', () => service.dispose());
