// The overlay window's automatic size, window dragging and resizing.
// forceResize: forget the last applied size and size the overlay again at once.
// requestSize: resolve true once a size was applied.
const PANEL_WIDTH = 1540;
const PANEL_HEIGHT = 820;
const PROMO_WIDTH = 400;
const PROMO_HEIGHT = 480;
const CONTENT_MARGIN_W = 16;
const CONTENT_MARGIN_H = 10;
const CONTENT_DEFAULT = { w: 396, h: 300 };
const TOOLTIP_RELEASE_MS = 250;
const TOOLTIP_GAP = 12;
const TOOLTIP_MARGIN = 8;
const WIDENED_MAX = { w: 2000, h: 1200 };
const SCREEN_FALLBACK = { w: 1920, h: 1080 };
const METER_MIN = { w: 300, h: 30 };
const TOOL_EDGE_PX = 6;
const EDGE_CURSORS = { n: 'ns-resize', s: 'ns-resize', e: 'ew-resize', w: 'ew-resize',
  ne: 'nesw-resize', sw: 'nesw-resize', nw: 'nwse-resize', se: 'nwse-resize' };

const NO_DRAG_CONTROLS = 'button, input, select, textarea, a, [data-no-drag]';
const OVERLAY_NO_DRAG = [NO_DRAG_CONTROLS, '.headerBtn, .footerBtn, .bossIcon, .resizeHandle',
  '.settingsPanel, .historyPanel, .detailsBody, .detailsHeader, .detailsSettingsMenu', '.item'].join(', ');
const TOOL_DRAG_AREAS = '.historyHeader, .detailsHeader, .settingsHeader';
const TOOL_NO_DRAG = [NO_DRAG_CONTROLS, '.historyViewToggle, .historyFilters, .historyClose, .detailsModeToggle',
  '.detailsSettingsMenuWrapper, .detailsScreenshotWrapper, .detailsWindowClose, .closeX'].join(', ');

let lastSizeKey = null;
let pendingSize = null;
let resizeActive = false;
let tooltipReserve = null;
let tooltipReleaseTimer = null;
let compositorResize = false;
let compositorDrag = null;

const deviceScale = () => {
  const s = window.devicePixelRatio;
  return typeof s === 'number' && Number.isFinite(s) && s > 0 ? s : 1;
};

// The space right of and below the window's top-left corner on the screen.
function screenRoom() {
  const s = window.screen || {};
  const edge = (start, size, fallback) => (size > 0 ? (Number(start) || 0) + size : fallback);
  return {
    w: Math.max(0, edge(s.availLeft, s.availWidth, SCREEN_FALLBACK.w) - (Number(window.screenX) || 0)),
    h: Math.max(0, edge(s.availTop, s.availHeight, SCREEN_FALLBACK.h) - (Number(window.screenY) || 0)),
  };
}

function contentSize() {
  const meter = document.querySelector('.meter');
  if (!meter) return { ...CONTENT_DEFAULT };
  return {
    w: Math.ceil(meter.offsetWidth) + CONTENT_MARGIN_W,
    h: Math.ceil(Math.max(meter.offsetHeight, meter.scrollHeight)) + CONTENT_MARGIN_H,
  };
}

function tooltipRoom(tip) {
  const r = tip.getBoundingClientRect();
  const list = document.querySelector('.list');
  const l = list ? list.getBoundingClientRect() : null;
  return {
    w: Math.ceil(Math.max(r.right, (l ? l.right : 0) + TOOLTIP_GAP + r.width)) + TOOLTIP_MARGIN,
    h: Math.ceil(Math.max(r.bottom, (l ? l.bottom : 0) + TOOLTIP_GAP + r.height)) + TOOLTIP_MARGIN,
  };
}

function cancelTooltipRelease() {
  if (tooltipReleaseTimer) clearTimeout(tooltipReleaseTimer);
  tooltipReleaseTimer = null;
}

// Sends one size behind the previous request, so the newest size reaches the window last.
function queueWindowSize(key, args) {
  const previous = pendingSize || Promise.resolve(true);
  const request = previous.then(() => undefined, () => undefined).then(() => {
    if (resizeActive) return false;
    return invoke('resize_window', args).then(() => true, (err) => {
      console.warn('[bridge] resize_window failed:', err);
      return false;
    });
  });
  pendingSize = request;
  request.then((applied) => {
    if (pendingSize !== request) return;
    pendingSize = null;
    if (!applied) lastSizeKey = null;
  });
  return request;
}

