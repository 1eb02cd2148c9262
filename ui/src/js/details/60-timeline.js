// The fight timeline: the DPS chart, the buffs and the casts on one time axis, with the cursor, the
// splitter above it and the chips that show or hide its sections.

const LANE_COLORS = ['#6aa6ff', '#ff7eb3', '#7be35a', '#ffc658', '#b580ff', '#5fcaff', '#ff6f4f', '#41d98a', '#e06bff', '#f2b94f',
  '#8fd3ff', '#ff4f7a', '#ffe062', '#7b6dff', '#52b35c'];
const LEGEND_PLAYERS = 6;
const MAX_CAST_LANES = 15;
const DETAILS_SPLIT_KEY = 'dpsMeter.detailsSplit';
const TIMELINE_SECTIONS_KEY = 'dpsMeter.timelineSections';

function ftlStepSec(seconds) {
  if (seconds > 600) return 120;
  if (seconds > 300) return 60;
  if (seconds > 120) return 30;
  if (seconds > 40) return 10;
  return 5;
}

function ftlTimeLabel(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// The labels of the shared axis: every grid step short of 0.4 step before the end, then the end itself.
function ftlAxisTicks(lengthMs) {
  const length = Number(lengthMs) || 0;
  if (!(length > 0)) return [];
  const step = ftlStepSec(length / 1000) * 1000;
  const ticks = [];
  for (let ms = 0; ms < length - 0.4 * step; ms += step) ticks.push({ ms, end: false });
  ticks.push({ ms: length, end: true });
  return ticks.map((tk) => ({ ...tk, label: ftlTimeLabel(tk.ms / 1000), pct: (tk.ms / length) * 100 }));
}

function createDetailsTimeline(ctx) {
  const { panel, state } = ctx;
  const root = panel.querySelector('.fightTimeline');
  const body = panel.querySelector('.detailsBody');
  if (!root) return { render() {}, renderCharts() {}, renderCasts() {}, renderBuffs() {}, dropLiveBuffs() {}, close() {} };
  const q = (sel) => root.querySelector(sel);
  const scroll = q('.fightTimelineScroll');
  const axis = q('.fightTimelineAxis');
  const axisLane = q('.fightTimelineAxisLane');
  const cursor = q('.fightTimelineCursor');
  const splitter = panel.querySelector('.detailsSplitter');
  const make = (tag, cls, text) => {
    const el = document.createElement(tag);
    if (cls) el.className = cls;
    if (text != null) el.textContent = text;
    return el;
  };
  let axisMs = 0;
  let axisTag = null;

  function px(name, fallback) {
    const v = parseFloat(getComputedStyle(root).getPropertyValue(name));
    return Number.isFinite(v) ? v : fallback;
  }
  const textSize = () => parseFloat(getComputedStyle(root).fontSize) || 12;
  const heal = () => state.detailsMode === 'heal';
  const rowsOf = (d) => (d ? (heal() ? d.healSkills : d.skills) : null) || [];

  function syncScrollbar() {
    if (scroll) root.style.setProperty('--ftl-sb', `${Math.max(0, scroll.offsetWidth - scroll.clientWidth)}px`);
  }

  function sizeCanvas(canvas, width, height) {
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.ceil(width * ratio);
    canvas.height = Math.ceil(height * ratio);
    canvas.style.width = `${width}px`;
    canvas.style.height = `${height}px`;
    const g = canvas.getContext('2d');
    if (g) g.setTransform(ratio, 0, 0, ratio, 0, 0);
    return g;
  }

  function renderFightAxis(lengthMs) {
    axisMs = Number(lengthMs) > 0 ? Number(lengthMs) : 0;
    syncScrollbar();
    if (!axisLane) return;
    setDetailsChildren(axisLane, ftlAxisTicks(axisMs).map((tick) => {
      const label = make('span', tick.end ? 'isEnd' : '', tick.label);
      label.style.left = `${tick.pct}%`;
      return label;
    }));
  }

  // What the chart, the casts and the buffs share: the view's room and the lane geometry of this timeline.
  const lanes = { ...ctx, root, q, make, px, textSize, heal, rowsOf, sizeCanvas, renderFightAxis, axisLength: () => axisMs };
  const buffs = createDetailsBuffs(lanes);
  const { renderDpsChart } = createDetailsChart(lanes);
  const { renderTimeline } = createDetailsCasts(lanes);

  // The cursor, the splitter, the section chips and the size watch.
  if (scroll) {
    scroll.addEventListener('pointermove', (event) => {
      const gutter = px('--ftl-gutter', 300);
      const right = px('--ftl-right', 52);
      const rect = scroll.getBoundingClientRect();
      const xPos = event.clientX - rect.left;
      const span = scroll.clientWidth - right - gutter;
      if (!(axisMs > 0) || span <= 0 || xPos < gutter || xPos > gutter + span) {
        hideCursor();
        return;
      }
      if (!axisTag && axis) {
        axisTag = make('span', 'fightTimelineAxisTag');
        axisTag.hidden = true;
        axis.appendChild(axisTag);
      }
      cursor.hidden = false;
      cursor.style.left = `${Math.round(xPos)}px`;
      cursor.style.height = `${scroll.scrollHeight}px`;
      axisTag.hidden = false;
      axisTag.style.left = `${Math.round(xPos)}px`;
      axisTag.textContent = ftlTimeLabel((((xPos - gutter) / span) * axisMs) / 1000);
    });
    scroll.addEventListener('pointerleave', () => hideCursor());
  }
  function hideCursor() {
    if (cursor) cursor.hidden = true;
    if (axisTag) axisTag.hidden = true;
  }

  function applySplit(value) {
    let share = Number(value);
    if (!Number.isFinite(share) || share === 0) share = 0.52;
    share = Math.round(Math.min(0.8, Math.max(0.2, share)) * 1000) / 1000;
    if (body) {
      body.style.setProperty('--details-top', `${share}fr`);
      body.style.setProperty('--details-bottom', `${Math.round((1 - share) * 1000) / 1000}fr`);
    }
    if (splitter) splitter.dataset.split = String(share);
    return share;
  }
  // A share the player chose (stored now or earlier) is kept as it is; until then the default share is
  // raised, as far as the splitter allows, so that the sidebar shows its party bars and tiles whole.
  let splitChosen = false;
  const storeSplit = (share) => {
    splitChosen = true;
    try {
      window.localStorage.setItem(DETAILS_SPLIT_KEY, String(share));
    } catch (err) {
      // not kept
    }
  };
  let storedSplit = null;
  try {
    storedSplit = window.localStorage.getItem(DETAILS_SPLIT_KEY);
  } catch (err) {
    storedSplit = null;
  }
  applySplit(storedSplit);
  splitChosen = storedSplit != null && storedSplit !== '';
  const sidebar = panel.querySelector('.detailsStatsRow');
  function fitSplitToSidebar() {
    if (splitChosen || !sidebar || !body || !splitter || getComputedStyle(body).display !== 'grid') return;
    const lack = sidebar.scrollHeight - sidebar.clientHeight;
    if (!(lack > 0)) return;
    const rows = body.getBoundingClientRect().height - splitter.getBoundingClientRect().height;
    if (!(rows > 0)) return;
    const share = Math.ceil(((sidebar.clientHeight + lack + 1) / rows) * 1000) / 1000;
    if (share > (Number(splitter.dataset.split) || 0)) applySplit(share);
  }
  if (splitter && body) {
    splitter.addEventListener('pointerdown', (event) => {
      event.preventDefault();
      try {
        splitter.setPointerCapture(event.pointerId);
      } catch (err) {
        // capture is a nicety
      }
      splitter.classList.add('isDragging');
      const box = body.getBoundingClientRect();
      let last = null;
      const move = (e) => { last = applySplit((e.clientY - box.top) / Math.max(1, box.height)); };
      const end = () => {
        splitter.removeEventListener('pointermove', move);
        splitter.removeEventListener('pointerup', end);
        splitter.removeEventListener('pointercancel', end);
        splitter.classList.remove('isDragging');
        if (last != null) storeSplit(last);
      };
      splitter.addEventListener('pointermove', move);
      splitter.addEventListener('pointerup', end);
      splitter.addEventListener('pointercancel', end);
    });
    splitter.addEventListener('keydown', (event) => {
      if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return;
      event.preventDefault();
      const current = Number(splitter.dataset.split) || 0.52;
      storeSplit(applySplit(current + (event.key === 'ArrowUp' ? -0.04 : 0.04)));
    });
  }

  const sections = { dps: true, buffs: true, casts: true };
  try {
    const stored = JSON.parse(window.localStorage.getItem(TIMELINE_SECTIONS_KEY));
    if (stored && typeof stored === 'object') for (const k of Object.keys(sections)) if (typeof stored[k] === 'boolean') sections[k] = stored[k];
  } catch (err) {
    // all shown
  }
  const chips = [...root.querySelectorAll('[data-ftl-section]')];
  function applySections() {
    for (const k of Object.keys(sections)) root.classList.toggle(`hide-${k}`, !sections[k]);
    for (const chip of chips) {
      const on = sections[chip.dataset.ftlSection] !== false;
      chip.classList.toggle('isActive', on);
      chip.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
  }
  applySections();
  for (const chip of chips) {
    chip.addEventListener('click', () => {
      const k = chip.dataset.ftlSection;
      if (!(k in sections)) return;
      sections[k] = !sections[k];
      applySections();
      try {
        window.localStorage.setItem(TIMELINE_SECTIONS_KEY, JSON.stringify(sections));
      } catch (err) {
        // not kept
      }
      if (sections[k] && state.lastDetails) {
        if (k === 'dps') renderDpsChart(state.lastDetails);
        if (k === 'casts') renderTimeline(state.lastDetails);
      }
    });
  }

  if (typeof ResizeObserver === 'function') {
    let lastWidth = 0;
    let frame = 0;
    new ResizeObserver(() => {
      const width = root.clientWidth;
      if (!(width > 0) || width === lastWidth) return;
      lastWidth = width;
      syncScrollbar();
      ctx.updateGridColumns();
      if (!state.lastDetails || frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        if (state.lastDetails) renderCharts(state.lastDetails);
      });
    }).observe(root);
  }

  function renderCharts(details) {
    renderDpsChart(details);
    renderTimeline(details);
  }

  return {
    render(details) {
      fitSplitToSidebar();
      renderCharts(details);
      buffs.renderBuffs();
    },
    renderCharts,
    renderCasts: renderTimeline,
    renderBuffs: buffs.renderBuffs,
    dropLiveBuffs: buffs.dropLiveBuffs,
    close() {
      buffs.dropLiveBuffs();
      hideCursor();
      buffs.clear();
    },
  };
}
