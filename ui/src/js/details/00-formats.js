// Number formats and class colours that every part of the details view shares.

const DETAILS_JOB_COLORS = {
  정령성: '#E06BFF', Spiritmaster: '#E06BFF',
  궁성: '#41D98A', Ranger: '#41D98A',
  살성: '#7BE35A', Assassin: '#7BE35A',
  수호성: '#5F8CFF', Templar: '#5F8CFF',
  마도성: '#9A6BFF', Sorcerer: '#9A6BFF',
  호법성: '#FF9A3D', Chanter: '#FF9A3D',
  치유성: '#F2C15A', Cleric: '#F2C15A',
  검성: '#4FD1C5', Gladiator: '#4FD1C5',
  권성: '#E85D5D', Brawler: '#E85D5D', Fighter: '#E85D5D',
};

// A live view is drawn again with each refresh, mostly with what it shows already: a text or
// style is written only when it differs, since each write costs the engine a layout and a paint.
// Styles are compared with what was last written (the engine reads them back normalised).
const DETAILS_WRITTEN_STYLES = new WeakMap();

function setDetailsText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

// For lists without listeners of their own (legends, axis labels): built afresh, put in only
// when they differ from what is shown.
function setDetailsChildren(el, nodes) {
  const shown = el.childNodes;
  if (shown.length === nodes.length && nodes.every((n, i) => shown[i].isEqualNode(n))) return;
  el.replaceChildren(...nodes);
}

function setDetailsStyle(node, prop, value) {
  let written = DETAILS_WRITTEN_STYLES.get(node);
  if (!written) DETAILS_WRITTEN_STYLES.set(node, (written = {}));
  if (written[prop] === value) return;
  written[prop] = value;
  node.style[prop] = value;
}

function getDetailsJobColor(job) {
  const key = typeof job === 'string' ? job.trim() : '';
  return Object.prototype.hasOwnProperty.call(DETAILS_JOB_COLORS, key) ? DETAILS_JOB_COLORS[key] : '';
}

const detailsNumberOrNull = (v) => {
  if (v === null || v === undefined || v === '' || typeof v === 'boolean') return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
};

// 302,930 → 302.93k; the unit is chosen before rounding, so 999,999 reads 1000.00k.
function formatDetailsCompact(value) {
  const n = detailsNumberOrNull(value);
  if (n === null) return '-';
  const abs = Math.abs(n);
  if (abs >= 1e6) return `${(n / 1e6).toFixed(2)}m`;
  if (abs >= 1e3) return `${(n / 1e3).toFixed(2)}k`;
  return String(Math.floor(n + 0.5));
}

const DETAILS_COUNT_FORMAT = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });

function formatDetailsCount(value) {
  const n = detailsNumberOrNull(value);
  if (n === null) return '-';
  return Math.abs(n) < 1000 ? String(Math.floor(n + 0.5)) : DETAILS_COUNT_FORMAT.format(n);
}

function formatDetailsPercent(value) {
  const n = detailsNumberOrNull(value);
  return n === null ? '-' : `${n.toFixed(1)}%`;
}

function formatDetailsTime(ms) {
  const n = Number(ms);
  if (!(n > 0)) return '00:00';
  const total = Math.floor(n / 1000);
  const pad = (v) => String(v).padStart(2, '0');
  return `${pad(Math.floor(total / 60))}:${pad(total % 60)}`;
}
