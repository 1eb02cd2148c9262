import zlib from 'node:zlib';
import { startBrowser } from './harness.js';

// Back-end records for the details view, built from readable descriptions: a boss fight of four
// players (the context, per-target skill details, the saved fight and its buffs), and an in-page
// stand-in for the back end's get_skill_details that answers by target and filters by actor.

export const BOSS = { entity: 40001, code: 2400001, name: 'Ancient Guardian', dungeonId: 600001 };
export const FIGHT_START = Date.UTC(2026, 0, 2, 2, 30, 0);
export const FIGHT_MS = 95000;

export const PLAYERS = [
  { actorId: 1001, nickname: 'Annelise', job: '검성' },
  { actorId: 1002, nickname: 'Borislav', job: '수호성', isSupporter: true },
  { actorId: 1003, nickname: 'Chiyo', job: '궁성' },
  { actorId: 1004, nickname: 'Dmitri', job: '치유성' },
];

// [actor, code, name, hits, damage per hit, DoT, crit share]
const SKILLS = [
  [1001, 11010000, 'Gladiator Strike', 40, 9100, false, 0.35],
  [1001, 11020000, 'Sweeping Blade', 22, 12800, false, 0.4],
  [1001, 11000001, 'Basic Attack', 60, 2100, false, 0.2],
  [1001, 30000171, "Theostone: Zikel's Vestige", 6, 15500, false, 0],
  [1002, 12010000, 'Templar Smite', 30, 7400, false, 0.25],
  [1002, 12340000, 'Shield Bash', 18, 6900, false, 0.3],
  [1002, 12340000, 'Shield Bash - DOT', 36, 1300, true, 0],
  [1003, 14010000, 'Ranger Arrow', 70, 6100, false, 0.45],
  [1003, 14260000, 'Piercing Volley', 16, 17400, false, 0.5],
  [1004, 17010000, 'Cleric Light', 28, 3900, false, 0.2],
  [1004, 17070000, 'Poison Mist', 9, 2500, false, 0.1],
  [1004, 17070000, 'Poison Mist - DOT', 45, 800, true, 0],
];

const spread = (count, fromMs, toMs) => Array.from({ length: count }, (_, i) => Math.round(fromMs + ((toMs - fromMs) * (i + 0.5)) / count));

export function skillEntry({ actorId, code, name, hits, perHit, isDot = false, critShare = 0, job = '', fromMs = 0, toMs = FIGHT_MS, extra = {} }) {
  const crit = Math.round(hits * critShare);
  return {
    actorId, code, name, time: hits, dmg: hits * perHit,
    multiHitCount: isDot ? 0 : Math.floor(hits / 5), multiHitDamage: isDot ? 0 : Math.floor(hits / 5) * Math.round(perHit * 0.3),
    multiHitHits: isDot ? 0 : Math.floor(hits / 5),
    minDmg: Math.round(perHit * 0.6), maxDmg: Math.round(perHit * 1.7),
    crit, shieldBlock: 0, parry: Math.floor(hits / 12), back: Math.floor(hits / 4), frontal: Math.floor(hits / 3),
    perfect: Math.floor(hits / 9), double: Math.floor(hits / 7), ironWall: 0, regeneration: 0, perfectBlock: 0,
    miss: 0, resist: 0, regen: 0, job, isDot, hitTimestamps: spread(hits, fromMs, toMs),
    specs: isDot ? [false, false, false, false, false] : [true, false, code % 3 === 0, false, true],
    ...extra,
  };
}

const jobOf = (id) => (PLAYERS.find((p) => p.actorId === id) || {}).job || '';

export function bossDetails() {
  const skills = SKILLS.map(([actorId, code, name, hits, perHit, isDot, critShare]) => skillEntry({
    actorId, code, name, hits, perHit, isDot, critShare, job: jobOf(actorId), fromMs: isDot ? 4000 : 0,
  }));
  const healSkills = [
    skillEntry({ actorId: 1004, code: 17050000, name: 'Healing Light', hits: 24, perHit: 5200, job: '치유성' }),
    skillEntry({ actorId: 1004, code: 17050000, name: 'Healing Light - HoT', hits: 60, perHit: 900, isDot: true, job: '치유성' }),
  ];
  const total = skills.reduce((s, k) => s + k.dmg, 0);
  return {
    targetId: BOSS.entity, maxHp: total, totalTargetDamage: total, battleTime: FIGHT_MS, startTime: FIGHT_START,
    skills, pingHistory: spread(20, 0, FIGHT_MS).map((tsMs, i) => ({ tsMs, pingMs: 38 + ((i * 7) % 23) })),
    healSkills,
  };
}

