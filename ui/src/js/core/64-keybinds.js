// Hotkey binding: the Keybinds rows show the stored labels and record new ones.
Object.assign(DpsApp.prototype, {
  setupKeybindButtons() {
    this.refreshKeybindLabels();
    for (const [type, row] of Object.entries(KEYBINDS)) {
      const button = document.querySelector(row.button);
      if (button) button.addEventListener('click', () => this._onKeybindClick(type));
    }
    document.addEventListener('keydown', (event) => this._onKeybindKey(event), true);
    document.addEventListener('click', (event) => {
      if (!this._recordingKeybind) return;
      if (!(event.target && event.target.closest && event.target.closest('.keybindBtn'))) this._stopKeybindRecording();
    });
    this._listenLanguage(() => this._showUnavailableHotkeys());
  },

  refreshKeybindLabels() {
    const bridge = window.javaBridge || {};
    for (const row of Object.values(KEYBINDS)) {
      let label = '';
      try {
        label = typeof bridge[row.get] === 'function' ? bridge[row.get]() : '';
      } catch (error) {
        label = '';
      }
      this._setKeybindText(document.querySelector(row.button), label || row.fallback);
    }
    this._showUnavailableHotkeys();
  },

  // The hotkeys the desktop refuses now (another program holds them) whose stored
  // binding still names that combination: {type, row, label} each.
  _refusedHotkeys() {
    const bridge = window.javaBridge || {};
    let unavailable = [];
    try {
      unavailable = typeof bridge.getUnavailableHotkeys === 'function' ? bridge.getUnavailableHotkeys() : [];
    } catch (error) {
      unavailable = [];
    }
    if (!Array.isArray(unavailable)) unavailable = [];
    const sameLabel = (a, b) => String(a).replace(/\s+/g, '').toLowerCase() === String(b).replace(/\s+/g, '').toLowerCase();
    const refused = [];
    for (const [type, row] of Object.entries(KEYBINDS)) {
      const held = unavailable.find((h) => h && h.settingKey === row.key && typeof h.label === 'string');
      if (!held) continue;
      let stored = null;
      try {
        stored = typeof bridge.getSetting === 'function' ? bridge.getSetting(row.key) : null;
      } catch (error) {
        stored = null;
      }
      if (isBlank(stored) || sameLabel(stored, held.label)) refused.push({ type, row, label: held.label });
    }
    return refused;
  },

  // A refused hotkey does nothing: its Keybinds row says so while the stored label
  // still names that combination, so the user picks another; the overlay says it too.
  _showUnavailableHotkeys() {
    const refused = this._refusedHotkeys();
    for (const row of Object.values(KEYBINDS)) {
      const button = document.querySelector(row.button);
      const line = button && button.closest('.settingsRow');
      const note = line && line.querySelector('.keybindUnavailable');
      if (!note) continue;
      const held = refused.find((r) => r.row === row);
      const text = held
        ? this._t('settings.keybind.heldElsewhere', '{keys} is taken by another program, so it does nothing. Pick another.').replace('{keys}', held.label)
        : '';
      if (note.textContent !== text) note.textContent = text;
      note.hidden = !held;
      button.classList.toggle('isUnavailable', Boolean(held));
    }
    this._showRefusedHotkeysOnOverlay(refused);
  },

  // The overlay's line per refused hotkey: which key, what it was for, where to change it.
  _showRefusedHotkeysOnOverlay(refused) {
    if (window.QX_VIEW !== 'main') return;
    const el = document.querySelector('.meterHotkeyHint');
    if (!el) return;
    const place = `${this._t('settings.title', 'Settings')} → ${this._t('settings.keybinds', 'Keybinds')}`;
    const lines = refused.map(({ type, row, label }) => {
      const action = this._t(`settings.keybind.${type}`, row.action);
      return this._t('meter.hotkeyHeld', '{keys} ({action}) is taken by another program, so it does nothing. Change it in {place}.')
        .replace('{keys}', label).replace('{action}', action).replace('{place}', place);
    });
    const text = lines.join('\n');
    if (el.textContent !== text) el.textContent = text;
    if (el.hidden !== !text) el.hidden = !text;
  },

  _setKeybindText(button, text) {
    const el = button && button.querySelector('.keybindText');
    if (el && el.textContent !== text) el.textContent = text;
  },

  _onKeybindClick(type) {
    if (this._recordingKeybind === type) {
      this._stopKeybindRecording();
      return;
    }
    this._stopKeybindRecording();
    const button = document.querySelector(KEYBINDS[type].button);
    if (!button) return;
    this._recordingKeybind = type;
    button.classList.add('recording');
    this._setKeybindText(button, this._t('settings.keybind.pressKeys', 'Press keys...'));
  },

  _stopKeybindRecording() {
    clearTimeout(this._keybindNoticeTimer);
    this._keybindNoticeTimer = null;
    if (!this._recordingKeybind) return;
    this._recordingKeybind = null;
    document.querySelectorAll('.keybindBtn.recording').forEach((b) => b.classList.remove('recording'));
    this.refreshKeybindLabels();
  },

  // A refused key: say why for a moment, then ask again; recording goes on.
  _keybindNotice(button, text) {
    this._setKeybindText(button, text);
    clearTimeout(this._keybindNoticeTimer);
    this._keybindNoticeTimer = setTimeout(() => {
      this._keybindNoticeTimer = null;
      if (this._recordingKeybind) this._setKeybindText(button, this._t('settings.keybind.pressKeys', 'Press keys...'));
    }, KEYBIND_NOTICE_MS);
  },

  _onKeybindKey(event) {
    const type = this._recordingKeybind;
    if (!type) return;
    event.preventDefault();
    event.stopPropagation();
    const button = document.querySelector(KEYBINDS[type].button);
    if (event.key === 'Escape' || event.keyCode === 27) {
      this._stopKeybindRecording();
      return;
    }
    const mods = (event.ctrlKey ? 2 : 0) | (event.altKey ? 1 : 0) | (event.shiftKey ? 4 : 0) | (event.metaKey ? 8 : 0);
    if (MODIFIER_KEY_CODES.has(event.keyCode)) {
      const held = MODIFIER_NAMES.filter(([bit]) => (mods & bit) !== 0).map(([, name]) => name);
      this._setKeybindText(button, held.length ? `${held.join('+')}+...` : this._t('settings.keybind.pressKeys', 'Press keys...'));
      return;
    }
    if (!mods) {
      this._keybindNotice(button, this._t('settings.keybind.needModifiers', 'Need 1+ modifier'));
      return;
    }
    if (!bindableHotkey(event)) {
      this._keybindNotice(button, this._t('settings.keybind.unsupportedKey', "This key can't be a hotkey"));
      return;
    }
    const shown = formatBinding(mods, event.keyCode);
    this._recordingKeybind = null;
    clearTimeout(this._keybindNoticeTimer);
    this._keybindNoticeTimer = null;
    if (button) button.classList.remove('recording');
    const bridge = window.javaBridge || {};
    const setter = KEYBINDS[type].set;
    if (typeof bridge[setter] === 'function') bridge[setter](mods, event.keyCode);
    this._setKeybindText(button, shown);
    this._showUnavailableHotkeys();
  },
});
