// Fight timer of the meter footer: createBattleTimeUI.
// The snapshot's battle time only moves with hits, so between two hits the timer
// runs on the page clock for a moment and then stands at the fight's own time;
// how long it has stood tells fighting, grace, ended and idle apart.
const BATTLE_TIME_STATES = ['state-fighting', 'state-grace', 'state-ended', 'state-idle'];
const VISUAL_TICK_MS = 5000;

function formatFightClock(ms) {
  let value = Number(ms);
  if (!Number.isFinite(value)) value = 0;
  value = Math.max(0, Math.floor(value));
  const seconds = Math.floor(value / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

function createBattleTimeUI({
  rootEl,
  tickSelector,
  ttkSelector,
  statusSelector,
  analysisSelector,
  getAnalysisText,
  graceArmMs = 3000,
  graceMs = 30000,
  idleMs = 60000,
  visibleClass = 'isVisible',
} = {}) {
  if (!rootEl) return null;
  const find = (sel) => (sel ? rootEl.querySelector(sel) : null);
  const tickEl = find(tickSelector);
  const ttkEl = find(ttkSelector);
  const statusEl = find(statusSelector);
  const analysisEl = find(analysisSelector);
  let provider = typeof getAnalysisText === 'function' ? getAnalysisText : null;
  let lastValue = null;
  let changedAt = 0;
  let state = '';

  const analysisText = () => (provider ? provider() : 'Analysing data...');

  function writeTick(ms) {
    if (!tickEl) return;
    const text = formatFightClock(ms);
    if (tickEl.textContent !== text) tickEl.textContent = text;
  }

  function showsAnalysis(s) {
    return s === 'state-grace' || s === 'state-ended' || s === 'state-idle';
  }

  function setState(next) {
    if (next === state) return;
    state = next;
    rootEl.classList.remove(...BATTLE_TIME_STATES);
    if (next) rootEl.classList.add(next);
    if (statusEl) statusEl.dataset.state = next;
    if (!analysisEl) return;
    if (showsAnalysis(next)) {
      analysisEl.textContent = analysisText();
      analysisEl.style.display = '';
    } else {
      analysisEl.style.display = 'none';
    }
  }

  function step(now) {
    const frozen = Math.max(0, now - changedAt);
    // Once the fight stands, the timer reads its real length (the one details and history
    // show), not the moment the page clock had run on to.
    if (frozen >= graceArmMs) writeTick(lastValue);
    if (frozen >= idleMs) setState('state-idle');
    else if (frozen >= graceMs) setState('state-ended');
    else if (frozen >= graceArmMs) setState('state-grace');
    else {
      if (frozen < VISUAL_TICK_MS) writeTick(lastValue + frozen);
      setState('state-fighting');
    }
  }

  return {
    update(now, battleTimeMs) {
      const value = Number(battleTimeMs);
      if (battleTimeMs === null || battleTimeMs === undefined || !Number.isFinite(value)) return;
      if (lastValue === null || value !== lastValue) {
        lastValue = value;
        changedAt = now;
        writeTick(value);
        setState('state-fighting');
        return;
      }
      step(now);
    },
    render(now) {
      if (lastValue !== null) step(now);
    },
    setVisible(visible) {
      rootEl.classList.toggle(visibleClass, Boolean(visible));
      if (!visible) setState('');
    },
    reset() {
      lastValue = null;
      changedAt = 0;
      if (tickEl) tickEl.textContent = '0:00';
      if (ttkEl) ttkEl.textContent = '';
      setState('');
    },
    setTtk(totalMs) {
      if (!ttkEl) return;
      const value = Number(totalMs);
      const text = totalMs !== null && Number.isFinite(value) && value > 0 ? `/${formatFightClock(value)}` : '';
      if (ttkEl.textContent !== text) ttkEl.textContent = text;
    },
    getCombatTimeText: () => formatFightClock(lastValue ?? 0),
    getState: () => state,
    // How long from `now` the timer stands as it is: 0 while it runs, null once it
    // stands for good (idle, or no fight to time).
    restsFor(now) {
      if (lastValue === null || !state) return null;
      const frozen = Math.max(0, now - changedAt);
      if (frozen < graceArmMs) return 0;
      if (frozen < graceMs) return graceMs - frozen;
      if (frozen < idleMs) return idleMs - frozen;
      return null;
    },
    isEnded: () => state === 'state-ended',
    setAnalysisTextProvider(next) {
      provider = typeof next === 'function' ? next : null;
      if (analysisEl && showsAnalysis(state)) analysisEl.textContent = analysisText();
    },
  };
}
