// The overlay's hover card: a player's DPS, total damage and five strongest skills beside the cursor.
// One summary request at a time; the latest hovered row wins.
DpsApp.defaultInitializers.push(function () {
  this.hoverTooltipEl = null;
  this.hoverTooltipDismissed = true;
  this.hoverMousePos = { x: 0, y: 0 };
  this.hoverTooltipCacheByRowId = new Map();
  this.hoverTooltipRequestSeqByRowId = new Map();
  this.hoverTooltipPendingRowIds = new Set();
  this.hoverTooltipInFlight = false;
  this.hoverTooltipQueued = null;
  this.hoverTooltipPositionRaf = 0;
  this.hoverTooltipGeometryKey = '';
  this._pointerMoved = false;
});

const TOOLTIP_BLANK_IMAGE = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

Object.assign(DpsApp.prototype, {
  initHoverTooltip() {
    const container = document.querySelector('.container');
    if (!container || this.hoverTooltipEl) return;
    const el = document.createElement('div');
    el.className = 'hoverDetailsTooltip';
    el.setAttribute('aria-hidden', 'true');
    container.appendChild(el);
    this.hoverTooltipEl = el;
    this._watchPointerForHoverCard();
  },

  // The engine also raises hover events when a row comes under a pointer that rests (its layout
  // changed, or the window was placed under the pointer at start); only a pointer that has moved
  // over the page opens the card. And the card goes when the pointer or the focus leaves the
  // window (a tool window laid over the overlay), which no row's leave event reports.
  _watchPointerForHoverCard() {
    let last = null;
    window.addEventListener('mousemove', (event) => {
      const moved = event.movementX || event.movementY || (last && (event.screenX !== last.x || event.screenY !== last.y));
      if (moved) this._pointerMoved = true;
      last = { x: event.screenX, y: event.screenY };
    }, true);
    const leave = () => {
      this.hoveredDetailsRowId = null;
      this.hideHoverTooltip();
    };
    window.addEventListener('blur', leave);
    document.addEventListener('mouseout', (event) => { if (!event.relatedTarget) leave(); });
    document.addEventListener('visibilitychange', () => { if (document.hidden) leave(); });
  },

  shouldSuppressRowInteractions() {
    return Boolean(this.isWindowDragging) || performance.now() < (this.suppressRowInteractionUntilMs || 0);
  },

  onHoverUserRow(row, event) {
    if (this.shouldSuppressRowInteractions()) return;
    if (event instanceof MouseEvent && !this._pointerMoved) return;
    this.openHoverDetailsRow(row, event);
  },

  onLeaveUserRow() {
    this.hoveredDetailsRowId = null;
    requestAnimationFrame(() => {
      if (!this.elList || !this.elList.querySelector('.item:hover')) this.hideHoverTooltip();
    });
  },

  _hoverRowId(row) {
    const id = Number(row && row.id);
    return Number.isFinite(id) && id > 0 ? id : null;
  },

  _inOverlayDetailsOpen() {
    return window.QX_VIEW === 'main' && Boolean(this.detailsUI && this.detailsUI.isOpen());
  },

  openHoverDetailsRow(row, event) {
    if (!row || this.pinnedDetailsRowId != null || this.shouldSuppressRowInteractions()) return;
    const id = this._hoverRowId(row);
    if (id == null) return;
    let moved = false;
    if (event && Number.isFinite(event.clientX) && Number.isFinite(event.clientY)) {
      moved = event.clientX !== this.hoverMousePos.x || event.clientY !== this.hoverMousePos.y;
      this.hoverMousePos = { x: event.clientX, y: event.clientY };
    }
    const same = this.hoveredDetailsRowId === id;
    this.hoveredDetailsRowId = id;
    if (this._inOverlayDetailsOpen()) return;
    this.hoverTooltipDismissed = false;
    if (same && this.hoverTooltipEl && this.hoverTooltipEl.classList.contains('isVisible')) {
      if (moved) this.scheduleHoverTooltipPosition();
      return;
    }
    this.applyHoverTooltip(row);
  },

  _rowElement(id) {
    if (!this.elList) return null;
    return [...this.elList.querySelectorAll('.item')].find((el) => el.getAttribute('data-row-id') === String(id)) || null;
  },

  getHoverTooltipSnapshot() {
    const data = window.dpsData;
    const text = data && typeof data.getDpsData === 'function' ? data.getDpsData() : null;
    return typeof text === 'string' ? text : (this.lastJson || '');
  },

  getHoverTooltipTargetContext(snapshotText) {
    const snap = this.safeParseJSON(snapshotText, {});
    const ids = Array.isArray(snap.detailTargetIds) ? snap.detailTargetIds.map(Number).filter((n) => Number.isFinite(n) && n > 0) : [];
    return JSON.stringify([snap.targetMode, snap.targetId, [...new Set(ids)].sort((a, b) => a - b)]);
  },

  applyHoverTooltip(row, { forceRefresh = false, keepContent = false } = {}) {
    const id = this._hoverRowId(row);
    if (id == null) return;
    const rowEl = this._rowElement(id);
    if (!rowEl) return;
    const snapshot = this.getHoverTooltipSnapshot();
    const cached = this.hoverTooltipCacheByRowId.get(id);
    if (cached && cached.snapshot === snapshot) {
      this.renderHoverTooltip({ skills: cached.skills, state: 'empty' }, row, rowEl);
      if (!forceRefresh) return;
    } else if (!keepContent) {
      this.renderHoverTooltip({ skills: [], state: 'loading' }, row, rowEl);
    }
    if (this.hoverTooltipPendingRowIds.has(id)) {
      const token = this.hoverTooltipRequestSeqByRowId.get(id);
      if (token && token.snapshot === snapshot) return;
      this.hoverTooltipRequestSeqByRowId.delete(id);
      this.hoverTooltipPendingRowIds.delete(id);
    }
    if (this.hoverTooltipInFlight) {
      this.hoverTooltipQueued = { row, forceRefresh };
      return;
    }
    this.hoverTooltipInFlight = true;
    const token = { snapshot, targetContext: this.getHoverTooltipTargetContext(snapshot) };
    this.hoverTooltipRequestSeqByRowId.set(id, token);
    this.hoverTooltipPendingRowIds.add(id);
    const stale = () => this.hoverTooltipRequestSeqByRowId.get(id) !== token
      || this.getHoverTooltipTargetContext(this.getHoverTooltipSnapshot()) !== token.targetContext;
    const showing = () => this.hoveredDetailsRowId === id && !this.hoverTooltipDismissed;
    const latest = () => this.latestRowsById.get(String(id)) || row;
    Promise.resolve()
      .then(() => this.getDetails(row, { maxSkills: 5, showSkillIcons: false, summaryOnly: true }))
      .then((answer) => {
        if (stale()) return;
        this.hoverTooltipPendingRowIds.delete(id);
        const skills = (answer && Array.isArray(answer.skills) ? answer.skills : []).slice(0, 5);
        this.hoverTooltipCacheByRowId.set(id, { skills, snapshot });
        if (showing()) this.renderHoverTooltip({ skills, state: 'empty' }, latest(), this._rowElement(id));
      }, (err) => {
        if (stale()) return;
        this.hoverTooltipPendingRowIds.delete(id);
        if (!showing()) return;
        const bridge = window.javaBridge;
        if (bridge && typeof bridge.logToDebug === 'function') bridge.logToDebug(`Hover skill details failed: ${err && err.message ? err.message : err}`);
        this.renderHoverTooltip({ skills: [], state: 'error' }, latest(), this._rowElement(id));
      })
      .finally(() => {
        if (this.hoverTooltipRequestSeqByRowId.get(id) === token) {
          this.hoverTooltipRequestSeqByRowId.delete(id);
          this.hoverTooltipPendingRowIds.delete(id);
        }
        this.hoverTooltipInFlight = false;
        let next = this.hoverTooltipQueued;
        this.hoverTooltipQueued = null;
        const contextNow = this.getHoverTooltipTargetContext(this.getHoverTooltipSnapshot());
        if (!next && contextNow !== token.targetContext && showing()) next = { row: latest(), forceRefresh: true };
        if (!next) return;
        const nextId = this._hoverRowId(next.row);
        if (nextId == null || nextId !== this.hoveredDetailsRowId || this.hoverTooltipDismissed) return;
        this.applyHoverTooltip(this.latestRowsById.get(String(nextId)) || next.row, { forceRefresh: next.forceRefresh, keepContent: true });
      });
  },

  renderHoverTooltip(details, row, rowEl) {
    const card = this.hoverTooltipEl;
    if (!card || !rowEl) return;
    const skills = (details && Array.isArray(details.skills) ? details.skills : []).slice(0, 5);
    const state = ['loading', 'empty', 'error'].includes(details && details.state) ? details.state : 'empty';
    const stateText = this._t(`details.hoverTooltip.${state}`, { loading: 'Loading...', empty: 'No skill data for this fight', error: 'Could not load skills' }[state]);
    const fmt = new Intl.NumberFormat('en-US');
    const num = (v) => fmt.format(Number.isFinite(Number(v)) ? Number(v) : 0);
    const make = (tag, cls, text) => {
      const el = document.createElement(tag);
      if (cls) el.className = cls;
      if (text != null) el.textContent = text;
      return el;
    };
    const header = make('div', 'hoverDetailsTooltipHeader');
    if (row && row.job) {
      const icon = make('img', 'hoverDetailsTooltipClassIcon');
      icon.alt = '';
      icon.addEventListener('error', () => { icon.style.display = 'none'; });
      icon.src = `./assets/${row.job}.png`;
      header.appendChild(icon);
    }
    const name = (row && row.name) ? String(row.name) : '-';
    header.appendChild(row && row.isSupporter ? make('span', 'isSupporter', name) : document.createTextNode(name));
    const stats = make('div', 'hoverDetailsTooltipStats');
    stats.append(
      make('span', '', `${this._t('header.display.dps', 'DPS')}: ${num(row && row.dps)}${this._t('meter.dpsSuffix', '/s')}`),
      make('span', '', `${this._t('details.stats.totalDamage', 'Total Damage')}: ${num(row && row.totalDamage)}`),
    );
    const list = make('div', 'hoverDetailsTooltipSkills');
    const icons = window.skillIcons;
    if (!skills.length) list.appendChild(make('div', 'hoverDetailsTooltipSkill muted', stateText));
    skills.forEach((skill, i) => {
      const line = make('div', 'hoverDetailsTooltipSkill');
      const nameCell = make('span', 'name');
      const img = make('img', 'skillIcon isPlaceholder');
      img.alt = '';
      img.src = TOOLTIP_BLANK_IMAGE;
      img.addEventListener('error', () => icons && icons.handleImgError && icons.handleImgError(img));
      const text = make('span', 'skillName', skill && skill.name ? String(skill.name) : '-');
      const color = (icons && icons.getTheostoneNameColor ? icons.getTheostoneNameColor(skill) : '')
        || this.getJobColor(skill && skill.job) || this.getJobColor(row && row.job);
      if (color) text.style.color = color;
      nameCell.append(img, text);
      line.append(make('span', 'idx', `${i + 1}.`), nameCell, make('span', 'dmg', num(skill && skill.dmg)));
      list.appendChild(line);
      if (icons && icons.applyIconToImage) icons.applyIconToImage(img, { code: skill.code, job: skill.job || (row && row.job) });
    });
    card.replaceChildren(header, stats, list);
    card.classList.add('isVisible');
    card.setAttribute('aria-hidden', 'false');
    this.scheduleHoverTooltipPosition();
  },

  positionHoverTooltip() {
    const card = this.hoverTooltipEl;
    if (!card) return;
    const parent = card.offsetParent;
    const rect = parent ? parent.getBoundingClientRect() : { left: 0, top: 0 };
    const s = window.screen || {};
    const availWidth = Math.max(32, (s.availLeft || 0) + (s.availWidth || window.innerWidth) - window.screenX - rect.left);
    const availHeight = Math.max(32, (s.availTop || 0) + (s.availHeight || window.innerHeight) - window.screenY - rect.top);
    const limits = { maxWidth: `${Math.min(380, availWidth - 16)}px`, minWidth: `${Math.min(200, availWidth - 16)}px`, maxHeight: `${availHeight - 16}px` };
    for (const [k, v] of Object.entries(limits)) if (card.style[k] !== v) card.style[k] = v;
    const width = card.offsetWidth;
    const height = card.offsetHeight;
    const x = this.hoverMousePos.x - rect.left;
    const y = this.hoverMousePos.y - rect.top;
    let left = x + 12;
    let top = y + 12;
    if (left + width + 8 > availWidth) left = x - width - 12;
    if (top + height + 8 > availHeight) top = y - height - 12;
    left = Math.max(8, Math.min(availWidth - width - 8, left));
    top = Math.max(8, Math.min(availHeight - height - 8, top));
    const transform = `translate3d(${left}px, ${top}px, 0)`;
    if (card.style.transform !== transform) card.style.transform = transform;
    const key = [width, height, availWidth, availHeight, rect.left, rect.top].join(':');
    if (key !== this.hoverTooltipGeometryKey) {
      this.hoverTooltipGeometryKey = key;
      const bridge = window.javaBridge;
      if (bridge && typeof bridge.updateOverlaySize === 'function') bridge.updateOverlaySize();
    }
  },

  scheduleHoverTooltipPosition() {
    if (this.hoverTooltipPositionRaf) return;
    this.hoverTooltipPositionRaf = requestAnimationFrame(() => {
      this.hoverTooltipPositionRaf = 0;
      if (this.hoverTooltipEl && this.hoverTooltipEl.classList.contains('isVisible')) this.positionHoverTooltip();
    });
  },

  hideHoverTooltip() {
    this.hoverTooltipDismissed = true;
    if (this.hoverTooltipPositionRaf) cancelAnimationFrame(this.hoverTooltipPositionRaf);
    this.hoverTooltipPositionRaf = 0;
    this.hoverTooltipGeometryKey = '';
    const card = this.hoverTooltipEl;
    if (!card || !card.classList.contains('isVisible')) return;
    card.classList.remove('isVisible');
    card.setAttribute('aria-hidden', 'true');
    card.replaceChildren();
    const bridge = window.javaBridge;
    if (bridge && typeof bridge.updateOverlaySize === 'function') bridge.updateOverlaySize();
  },

  invalidateHoverTooltip() {
    this.hoverTooltipCacheByRowId.clear();
    this.hoverTooltipRequestSeqByRowId.clear();
    this.hoverTooltipPendingRowIds.clear();
    this.hoveredDetailsRowId = null;
    this.hideHoverTooltip();
  },

  refreshHoverTooltipForTarget(rows) {
    this.hoverTooltipCacheByRowId.clear();
    this.hoverTooltipRequestSeqByRowId.clear();
    this.hoverTooltipPendingRowIds.clear();
    this.hoverTooltipQueued = null;
    const id = this.hoveredDetailsRowId;
    const card = this.hoverTooltipEl;
    if (id == null || this.hoverTooltipDismissed || !card || !card.classList.contains('isVisible')) return;
    const row = (Array.isArray(rows) ? rows : []).find((r) => this._hoverRowId(r) === id);
    if (!row || !this._rowElement(id)) {
      this.hoveredDetailsRowId = null;
      this.hideHoverTooltip();
      return;
    }
    this.applyHoverTooltip(row, { forceRefresh: true, keepContent: true });
  },
});
