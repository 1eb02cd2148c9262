// Meter view (rows, bars, figures): createMeterUI.
// One drawing pass per animation frame; row elements are kept and reused, and a
// text, class, width or source is written only when it changed, so an unchanged
// snapshot costs no DOM work.
const METER_MAX_CACHE = 32;
const METER_RIPPLE_MS = 950;
// CJK ideographs only: Hangul and kana keep the name font.
const CJK_IDEOGRAPH = /[\u3400-\u9FFF\uF900-\uFAFF]/;
const SVG_NS = 'http://www.w3.org/2000/svg';

function isCjkName(text) {
  return CJK_IDEOGRAPH.test(String(text ?? ''));
}

function formatCombatPower(value) {
  const n = Number(value);
  if (!(n > 0)) return '';
  const k = Math.round(n / 1000);
  return k > 0 ? `${k.toLocaleString()}k` : n.toLocaleString();
}

function createMeterUI({
  elList,
  dpsFormatter,
  getMetric,
  getSortDirection,
  getPinUserToTop,
  getPlayerLimit,
  onHoverUserRow,
  onLeaveUserRow,
  onClickUserRow,
} = {}) {
  const views = new Map();
  let shownIds = new Set();
  let waiting = null;
  let frame = null;
  let lastOrderKey = '';
  const iconPaths = new Map();

  const t = (key, fallback) => {
    const i18n = window.i18n;
    return i18n && typeof i18n.t === 'function' ? i18n.t(key, fallback) : fallback;
  };
  const format = (key, vars, fallback) => {
    const i18n = window.i18n;
    if (i18n && typeof i18n.format === 'function') return i18n.format(key, vars, fallback);
    return fallback.replace(/\{(\w+)\}/g, (_, k) => String(vars[k] ?? ''));
  };
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

  function metricOf(row) {
    if (typeof getMetric === 'function') return getMetric(row);
    const value = num(row.dps);
    const text = dpsFormatter ? dpsFormatter.format(value) : String(value);
    return { value, text: `${text}${t('meter.dpsSuffix', '/s')}` };
  }

  function rowKey(row) {
    if (row.id !== undefined && row.id !== null && row.id !== '') return String(row.id);
    return row.name ? String(row.name) : '';
  }

  function crownIcon() {
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('width', '12');
    svg.setAttribute('height', '12');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('fill', 'currentColor');
    const path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', 'M3 7l4.2 3L12 4l4.8 6L21 7l-1.8 10H4.8L3 7z');
    svg.appendChild(path);
    return svg;
  }

  function el(tag, className, parent) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (parent) parent.appendChild(node);
    return node;
  }

  function createView(id) {
    const item = el('div', 'item');
    item.dataset.rowId = id;
    item.style.display = 'none';
    const track = el('div', 'fillTrack', item);
    const fill = el('div', 'fill', track);
    const content = el('div', 'content', item);
    const rank = el('span', 'rank', content);
    const classIcon = el('div', 'classIcon', content);
    const icon = el('img', 'classIconImg', classIcon);
    icon.alt = '';
    icon.draggable = false;
    icon.style.visibility = 'hidden';
    const name = el('div', 'name', content);
    const badge = el('span', 'supporterBadge', content);
    badge.style.display = 'none';
    badge.setAttribute('aria-hidden', 'true');
    badge.appendChild(crownIcon());
    const power = el('span', 'combatPower', content);
    power.style.display = 'none';
    const dps = el('div', 'dps', content);
    const metric = el('p', '', dps);
    const share = el('p', 'dpsContribution', dps);

    const view = {
      id, item, fill, rank, icon, name, badge, power, metric, share,
      row: null, lastSeen: 0, shown: false,
      nameText: null, powerText: null, cjk: false, supporter: false, metricText: null, shareText: null,
      rankText: null, ratio: -1, iconSrc: null, isUser: false, isIdentifying: false, shareClass: '',
      ripplePlayed: false, rippleTimer: null,
    };

    const clearRipple = () => {
      if (view.rippleTimer) clearTimeout(view.rippleTimer);
      view.rippleTimer = null;
      view.ripplePlayed = false;
      item.classList.remove('hoverRippleOnce');
    };
    item.addEventListener('mouseenter', (event) => {
      if (!view.ripplePlayed) {
        view.ripplePlayed = true;
        item.classList.add('hoverRippleOnce');
        if (view.rippleTimer) clearTimeout(view.rippleTimer);
        view.rippleTimer = setTimeout(() => {
          view.rippleTimer = null;
          item.classList.remove('hoverRippleOnce');
        }, METER_RIPPLE_MS);
      }
      if (typeof onHoverUserRow === 'function') onHoverUserRow(view.row, event);
    });
    item.addEventListener('mousemove', (event) => {
      if (typeof onHoverUserRow === 'function') onHoverUserRow(view.row, event);
    });
    item.addEventListener('mouseleave', () => {
      clearRipple();
      if (typeof onLeaveUserRow === 'function') onLeaveUserRow(view.row);
    });
    item.addEventListener('click', () => {
      if (typeof onClickUserRow === 'function') onClickUserRow(view.row);
    });
    view.dispose = clearRipple;
    elList.appendChild(item);
    return view;
  }

  function setText(view, field, node, text) {
    if (view[field] === text) return;
    view[field] = text;
    node.textContent = text;
  }

  function iconPath(job) {
    if (!iconPaths.has(job)) iconPaths.set(job, `./assets/${job}.png`);
    return iconPaths.get(job);
  }

  // Which rows to show, in which order, with which ranks.
  function choose(rows) {
    const direction = typeof getSortDirection === 'function' ? getSortDirection() : 'desc';
    const valued = rows.map((row) => ({ row, metric: metricOf(row) || { value: 0, text: '-' } }));
    const value = (e) => num(e.metric.value);
    const sorted = valued.slice().sort((a, b) => (direction === 'asc' ? value(a) - value(b) : value(b) - value(a)));
    const ranks = new Map();
    valued.slice().sort((a, b) => value(b) - value(a)).forEach((e, i) => ranks.set(rowKey(e.row), i + 1));

    let limit = Number(typeof getPlayerLimit === 'function' ? getPlayerLimit() : 6);
    if (!(limit > 0)) limit = 6;
    const top = sorted.slice(0, limit);
    const user = sorted.find((e) => e.row.isUser);
    let chosen;
    if (!user) chosen = top;
    else if (typeof getPinUserToTop === 'function' && getPinUserToTop()) chosen = [user, ...top.filter((e) => !e.row.isUser)];
    else if (top.includes(user)) chosen = top;
    else chosen = [...top, user];
    return { chosen, ranks };
  }

  function draw(chosen, ranks) {
    const now = performance.now();
    const hasRows = chosen.length > 0;
    if (elList.classList.contains('hasRows') !== hasRows) elList.classList.toggle('hasRows', hasRows);

    const topMetric = Math.max(1, ...chosen.map((e) => num(e.metric.value)));
    const shownDamage = chosen.reduce((sum, e) => sum + num(e.row.totalDamage), 0);
    const ids = chosen.map((e) => rowKey(e.row)).filter((id) => id !== '');
    const orderKey = ids.join(',');
    const reorder = orderKey !== lastOrderKey;
    lastOrderKey = orderKey;
    const nowShown = new Set();

    for (const { row, metric } of chosen) {
      const id = rowKey(row);
      if (!id) continue;
      let view = views.get(id);
      if (!view) {
        view = createView(id);
        views.set(id, view);
      }
      view.row = row;
      view.lastSeen = now;
      nowShown.add(id);
      if (!view.shown) {
        view.shown = true;
        view.item.style.display = '';
      }

      const isUser = Boolean(row.isUser);
      if (view.isUser !== isUser) view.item.classList.toggle('isUser', (view.isUser = isUser));
      const identifying = Boolean(row.isIdentifying);
      if (view.isIdentifying !== identifying) view.item.classList.toggle('isIdentifying', (view.isIdentifying = identifying));

      const nameText = identifying ? format('meter.identifyingPlayer', { id }, '#{id}') : String(row.name ?? '');
      setText(view, 'nameText', view.name, nameText);

      const supporter = Boolean(row.isSupporter);
      if (view.supporter !== supporter) {
        view.supporter = supporter;
        view.name.classList.toggle('isSupporter', supporter);
        view.item.classList.toggle('isSupporterRow', supporter);
        view.badge.style.display = supporter ? 'inline-flex' : 'none';
      }

      const cjk = isCjkName(nameText);
      if (view.cjk !== cjk) view.name.classList.toggle('isCjk', (view.cjk = cjk));

      const powerText = formatCombatPower(row.combatPower);
      if (view.powerText !== powerText) {
        view.powerText = powerText;
        view.power.textContent = powerText;
        view.power.style.display = powerText ? '' : 'none';
      }

      const job = typeof row.job === 'string' ? row.job : '';
      const src = job && job !== 'Unknown' ? iconPath(job) : '';
      if (view.iconSrc !== src) {
        view.iconSrc = src;
        if (src) {
          view.icon.src = src;
          view.icon.style.visibility = 'visible';
        } else {
          view.icon.removeAttribute('src');
          view.icon.style.visibility = 'hidden';
        }
      }

      const share = shownDamage > 0 ? (num(row.totalDamage) / shownDamage) * 100 : 0;
      const shareClass = share < 3 ? 'error' : share < 5 ? 'warning' : '';
      if (view.shareClass !== shareClass) {
        if (view.shareClass) view.item.classList.remove(view.shareClass);
        if (shareClass) view.item.classList.add(shareClass);
        view.shareClass = shareClass;
      }

      setText(view, 'metricText', view.metric, String(metric.text ?? '-'));
      setText(view, 'shareText', view.share, `${share.toFixed(1)}%`);
      const rank = ranks.get(id);
      const rankText = rank ? String(rank) : '';
      if (view.rankText !== rankText) {
        setText(view, 'rankText', view.rank, rankText);
        view.item.classList.toggle('isRankOne', rankText === '1');
      }

      const ratio = Math.min(1, Math.max(0, num(metric.value) / topMetric));
      if (view.ratio !== ratio) {
        view.ratio = ratio;
        view.fill.style.width = `${(ratio * 100).toFixed(2)}%`;
      }

      if (reorder) elList.appendChild(view.item);
    }

    for (const id of shownIds) {
      if (nowShown.has(id)) continue;
      const view = views.get(id);
      if (view && view.shown) {
        view.shown = false;
        view.item.style.display = 'none';
      }
    }
    shownIds = nowShown;
    prune();
  }

  function prune() {
    if (views.size <= METER_MAX_CACHE) return;
    const hidden = [...views.values()].filter((v) => !shownIds.has(v.id)).sort((a, b) => a.lastSeen - b.lastSeen);
    while (views.size > METER_MAX_CACHE && hidden.length) {
      const view = hidden.shift();
      view.dispose();
      view.item.remove();
      views.delete(view.id);
    }
  }

  function pass() {
    frame = null;
    if (!waiting) return;
    const rows = waiting.slice();
    waiting = null;
    const { chosen, ranks } = choose(rows);
    draw(chosen, ranks);
  }

  return {
    updateFromRows(rows) {
      if (!elList) return;
      waiting = Array.isArray(rows) ? rows : [];
      if (frame === null) frame = requestAnimationFrame(pass);
    },
    onResetMeterUi() {
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
      waiting = null;
      lastOrderKey = '';
      shownIds = new Set();
      if (!elList) return;
      elList.classList.remove('hasRows');
      for (const child of [...elList.children]) {
        if (!child.classList.contains('battleTime')) child.remove();
      }
      for (const view of views.values()) view.dispose();
      views.clear();
      iconPaths.clear();
    },
    getRowById(id) {
      const view = views.get(String(id));
      return view ? view.row : undefined;
    },
  };
}
