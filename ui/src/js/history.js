// History view: createHistoryUI, the browser of saved boss and training fights.
const HISTORY_PAGE_SIZE = 30;
const HISTORY_SCROLL_THRESHOLD_PX = 80;
const HISTORY_MAX_ICONS = 12;
const HISTORY_LIVE_MS = 60000;
const HISTORY_VIEWS = ['dungeon', 'grouped', 'list'];
const HISTORY_VIEW_TITLES = {
  dungeon: ['history.viewDungeon', 'Group by dungeon'],
  grouped: ['history.viewGrouped', 'Group by boss'],
  list: ['history.viewList', 'List view'],
};
const HISTORY_CLASS_KEYS = {
  검성: 'GLADIATOR', 수호성: 'TEMPLAR', 궁성: 'RANGER', 살성: 'ASSASSIN', 마도성: 'SORCERER',
  치유성: 'CLERIC', 정령성: 'ELEMENTALIST', 호법성: 'CHANTER', 권성: 'FIGHTER',
};
// The failing class icon of the filter's trigger hides itself; the policy admits this text by its hash.
const HISTORY_ICON_ERROR_HANDLER = "this.style.display='none'";

const historyPad2 = (n) => String(n).padStart(2, '0');

function historyDate(ms) {
  const d = new Date(ms === null || ms === undefined || ms === '' ? Number.NaN : Number(ms));
  return Number.isNaN(d.getTime()) ? null : d;
}

// Local year-month-day, or "" for a time that is not a date.
function formatHistoryDay(ms) {
  const d = historyDate(ms);
  return d ? `${d.getFullYear()}-${historyPad2(d.getMonth() + 1)}-${historyPad2(d.getDate())}` : '';
}

function formatHistoryDateTime(ms) {
  const d = historyDate(ms);
  return d ? `${formatHistoryDay(ms)} ${historyPad2(d.getHours())}:${historyPad2(d.getMinutes())}` : '-';
}

function formatHistoryDuration(ms) {
  const v = Number(ms);
  if (!(v > 0)) return '00:00';
  const total = Math.floor(v / 1000);
  return `${historyPad2(Math.floor(total / 60))}:${historyPad2(total % 60)}`;
}

function formatHistoryDamage(value) {
  const v = typeof value === 'number' ? value : Number.NaN;
  if (!Number.isFinite(v)) return '-';
  if (v >= 1e6) return `${(v / 1e6).toFixed(2)}m`;
  if (v >= 1e3) return `${(v / 1e3).toFixed(1)}k`;
  return String(Math.round(v));
}

