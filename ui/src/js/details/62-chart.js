// The DPS chart (healing per second in heal mode): each player's smoothed rate, the boss's remaining share
// and the ping, with its legend.

function formatChartRate(value) {
  const v = Number(value) || 0;
  const trim = (n) => n.toFixed(1).replace(/\.0$/, '');
  if (v >= 1e6) return `${trim(v / 1e6)}M`;
  if (v >= 1e3) return v >= 1e4 ? `${Math.round(v / 1e3)}K` : `${trim(v / 1e3)}K`;
  return String(Math.round(v));
}

function smoothingWindowMs(battleMs) {
  return Math.min(15000, Math.max(5000, battleMs * 0.1));
}

// Each player's hits spread evenly over the row's damage, and the smoothed rate at 101 points of the
// axis; players by damage, largest first. `all` holds every hit in time order.
function chartSeries(rows, battleMs) {
  const byActor = new Map();
  const all = [];
  for (const row of Array.isArray(rows) ? rows : []) {
    const id = Number(row.actorId);
    const times = Array.isArray(row.hitTimestamps) ? row.hitTimestamps : [];
    if (!(id > 0) || !times.length) continue;
    const each = (Number(row.dmg) || 0) / times.length;
    if (!byActor.has(id)) byActor.set(id, { id, hits: [], total: 0 });
    const actor = byActor.get(id);
    for (const time of times) {
      const hit = { time: Number(time) || 0, amount: each };
      actor.hits.push(hit);
      all.push(hit);
    }
    actor.total += Number(row.dmg) || 0;
  }
  all.sort((a, b) => a.time - b.time);
  const players = [...byActor.values()].sort((a, b) => b.total - a.total);
  const windowMs = smoothingWindowMs(battleMs);
  const times = Array.from({ length: 101 }, (_, i) => (i / 100) * battleMs);
  for (const p of players) {
    p.hits.sort((a, b) => a.time - b.time);
    p.samples = times.map((tm) => p.hits.reduce((s, h) => (h.time > tm - windowMs && h.time <= tm ? s + h.amount : s), 0) / (windowMs / 1000));
  }
  return { players, all, times };
}

// The legend names the first players; the rest are counted as "+n".
function chartLegendPlayers(players) {
  const list = Array.isArray(players) ? players : [];
  return { shown: list.slice(0, LEGEND_PLAYERS), more: Math.max(0, list.length - LEGEND_PLAYERS) };
}

