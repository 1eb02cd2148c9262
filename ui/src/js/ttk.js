// Time-to-kill estimate of the current boss: createTtkEstimator.
// The rate comes from the boss's own HP, so heals, shields and damage the meter
// does not attribute all count. A faster rate is taken in slowly and a slower one
// quickly, so a short burst does not cut the estimate short.
function createTtkEstimator({
  windowMs = 20000,
  riseTauMs = 30000,
  fallTauMs = 10000,
  minElapsedMs = 5000,
  maxTotalMs = 5940000,
} = {}) {
  let targetId;
  let samples = [];
  let rate;
  let lastTime;

  function reset(id) {
    targetId = id;
    samples = [];
    rate = undefined;
    lastTime = undefined;
  }

  function update(id, t, remaining, max) {
    t = Number(t);
    remaining = Number(remaining);
    max = Number(max);
    if (!(max > 0) || !(remaining >= 0) || !Number.isFinite(t)) return undefined;
    if (id !== targetId || (lastTime !== undefined && t < lastTime)) reset(id);
    if (remaining === 0) return undefined;

    const last = samples[samples.length - 1];
    if (last && last.hp < remaining) samples = [];
    const tail = samples[samples.length - 1];
    if (tail && tail.t === t) tail.hp = remaining;
    else samples.push({ t, hp: remaining });
    // Keep exactly one sample at or before the window's start.
    while (samples.length > 2 && samples[1].t <= t - windowMs) samples.shift();

    if (t < minElapsedMs) {
      lastTime = t;
      return undefined;
    }
    const first = samples[0];
    const span = t - first.t;
    const average = (max - remaining) / t;
    const observed = span >= windowMs / 2 ? (first.hp - remaining) / span : average;
    if (rate === undefined) {
      if (average > 0) rate = average;
      else if (observed > 0) rate = observed;
    } else if (observed >= 0 && lastTime !== undefined && t > lastTime) {
      const tau = observed > rate ? riseTauMs : fallTauMs;
      rate += (1 - Math.exp(-(t - lastTime) / tau)) * (observed - rate);
    }
    lastTime = t;
    if (!(rate > 0)) return undefined;
    const total = t + remaining / rate;
    return total <= maxTotalMs ? total : undefined;
  }

  return { update, reset };
}
