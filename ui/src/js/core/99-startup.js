// Page start-up: create the application object, wait for the bridge, start once.
const dpsApp = DpsApp.createInstance();
window.dpsApp = dpsApp;

window.addEventListener('error', (event) => {
  uiDebug.log('window.error', { message: event.message, source: event.filename, line: event.lineno, column: event.colno });
});
window.addEventListener('unhandledrejection', (event) => uiDebug.log('unhandledrejection', event.reason));

let appStarted = false;

async function startApp({ forced = false } = {}) {
  if (appStarted) return;
  appStarted = true;
  uiDebug.log('startApp', {
    readyState: document.readyState, hasDpsData: Boolean(window.dpsData), hasJavaBridge: Boolean(window.javaBridge), forced,
  });
  try {
    if (window.i18n && typeof i18n.init === 'function') await i18n.init();
    if (window.lucide && typeof lucide.createIcons === 'function') lucide.createIcons();
    dpsApp.start();
    const modes = { details: 'enterDetailsWindowMode', settings: 'enterSettingsWindowMode', history: 'enterHistoryWindowMode' };
    if (modes[window.QX_VIEW]) dpsApp._call(modes[window.QX_VIEW]);
    const bridge = window.javaBridge;
    if (bridge && typeof bridge.notifyUiReady === 'function') await bridge.notifyUiReady();
    document.documentElement.dataset.qxStarted = 'true';
  } catch (error) {
    uiDebug.log('startApp.error', error);
    console.error('[core] start-up failed:', error);
  }
}

function waitForBridgeAndStart(attempt) {
  const hasDpsData = Boolean(window.dpsData);
  const hasJavaBridge = Boolean(window.javaBridge);
  uiDebug.log('waitForBridge', { attempt, readyState: document.readyState, hasDpsData, hasJavaBridge });
  if (hasDpsData && hasJavaBridge) {
    startApp();
    return;
  }
  if (attempt >= 200) {
    uiDebug.log('waitForBridge.timeout', 'Bridge not ready after 10s; forcing UI startup.');
    startApp({ forced: true });
    return;
  }
  setTimeout(() => waitForBridgeAndStart(attempt + 1), 50);
}

// Debug console of troubleshooting builds; start-up never installs it.
function formatConsoleArg(arg) {
  if (typeof arg === 'string') return arg;
  if (arg instanceof Error) return `${arg.name}: ${arg.message}`;
  try {
    return JSON.stringify(arg);
  } catch (error) {
    return String(arg);
  }
}

function setupDebugConsole() {
  if (window.uiDebug && window.uiDebug.__installed) return window.uiDebug;
  const panel = document.querySelector('.console');
  const addLine = (level, args) => {
    if (!panel) return;
    panel.textContent += `[${level}] ${args.map(formatConsoleArg).join(' ')}\n`;
    panel.style.display = 'block';
    panel.scrollTop = panel.scrollHeight;
  };
  const sink = panel
    ? { log: (...args) => addLine('debug', args), clear: () => { panel.textContent = ''; } }
    : { log() {}, clear() {} };
  sink.__installed = true;
  if (panel && !window.__uiConsolePatched) {
    window.__uiConsolePatched = true;
    for (const level of ['log', 'info', 'warn', 'error']) {
      const original = console[level].bind(console);
      console[level] = (...args) => {
        original(...args);
        addLine(level, args);
      };
    }
  }
  window.uiDebug = sink;
  uiDebug = sink;
  return sink;
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', () => waitForBridgeAndStart(0), { once: true });
} else {
  waitForBridgeAndStart(0);
}
