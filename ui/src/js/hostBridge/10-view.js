// The window's view, resolved before any other page script runs.
const VIEW = (() => {
  try {
    let candidate = window.__QX_VIEW__;
    if (!candidate) candidate = new URLSearchParams(window.location.search).get('view');
    if (!candidate && host) candidate = typeof host.label === 'function' ? host.label() : host.label;
    return ['details', 'settings', 'history'].includes(candidate) ? candidate : 'main';
  } catch (err) {
    return 'main';
  }
})();
window.QX_VIEW = VIEW;
if (VIEW !== 'main') document.documentElement.classList.add(`${VIEW}Window`);

// Tool windows: show the view's panel as soon as the markup is there, and collect
// uncaught errors into a bar, so that a window is never blank even when start-up fails.
const PANEL_FOR_VIEW = {
  settings: ['.settingsPanel', 'isOpen'],
  history: ['.historyPanel', 'open'],
  details: ['.detailsPanel', 'open'],
};

function whenParsed(fn) {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', fn, { once: true });
  else fn();
}

let toolWindowErrorBar = null;

function showToolWindowError(event) {
  if (!document.body) return;
  if (!toolWindowErrorBar) {
    toolWindowErrorBar = document.createElement('div');
    toolWindowErrorBar.className = 'toolWindowError';
    Object.assign(toolWindowErrorBar.style, {
      position: 'fixed', left: '0', right: '0', bottom: '0', zIndex: '99999', padding: '8px 12px',
      background: '#4a1220', color: '#ffd9df', font: '12px/1.4 monospace', whiteSpace: 'pre-wrap',
      maxHeight: '40vh', overflowY: 'auto', borderTop: '1px solid #ff5f7a',
    });
    document.body.appendChild(toolWindowErrorBar);
  }
  const where = [event.filename || '', event.lineno || 0, event.colno || 0].join(':');
  toolWindowErrorBar.textContent += `${event.message || 'Error'}\n    at ${where}\n`;
}

if (VIEW !== 'main') {
  const [selector, cls] = PANEL_FOR_VIEW[VIEW] || PANEL_FOR_VIEW.details;
  whenParsed(() => {
    const panel = document.querySelector(selector);
    if (panel) panel.classList.add(cls);
  });
  window.addEventListener('error', showToolWindowError);
}
