// The buffs section of the fight timeline: whose buffs on which target, handed to the buff timeline, and
// the live fight's buffs asked for once per draw.

function createDetailsBuffs(lanes) {
  const { state, classOf, actorName, getTargetLabel, root, axisLength } = lanes;
  let liveBuffs = null;
  let buffsInFlight = false;
  const buffTimeline = typeof createBuffTimeline === 'function' ? createBuffTimeline({ root, describeActor }) : null;

  function buffTarget() {
    if (state.historyRecord) return Number(state.historyRecord.targetId) > 0 ? Number(state.historyRecord.targetId) : null;
    const id = state.selectedTargetId != null ? Number(state.selectedTargetId) : Number(state.detailsContext && state.detailsContext.currentTargetId);
    if (id > 0) return id;
    // All targets, and the meter's mode names none (all or training targets): the buffs of the
    // fight's main target, the one that took the most damage, rather than none at all.
    if (state.selectedTargetId != null) return null;
    let best = null;
    for (const tg of state.detailsTargets) {
      const damage = Number(tg.totalDamage) || 0;
      if (Number(tg.targetId) > 0 && damage > 0 && (!best || damage > best.damage)) best = { id: Number(tg.targetId), damage };
    }
    return best ? best.id : null;
  }

  function ownName(actor) {
    const nick = typeof actor.nickname === 'string' ? actor.nickname.trim() : '';
    return Boolean(nick) && !nick.includes('*') && !nick.startsWith('#');
  }

  function buffPlayer(targetId) {
    if (state.selectedAttackerIds && state.selectedAttackerIds.length === 1) return state.selectedAttackerIds[0];
    const actors = [...state.detailsActors.values()];
    if (!actors.length) return null;
    const local = window._dpsApp && Number(window._dpsApp.localPlayerId);
    if (!state.historyRecord && local > 0 && state.detailsActors.has(local)) return local;
    const named = actors.filter(ownName);
    if (named.length === 1) return Number(named[0].actorId);
    const summary = state.detailsTargets.find((tg) => Number(tg.targetId) === Number(targetId));
    let best = actors[0];
    let most = 0;
    for (const a of actors) {
      const dmg = summary && summary.actorDamage ? Number(summary.actorDamage[String(a.actorId)] ?? summary.actorDamage[a.actorId]) || 0 : 0;
      if (dmg > most) {
        most = dmg;
        best = a;
      }
    }
    return Number(best.actorId);
  }

  function describeActor(id) {
    const actor = state.detailsActors.get(Number(id));
    if (!actor) return null;
    const job = actor.job || classOf(id);
    return { name: actorName(id), job, color: getDetailsJobColor(job) };
  }

  let shownKey = null;

  function showBuffs() {
    if (!buffTimeline) return;
    const targetId = buffTarget();
    const summary = state.detailsTargets.find((tg) => Number(tg.targetId) === Number(targetId));
    const next = {
      targetId,
      targetName: (summary && getTargetLabel(summary)) || state.fightBossName,
      playerId: buffPlayer(targetId),
      actorIds: [...state.detailsActors.keys()],
    };
    const record = state.historyRecord;
    if (record) {
      next.older = !Array.isArray(record.buffs);
      next.tracks = Array.isArray(record.buffs) ? record.buffs : [];
      next.durationMs = axisLength() || Number(record.durationMs) || 0;
    } else {
      const answer = liveBuffs && targetId != null && Number(liveBuffs.targetId) === targetId ? liveBuffs : null;
      next.tracks = answer ? (Array.isArray(answer.buffs) ? answer.buffs : []) : (targetId != null ? undefined : []);
      next.durationMs = axisLength() || (answer ? Number(answer.durationMs) || 0 : 0);
      next.loading = targetId != null && !answer;
    }
    // A live refresh mostly brings the same lanes: they are built again only when they differ.
    const i18n = window.i18n;
    const key = JSON.stringify([next, i18n && typeof i18n.getLanguage === 'function' ? i18n.getLanguage() : '',
      next.actorIds.map(describeActor)]);
    if (key === shownKey) return;
    shownKey = key;
    buffTimeline.setData(next);
  }

  function renderBuffs() {
    showBuffs();
    const targetId = buffTarget();
    if (state.historyRecord || buffsInFlight || targetId == null) return;
    const data = window.dpsData;
    if (!data || typeof data.getFightBuffs !== 'function') return;
    buffsInFlight = true;
    const seq = state.openSeq;
    Promise.resolve(data.getFightBuffs(targetId)).then((answer) => {
      if (seq !== state.openSeq || state.historyRecord) return;
      liveBuffs = answer && typeof answer === 'object' ? answer : { targetId, durationMs: 0, buffs: [] };
      showBuffs();
    }, () => {}).finally(() => { buffsInFlight = false; });
  }

  return {
    renderBuffs,
    dropLiveBuffs() { liveBuffs = null; },
    clear() {
      shownKey = null;
      if (buffTimeline) buffTimeline.clear();
    },
  };
}
