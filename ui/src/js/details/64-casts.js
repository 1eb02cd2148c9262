// The casts: one lane per skill with its icon at every hit, in the skill table's order.

// One lane per skill name (its DoT apart) with every hit's time in order, in the skill table's order;
// the first lanes only.
function castLanes(rows, classOf, sortKey, sortDir) {
  const lanes = new Map();
  for (const row of Array.isArray(rows) ? rows : []) {
    const stamps = Array.isArray(row.hitTimestamps) ? row.hitTimestamps : [];
    if (!stamps.length) continue;
    const key = `${row.name}\u0000${row.isDot ? 1 : 0}`;
    if (!lanes.has(key)) lanes.set(key, { name: row.name, code: row.code, job: row.job || classOf(row.actorId), isDot: row.isDot, times: [], dmg: 0, first: row });
    const lane = lanes.get(key);
    lane.times.push(...stamps.map(Number));
    lane.dmg += Number(row.dmg) || 0;
  }
  const list = [...lanes.values()]
    .sort((a, b) => compareSkillSort({ row: { ...a.first, dmg: a.dmg } }, { row: { ...b.first, dmg: b.dmg } }, sortKey, sortDir))
    .slice(0, MAX_CAST_LANES);
  for (const lane of list) lane.times.sort((a, b) => a - b);
  return list;
}

function createDetailsCasts(lanes) {
  const { state, classOf, q, make, px, textSize, rowsOf, sizeCanvas } = lanes;
  const castCanvas = q('.timelineCanvas');
  const castViewport = q('.timelineViewport');
  const castLegend = q('.timelineLegend');
  const castAxis = q('.timelineXAxis');
  const icons = new Map();
  let iconRedraw = 0;

  function loadTimelineIcon(row) {
    const key = `${String(row.code).replace(/-dot$/, '')}:${row.isDot ? 1 : 0}`;
    if (icons.has(key)) return icons.get(key);
    const skillIcons = window.skillIcons;
    const list = skillIcons && skillIcons.getIconCandidates
      ? skillIcons.getIconCandidates({ code: String(row.code).replace(/-dot$/, ''), job: row.job || classOf(row.actorId), isDot: row.isDot }) : [];
    const entry = { img: null, ready: false, none: !list.length };
    icons.set(key, entry);
    if (entry.none) return entry;
    const img = new Image();
    img.crossOrigin = 'anonymous';
    entry.img = img;
    img.addEventListener('load', () => {
      entry.ready = true;
      if (!iconRedraw) {
        iconRedraw = requestAnimationFrame(() => {
          iconRedraw = 0;
          if (state.lastDetails) renderTimeline(state.lastDetails);
        });
      }
    });
    let i = 0;
    const next = () => {
      if (i >= list.length) return;
      const src = list[i++];
      if (!/^https?:/i.test(src)) {
        img.src = src;
        return;
      }
      const fetchBlob = skillIcons._fetchAsBlob ? skillIcons._fetchAsBlob(src) : Promise.resolve(undefined);
      fetchBlob.then((objectUrl) => (objectUrl ? (img.src = objectUrl) : next()), next);
    };
    img.addEventListener('error', next);
    next();
    return entry;
  }

  function renderTimeline(details) {
    if (!castCanvas) return;
    const rows = rowsOf(details);
    const battle = detailsAxisMs(state.lastUnfilteredDetails) || detailsAxisMs(details);
    const empty = () => {
      sizeCanvas(castCanvas, 0, 0);
      if (castLegend) castLegend.replaceChildren();
      if (castAxis) castAxis.replaceChildren();
    };
    if (!(battle > 0) || !rows.length) {
      empty();
      return;
    }
    const list = castLanes(rows, classOf, state.sortKey, state.sortDir);
    if (!list.length) {
      empty();
      return;
    }
    const size = textSize();
    const gutter = px('--ftl-gutter', 300);
    const right = px('--ftl-right', 52);
    const hitIcon = Math.max(20, Math.round(1.55 * size));
    const laneH = hitIcon + 8;
    const labelIcon = Math.max(18, Math.round(1.35 * size));
    const width = Math.max(gutter + right + 100, castViewport ? castViewport.clientWidth : 0);
    const laneW = width - gutter - right;
    const height = list.length * laneH;
    const g = sizeCanvas(castCanvas, width, height);
    if (!g) return;
    g.clearRect(0, 0, width, height);
    list.forEach((lane, i) => {
      g.fillStyle = i % 2 === 0 ? 'rgba(255,255,255,0.03)' : 'rgba(0,0,0,0.1)';
      g.fillRect(0, i * laneH, width, laneH);
    });
    const step = ftlStepSec(battle / 1000) * 1000;
    g.strokeStyle = 'rgba(255,255,255,0.08)';
    g.lineWidth = 1;
    for (let s = step; s < battle; s += step) {
      const vx = Math.floor(gutter + (s / battle) * laneW) + 0.5;
      g.beginPath();
      g.moveTo(vx, 0);
      g.lineTo(vx, height);
      g.stroke();
    }
    g.font = `${size}px Bahnschrift, 'Segoe UI', sans-serif`;
    g.textBaseline = 'middle';
    g.textAlign = 'left';
    const maxName = gutter - 12 - labelIcon - 8 - 12;
    list.forEach((lane, i) => {
      const color = LANE_COLORS[i % LANE_COLORS.length];
      const y0 = i * laneH;
      const icon = loadTimelineIcon(lane);
      const ly = y0 + (laneH - labelIcon) / 2;
      if (icon.ready) g.drawImage(icon.img, 12, ly, labelIcon, labelIcon);
      else {
        g.globalAlpha = 0.7;
        g.fillStyle = color;
        g.fillRect(12, ly, labelIcon, labelIcon);
        g.globalAlpha = 1;
      }
      let name = lane.name || `Skill ${lane.code}`;
      if (g.measureText(name).width > maxName) {
        while (name.length > 1 && g.measureText(`${name}…`).width > maxName) name = name.slice(0, -1);
        name = `${name}…`;
      }
      g.fillStyle = 'rgba(255,255,255,0.86)';
      g.fillText(name, 12 + labelIcon + 8, y0 + laneH / 2);
      for (const tm of lane.times) {
        const hx = gutter + (tm / battle) * laneW;
        if (icon.none) {
          g.globalAlpha = 0.8;
          g.fillStyle = color;
          g.beginPath();
          g.arc(hx, y0 + 4 + hitIcon / 2, 5, 0, Math.PI * 2);
          g.fill();
        } else if (icon.ready) {
          g.globalAlpha = 1;
          g.drawImage(icon.img, hx - hitIcon / 2, y0 + 4, hitIcon, hitIcon);
        } else {
          g.globalAlpha = 0.6;
          g.fillStyle = color;
          g.fillRect(hx - hitIcon / 2, y0 + 4, hitIcon, hitIcon);
        }
      }
      g.globalAlpha = 1;
    });
    if (castLegend) setDetailsChildren(castLegend, list.map((lane) => make('span', 'legendItem', lane.name || `Skill ${lane.code}`)));
    if (castAxis) {
      const count = Math.min(12, Math.ceil(battle / step) + 1);
      setDetailsChildren(castAxis, Array.from({ length: count + 1 }, (_, i) => make('span', '', ftlTimeLabel(((i / count) * battle) / 1000))));
    }
  }

  return { renderTimeline };
}