function createHistoryUI({ onOpenFight } = {}) {
  const panel = document.querySelector('.historyPanel');
  if (!panel) return null;
  const q = (sel) => panel.querySelector(sel);
  const list = q('.historyList');
  const empty = q('.historyEmpty');
  const filterRow = q('.historyFilters');
  const bossSelect = q('.historyFilterBoss');
  const dateSelect = q('.historyFilterDate');
  const classFilter = q('.historyFilterPlayer');
  const classTrigger = q('.historyClassDropdownTrigger');
  const classLabel = q('.historyClassDropdownLabel');
  const classMenu = q('.historyClassDropdownMenu');
  const trainToggle = q('.historyTrainToggle');
  const deleteToggle = q('.historyDeleteToggle');
  const viewButtons = [...panel.querySelectorAll('.historyViewBtn')];
  const hasFilters = Boolean(bossSelect && dateSelect && classFilter && classTrigger && classLabel && classMenu);

  const i18n = () => window.i18n || null;
  const t = (key, fallback) => (i18n() && typeof i18n().t === 'function' ? i18n().t(key, fallback) : fallback);
  const format = (key, vars, fallback) => (i18n() && typeof i18n().format === 'function'
    ? i18n().format(key, vars, fallback)
    : fallback.replace(/\{(\w+)\}/g, (_, k) => (vars[k] == null ? '' : String(vars[k]))));
  const bridge = () => window.javaBridge || {};
  const readStored = (key) => {
    try {
      return window.localStorage.getItem(key);
    } catch (err) {
      return null;
    }
  };
  const store = (key, value) => {
    try {
      window.localStorage.setItem(key, value);
    } catch (err) {
      // the choice lasts for this page only
    }
  };
  const readView = (v) => (HISTORY_VIEWS.includes(v) ? v : 'dungeon');

  const state = {
    viewMode: readView(readStored('historyViewMode')),
    showTraining: readStored('historyShowTraining') !== '0',
    deleteMode: false,
    bossFilter: '',
    classFilter: '',
    dateFilter: '',
    expanded: new Set(),
    all: [],
    visible: [],
    rendered: 0,
    shareStatus: {},
  };
  let note = null;

  function el(tag, className, parent) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (parent) parent.appendChild(node);
    return node;
  }

  function icon(name, parent) {
    const i = el('i', '', parent);
    i.setAttribute('data-lucide', name);
    return i;
  }

  const drawIcons = () => {
    if (window.lucide && typeof lucide.createIcons === 'function') lucide.createIcons();
  };

  const classLabelOf = (job) => (HISTORY_CLASS_KEYS[job] ? t(`classes.${HISTORY_CLASS_KEYS[job]}`, job) : job);
  const classIconSrc = (job) => `./assets/${job}.png`;
  const bossTitle = (f) => (f.bossName ? String(f.bossName) : `Boss #${f.targetId}`);
  const jobsOf = (f) => (Array.isArray(f.jobs) ? f.jobs.filter((j) => typeof j === 'string' && j) : []);
  const dungeonIdOf = (f) => Number(f.dungeonId) || 0;

  function sectionTitle(f) {
    if (state.viewMode === 'grouped') return bossTitle(f);
    const id = dungeonIdOf(f);
    if (!id) return t('history.openWorld', 'Open world');
    const label = i18n() && typeof i18n().getDungeonLabel === 'function' ? i18n().getDungeonLabel(id) : '';
    // A dungeon the table does not know yet: its boss names the section, as the overlay's header does.
    return label || bossTitle(f);
  }

  function isVisible(f) {
    if (f.isTrain === true && !state.showTraining) return false;
    if (state.bossFilter && String(f.bossName || '') !== state.bossFilter) return false;
    if (state.classFilter && !jobsOf(f).includes(state.classFilter)) return false;
    if (state.dateFilter && formatHistoryDay(f.startTimeMs) !== state.dateFilter) return false;
    return true;
  }

  function showNote(text, isError = false) {
    if (!note) {
      note = el('div', 'historyPreviewNote');
      note.setAttribute('role', 'status');
      if (filterRow) filterRow.after(note);
      else panel.appendChild(note);
    }
    note.textContent = text || '';
    note.classList.toggle('isError', Boolean(text) && isError);
    note.hidden = !text;
  }

  const errorText = (err, fallback) => {
    if (err == null || err === '') return fallback;
    return typeof err === 'string' ? err : String(err.message || err);
  };

  // --- rows -----------------------------------------------------------------------------------------
  function actionButton(className, label, iconName, onClick) {
    const btn = el('button', className);
    btn.type = 'button';
    btn.setAttribute('aria-label', label);
    icon(iconName, btn);
    btn.addEventListener('click', (event) => {
      event.stopPropagation();
      if (!btn.disabled) onClick(btn);
    });
    return btn;
  }

  function buildRow(f, child) {
    const row = el('div', child ? 'historyRow historyRowChild' : 'historyRow');
    row.dataset.fightId = String(f.id);
    const byBoss = state.viewMode === 'grouped';
    const isLive = f.isLive === true && Date.now() - ((Number(f.startTimeMs) || 0) + (Number(f.durationMs) || 0)) < HISTORY_LIVE_MS;

    const info = el('div', 'historyRowInfo', row);
    const name = el('div', 'historyRowName', info);
    el('span', byBoss ? 'historyRowTitle historyRowDate' : 'historyRowTitle', name).textContent = byBoss
      ? formatHistoryDateTime(f.startTimeMs) : bossTitle(f);
    if (isLive) el('span', 'historyLiveBadge', name).textContent = t('history.liveBadge', 'Live');
    const dungeonId = dungeonIdOf(f);
    const tier = dungeonId && i18n() && typeof i18n().getDungeonDifficulty === 'function' ? i18n().getDungeonDifficulty(dungeonId) : null;
    if (tier) el('span', `difficultyBadge difficulty-${tier.key}`, name).textContent = tier.label;
    if (f.isTrain === true) el('span', 'historyTrainBadge', name).textContent = t('history.trainBadge', 'Training');

    const meta = el('div', 'historyRowMeta', info);
    if (!byBoss) el('span', 'historyRowTime', meta).textContent = formatHistoryDateTime(f.startTimeMs);
    el('span', 'historyRowDuration', meta).textContent = formatHistoryDuration(f.durationMs);
    el('span', 'historyRowDamage', meta).textContent = formatHistoryDamage(f.totalDamage);

    const icons = el('div', 'historyRowIcons', row);
    const members = Array.isArray(f.memberJobs) ? f.memberJobs.filter((j) => typeof j === 'string' && j) : [];
    for (const job of (members.length ? members : jobsOf(f)).slice(0, HISTORY_MAX_ICONS)) {
      const wrap = el('span', 'historyIconWrap', icons);
      wrap.dataset.tip = classLabelOf(job);
      const img = el('img', 'historyRowClassIcon', wrap);
      img.alt = job;
      img.addEventListener('error', () => { wrap.style.display = 'none'; });
      img.src = classIconSrc(job);
    }

    if (!isLive) {
      const actions = el('div', 'historyRowActions', row);
      const online = !(window.qxBuild && window.qxBuild.online === false);
      if (online && f.isTrain !== true) actions.appendChild(uploadButton(f));
      const preview = actionButton('historyPreviewBtn', t('history.previewUpload', 'Preview upload'), 'eye', (btn) => runPreview(f, btn));
      preview.title = t('history.previewUploadTip', 'Write what sharing this fight would upload. Nothing is sent.');
      actions.appendChild(preview);
      actions.appendChild(actionButton('historyDeleteBtn', t('history.delete', 'Delete'), 'trash-2', (btn) => deleteFight(f, btn)));
    }
    row.addEventListener('click', () => openFight(f));
    return row;
  }

  // Online builds only: the button is hidden by the offline class once the build flags arrive.
  function uploadButton(f) {
    const link = state.shareStatus[f.id] && state.shareStatus[f.id].url;
    const btn = actionButton('historyPreviewBtn historyUploadBtn', t(link ? 'history.uploadOpen' : 'history.uploadTip', 'Upload'),
      link ? 'external-link' : 'upload', async (b) => {
        if (link) {
          if (typeof bridge().openBrowser === 'function') bridge().openBrowser(link);
          return;
        }
        b.disabled = true;
        showNote(t('history.uploadWorking', 'Uploading…'));
        try {
          const answer = await bridge().uploadFight(String(f.id));
          if (answer && answer.url) state.shareStatus[f.id] = { hasSlice: true, url: answer.url };
          showNote(t('history.uploadDonePrivate', 'Uploaded.'));
          renderList();
        } catch (err) {
          showNote(errorText(err, 'Upload failed'), true);
        } finally {
          b.disabled = false;
        }
      });
    btn.classList.toggle('isUploaded', Boolean(link));
    return btn;
  }

  async function openFight(f) {
    const b = bridge();
    if (typeof b.getFightDetails !== 'function') return;
    let record = null;
    try {
      const text = await b.getFightDetails(String(f.id));
      record = typeof text === 'string' ? JSON.parse(text) : null;
    } catch (err) {
      record = null;
    }
    if (!record || typeof record !== 'object' || Array.isArray(record)) return;
    if (typeof onOpenFight === 'function') onOpenFight(record);
  }

  // The row goes only once the back end has deleted the file: a failed delete keeps it and says why.
  async function deleteFight(f, btn) {
    btn.disabled = true;
    try {
      await bridge().deleteFight(String(f.id));
    } catch (err) {
      btn.disabled = false;
      showNote(errorText(err, 'Delete failed'), true);
      return;
    }
    state.all = state.all.filter((x) => x !== f);
    if (state.viewMode !== 'list') {
      renderList();
      return;
    }
    const at = state.visible.indexOf(f);
    if (at >= 0) {
      state.visible.splice(at, 1);
      if (at < state.rendered) state.rendered--;
    }
    const row = btn.closest('.historyRow');
    if (row) row.remove();
    if (!list.querySelector('.historyRow')) empty.hidden = false;
  }

  async function runPreview(f, btn) {
    btn.disabled = true;
    showNote(t('history.previewWorking', 'Building the preview…'));
    try {
      const answer = await bridge().previewShare(String(f.id));
      if (!answer || typeof answer !== 'object') throw new Error('The preview gave no answer');
      const kb = (bytes) => Math.max(1, Math.round((Number(bytes) || 0) / 1024));
      const sent = answer.sliceCompressedBytes == null ? answer.sliceBytes : answer.sliceCompressedBytes;
      showNote(format('history.previewDone', {
        slice: kb(answer.sliceBytes),
        sent: kb(sent),
        kept: answer.packetsKept,
        seen: answer.packetsSeen,
        blinded: answer.namesBlinded,
        dir: answer.outDir,
      }, 'Wrote {slice} KB ({sent} KB compressed — what an upload would send). Kept {kept} of {seen} packets, blinded {blinded} names. Nothing was uploaded. Saved to {dir}'));
      if (answer.outDir && typeof bridge().openBrowser === 'function') bridge().openBrowser(String(answer.outDir));
    } catch (err) {
      showNote(errorText(err, 'The preview failed'), true);
    } finally {
      btn.disabled = false;
    }
  }

  // --- list -----------------------------------------------------------------------------------------
  function appendPage() {
    const end = Math.min(state.visible.length, state.rendered + HISTORY_PAGE_SIZE);
    const frag = document.createDocumentFragment();
    for (let i = state.rendered; i < end; i++) frag.appendChild(buildRow(state.visible[i], false));
    state.rendered = end;
    list.appendChild(frag);
    drawIcons();
  }

  function fillSection(children, fights) {
    for (const f of fights) children.appendChild(buildRow(f, true));
    children.dataset.built = '1';
    drawIcons();
  }

  function buildSections() {
    const sections = new Map();
    for (const f of state.visible) {
      const title = sectionTitle(f);
      if (!sections.has(title)) sections.set(title, { title, latest: -Infinity, fights: [] });
      const s = sections.get(title);
      s.fights.push(f);
      s.latest = Math.max(s.latest, Number(f.startTimeMs) || 0);
    }
    const ordered = [...sections.values()].map((s, i) => [s, i])
      .sort((a, b) => (b[0].latest - a[0].latest) || (a[1] - b[1])).map(([s]) => s);
    for (const s of ordered) {
      s.fights = s.fights.map((f, i) => [f, i])
        .sort((a, b) => ((Number(b[0].startTimeMs) || 0) - (Number(a[0].startTimeMs) || 0)) || (a[1] - b[1])).map(([f]) => f);
      const group = el('div', 'historyGroup', list);
      const header = el('div', 'historyGroupHeader', group);
      const chevron = el('span', 'historyGroupChevron', header);
      icon('chevron-down', chevron);
      el('span', 'historyGroupName', header).textContent = s.title;
      el('span', 'historyGroupLine', header);
      el('span', 'historyGroupCount', header).textContent = s.fights.length === 1
        ? t('history.fightCountOne', '1 fight')
        : format('history.fightCount', { n: s.fights.length }, '{n} fights');
      const children = el('div', 'historyGroupChildren', group);
      const apply = () => {
        const open = state.expanded.has(s.title);
        header.classList.toggle('expanded', open);
        children.hidden = !open;
        if (open && !children.dataset.built) fillSection(children, s.fights);
      };
      header.addEventListener('click', () => {
        if (state.expanded.has(s.title)) state.expanded.delete(s.title);
        else state.expanded.add(s.title);
        apply();
      });
      apply();
    }
    drawIcons();
  }

  function renderList() {
    if (!list || !empty) return;
    list.replaceChildren();
    state.rendered = 0;
    state.visible = state.all.filter(isVisible);
    if (!state.visible.length) {
      empty.hidden = false;
      return;
    }
    empty.hidden = true;
    if (state.viewMode === 'list') appendPage();
    else buildSections();
  }

  // A scroll that brings the bottom near appends the next page. The overlay scrolls the list, the
  // history window the body around it.
  const nextPageNear = (box) => () => {
    if (state.viewMode !== 'list' || state.rendered >= state.visible.length) return;
    if (box.scrollTop + box.clientHeight >= box.scrollHeight - HISTORY_SCROLL_THRESHOLD_PX) appendPage();
  };
  for (const box of [list, q('.historyBody')]) if (box) box.addEventListener('scroll', nextPageNear(box));

  // --- filters --------------------------------------------------------------------------------------
  function fillSelect(select, placeholder, values, current) {
    select.replaceChildren();
    const first = el('option', '', select);
    first.value = '';
    first.textContent = placeholder;
    for (const v of values) {
      const o = el('option', '', select);
      o.value = v;
      o.textContent = v;
    }
    select.value = values.includes(current) ? current : '';
  }

  function classIcon(job) {
    const img = el('img', 'historyClassDropdownIcon');
    img.alt = '';
    img.setAttribute('onerror', HISTORY_ICON_ERROR_HANDLER);
    img.src = classIconSrc(job);
    return img;
  }

  function showClassChoice(job) {
    classLabel.replaceChildren();
    if (!job) {
      classLabel.textContent = t('history.filterPlayer', 'Player class...');
      return;
    }
    if (HISTORY_CLASS_KEYS[job]) classLabel.appendChild(classIcon(job));
    el('span', '', classLabel).textContent = classLabelOf(job);
  }

  function chooseClass(job) {
    state.classFilter = job;
    showClassChoice(job);
    for (const o of classMenu.querySelectorAll('.historyClassOption')) o.classList.toggle('selected', o.dataset.job === job);
    classFilter.classList.remove('open');
    renderList();
  }

  function fillFilters() {
    if (!hasFilters) return;
    const bosses = [...new Set(state.all.map((f) => (typeof f.bossName === 'string' ? f.bossName : '')).filter(Boolean))].sort();
    fillSelect(bossSelect, t('history.filterBoss', 'Boss name...'), bosses, state.bossFilter);
    const days = [...new Set(state.all.map((f) => formatHistoryDay(f.startTimeMs)).filter(Boolean))].sort().reverse();
    fillSelect(dateSelect, t('history.filterDate', 'Date (YYYY-MM-DD)...'), days, state.dateFilter);

    const jobs = [...new Set(state.all.flatMap(jobsOf))].sort((a, b) => classLabelOf(a).localeCompare(classLabelOf(b)));
    classMenu.replaceChildren();
    const option = (job, text) => {
      const o = el('div', 'historyClassOption', classMenu);
      o.setAttribute('role', 'option');
      o.dataset.job = job;
      if (job && HISTORY_CLASS_KEYS[job]) {
        const img = el('img', 'historyClassDropdownIcon', o);
        img.alt = '';
        img.addEventListener('error', () => { img.style.display = 'none'; });
        img.src = classIconSrc(job);
      }
      el('span', '', o).textContent = text;
      o.classList.toggle('selected', job === state.classFilter);
      o.addEventListener('click', (event) => {
        event.stopPropagation();
        chooseClass(job);
      });
    };
    option('', t('history.filterPlayer', 'Player class...'));
    for (const job of jobs) option(job, classLabelOf(job));
    showClassChoice(state.classFilter);
  }

  if (hasFilters) {
    bossSelect.addEventListener('change', () => {
      state.bossFilter = bossSelect.value;
      renderList();
    });
    dateSelect.addEventListener('change', () => {
      state.dateFilter = dateSelect.value;
      renderList();
    });
    classTrigger.addEventListener('click', (event) => {
      event.stopPropagation();
      classFilter.classList.toggle('open');
    });
    document.addEventListener('click', (event) => {
      if (!classFilter.contains(event.target)) classFilter.classList.remove('open');
    });
  }

  // --- toggles --------------------------------------------------------------------------------------
  function syncToggles() {
    if (trainToggle) {
      trainToggle.classList.toggle('active', state.showTraining);
      trainToggle.title = state.showTraining
        ? t('history.hideTrainingBattles', 'Hide Training Battles')
        : t('history.showTrainingBattles', 'Show Training Battles');
    }
    if (deleteToggle) deleteToggle.classList.toggle('active', state.deleteMode);
    panel.classList.toggle('deleteMode', state.deleteMode);
    for (const btn of viewButtons) {
      const view = readView(btn.dataset.view);
      btn.classList.toggle('active', view === state.viewMode);
      btn.title = t(...HISTORY_VIEW_TITLES[view]);
    }
    panel.classList.toggle('groupedView', state.viewMode !== 'list');
  }

  if (trainToggle) {
    trainToggle.addEventListener('click', () => {
      state.showTraining = !state.showTraining;
      store('historyShowTraining', state.showTraining ? '1' : '0');
      syncToggles();
      renderList();
    });
  }
  if (deleteToggle) {
    deleteToggle.addEventListener('click', () => {
      state.deleteMode = !state.deleteMode;
      syncToggles();
    });
  }
  for (const btn of viewButtons) {
    btn.addEventListener('click', () => {
      const view = readView(btn.dataset.view);
      if (view === state.viewMode) return;
      state.viewMode = view;
      store('historyViewMode', view);
      state.expanded.clear();
      syncToggles();
      renderList();
    });
  }
  const closeBtn = q('.historyClose');
  if (closeBtn) closeBtn.addEventListener('click', () => close());

  // --- open and close -------------------------------------------------------------------------------
  function readFights() {
    const b = bridge();
    let parsed = [];
    try {
      parsed = JSON.parse(typeof b.getFightHistory === 'function' ? b.getFightHistory() : '[]');
    } catch (err) {
      parsed = [];
    }
    return Array.isArray(parsed) ? parsed.filter((f) => f && typeof f === 'object' && f.id != null) : [];
  }

  function open() {
    panel.classList.add('open');
    syncToggles();
    state.all = readFights();
    fillFilters();
    renderList();
    const b = bridge();
    if (typeof b.shareStatus !== 'function') return;
    Promise.resolve(b.shareStatus()).catch(() => ({})).then((status) => {
      state.shareStatus = status && typeof status === 'object' ? status : {};
      if (isOpen() && Object.values(state.shareStatus).some((s) => s && s.url)) renderList();
    });
  }

  function close() {
    panel.classList.remove('open');
    state.deleteMode = false;
    state.bossFilter = '';
    state.classFilter = '';
    state.dateFilter = '';
    state.expanded.clear();
    if (hasFilters) {
      bossSelect.selectedIndex = 0;
      dateSelect.selectedIndex = 0;
      showClassChoice('');
      for (const o of classMenu.querySelectorAll('.historyClassOption')) o.classList.toggle('selected', o.dataset.job === '');
      classFilter.classList.remove('open');
    }
    syncToggles();
  }

  function isOpen() {
    return panel.classList.contains('open');
  }

  // Online builds only: a fight uploaded elsewhere gains its link without reopening the list.
  const host = window.__QX_HOST__;
  if (host && typeof host.listen === 'function') {
    Promise.resolve(host.listen('fight-uploaded', (message) => {
      const p = message && message.payload;
      if (!p || p.fightId == null) return;
      state.shareStatus[p.fightId] = { hasSlice: true, url: p.url || null };
      if (isOpen()) renderList();
    })).catch(() => {});
  }

  if (window.i18n && typeof window.i18n.onChange === 'function') {
    window.i18n.onChange(() => {
      if (!isOpen()) return;
      syncToggles();
      fillFilters();
      renderList();
    });
  }

  syncToggles();
  return { open, close, isOpen };
}

window.createHistoryUI = createHistoryUI;