export function actorDamage(details) {
  const out = {};
  for (const s of details.skills) out[String(s.actorId)] = (out[String(s.actorId)] || 0) + s.dmg;
  return out;
}

export function actorSummary(p) {
  return {
    actorId: p.actorId, nickname: p.nickname, job: p.job, jobId: 0, partyHeal: 0, regen: 0, damageReceived: 0,
    hitsReceived: 0, dbid: 0, serverId: 0, isSupporter: Boolean(p.isSupporter), level: 0, gearScore: 0, combatPower: 0,
  };
}

export function targetSummary(details, { name = '', lastDamageTime } = {}) {
  return {
    targetId: details.targetId, targetName: name, maxHp: details.maxHp, battleTime: details.battleTime,
    lastDamageTime: lastDamageTime ?? details.startTime + details.battleTime, totalDamage: details.totalTargetDamage,
    actorDamage: actorDamage(details),
  };
}

export function bossContext() {
  const details = bossDetails();
  return { currentTargetId: BOSS.entity, targets: [targetSummary(details, { name: BOSS.name })], actors: PLAYERS.map(actorSummary) };
}

// [on, id, by, skill, segs, up]
export function bossBuffs() {
  const d = FIGHT_MS;
  const track = (on, id, by, skill, segs) => {
    const up = segs.split(';').map((p) => p.split(',').map(Number)).reduce((s, [a, b]) => s + Math.max(0, Math.min(d, b) - Math.max(0, a)), 0);
    return { on, id, by, ...(skill ? { skill } : {}), segs, up };
  };
  return [
    track(1001, 181600101, 1002, 12010000, '-3000,30000,1,0;30000,62000,2,1;70000,95000,1,10'),
    track(1001, 103, 1001, 11020000, '5000,15000,1,0;15000,25000,3,1;40000,52000,2,2'),
    track(1001, 105, 1003, 14010000, '12000,14000,1,1;33000,35000,1,1;61000,64000,1,4'),
    { on: 1001, id: 990001, by: 1001, passive: true, up: 0 },
    track(BOSS.entity, 104, 1002, 12340000, '20000,23000,1,1;50000,53000,1,1;80000,83000,1,5'),
    track(BOSS.entity, 105, 1003, 14260000, '10000,40000,1,0;40000,90000,4,7'),
  ];
}

export function bossRecord() {
  const details = bossDetails();
  return {
    id: `auto_${BOSS.entity}_${FIGHT_START}`, bossName: BOSS.name, targetId: BOSS.entity, startTimeMs: FIGHT_START,
    durationMs: FIGHT_MS, totalDamage: details.totalTargetDamage, jobs: PLAYERS.map((p) => p.job), jobIds: [11, 12, 14, 17],
    details, actors: PLAYERS.map(actorSummary), isTrain: false, appVersion: '1.0.0', mobCode: BOSS.code,
    dungeonId: BOSS.dungeonId, serverId: 0, buffs: bossBuffs(),
  };
}

export function bossFightBuffs() {
  return { targetId: BOSS.entity, startTimeMs: FIGHT_START, durationMs: FIGHT_MS, buffs: bossBuffs() };
}

// The live snapshot of the meter for that fight.
export function bossSnapshot() {
  const details = bossDetails();
  const dmg = actorDamage(details);
  const total = details.totalTargetDamage;
  const map = {};
  for (const p of PLAYERS) {
    const amount = dmg[String(p.actorId)] || 0;
    map[String(p.actorId)] = { job: p.job, dps: (amount / FIGHT_MS) * 1000, amount, damageContribution: (amount / total) * 100,
      nickname: p.nickname, combatPower: 0, isSupporter: Boolean(p.isSupporter) };
  }
  return { map, targetName: BOSS.name, targetMode: 'bossTargets', targetId: BOSS.entity, detailTargetIds: [BOSS.entity],
    battleTime: FIGHT_MS, localPlayerId: 1001, targetMaxHp: total, targetTotalDamage: total, targetCurrentHp: 0,
    targetIsBoss: true, targetMobCode: BOSS.code, dungeonId: BOSS.dungeonId };
}

