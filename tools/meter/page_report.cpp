// What each window shows, for the desktop tests that drive the program from
// outside: with QX_PAGE_REPORT=1 in the environment every window writes one
// console line "QXREPORT {json}" whenever its visible meter rows, history
// entries, skill rows, footer figures or settings look change, with the centre
// of each in window pixels so a test can click it. It only reads the page; it
// adds no way in.
namespace quorrix::app {

// Returns a string literal, so the pointer stays valid for the whole run and must not be freed.
// The script keeps its state in a closure: report() builds the full state, compares its JSON with
// the last line and logs only a difference, so an unchanged page stays silent through the 250 ms
// polls. If state() throws, the error text is reported instead and polling goes on. Only the
// window labelled "main" adds a MutationObserver; its pending flag folds a burst of changes into
// one report, and the first report with rows disconnects it, leaving the poll alone.
const char* page_report_script() {
  // The raw string ends at the delimiter JS after a closing parenthesis, so the script must not
  // contain that sequence. Positions are CSS pixels times devicePixelRatio. The hidden 10px probe
  // with zoom 2 measures 20 where rectangles already include zoom and 10 where they do not, hence
  // the limit of 15; the result is cached. In the second case centre() also multiplies by the zoom
  // of the element and its ancestors: left 100, width 40, zoom 1.5 and ratio 2 give (100 + 20) * 3
  // = 360. button() takes the topmost visible match, or null.
  return R"JS((() => {
  const label = window.__QX_HOST__ ? window.__QX_HOST__.label : '';
  const scale = () => window.devicePixelRatio || 1;
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  // WebKit gives the rectangle of an element inside a CSS zoom in the zoomed element's own
  // units (the settings and history panels are zoomed): scale it back to window pixels.
  let zoomedRects = null;
  const rectsNeedZoom = () => {
    if (zoomedRects === null) {
      const probe = document.createElement('div');
      probe.style.cssText = 'position:absolute;visibility:hidden;width:10px;height:10px;zoom:2';
      document.body.appendChild(probe);
      zoomedRects = probe.getBoundingClientRect().width < 15;
      probe.remove();
    }
    return zoomedRects;
  };
  const zoomOf = (el) => {
    let z = 1;
    for (let n = el; n && n.nodeType === 1; n = n.parentElement) z *= parseFloat(getComputedStyle(n).zoom) || 1;
    return z;
  };
  const centre = (el) => {
    const r = el.getBoundingClientRect();
    const k = scale() * (rectsNeedZoom() ? zoomOf(el) : 1);
    return [Math.round((r.left + r.width / 2) * k), Math.round((r.top + r.height / 2) * k)];
  };
  const text = (root, selector) => {
    const el = root.querySelector(selector);
    return el ? el.textContent.trim() : '';
  };
  // Visible elements in the order a reader sees them, top to bottom.
  const visible = (selector) => Array.from(document.querySelectorAll(selector)).filter(shown)
    .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top);
  const button = (selector) => {
    const el = visible(selector)[0];
    return el ? { text: el.textContent.trim(), at: centre(el) } : null;
  };
  // The details view as it stands in its window: the skill table's visible columns and the stat tiles,
  // each whole or not inside its box (a column behind the sideways scroll, a tile cut at the sidebar).
  const inside = (el, box, across) => {
    const r = el.getBoundingClientRect();
    return across ? r.left >= box.left - 0.5 && r.right <= box.right + 0.5 : r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
  };
  const detailsLayout = () => {
    const skills = document.querySelector('.detailsPanel.open .skills');
    const sidebar = document.querySelector('.detailsPanel.open .detailsStatsRow');
    if (!skills || !sidebar) return null;
    const table = skills.getBoundingClientRect();
    const side = sidebar.getBoundingClientRect();
    const cells = Array.from(document.querySelectorAll('.detailsPanel.open .skillHeader > .cell')).filter(shown);
    const tiles = Array.from(document.querySelectorAll('.detailsPanel.open .detailsStats .stat')).filter(shown);
    return {
      window: [window.innerWidth, window.innerHeight],
      // A column is whole when it lies across the table's width (the header row stands above the rows' box);
      // a tile when it lies within the sidebar's height.
      columns: cells.map((el) => ({ key: el.dataset.sortKey || '', whole: inside(el, table, true) })),
      tiles: tiles.map((el) => ({ label: text(el, '.label'), whole: inside(el, side, false) })),
    };
  };
  // The overlay footer's figures, each with its box in window pixels and whether it shows cut:
  // outside the footer, clipped by its line, or with text that does not fit its box.
  const footer = () => {
    const foot = document.querySelector('.meterFooter');
    if (!foot || !shown(foot)) return null;
    const rect = (el) => {
      const r = el.getBoundingClientRect();
      return [r.left, r.top, r.right, r.bottom].map((v) => Math.round(v * scale() * 10) / 10);
    };
    const within = (a, b) => a[0] >= b[0] - 1 && a[1] >= b[1] - 1 && a[2] <= b[2] + 1 && a[3] <= b[3] + 1;
    const box = rect(foot);
    const line = document.querySelector('.battleTime');
    const out = { box, timeLine: foot.classList.contains('hasTimeLine'), state: line ? line.className : '', parts: {} };
    for (const [name, selector] of [['timer', '.battleTime .tick'], ['estimate', '.battleTime .ttk'],
      ['status', '.battleTime .analysisStatus'], ['totals', '.meterTotalBar'], ['targetButton', '.targetModeBtn']]) {
      const el = document.querySelector(selector);
      if (!el || !shown(el) || el.getBoundingClientRect().width === 0) continue;
      const r = rect(el);
      const clipped = selector.startsWith('.battleTime') && line && !within(r, rect(line));
      out.parts[name] = { text: el.textContent.trim(), rect: r, at: centre(el),
        cut: !within(r, box) || clipped || el.scrollWidth > el.clientWidth };
    }
    return out;
  };
  // The settings form's look that only the web engine decides: a tip's underline, the monitor hint.
  const settingsLook = () => {
    const tip = visible('.settingsLabel[data-i18n-title]')[0];
    const hint = document.querySelector('.detailsMonitorHint');
    if (!tip && !hint) return null;
    const cs = tip ? getComputedStyle(tip) : null;
    return {
      tipUnderline: cs ? [cs.textDecorationLine, cs.textDecorationStyle].join(' ') : '',
      monitorHint: hint ? { text: hint.textContent.trim(), shown: shown(hint) && hint.getBoundingClientRect().height > 0 } : null,
    };
  };
  const state = () => ({
    label,
    footer: footer(),
    settings: settingsLook(),
    settingsButton: button('.settingsBtn'),
    meterTab: button('#settingsTab-meter'),
    rows: visible('.meter .list .item').map((el) => ({
      name: text(el, '.name'), metric: text(el, '.dps p:first-child'), share: text(el, '.dpsContribution'), at: centre(el),
    })),
    historyButton: button('.historyBtn'),
    metricButton: button('.metricToggleBtn'),
    resizeHandle: button('.resizeHandle'),
    settingsButton: button('.settingsBtn'),
    historyGroups: visible('.historyGroupHeader').map((el) => ({
      title: text(el, '.historyGroupName'), expanded: el.classList.contains('expanded'), at: centre(el),
    })),
    historyRows: visible('.historyRow').map((el) => ({
      id: el.dataset.fightId || '', title: text(el, '.historyRowTitle'), damage: text(el, '.historyRowDamage'), at: centre(el),
    })),
    detailsTitle: visible('.detailsFightTitle').map((el) => el.textContent.trim())[0] || '',
    skills: visible('.skillRow').map((el) => ({ name: text(el, '.skillNameText'), dmg: text(el, '.cell.dmg') })),
    lang: document.documentElement.lang,
    settingsTabs: visible('.settingsNavItem').map((el) => ({ section: el.dataset.section || '', text: el.textContent.trim(), at: centre(el) })),
    languageButton: button('.languageDropdownBtn'),
    languageItems: visible('.languageDropdownMenu.isOpen .settingsDropdownItem').map((el) => ({ text: el.textContent.trim(), at: centre(el) })),
    tipLabel: button('.settingsLabel[title]'),
    detailsLayout: detailsLayout(),
    // The details camera, and the part of the window its screenshot holds (the open panel, cut at the
    // window's edges), in window pixels.
    screenshotButton: button('.detailsScreenshotBtn'),
    screenshotNote: text(document, '.detailsScreenshotNote'),
    detailsShotBox: (() => {
      const el = document.querySelector('.detailsPanel.open');
      if (!el || !shown(el)) return null;
      // As the page measures what it asks to capture.
      const r = el.getBoundingClientRect();
      return [Math.max(0, r.left), Math.max(0, r.top), Math.min(window.innerWidth, r.right),
        Math.min(window.innerHeight, r.bottom)].map((v) => Math.round(v * scale()));
    })(),
  });
  let last = '';
  let untilRows = null;  // the overlay's watch for its first rows
  const report = () => {
    let line;
    let now;
    try {
      now = state();
      line = JSON.stringify(now);
    } catch (err) {
      line = JSON.stringify({ label, error: String(err) });
    }
    if (line === last) return;
    last = line;
    console.log('QXREPORT ' + line);
    if (untilRows && now && now.rows && now.rows.length) {
      untilRows.disconnect();
      untilRows = null;
    }
  };
  const afterPaint = (fn) => requestAnimationFrame(() => requestAnimationFrame(fn));
  let pending = false;
  const reportAfterPaint = () => {
    if (pending) return;
    pending = true;
    afterPaint(() => {
      pending = false;
      report();
    });
  };
  // The first report waits for the frame after the first painted one, so its
  // time tells when the window first showed its page. Until meter rows show in
  // the overlay, a change of its page is also reported on the frame after it
  // is painted, not at the next poll, so that the first report with rows tells
  // when they were first painted.
  const start = () => afterPaint(() => {
    if (label === 'main') {
      untilRows = new MutationObserver(reportAfterPaint);
      untilRows.observe(document.body, { subtree: true, childList: true, characterData: true });
    }
    report();
    setInterval(report, 250);
  });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
)JS";
}

}  // namespace quorrix::app