function updateWindowSize() {
  if (resizeActive) return Promise.resolve(false);
  if (VIEW !== 'main') return Promise.resolve(false);
  const fullPanel = Boolean(document.querySelector('.settingsPanel.isOpen, .detailsPanel.open, .historyPanel.isOpen, .historyPanel.open'));
  const tip = fullPanel ? null : document.querySelector('.hoverDetailsTooltip.isVisible');
  const promo = !fullPanel && Boolean(document.querySelector('.discordPromo.isOpen'));
  const content = contentSize();

  if (tip) {
    cancelTooltipRelease();
    const room = tooltipRoom(tip);
    tooltipReserve = {
      w: Math.max(tooltipReserve ? tooltipReserve.w : 0, room.w),
      h: Math.max(tooltipReserve ? tooltipReserve.h : 0, room.h),
    };
  } else if (fullPanel) {
    cancelTooltipRelease();
    tooltipReserve = null;
  } else if (tooltipReserve && !tooltipReleaseTimer) {
    tooltipReleaseTimer = setTimeout(() => {
      tooltipReleaseTimer = null;
      tooltipReserve = null;
      updateWindowSize();
    }, TOOLTIP_RELEASE_MS);
  }

  let width = content.w;
  let height = content.h;
  if (fullPanel) {
    width = PANEL_WIDTH;
    height = Math.max(PANEL_HEIGHT, content.h);
  } else if (promo) {
    width = Math.max(content.w, PROMO_WIDTH);
    height = Math.max(content.h, PROMO_HEIGHT);
  } else if (tooltipReserve) {
    // The tooltip's extra room stops at the screen's edge; the meter itself is never cut.
    const room = screenRoom();
    width = Math.max(content.w, Math.min(tooltipReserve.w, room.w));
    height = Math.max(content.h, Math.min(tooltipReserve.h, room.h));
  }
  const scale = deviceScale();
  const key = `${width}x${height}@${scale}`;
  if (key === lastSizeKey) return pendingSize || Promise.resolve(true);
  lastSizeKey = key;
  return queueWindowSize(key, { width, height, scale });
}

// The size is recomputed when something that sets it changes, never on a timer: a class
// (an open panel, the hover card, a promo), the box of the meter or of one of its parts
// (rows, hints, a font that loaded; the parts also stand for the meter's overflow), and the
// screen's scale.
function followContentSize() {
  const classes = new MutationObserver(() => updateWindowSize());
  const container = document.querySelector('.container');
  if (container) classes.observe(container, { subtree: true, attributes: true, attributeFilter: ['class'] });
  for (const promo of document.querySelectorAll('.discordPromo')) classes.observe(promo, { attributes: true, attributeFilter: ['class'] });
  const meter = document.querySelector('.meter');
  if (meter && typeof ResizeObserver === 'function') {
    const boxes = new ResizeObserver(() => updateWindowSize());
    for (const el of [meter, ...meter.children]) boxes.observe(el);
  }
  const followScale = () => {
    if (typeof window.matchMedia !== 'function') return;
    window.matchMedia(`(resolution: ${deviceScale()}dppx)`).addEventListener('change', () => {
      updateWindowSize();
      followScale();
    }, { once: true });
  };
  followScale();
}

const overlaySize = {
  forceResize() {
    lastSizeKey = null;
    updateWindowSize();
  },
  requestSize: () => updateWindowSize(),
};

// A press of the primary button, seen before the page's own handlers.
const primaryPress = (event) => event.button === 0;
const elementOf = (event) => {
  const t = event.target;
  return t && t.nodeType === 3 ? t.parentElement : t;
};

function endUserResize() {
  if (!resizeActive) return;
  resizeActive = false;
  lastSizeKey = null;
}

// Windows-style handle: widen the window to the room right and below, so the meter can grow inside it.
function beginWidenedResize() {
  resizeActive = true;
  const room = screenRoom();
  invoke('resize_window', { width: Math.min(room.w, WIDENED_MAX.w), height: Math.min(room.h, WIDENED_MAX.h), scale: deviceScale() })
    .catch((err) => console.warn('[bridge] resize_window failed:', err));
}

// Linux compositors resize the window themselves; the meter follows the window's inner size.
function beginCompositorResize(meter) {
  resizeActive = true;
  compositorDrag = {
    meter,
    width: meter.style.width,
    height: meter.style.height,
    minHeight: meter.style.minHeight,
  };
  fire('begin_window_resize', {
    minWidth: METER_MIN.w + CONTENT_MARGIN_W,
    minHeight: METER_MIN.h + CONTENT_MARGIN_H,
    scale: deviceScale(),
  });
}

function followCompositorResize() {
  if (!compositorDrag) return;
  const { meter } = compositorDrag;
  meter.style.width = `${Math.max(METER_MIN.w, window.innerWidth - CONTENT_MARGIN_W)}px`;
  meter.style.height = `${Math.max(METER_MIN.h, window.innerHeight - CONTENT_MARGIN_H)}px`;
}