// Runs inside the page (serialised: nothing outside the function). Answers get_skill_details by target
// from `data.details` (target id → TargetDetailsResponse), keeping only the asked actors' rows, and can
// hold the answers of commands until the test releases them: window.__gate.hold(cmd) / release(cmd).
export function installDetailsBackend(data) {
  const host = window.__QX_HOST__;
  const original = host.invoke.bind(host);
  const held = new Set(data.hold || []);
  const waiting = [];
  window.__gate = {
    hold(cmd) { held.add(cmd); },
    release(cmd) {
      held.delete(cmd);
      for (let i = waiting.length - 1; i >= 0; i--) {
        if (waiting[i].cmd === cmd) waiting.splice(i, 1)[0].go();
      }
    },
    waiting: () => waiting.length,
    // The answers by target, which a test may change to stand for a fight going on.
    details: data.details,
  };
  const keep = (list, ids) => (Array.isArray(ids) && ids.length ? (list || []).filter((s) => ids.includes(s.actorId)) : (list || []));
  host.invoke = (cmd, args) => {
    let answer = original(cmd, args);
    if (cmd === 'get_skill_details' && data.details) {
      answer.catch(() => {});
      const response = data.details[String(args.targetId)];
      answer = response
        ? Promise.resolve({ ...response, skills: keep(response.skills, args.actorIds), healSkills: keep(response.healSkills, args.actorIds) })
        : Promise.reject(`no target ${args.targetId}`);
    }
    if (!held.has(cmd)) return answer;
    return new Promise((resolve, reject) => waiting.push({ cmd, go: () => answer.then(resolve, reject) }));
  };
}

// A square PNG of one colour with a lighter frame: the image server's icons in the tests.
export function placeholderPng(size, [r, g, b]) {
  const raw = Buffer.alloc((size * 4 + 1) * size);
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0;
    for (let x = 0; x < size; x++) {
      const edge = x < 3 || y < 3 || x >= size - 3 || y >= size - 3;
      const o = y * (size * 4 + 1) + 1 + x * 4;
      raw[o] = edge ? Math.min(255, r + 90) : r;
      raw[o + 1] = edge ? Math.min(255, g + 90) : g;
      raw[o + 2] = edge ? Math.min(255, b + 90) : b;
      raw[o + 3] = 255;
    }
  }
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const head = Buffer.alloc(13);
  head.writeUInt32BE(size, 0);
  head.writeUInt32BE(size, 4);
  head[8] = 8;
  head[9] = 6;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', head),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

export const IMAGE_SERVER = 'https://static.aion2.example/static-aion2-gamedata/resources';

// A test browser whose image server answers with local placeholders; `images` is what
// routeImageServer gives.
export async function startBrowserWithImages() {
  const browser = await startBrowser();
  browser.images = await routeImageServer(browser.context);
  return browser;
}

// Routes the image server to local placeholders for every page of the browser context; the file names
// in the returned `missing` set answer 404. `requested` lists every file asked for.
export async function routeImageServer(context) {
  const requested = [];
  const missing = new Set();
  const colours = [[70, 120, 200], [200, 90, 70], [80, 170, 110], [170, 120, 60], [140, 90, 190]];
  await context.route(`${IMAGE_SERVER}/**`, (route) => {
    const file = decodeURIComponent(new URL(route.request().url()).pathname.split('/resources/')[1] || '');
    requested.push(file);
    if (missing.has(file)) return route.fulfill({ status: 404, body: 'not found', headers: { 'access-control-allow-origin': '*' } });
    const colour = colours[[...file].reduce((s, ch) => s + ch.charCodeAt(0), 0) % colours.length];
    return route.fulfill({ status: 200, contentType: 'image/png', body: placeholderPng(32, colour), headers: { 'access-control-allow-origin': '*' } });
  });
  return { requested, missing };
}

// A saved fight in a details window of its own: nothing refreshes, so what is drawn stays.
export async function openSavedFight(browser, record, {
  viewport = { width: 1400, height: 860 }, settings = { 'dpsMeter.language': 'en' }, answers = {}, initScript,
} = {}) {
  const win = await browser.openWindow('details', {
    label: `details-${record.id}`,
    viewport,
    settings,
    initScript,
    answers: { take_pending_details_request: { kind: 'fight', fightId: record.id, seq: 1 }, load_fight: record, ...answers },
  });
  await win.started();
  await win.waitFor(() => document.querySelector('.skills .skillRow'));
  return win;
}
