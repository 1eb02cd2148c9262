// Overlay window handling: dragging, resizing, lock and capture pause.
// Methods that start-up calls here when they exist: bindDragToMoveWindow, bindResizeHandle, _onOverlayLockChanged.
const DRAG_THRESHOLD_PX = 3;
const ROW_SUPPRESS_AFTER_DRAG_MS = 120;
const METER_MIN_WIDTH = 300;
const METER_MIN_HEIGHT = 30;
const GESTURE_IGNORED = ['.resizeHandle', '.headerBtn', '.footerBtn', '.bossIcon', '.settingsPanel', '.historyPanel',
  '.detailsBody', '.detailsSettingsMenu', 'button, input, select, textarea, a, [data-no-drag]'].join(', ');
const GHOSTED_PANELS = ['.settingsPanel', '.detailsPanel', '.historyPanel'];

DpsApp.defaultInitializers.push(function () {
  this._overlayLocked = false;
  this._gesture = null;
  this._meterResize = null;
  this._dragGhosts = [];
  this._overlayLockReady = false;
});

Object.assign(DpsApp.prototype, {
  // --- the page's drag gesture ---

  bindDragToMoveWindow() {
    if (this._dragBound) return;
    this._dragBound = true;
    document.addEventListener('mousedown', (event) => this._onGesturePress(event));
    window.addEventListener('mousemove', (event) => this._onGestureMove(event));
    window.addEventListener('mouseup', () => this._onGestureRelease());
    this._setupHeaderWindowButtons();
  },

  _onGesturePress(event) {
    if (event.button !== 0) return;
    const target = event.target && event.target.nodeType === 3 ? event.target.parentElement : event.target;
    if (target && target.closest && target.closest(GESTURE_IGNORED)) return;
    this._gesture = { x: event.screenX, y: event.screenY, dragging: false };
    this.isWindowDragging = true;
    this.deferFetchUntilDragEnd = true;
  },

  _onGestureMove(event) {
    const g = this._gesture;
    if (!g || g.dragging) return;
    if (Math.abs(event.screenX - g.x) <= DRAG_THRESHOLD_PX && Math.abs(event.screenY - g.y) <= DRAG_THRESHOLD_PX) return;
    g.dragging = true;
    this.setWindowDragFreeze(true);
    if (this.elList) this.elList.classList.add('dragInteracting');
    this._ghostPanels();
  },

  _onGestureRelease() {
    const g = this._gesture;
    if (!g) return;
    this._gesture = null;
    this.isWindowDragging = false;
    this.setWindowDragFreeze(false);
    if (g.dragging) {
      if (this.elList) this.elList.classList.remove('dragInteracting');
      this.suppressRowInteractionUntilMs = this.nowMs() + ROW_SUPPRESS_AFTER_DRAG_MS;
      this._unghostPanels();
    }
    if (this.deferFetchUntilDragEnd) {
      this.deferFetchUntilDragEnd = false;
      this._call('fetchDps');
    }
  },

  // Displayed panels hide behind a plain box while dragging: far cheaper to repaint.
  _ghostPanels() {
    for (const selector of GHOSTED_PANELS) {
      const panel = document.querySelector(selector);
      if (!panel || getComputedStyle(panel).display === 'none') continue;
      const r = panel.getBoundingClientRect();
      const ghost = document.createElement('div');
      Object.assign(ghost.style, {
        position: 'fixed', left: `${r.left}px`, top: `${r.top}px`, width: `${r.width}px`, height: `${r.height}px`,
        background: 'rgba(0,0,0,0.35)', border: '1px solid rgba(255,255,255,0.12)', borderRadius: '8px',
        pointerEvents: 'none', zIndex: '9999', boxSizing: 'border-box',
      });
      document.body.appendChild(ghost);
      this._dragGhosts.push({ panel, ghost, visibility: panel.style.visibility });
      panel.style.visibility = 'hidden';
    }
  },

  _unghostPanels() {
    for (const { panel, ghost, visibility } of this._dragGhosts) {
      panel.style.visibility = visibility;
      ghost.remove();
    }
    this._dragGhosts = [];
  },

  // --- resizing the meter ---

  bindResizeHandle() {
    const handle = document.querySelector('.resizeHandle');
    const meter = document.querySelector('.meter');
    if (!handle || !meter || handle._qxResizeBound) return;
    handle._qxResizeBound = true;
    handle.addEventListener('mousedown', (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      event.stopPropagation();
      this._meterResize = { meter, width: meter.offsetWidth, height: meter.offsetHeight, x: event.screenX, y: event.screenY };
    });
    window.addEventListener('mousemove', (event) => this._onMeterResizeMove(event));
    window.addEventListener('mouseup', () => this._endMeterResize());
  },

  _onMeterResizeMove(event) {
    const r = this._meterResize;
    if (!r) return;
    const inside = event.clientX >= 0 && event.clientY >= 0 && event.clientX < window.innerWidth && event.clientY < window.innerHeight;
    if (inside && (event.buttons & 1) === 0) {
      this._endMeterResize();
      return;
    }
    // Screen coordinates: the window may move while it grows, which would shift client ones.
    r.meter.style.width = `${Math.max(METER_MIN_WIDTH, r.width + event.screenX - r.x)}px`;
    r.meter.style.height = `${Math.max(METER_MIN_HEIGHT, r.height + event.screenY - r.y)}px`;
  },

  _endMeterResize() {
    const r = this._meterResize;
    if (!r) return;
    this._meterResize = null;
    // The chosen height becomes a minimum: more rows still grow the meter.
    if (r.meter.style.height) {
      r.meter.style.minHeight = r.meter.style.height;
      r.meter.style.height = '';
    }
  },

  // --- header buttons of the window: lock and capture pause ---

  _setupHeaderWindowButtons() {
    const bridge = window.javaBridge;
    if (bridge && typeof bridge.isCaptureSuspended === 'function') this._captureSuspended = Boolean(bridge.isCaptureSuspended());
    this._bindClick(this.lockBtn, () => this._setOverlayLocked(!this._overlayLocked));
    this._bindClick(this.suspendBtn, () => this._setCaptureSuspended(!this._captureSuspended));
    this._applySuspendBtnVisibility(this.safeGetSetting('dpsMeter.showSuspendBtn') === 'true');
    this._updateSuspendBtnIcon();
    this.initOverlayLock();
  },

  initOverlayLock() {
    if (this._overlayLockReady) return;
    this._overlayLockReady = true;
    this._overlayLocked = false;
    const bridge = window.javaBridge;
    const supported = bridge && typeof bridge.overlayLockSupported === 'function'
      ? Promise.resolve(bridge.overlayLockSupported()).catch(() => false) : Promise.resolve(false);
    supported.then((ok) => {
      if (ok !== true) return;
      document.querySelectorAll('.lockSetting').forEach((el) => {
        el.hidden = false;
        if (el.style.display === 'none') el.style.removeProperty('display');
      });
      const show = this.safeGetSetting('dpsMeter.showLockBtn') === 'true';
      const toggle = document.querySelector('.showLockBtnCheckbox');
      if (toggle) {
        toggle.checked = show;
        if (!toggle._qxLockBound) {
          toggle._qxLockBound = true;
          toggle.addEventListener('change', () => this._onShowLockBtnChanged(toggle.checked));
        }
      }
      if (window.QX_VIEW !== 'main') return;
      this._applyLockBtnVisibility(show);
      window.addEventListener('resize', () => this._sendLockBtnRect());
      if (show && this.safeGetSetting('dpsMeter.overlayLocked') === 'true') {
        requestAnimationFrame(() => this._setOverlayLocked(true));
      }
    });
  },

  _onShowLockBtnChanged(show) {
    this.safeSetSetting('dpsMeter.showLockBtn', show ? 'true' : 'false');
    if (window.QX_VIEW !== 'main') return;
    this._applyLockBtnVisibility(show);
    // Hiding the button must not leave a locked overlay behind.
    if (!show && this._overlayLocked) this._setOverlayLocked(false);
  },

  _applyLockBtnVisibility(show) {
    if (!this.lockBtn) return;
    this.lockBtn.style.display = show ? '' : 'none';
    if (this.headerBtns) this.headerBtns.classList.toggle('hasLockBtn', Boolean(show));
    if (show) requestAnimationFrame(() => this._sendLockBtnRect());
  },

  _sendLockBtnRect() {
    const btn = this.lockBtn;
    if (!btn || getComputedStyle(btn).display === 'none') return;
    const r = btn.getBoundingClientRect();
    if (!(r.width > 0) || !(r.height > 0)) return;
    const bridge = window.javaBridge;
    if (bridge && typeof bridge.setLockButtonRect === 'function') {
      bridge.setLockButtonRect(r.left, r.top, r.width, r.height, window.devicePixelRatio || 1);
    }
  },

  _setOverlayLocked(locked) {
    this._sendLockBtnRect();
    const bridge = window.javaBridge;
    if (bridge && typeof bridge.setOverlayLocked === 'function') bridge.setOverlayLocked(Boolean(locked));
    this._onOverlayLockChanged(Boolean(locked));
  },

  _onOverlayLockChanged(locked) {
    this._overlayLocked = Boolean(locked);
    this.safeSetSetting('dpsMeter.overlayLocked', this._overlayLocked ? 'true' : 'false');
    if (document.body) document.body.classList.toggle('overlayLocked', this._overlayLocked);
    if (!this.lockBtn) return;
    this.lockBtn.classList.toggle('isLocked', this._overlayLocked);
    this._setButtonIcon(this.lockBtn, this._overlayLocked ? 'lock' : 'lock-open');
    this._showLockLimit();
  },

  // The desktop is known to pass the locked overlay's clicks on badly: the lock says how.
  _onOverlayLockLimit(code) {
    if (!this._lockLimit) this._listenLanguage(() => this._showLockLimit());
    this._lockLimit = code;
    this._showLockLimit();
  },

  _showLockLimit() {
    if (!this.lockBtn) return;
    const note = this._overlayLocked && this._lockLimit ? this._t(`settings.lockLimits.${this._lockLimit}`, '') : '';
    this.lockBtn.classList.toggle('lockLimited', Boolean(note));
    if (note) this.lockBtn.title = note;
    else this.lockBtn.removeAttribute('title');
  },

  _applySuspendBtnVisibility(show) {
    if (!this.suspendBtn) return;
    this.suspendBtn.style.display = show ? '' : 'none';
    if (this.headerBtns) this.headerBtns.classList.toggle('hasSuspendBtn', Boolean(show));
  },

  _setCaptureSuspended(suspended) {
    this._captureSuspended = Boolean(suspended);
    const bridge = window.javaBridge;
    if (bridge && typeof bridge.suspendCapture === 'function') bridge.suspendCapture(this._captureSuspended);
    this._updateSuspendBtnIcon();
    this._updateSuspendStatusMessage();
    this._call('updateConnectionStatusUi');
  },

  _updateSuspendBtnIcon() {
    if (!this.suspendBtn) return;
    this.suspendBtn.classList.toggle('isSuspended', this._captureSuspended);
    this._setButtonIcon(this.suspendBtn, this._captureSuspended ? 'power-off' : 'power');
  },
});