function finishCompositorResize(cancel) {
  if (!compositorDrag) return;
  const drag = compositorDrag;
  compositorDrag = null;
  fire('finish_window_resize', { cancel });
  const { meter } = drag;
  if (cancel) {
    meter.style.width = drag.width;
    meter.style.height = drag.height;
    meter.style.minHeight = drag.minHeight;
  } else {
    // The chosen height stays as a minimum, so new rows still grow the meter.
    meter.style.minHeight = meter.style.height;
    meter.style.height = '';
  }
  endUserResize();
}

function onOverlayPress(event) {
  if (!primaryPress(event)) return;
  const el = elementOf(event);
  if (!el || !el.closest) return;
  const handle = el.closest('.resizeHandle');
  if (handle) {
    const meter = handle.closest('.meter');
    if (compositorResize && meter) {
      // The compositor owns the pointer until the drag ends; the page's own sizing stays out of it.
      event.preventDefault();
      event.stopPropagation();
      beginCompositorResize(meter);
    } else {
      beginWidenedResize();
    }
    return;
  }
  if (el.closest(OVERLAY_NO_DRAG) || !el.closest('.meter')) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  fire('start_drag', {});
}

function onOverlayRelease() {
  if (compositorDrag) finishCompositorResize(false);
  else endUserResize();
}

function onOverlayMove(event) {
  if (!resizeActive) return;
  const inside = event.clientX >= 0 && event.clientY >= 0 && event.clientX < window.innerWidth && event.clientY < window.innerHeight;
  // A release outside the window sends no mouseup: a move inside with the button up ends the resize.
  if (inside && (event.buttons & 1) === 0) onOverlayRelease();
}

// --- tool windows ---

function toolEdgeAt(event) {
  const x = event.clientX;
  const y = event.clientY;
  const ns = y < TOOL_EDGE_PX ? 'n' : y >= window.innerHeight - TOOL_EDGE_PX ? 's' : '';
  const ew = x < TOOL_EDGE_PX ? 'w' : x >= window.innerWidth - TOOL_EDGE_PX ? 'e' : '';
  return ns + ew;
}

let toolEdgeShown = '';
function showToolEdge(edge) {
  if (edge === toolEdgeShown) return;
  const root = document.documentElement;
  if (toolEdgeShown) root.classList.remove(`toolEdge-${toolEdgeShown}`);
  if (edge) root.classList.add(`toolEdge-${edge}`);
  toolEdgeShown = edge;
}

function installToolEdgeCursors() {
  const style = document.createElement('style');
  style.textContent = Object.entries(EDGE_CURSORS)
    .map(([edge, cursor]) => `html.toolEdge-${edge}, html.toolEdge-${edge} * { cursor: ${cursor} !important; }`).join('\n');
  document.head.appendChild(style);
}

function onToolPress(event) {
  if (!primaryPress(event)) return;
  if (linux) {
    const edge = toolEdgeAt(event);
    if (edge) {
      event.preventDefault();
      event.stopImmediatePropagation();
      fire('begin_tool_resize', { edge });
      return;
    }
  }
  const el = elementOf(event);
  if (!el || !el.closest || !el.closest(TOOL_DRAG_AREAS) || el.closest(TOOL_NO_DRAG)) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  fire('start_tool_drag', {});
}

const linux = document.documentElement.classList.contains('linux');

document.addEventListener('dragstart', (event) => event.preventDefault(), true);

if (VIEW === 'main') {
  window.addEventListener('mousedown', onOverlayPress, true);
  window.addEventListener('mouseup', onOverlayRelease, true);
  window.addEventListener('mousemove', onOverlayMove, true);
  window.addEventListener('resize', followCompositorResize);
  window.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && compositorDrag) finishCompositorResize(true);
  }, true);
  whenParsed(followContentSize);
  // Asked once the markup is parsed, after the start-up requests.
  if (linux) {
    whenParsed(() => invoke('compositor_resize_supported', {}).then((supported) => {
      compositorResize = supported === true;
      if (compositorResize) document.body.classList.add('linuxOverlay');
    }, (err) => console.warn('[bridge] compositor_resize_supported failed:', err)));
  }
} else {
  window.addEventListener('mousedown', onToolPress, true);
  if (linux) {
    whenParsed(installToolEdgeCursors);
    window.addEventListener('mousemove', (event) => showToolEdge(event.buttons ? toolEdgeShown : toolEdgeAt(event)), true);
    document.addEventListener('mouseleave', () => showToolEdge(''));
  }
}

Object.assign(javaBridge, {
  updateOverlaySize: () => (VIEW === 'main' ? updateWindowSize() : Promise.resolve(false)),
  // The window moves only by the system's own drag (start_drag): the page never moves it.
  moveWindow() {},
  isOverlayResizing: () => resizeActive,
});
