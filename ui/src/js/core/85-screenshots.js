// Screenshots from the page: the page measures what to capture in its own CSS pixels, the back end
// grabs those screen pixels, fills the clipboard and writes the file. The flash runs after the
// capture, so that it is not in the picture.
const SCREENSHOT_NOTE_MS = 2000;
const SCREENSHOT_FLASH_MS = 1000;

DpsApp.defaultInitializers.push(function () {
  this._screenshotNoteTimer = null;
  this._meterNoteTimer = null;
});

Object.assign(DpsApp.prototype, {
  buildScreenshotFilename(date = new Date()) {
    const p = (n) => String(n).padStart(2, '0');
    const day = `${String(date.getFullYear()).padStart(4, '0')}${p(date.getMonth() + 1)}${p(date.getDate())}`;
    return `AION2_DPS_${day}_${p(date.getHours())}${p(date.getMinutes())}${p(date.getSeconds())}.png`;
  },

  _screenScale() {
    const s = window.devicePixelRatio;
    return typeof s === 'number' && Number.isFinite(s) && s > 0 ? s : 1;
  },

  _flash(el, timerName) {
    if (!el) return;
    el.classList.remove('flash');
    void el.offsetWidth;
    el.classList.add('flash');
    clearTimeout(this[timerName]);
    this[timerName] = setTimeout(() => {
      el.classList.remove('flash');
      this[timerName] = null;
    }, SCREENSHOT_FLASH_MS);
  },

  triggerDetailsFlash() {
    this._flash(document.querySelector('.detailsPanel'), '_detailsFlashTimer');
  },

  triggerMeterFlash() {
    this._flash(document.querySelector('.meter'), '_meterFlashTimer');
  },

  // The boss icon: the meter to the clipboard only. A note in the overlay says where it went (or that
  // it failed), after the capture, so that the note is not in the picture.
  async captureMainMeterScreenshot() {
    const meter = document.querySelector('.meter');
    const bridge = window.javaBridge;
    if (!meter || !bridge || typeof bridge.captureScreenshot !== 'function') return;
    const r = meter.getBoundingClientRect();
    const result = await bridge.captureScreenshot({
      x: r.left, y: r.top, width: r.width, height: r.height, scale: this._screenScale(),
      includeMeter: false, saveFile: false, folder: null, filename: null,
    });
    const copied = Boolean(result && result.clipboard === true);
    if (copied) this.triggerMeterFlash();
    this._showMeterNote(copied
      ? this._t('meter.screenshot.copied', 'Screenshot copied to the clipboard')
      : this._t('meter.screenshot.failed', 'Screenshot failed'));
  },

  _showMeterNote(text) {
    const note = document.querySelector('.meterNote');
    if (!note) return;
    note.textContent = text;
    note.hidden = false;
    clearTimeout(this._meterNoteTimer);
    this._meterNoteTimer = setTimeout(() => {
      note.hidden = true;
      note.textContent = '';
      this._meterNoteTimer = null;
    }, SCREENSHOT_NOTE_MS);
  },

  // The details camera: the panel, with the meter when asked, kept inside the window.
  async captureDetailsScreenshot() {
    const bridge = window.javaBridge;
    if (!bridge || typeof bridge.captureScreenshot !== 'function') return;
    const panel = document.querySelector('.detailsPanel');
    const detailsRect = panel && panel.classList.contains('open') ? panel.getBoundingClientRect() : null;
    const ownWindow = document.documentElement.classList.contains('detailsWindow');
    // A details window cannot measure the overlay, another window: the back end adds it there.
    const meter = ownWindow ? null : document.querySelector('.meter');
    const meterRect = meter && this.includeMainMeterScreenshot ? meter.getBoundingClientRect() : null;
    const rects = [detailsRect, meterRect].filter(Boolean);
    if (!rects.length) return;
    const left = Math.max(0, Math.min(...rects.map((r) => r.left)));
    const top = Math.max(0, Math.min(...rects.map((r) => r.top)));
    const right = Math.min(window.innerWidth, Math.max(...rects.map((r) => r.right)));
    const bottom = Math.min(window.innerHeight, Math.max(...rects.map((r) => r.bottom)));
    const save = this.saveScreenshotToFolder === true;
    const result = await bridge.captureScreenshot({
      x: left,
      y: top,
      width: Math.max(1, right - left),
      height: Math.max(1, bottom - top),
      scale: this._screenScale(),
      includeMeter: this.includeMainMeterScreenshot === true && ownWindow,
      saveFile: save,
      folder: save ? (this.screenshotFolder || null) : null,
      filename: save ? this.buildScreenshotFilename() : null,
    });
    const clipboard = Boolean(result && result.clipboard === true);
    const file = result && result.file ? String(result.file) : '';
    this._showScreenshotNote(clipboard, file, save);
    if (!clipboard && !file) return;
    if (detailsRect) this.triggerDetailsFlash();
    if (meterRect) this.triggerMeterFlash();
  },

  _showScreenshotNote(clipboard, file, asked) {
    let text;
    if (!clipboard && !file) text = this._t('details.screenshot.failed', 'Screenshot failed');
    else if (clipboard && file) text = 'Saved to clipboard + file';
    else if (file) text = 'Saved to file';
    else text = asked ? 'Saved to clipboard (file failed)' : 'Saved to clipboard';
    const btn = document.querySelector('.detailsScreenshotBtn');
    if (btn) btn.title = `${this._t('details.screenshot.captured', 'Captured Screenshot')}${file ? `: ${file}` : ''}`;
    const note = document.querySelector('.detailsScreenshotNote');
    if (!note) return;
    note.textContent = text;
    note.classList.add('isVisible');
    clearTimeout(this._screenshotNoteTimer);
    this._screenshotNoteTimer = setTimeout(() => {
      note.classList.remove('isVisible');
      note.textContent = '';
      this._screenshotNoteTimer = null;
    }, SCREENSHOT_NOTE_MS);
  },

  bindDetailsScreenshotButton() {
    const btn = document.querySelector('.detailsScreenshotBtn');
    if (!btn || btn._qxScreenshotBound) return;
    btn._qxScreenshotBound = true;
    btn.addEventListener('click', () => this.captureDetailsScreenshot());
  },
});
