// Saved fights as the back end lists them, built from a few readable facts each.
export const HOUR = 3600000;
// Local noon of 2026-01-01 (the page formats dates in local time, like the test process).
export const NOON = new Date(2026, 0, 1, 12, 0, 0).getTime();

let nextId = 1;

// One entry of get_fight_history, every member the back end writes.
export function fightSummary({
  id, boss = 'Ancient Guardian', targetId = 40001, start = NOON, durationMs = 95000, totalDamage = 12345678,
  jobs = ['검성', '치유성'], memberJobs = [], isTrain = false, dungeonId = 0,
} = {}) {
  const fightId = id || `fight-${nextId++}`;
  return {
    id: fightId, bossName: boss, targetId, startTimeMs: start, durationMs, totalDamage, jobs, jobIds: [],
    isTrain, isLive: false, appVersion: '1.0.0', mobCode: 2400001, dungeonId, memberJobs,
  };
}

// `count` fights, newest first, one hour apart.
export function fightList(count, fields = {}) {
  return Array.from({ length: count }, (_, i) => fightSummary({ id: `f${String(i + 1).padStart(2, '0')}`, start: NOON - i * HOUR, ...fields }));
}

export function sharePreview(fields = {}) {
  return {
    outDir: '/home/user/.local/share/velmor/share-preview', slicePath: '/x/f01.qxes', envelopePath: '/x/f01.upload.json',
    sliceBytes: 20480, sliceCompressedBytes: 5120, envelopeBytes: 900, packetsSeen: 812, packetsKept: 240,
    bytesSeen: 400000, bytesKept: 20480, namesBlinded: 4, participants: 4, sources: ['/x/packets-1.log'], ...fields,
  };
}

// The back end's refusal when no packet log covers the fight (its text as the back end writes it).
export const NO_CAPTURE = 'No packet capture covers this fight. Packet logging is off by default —'
  + `${' '.repeat(14)}turn it on in Settings → Advanced → Diagnostics and fight again, then preview.`;
