// Details models built on the page: several targets combined into one, and the length of a model's time axis.

// Several targets as one DetailsModel. Each part's hits are moved onto one axis that starts at the
// earliest part's first hit; the battle time stays the time spent on each target, added up.
function buildCombinedDetails(parts, totalTargetDamage) {
  const list = (Array.isArray(parts) ? parts : []).filter((p) => p && typeof p === 'object');
  const starts = list.map((p) => Number(p.startTime)).filter((s) => Number.isFinite(s) && s > 0);
  const origin = starts.length ? Math.min(...starts) : 0;
  const sum = { time: 0, crit: 0, parry: 0, back: 0, perfect: 0, double: 0, regen: 0, multiHitCount: 0, multiHitDamage: 0, multiHitHits: 0 };
  let totalDmg = 0;
  let battleTimeMs = 0;
  let axisEnd = 0;
  const skills = [];
  for (const part of list) {
    const start = Number(part.startTime) > 0 ? Number(part.startTime) : origin;
    const shift = start - origin;
    const length = Number(part.battleTimeMs) || 0;
    battleTimeMs += length;
    axisEnd = Math.max(axisEnd, shift + length);
    for (const row of Array.isArray(part.skills) ? part.skills : []) {
      const stamps = Array.isArray(row.hitTimestamps) ? row.hitTimestamps.map((t) => Number(t) + shift) : [];
      skills.push({ ...row, hitTimestamps: stamps });
      totalDmg += Number(row.dmg) || 0;
      sum.regen += Number(row.regen) || 0;
      sum.multiHitCount += Number(row.multiHitCount) || 0;
      sum.multiHitDamage += Number(row.multiHitDamage) || 0;
      sum.multiHitHits += Number(row.multiHitHits) || 0;
      if (!row.isDot) for (const f of ['time', 'crit', 'parry', 'back', 'perfect', 'double']) sum[f] += Number(row[f]) || 0;
    }
  }
  const rate = (n) => (sum.time > 0 ? Math.round((n / sum.time) * 1000) / 10 : 0);
  const actors = new Map();
  for (const part of list) {
    for (const a of Array.isArray(part.perActorStats) ? part.perActorStats : []) {
      const prev = actors.get(a.actorId);
      if (!prev) {
        actors.set(a.actorId, { actorId: a.actorId, job: a.job || '', totalDmg: Number(a.totalDmg) || 0, totalHits: Number(a.totalHits) || 0, totalTimes: Number(a.totalTimes) || 0 });
      } else {
        prev.totalDmg += Number(a.totalDmg) || 0;
        prev.totalHits += Number(a.totalHits) || 0;
        prev.totalTimes += Number(a.totalTimes) || 0;
        if (!prev.job && a.job) prev.job = a.job;
      }
    }
  }
  const base = Number(totalTargetDamage);
  return {
    totalDmg,
    totalHits: sum.time,
    totalRegen: sum.regen,
    multiHitCount: sum.multiHitCount,
    multiHitDamage: sum.multiHitDamage,
    totalCritPct: rate(sum.crit),
    totalParryPct: rate(sum.parry),
    totalBackPct: rate(sum.back),
    totalPerfectPct: rate(sum.perfect),
    totalDoublePct: rate(sum.double),
    multiHitPct: rate(sum.multiHitHits),
    maxHp: list.reduce((m, p) => Math.max(m, Number(p.maxHp) || 0), 0),
    contributionPct: base > 0 ? (totalDmg / base) * 100 : 0,
    battleTimeMs,
    combatTime: formatDetailsTime(battleTimeMs),
    startTime: origin,
    // The length of the shared time axis: first hit on any target to the last.
    axisMs: axisEnd,
    skills,
    healSkills: [],
    totalHeal: 0,
    healTicks: 0,
    healHotTicks: 0,
    healSkillCount: 0,
    healPerSecText: '-',
    perActorStats: [...actors.values()].sort((a, b) => b.totalDmg - a.totalDmg),
    pingHistory: [],
  };
}

// The fight axis length of a model: the combined axis where several targets share it, else its battle time.
function detailsAxisMs(details) {
  if (!details) return 0;
  const axis = Number(details.axisMs);
  return axis > 0 ? axis : (Number(details.battleTimeMs) || 0);
}