function createDetailsChart(lanes) {
  const { state, classOf, actorName, t, root, q, make, px, textSize, heal, rowsOf, sizeCanvas, renderFightAxis } = lanes;
  const chartWrap = q('.dpsChartWrap');
  const chartCanvas = q('.dpsChartCanvas');
  const chartLegend = q('.dpsChartLegend');
  const chartAxis = q('.dpsChartXAxis');
  const healNote = q('.ftlHealNote');

  const colorOf = (actorId, index) => getDetailsJobColor(classOf(actorId)) || LANE_COLORS[index % LANE_COLORS.length];
  const isSelected = (id) => !state.selectedAttackerIds || state.selectedAttackerIds.includes(Number(id));

  // The heal note: a fight without heals says so; one whose heals carry no times was recorded before they did.
  function showHealNote(noHeals) {
    if (!healNote) return;
    const [key, text] = noHeals ? ['details.noHealsNote', 'No heals in this fight.']
      : ['details.healTimingNote', 'No heal timing for this fight (recorded by an older version).'];
    if (healNote.dataset.i18n === key) return;
    healNote.dataset.i18n = key;
    healNote.textContent = t(key, text);
  }

  function emptyChart() {
    if (chartCanvas) sizeCanvas(chartCanvas, 0, 0);
    if (chartLegend) chartLegend.replaceChildren();
    if (chartAxis) chartAxis.replaceChildren();
  }

  function legendLine(color, dashed) {
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('width', '22');
    svg.setAttribute('height', '12');
    const line = document.createElementNS('http://www.w3.org/2000/svg', 'line');
    for (const [k, v] of Object.entries({ x1: 1, y1: 6, x2: 21, y2: 6, stroke: color, 'stroke-width': 2 })) line.setAttribute(k, String(v));
    if (dashed) line.setAttribute('stroke-dasharray', dashed);
    svg.appendChild(line);
    return svg;
  }

  function legendItem(color, dashed, text, cls = 'legendItem') {
    const item = make('div', cls);
    const label = make('span', '', text);
    label.style.color = color;
    item.append(legendLine(color, dashed), label);
    return item;
  }

  function renderDpsChart(details) {
    if (!chartCanvas) return;
    const source = state.lastUnfilteredDetails || details;
    const rows = rowsOf(source);
    root.classList.toggle('noHealTiming', heal() && !rows.some((r) => Array.isArray(r.hitTimestamps) && r.hitTimestamps.length));
    showHealNote(heal() && !rows.length);
    const battle = detailsAxisMs(source) || detailsAxisMs(details);
    if (!(battle > 0) || !rows.length) {
      emptyChart();
      renderFightAxis(0);
      return;
    }
    const { players, all, times } = chartSeries(rows, battle);
    if (!players.length) {
      emptyChart();
      renderFightAxis(battle);
      return;
    }
    const gutter = px('--ftl-gutter', 300);
    const right = px('--ftl-right', 52);
    const size = textSize();
    const height = Math.max(px('--ftl-chart-h', 150), Math.round(12 * size));
    const width = chartWrap ? chartWrap.clientWidth || 300 : 300;
    const g = sizeCanvas(chartCanvas, width, height);
    if (!g) return;
    const top = 8;
    const plotH = height - 4 - top;
    const plotW = Math.max(1, width - gutter - right);
    const x = (tm) => gutter + (tm / battle) * plotW;
    const largest = Math.max(0, ...players.flatMap((p) => p.samples)) || 1;
    const pings = Array.isArray(details.pingHistory) ? details.pingHistory : [];
    const maxPing = Math.max(0, ...pings.map((p) => Number(p.pingMs) || 0)) || 1;
    g.clearRect(0, 0, width, height);
    g.lineWidth = 1;
    g.strokeStyle = 'rgba(255,255,255,0.06)';
    g.font = `${0.85 * size}px sans-serif`;
    g.textBaseline = 'middle';
    for (let k = 0; k <= 4; k++) {
      const y = Math.floor(top + (k / 4) * plotH) + 0.5;
      g.beginPath();
      g.moveTo(gutter, y);
      g.lineTo(gutter + plotW, y);
      g.stroke();
      g.fillStyle = 'rgba(255,255,255,0.5)';
      g.textAlign = 'right';
      g.fillText(formatChartRate(largest * (1 - k / 4)), gutter - 8, y);
      if (pings.length) {
        g.textAlign = 'left';
        g.fillText(`${Math.round(maxPing * (1 - k / 4))}ms`, gutter + plotW + 4, y);
      }
    }
    const step = ftlStepSec(battle / 1000) * 1000;
    for (let s = step; s < battle; s += step) {
      const vx = Math.floor(x(s)) + 0.5;
      g.beginPath();
      g.moveTo(vx, top);
      g.lineTo(vx, top + plotH);
      g.stroke();
    }
    const line = (points, color, widthPx, dash) => {
      g.beginPath();
      g.setLineDash(dash || []);
      g.strokeStyle = color;
      g.lineWidth = widthPx;
      points.forEach(([px0, py0], i) => (i ? g.lineTo(px0, py0) : g.moveTo(px0, py0)));
      g.stroke();
      g.setLineDash([]);
    };
    if (!heal() && all.length) {
      const total = all.reduce((s, h) => s + h.amount, 0) || 1;
      let cum = 0;
      let j = 0;
      const points = times.map((tm) => {
        while (j < all.length && all[j].time <= tm) cum += all[j++].amount;
        const share = Math.max(0, 1 - cum / total);
        return [x(tm), top + (1 - share) * plotH];
      });
      line(points, 'rgba(220,60,60,0.85)', 1.5, [3, 4]);
    }
    const colours = new Map(players.map((p, i) => [p.id, colorOf(p.id, i)]));
    const drawPlayer = (p, selected) => line(p.samples.map((r, i) => [x(times[i]), top + (1 - r / largest) * plotH]),
      selected ? colours.get(p.id) : `${colours.get(p.id)}bb`, selected ? 2 : 1.5, selected ? null : [5, 3]);
    for (const p of players) if (!isSelected(p.id)) drawPlayer(p, false);
    for (const p of players) if (isSelected(p.id)) drawPlayer(p, true);
    if (pings.length) {
      const pts = pings.map((p) => [x(Number(p.tsMs) || 0), top + (1 - (Number(p.pingMs) || 0) / maxPing) * plotH]);
      g.beginPath();
      g.setLineDash([2, 4]);
      g.strokeStyle = 'rgba(255,255,255,0.9)';
      g.lineWidth = 1.5;
      g.moveTo(pts[0][0], pts[0][1]);
      if (pts.length === 1) g.lineTo(pts[0][0], pts[0][1]);
      for (let i = 0; i + 1 < pts.length; i++) {
        const p0 = pts[Math.max(0, i - 1)];
        const p1 = pts[i];
        const p2 = pts[i + 1];
        const p3 = pts[Math.min(pts.length - 1, i + 2)];
        g.bezierCurveTo(p1[0] + (p2[0] - p0[0]) * 0.25, p1[1] + (p2[1] - p0[1]) * 0.25,
          p2[0] - (p3[0] - p1[0]) * 0.25, p2[1] - (p3[1] - p1[1]) * 0.25, p2[0], p2[1]);
      }
      g.stroke();
      g.setLineDash([]);
    }
    if (chartLegend) {
      const { shown, more } = chartLegendPlayers(players);
      const items = shown.map((p) => legendItem(colours.get(p.id), isSelected(p.id) ? null : '5,3', actorName(p.id)));
      if (more > 0) items.push(make('div', 'legendItem legendMore', `+${more}`));
      if (!heal()) items.push(legendItem('rgba(220,60,60,0.9)', '3,4', t('details.chart.bossHp', 'Boss HP')));
      if (pings.length) items.push(legendItem('rgba(255,255,255,0.9)', '2,4', t('details.chart.ping', 'Ping')));
      setDetailsChildren(chartLegend, items);
    }
    if (chartAxis) {
      setDetailsStyle(chartAxis, 'padding', `0 ${right}px 0 ${gutter}px`);
      const labels = [];
      for (let s = 0; s < battle; s += step) labels.push(make('span', '', ftlTimeLabel(s / 1000)));
      labels.push(make('span', '', ftlTimeLabel(battle / 1000)));
      setDetailsChildren(chartAxis, labels);
    }
    renderFightAxis(battle);
  }

  return { renderDpsChart };
}
