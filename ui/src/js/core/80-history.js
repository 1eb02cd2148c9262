// History view and its window.
// Methods that start-up calls here when they exist: setupHistoryUI, enterHistoryWindowMode.
const HISTORY_WINDOW_REOPEN_MS = 1000;

DpsApp.defaultInitializers.push(function () {
  this.historyUI = null;
  this._historyReopenTimer = null;
});

Object.assign(DpsApp.prototype, {
  setupHistoryUI() {
    if (this.historyUI || typeof createHistoryUI !== 'function') return;
    this.historyUI = createHistoryUI({ onOpenFight: (record) => this.openHistoryFightSurface(record) });
  },

  // The history window: the list fills it, nothing sits behind it, and closing the list closes the window.
  enterHistoryWindowMode() {
    document.body.classList.add('isHistoryWindow');
    const ui = this.historyUI;
    const bridge = window.javaBridge || {};
    const closeWindow = () => {
      if (typeof bridge.closeToolWindow === 'function') bridge.closeToolWindow();
    };
    if (ui) {
      ui.open();
      // A window made to show the list renders before its own first read has landed.
      if (typeof bridge.refreshFightHistory === 'function') {
        Promise.resolve(bridge.refreshFightHistory()).catch(() => false).then(() => ui.open());
      }
      this._historyReopenTimer = setInterval(() => {
        if (!ui.isOpen()) ui.open();
      }, HISTORY_WINDOW_REOPEN_MS);
    }
    const closeBtn = document.querySelector('.historyClose');
    if (closeBtn) closeBtn.addEventListener('click', closeWindow);
    window.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') closeWindow();
    });
    requestAnimationFrame(() => requestAnimationFrame(() => {
      if (typeof bridge.toolWindowReady === 'function') bridge.toolWindowReady('history');
    }));
  },
});
