// Fight timer and time to kill.
// Methods that start-up calls here when they exist: setupBattleTime, setupTtkEstimator, applyBattleTimeStatusText.
Object.assign(DpsApp.prototype, {
  setupBattleTime() {
    const bridge = window.javaBridge;
    if (bridge && typeof bridge.isCaptureSuspended === 'function') this._captureSuspended = Boolean(bridge.isCaptureSuspended());
    this.battleTime = typeof createBattleTimeUI === 'function' ? createBattleTimeUI({
      rootEl: this.elBattleTime,
      tickSelector: '.tick',
      ttkSelector: '.ttk',
      statusSelector: '.status',
      analysisSelector: '.analysisStatus',
      getAnalysisText: () => this.getAnalysisStatusText(),
      graceArmMs: this.GRACE_ARM_MS,
      graceMs: this.GRACE_MS,
      idleMs: 60000,
      visibleClass: 'isVisible',
    }) : null;
    if (this.battleTime) this.battleTime.setVisible(false);
    this._updateSuspendStatusMessage();
    this.updateConnectionStatusUi();
  },

  setupTtkEstimator() {
    this.ttk = typeof createTtkEstimator === 'function' ? createTtkEstimator() : null;
  },

  applyBattleTimeStatusText() {
    if (this.battleTime) this.battleTime.setAnalysisTextProvider(() => this.getAnalysisStatusText());
    // The new language's markup text may have replaced a connection notice.
    this.updateConnectionStatusUi();
  },
});
