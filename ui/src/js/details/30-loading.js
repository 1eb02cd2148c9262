// Loading the details of the current selection: the request pump, the loads of one or all targets with
// their all-players companion, and the live refresh.

const DETAILS_REQUEST_LIMIT = 4;
const DETAILS_CANCELLED = Object.freeze({ cancelled: true });

function createDetailsLoading(view) {
  const { state, getDetails, isOpen, rowIdOf, targetById, listedTargets, actorDamageOf } = view;

  // The request pump: at most four getDetails calls at a time, stale ones never sent.
  function pump() {
    while (state.running < DETAILS_REQUEST_LIMIT && state.queue.length) {
      const job = state.queue.shift();
      if (job.load.failed || job.load.seq !== state.openSeq) {
        job.reject(DETAILS_CANCELLED);
        continue;
      }
      state.running++;
      Promise.resolve()
        .then(() => getDetails(job.row, job.options))
        .then(job.resolve, job.reject)
        .finally(() => {
          state.running--;
          pump();
        });
    }
  }

  function requestDetails(load, row, options) {
    return new Promise((resolve, reject) => {
      state.queue.push({ load, row, options, resolve, reject });
      pump();
    }).catch((err) => {
      load.failed = true;
      throw err;
    });
  }

  const sumTotals = (targets) => targets.reduce((s, tg) => s + (Number(tg.totalDamage) || 0), 0);
  const combine = (parts, base) => (parts.length === 1 ? { ...parts[0], contributionPct: base > 0 ? (parts[0].totalDmg / base) * 100 : 0 } : buildCombinedDetails(parts, base));

  function fetchUnfilteredDetails(load, row) {
    const call = (o) => requestDetails(load, row, o);
    if (!state.detailsContext) return call(undefined);
    if (state.selectedTargetId == null) {
      const targets = listedTargets();
      if (!targets.length) return call({ targetId: null, attackerIds: null, totalTargetDamage: null, showSkillIcons: true });
      return Promise.all(targets.map((tg) => call({ targetId: tg.targetId, attackerIds: null, totalTargetDamage: tg.totalDamage, showSkillIcons: true })))
        .then((parts) => combine(parts, sumTotals(targets)));
    }
    const listed = targetById(state.selectedTargetId);
    return call({ targetId: state.selectedTargetId, attackerIds: null, totalTargetDamage: listed ? listed.totalDamage : null, showSkillIcons: true });
  }

  async function loadDetailsView(load) {
    const row = state.currentRow || { id: null, job: '', name: '' };
    const stale = () => load.seq !== state.openSeq;
    const call = (o) => requestDetails(load, row, o);
    if (!state.detailsContext) {
      const d = await call(undefined);
      if (!stale()) view.render(d, row);
      return;
    }
    const players = state.selectedAttackerIds;
    const showSkillIcons = !players;
    const companion = players ? fetchUnfilteredDetails(load, row) : Promise.resolve(null);
    let result;
    let unfiltered;
    if (state.selectedTargetId == null) {
      const selectable = listedTargets().filter((tg) => !players || players.some((p) => actorDamageOf(tg, p) > 0));
      if (!selectable.length) {
        [result, unfiltered] = await Promise.all([call({ targetId: null, attackerIds: players, totalTargetDamage: null, showSkillIcons }), companion]);
      } else {
        const [parts, u] = await Promise.all([
          Promise.all(selectable.map((tg) => call({ targetId: tg.targetId, attackerIds: players, totalTargetDamage: tg.totalDamage, showSkillIcons }))),
          companion,
        ]);
        result = combine(parts, sumTotals(selectable));
        unfiltered = u;
      }
    } else {
      const listed = targetById(state.selectedTargetId);
      [result, unfiltered] = await Promise.all([call({
        targetId: state.selectedTargetId, attackerIds: players, totalTargetDamage: listed ? listed.totalDamage : null, showSkillIcons,
      }), companion]);
    }
    if (stale()) return;
    if (unfiltered) state.lastUnfilteredDetails = unfiltered;
    view.render(result, row);
  }

  const selectionKey = () => JSON.stringify([state.lastRow ? rowIdOf(state.lastRow) : null, state.selectedTargetId, state.selectedAttackerIds]);

  function refreshDetailsView(seqArg) {
    const seq = seqArg == null ? ++state.openSeq : seqArg;
    const load = { seq, failed: false, refreshRequested: false, promise: null };
    state.activeLoad = load;
    const key = selectionKey();
    load.promise = (async () => {
      try {
        await loadDetailsView(load);
        if (seq === state.openSeq) state.renderedKey = key;
      } catch (err) {
        load.failed = true;
        if (err === DETAILS_CANCELLED || seq !== state.openSeq) return;
        view.log(`Details load failed: ${err && err.message ? err.message : err}`);
        // A failed refresh keeps the figures of the same selection; another selection never shows them.
        if (!(state.lastDetails && state.renderedKey === key)) {
          state.renderedKey = null;
          state.lastDetails = null;
          view.clearValues();
        }
      } finally {
        if (state.activeLoad === load) {
          state.activeLoad = null;
          if (load.refreshRequested && seq === state.openSeq) refresh();
        }
      }
    })();
    return load.promise;
  }

  function refresh() {
    if (!isOpen() || state.historyRecord) return Promise.resolve();
    if (state.activeLoad && state.activeLoad.seq === state.openSeq) {
      state.activeLoad.refreshRequested = true;
      return state.activeLoad.promise;
    }
    view.takeContext({ clearWhenMissing: false });
    view.syncSelectedAttackersFromLabel();
    // The first open of a window may come before any context: its title facts follow the first one that arrives.
    view.setTitleFacts();
    view.renderFightTitle();
    return refreshDetailsView(state.openSeq);
  }

  return { refreshDetailsView, refresh };
}
