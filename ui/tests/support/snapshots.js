// Builders of the back end's live meter snapshot as `dps-update` carries it.
// Members in the wire order; every default is the empty snapshot's.
export function snapshot(fields = {}) {
  return {
    map: {},
    targetName: '',
    targetMode: 'bossTargets',
    targetId: 0,
    detailTargetIds: [],
    battleTime: 0,
    localPlayerId: null,
    targetMaxHp: 0,
    targetTotalDamage: 0,
    targetCurrentHp: -1,
    targetIsBoss: false,
    targetMobCode: 0,
    dungeonId: 0,
    ...fields,
  };
}

// One player of the map. `amount` is the damage; dps follows from the battle time.
export function player({ job = '검성', amount = 0, dps, battleTime = 10000, share = 0, nickname, combatPower = 0,
  isSupporter = false } = {}) {
  return {
    job,
    dps: dps ?? (amount / Math.max(battleTime, 1000)) * 1000,
    amount,
    damageContribution: share,
    nickname,
    combatPower,
    isSupporter,
  };
}

// A map of players keyed by id: [[id, fields], ...]; the nickname defaults to "P" + id.
export function players(list) {
  const map = {};
  for (const [id, fields] of list) map[String(id)] = player({ nickname: `P${id}`, ...fields });
  return map;
}

// A fight on one boss: `hpLeft` of `maxHp` after `battleTime` ms.
export function bossFight({ id = 9001, name = 'Test Boss', mobCode = 0, maxHp = 1000000, hpLeft, battleTime = 10000,
  map = {}, mode = 'bossTargets', dungeonId = 0, damage } = {}) {
  return snapshot({
    map,
    targetName: name,
    targetMode: mode,
    targetId: id,
    detailTargetIds: [id],
    battleTime,
    targetMaxHp: maxHp,
    targetTotalDamage: damage ?? (hpLeft === undefined ? 0 : maxHp - hpLeft),
    targetCurrentHp: hpLeft === undefined ? -1 : hpLeft,
    targetIsBoss: true,
    targetMobCode: mobCode,
    dungeonId,
  });
}

// The capture status of a back end that has locked the game's connection.
export const LOCKED_CAPTURE = {
  locked: true, port: 7777, device: 'eth0', ip: 'eth0', localPlayerId: null, characterName: null, characterNameFromGame: false,
};
