// The page: a button that starts and stops the dictation, the transcript
// (settled segments, then the partial in grey), a level meter and a status
// line. It knows the dictation only through `window.dictation`.

const button = document.getElementById('dictate') as HTMLButtonElement;
const settled = document.getElementById('settled') as HTMLSpanElement;
const partial = document.getElementById('partial') as HTMLSpanElement;
const meter = document.getElementById('level') as HTMLMeterElement;
const statusLine = document.getElementById('status') as HTMLParagraphElement;

const segments = new Map<number, { text: string; isFinal: boolean }>();
let running = false;

function render(): void {
  const ordered = [...segments.entries()].sort(([a], [b]) => a - b).map(([, segment]) => segment);
  settled.textContent = ordered.filter((segment) => segment.isFinal).map((segment) => segment.text + ' ').join('');
  partial.textContent = ordered.find((segment) => !segment.isFinal)?.text ?? '';
}

function setRunning(now: boolean): void {
  running = now;
  button.textContent = now ? 'Stop' : 'Dictate';
  if (!now) meter.value = meter.min;
}

window.dictation.onMessage((message) => {
  switch (message.type) {
    case 'partial':
    case 'final':
      segments.set(message.index, { text: message.transcript, isFinal: message.type === 'final' });
      render();
      break;
    case 'level':
      meter.value = message.db;
      break;
    case 'error':
      statusLine.textContent = `Dictation failed: ${message.error.message}`;
      break;
    case 'end':
      setRunning(false);
      if (!message.error) statusLine.textContent = 'Done.';
      break;
  }
});

button.addEventListener('click', async () => {
  if (running) {
    statusLine.textContent = 'Stopping…';
    await window.dictation.stop();
    return;
  }
  segments.clear();
  render();
  setRunning(true);
  statusLine.textContent = 'Starting…';
  const reply = await window.dictation.start({ lang: navigator.language, levels: true });
  if ('error' in reply) {
    setRunning(false);
    // Stopped before capture ran: nothing went wrong.
    statusLine.textContent = reply.error.code === 'aborted' ? 'Stopped.' : `Cannot dictate: ${reply.error.message}`;
    return;
  }
  const { lang, requestedLang } = reply.started;
  const base = (tag: string) => tag.toLowerCase().split(/[-_]/)[0];
  statusLine.textContent =
    requestedLang && base(requestedLang) !== base(lang)
      ? `${requestedLang} is not available here; dictating in ${lang}.`
      : `Listening (${lang}).`;
});
