// The meter footer: its time line on a line of its own when the row has no room for it
// whole, and the footer held in place under a pointer that clicks its buttons.
// Methods that start-up calls here when they exist: setupMeterFooter.
DpsApp.defaultInitializers.push(function () {
  this.elMeterFooter = null;
  this._footerLayoutKey = '';
  this._footerHeld = false;
});

Object.assign(DpsApp.prototype, {
  setupMeterFooter() {
    const footer = document.querySelector('.meterFooter');
    this.elMeterFooter = footer;
    if (!footer || window.QX_VIEW !== 'main') return;
    // Every change of a text, class or inline style that can change the footer's widths; the
    // observer runs before the next paint, so a cut figure is never drawn.
    if (typeof MutationObserver === 'function') {
      const observer = new MutationObserver(() => this.layoutMeterFooter());
      observer.observe(footer, { subtree: true, childList: true, characterData: true, attributes: true });
      const meter = footer.closest('.meter');
      if (meter) observer.observe(meter, { attributes: true, attributeFilter: ['class', 'style'] });
      observer.observe(document.documentElement, { attributes: true, attributeFilter: ['class', 'data-theme', 'lang'] });
    }
    if (document.fonts && typeof document.fonts.addEventListener === 'function') {
      document.fonts.addEventListener('loadingdone', () => this.layoutMeterFooter({ force: true }));
    }
    const buttons = footer.querySelector('.footerBtns');
    if (buttons) buttons.addEventListener('pointerdown', () => this.holdMeterFooter(true), true);
    footer.addEventListener('mouseleave', () => this.holdMeterFooter(false));
    this.layoutMeterFooter({ force: true });
  },

  // One line when the timer, its estimate and the status text fit beside the totals and the
  // buttons; otherwise the time line takes a line of its own under them, so nothing shows cut.
  layoutMeterFooter({ force = false } = {}) {
    const footer = this.elMeterFooter;
    const line = this.elBattleTime;
    if (!footer || !line || window.QX_VIEW !== 'main') return;
    const meter = footer.closest('.meter');
    const status = this.analysisStatusEl;
    const key = [
      line.className, line.textContent, status ? status.style.display : '',
      ...[...footer.children].filter((el) => el !== line).map((el) => `${el.className}|${el.style.display}|${el.textContent}`),
      meter ? `${meter.className}|${meter.style.width}` : '',
      document.documentElement.className, document.documentElement.dataset.theme || '', document.documentElement.lang,
    ].join('\n');
    if (!force && key === this._footerLayoutKey) return;
    this._footerLayoutKey = key;
    // Measured on one line. A class write, even of the same value, wakes this observer and the
    // window's size check again: the common one-line footer is left untouched.
    if (footer.classList.contains('hasTimeLine')) footer.classList.remove('hasTimeLine');
    if (!line.classList.contains('isVisible')) return;
    const cut = line.scrollWidth > line.clientWidth || Boolean(status && status.scrollWidth > status.clientWidth);
    if (cut) footer.classList.add('hasTimeLine');
  },

  // While the pointer stays on the footer after pressing one of its buttons, what the press
  // changes above it (the boss bar hiding, rows leaving) does not pull the buttons away from
  // under it: the bar keeps its room and the list its height until the pointer leaves.
  holdMeterFooter(on) {
    const hold = Boolean(on);
    if (hold === this._footerHeld) return;
    this._footerHeld = hold;
    const list = this.elList;
    if (hold) {
      if (list) {
        const cs = getComputedStyle(list);
        const px = (v) => Number.parseFloat(v) || 0;
        const height = cs.boxSizing === 'border-box' ? list.offsetHeight
          : list.clientHeight - px(cs.paddingTop) - px(cs.paddingBottom);
        list.style.minHeight = `${Math.max(0, height)}px`;
      }
      return;
    }
    if (list) list.style.minHeight = '';
    const bar = this.elBossHpBar;
    if (bar && bar.classList.contains('isPlaceholder')) {
      bar.classList.remove('isPlaceholder');
      bar.style.display = 'none';
    }
    const bridge = window.javaBridge;
    if (bridge && typeof bridge.updateOverlaySize === 'function') bridge.updateOverlaySize();
  },
});
