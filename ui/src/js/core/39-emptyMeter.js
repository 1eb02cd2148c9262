// The empty meter says why it is empty: which targets the mode counts, or that a
// replayed file held nothing.
// Methods that start-up calls here when they exist: updateEmptyMeterHint, onReplayFinished.
const EMPTY_METER_HINTS = {
  bossTargets: ['meter.emptyHint.boss', 'BOSS mode counts boss fights only; other targets show in ALL (the mode button below).'],
  trainTargets: ['meter.emptyHint.train', 'TRAIN mode counts training dummies only; other targets show in ALL.'],
  lastHitByMe: ['meter.emptyHint.target', 'No damage yet: hit a target.'],
  allTargets: ['meter.emptyHint.all', 'No damage seen yet.'],
};

DpsApp.defaultInitializers.push(function () {
  this.elEmptyHint = null;
  // null until a replay ends; then whether it fed no packet at all.
  this._replayHeldNothing = null;
});

Object.assign(DpsApp.prototype, {
  onReplayFinished(payload) {
    const packets = payload && typeof payload === 'object' ? Number(payload.packets) : NaN;
    this._replayHeldNothing = packets === 0;
    this.updateEmptyMeterHint();
  },

  _shownRowCount() {
    const rows = Array.isArray(this.lastSnapshot) ? this.lastSnapshot : [];
    if (this.lastTargetMode === 'trainTargets' && this.isLocalUserIdentified()) return rows.filter((r) => r.isUser).length;
    return rows.length;
  },

  emptyMeterHintText() {
    if (this._shownRowCount() > 0) return '';
    if (this._replayHeldNothing) {
      return this._t('meter.emptyHint.replayEmpty', 'The replayed file held no packets: it is empty or not a packet log.');
    }
    const [key, fallback] = EMPTY_METER_HINTS[this.targetSelection] || EMPTY_METER_HINTS.lastHitByMe;
    return this._t(key, fallback);
  },

  // Runs with every status update, so it writes only what changed.
  updateEmptyMeterHint() {
    if (window.QX_VIEW !== 'main') return;
    if (!this.elEmptyHint) this.elEmptyHint = document.querySelector('.meterEmptyHint');
    const el = this.elEmptyHint;
    if (!el) return;
    const text = this.emptyMeterHintText();
    if (el.textContent !== text) el.textContent = text;
    if (el.hidden !== !text) el.hidden = !text;
  },
});
