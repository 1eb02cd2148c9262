// Skill and buff icons with their caches: the global skillIcons.
// Icons come from the publisher's image server (the page's content-security policy
// admits that origin for images and fetches); fetched icons are kept as object URLs
// for the page's life and mirrored into the back end's icon cache folder.
(function () {
  'use strict';

  const IMAGE_BASE = 'https://static.aion2.example/static-aion2-gamedata/resources';
  const svgUri = (body) => `data:image/svg+xml;charset=utf-8,${encodeURIComponent(
    `<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" ${body}</svg>`)}`;
  const lineIcon = (stroke, inner) => svgUri(
    `fill="none" stroke="${stroke}" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">${inner}`);
  const SWORDS = lineIcon('#c0c8d8', '<polyline points="14.5 17.5 3 6 3 3 6 3 17.5 14.5"/><line x1="13" x2="19" y1="19" y2="13"/>'
    + '<line x1="16" x2="20" y1="16" y2="20"/><line x1="19" x2="21" y1="21" y2="19"/>'
    + '<polyline points="14.5 6.5 18 3 21 3 21 6 17.5 9.5"/><line x1="5" x2="9" y1="14" y2="18"/>'
    + '<line x1="7" x2="4" y1="17" y2="20"/><line x1="3" x2="5" y1="19" y2="21"/>');
  const WAND = lineIcon('#8890a4', '<path d="M15 4V2"/><path d="M15 16v-2"/><path d="M8 9h2"/><path d="M20 9h2"/>'
    + '<path d="M17.8 11.8 19 13"/><path d="M15 9h.01"/><path d="M17.8 6.2 19 5"/><path d="m3 21 9-9"/><path d="M12.2 6.2 11 5"/>');
  const DOT = svgUri('><circle cx="12" cy="12" r="5" fill="#8890a4"/>');

  const THEOSTONE_PREFIX = 'Icon_Item_Usable_Godstone_WP_r_';
  const THEOSTONE_COLORS = { 0: '#52b35c', 1: '#3d94d8', 2: '#e9a43a' };
  const CLASS_BY_PREFIX = { 11: 'GL', 12: 'TE', 13: 'AS', 14: 'RA', 15: 'SO', 16: 'EL', 17: 'CL', 18: 'CH', 19: 'GT' };
  const CLASS_BY_NAME = {
    Gladiator: 'GL', 검성: 'GL', Templar: 'TE', 수호성: 'TE', Assassin: 'AS', 살성: 'AS', Ranger: 'RA', 궁성: 'RA',
    Sorcerer: 'SO', 마도성: 'SO', Spiritmaster: 'EL', Elementalist: 'EL', 정령성: 'EL', Cleric: 'CL', 치유성: 'CL',
    Chanter: 'CH', 호법성: 'CH', Brawler: 'GT', Fighter: 'GT', 권성: 'GT', 拳星: 'GT',
  };
  const MAX_LOG_LINES = 5;

  const blobCache = new Map();
  const pending = new Map();
  const fetchFailed = new Set();
  const unavailable = new Set();
  let logged = 0;
  let iconTable = null;

  const isWebUrl = (src) => typeof src === 'string' && /^https?:\/\//i.test(src);
  const urlOf = (file) => `${IMAGE_BASE}/${file}.png`;

  function log(text) {
    if (logged >= MAX_LOG_LINES) return;
    logged++;
    const bridge = window.javaBridge;
    try {
      if (bridge && typeof bridge.logToDebug === 'function') bridge.logToDebug(`Skill icon: ${text}`);
    } catch (err) {
      // the debug log is optional
    }
  }

  function readIconTable() {
    if (iconTable) return iconTable;
    const bridge = window.javaBridge;
    let text = null;
    try {
      text = bridge && typeof bridge.readResource === 'function' ? bridge.readResource('/data/skill_icons.json') : null;
    } catch (err) {
      text = null;
    }
    if (typeof text !== 'string') return {};
    try {
      const parsed = JSON.parse(text);
      iconTable = parsed && typeof parsed === 'object' ? parsed : {};
    } catch (err) {
      return {};
    }
    return iconTable;
  }

  function normalizeCode(code) {
    const digits = String(code ?? '').replace(/\D/g, '');
    if (!digits) return '';
    return digits.length >= 8 ? digits.slice(0, 8) : digits.padEnd(8, '0');
  }

  // {number, quality} of a Theostone code, else null.
  function theostone(norm) {
    if (!norm.startsWith('30')) return null;
    const number = Number(norm.slice(5, 7));
    if (!(number > 0)) return null;
    return { number, quality: Number(norm[4]) };
  }

  function classCode(norm, job) {
    return CLASS_BY_PREFIX[norm.slice(0, 2)] || CLASS_BY_NAME[String(job ?? '').trim()] || '';
  }

  function computeCandidates(skill) {
    const norm = normalizeCode(skill && skill.code);
    const stone = norm ? theostone(norm) : null;
    if (stone) return [urlOf(THEOSTONE_PREFIX + stone.number.toString(16).padStart(3, '0'))];
    if (!norm) return [SWORDS];
    const head = norm.slice(0, 2);
    if (head >= '11' && head <= '18' && norm.slice(2, 6) === '0000' && norm.slice(6) !== '00') return [SWORDS];
    const four = norm.slice(0, 4);
    if (four === '1000' || four === '1699') return [SWORDS];
    const table = readIconTable();
    if (typeof table[four] === 'string' && table[four]) return [urlOf(table[four]), WAND];
    const cls = classCode(norm, skill && skill.job);
    if (!cls) return [WAND];
    return [urlOf(`ICON_${cls}_SKILL_${norm.slice(2, 4).padStart(3, '0')}`), WAND];
  }

  const available = (list) => list.filter((src) => !unavailable.has(src));

  function getIconCandidates(skill) {
    const own = skill && Array.isArray(skill.candidates) ? skill.candidates.slice() : computeCandidates(skill);
    return available(own);
  }

  function getAbnormalIconCandidates(iconName, skillCode) {
    const list = [];
    if (typeof iconName === 'string' && /^[A-Za-z0-9_]+$/.test(iconName)) {
      list.push(urlOf(iconName));
      const bare = iconName.replace(/_(buff|debuff)$/i, '');
      if (bare !== iconName && bare) list.push(urlOf(bare));
    }
    if (Number(skillCode) > 0) {
      for (const src of computeCandidates({ code: skillCode })) {
        if (src !== WAND && src !== SWORDS && !list.includes(src)) list.push(src);
      }
    }
    list.push(DOT);
    return available(list);
  }

  function getTheostoneNameColor(skill) {
    const stone = theostone(normalizeCode(skill && skill.code));
    return stone ? (THEOSTONE_COLORS[stone.quality] || '') : '';
  }

  function cacheKeyOf(url) {
    const last = String(url).split(/[?#]/)[0].split('/').pop() || '';
    return /\.png$/i.test(last) ? last : '';
  }

  function base64ToBlob(text) {
    const bin = atob(text);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return new Blob([bytes], { type: 'image/png' });
  }

  function bytesToBase64(buffer) {
    const bytes = new Uint8Array(buffer);
    let bin = '';
    for (let i = 0; i < bytes.length; i += 8192) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return btoa(bin);
  }

  function mirrorToDisk(key, buffer) {
    const bridge = window.javaBridge;
    if (!key || !bridge || typeof bridge.writeCachedIcon !== 'function') return;
    setTimeout(() => {
      try {
        bridge.writeCachedIcon(key, bytesToBase64(buffer));
      } catch (err) {
        // the disk copy is optional
      }
    }, 0);
  }

  function _fetchAsBlob(url) {
    if (blobCache.has(url)) return Promise.resolve(blobCache.get(url));
    if (pending.has(url)) return pending.get(url);
    if (unavailable.has(url) || fetchFailed.has(url) || !isWebUrl(url)) return Promise.resolve(undefined);
    const load = (async () => {
      try {
        const key = cacheKeyOf(url);
        const bridge = window.javaBridge;
        let blob = null;
        const disk = key && bridge && typeof bridge.readCachedIcon === 'function' ? bridge.readCachedIcon(key) : null;
        if (typeof disk === 'string' && disk) {
          try {
            blob = base64ToBlob(disk);
          } catch (err) {
            blob = null;
          }
        }
        if (!blob) {
          const response = await fetch(url, { mode: 'cors', credentials: 'omit' });
          if (!response.ok) {
            const err = new Error(`status ${response.status}`);
            err.status = response.status;
            throw err;
          }
          const buffer = await response.arrayBuffer();
          blob = new Blob([buffer], { type: 'image/png' });
          mirrorToDisk(key, buffer);
        }
        const objectUrl = URL.createObjectURL(blob);
        blobCache.set(url, objectUrl);
        return objectUrl;
      } catch (err) {
        fetchFailed.add(url);
        if (err && (err.status === 404 || err.status === 410)) {
          unavailable.add(url);
          log(`not found (${err.status}); using fallback: ${url}`);
        } else {
          log(`could not load ${url}`);
        }
        return undefined;
      } finally {
        pending.delete(url);
      }
    })();
    pending.set(url, load);
    return load;
  }

  function setSource(img, src) {
    img.classList.remove('isPlaceholder');
    img.src = src;
  }

  function readCandidates(img) {
    const text = img.dataset.iconCandidates || '';
    try {
      const list = JSON.parse(text);
      return Array.isArray(list) ? list : [];
    } catch (err) {
      try {
        const list = JSON.parse(decodeURIComponent(text));
        return Array.isArray(list) ? list : [];
      } catch (err2) {
        return [];
      }
    }
  }

  function handleImgError(img) {
    if (!img) return;
    const current = img.getAttribute('src') || '';
    if (isWebUrl(current) && !unavailable.has(current)) {
      unavailable.add(current);
      log(`could not load ${current}`);
    }
    const list = readCandidates(img);
    let i = Number(img.dataset.iconIndex) + 1;
    if (!Number.isFinite(i) || i < 1) i = 1;
    while (i < list.length && unavailable.has(list[i])) i++;
    if (i >= list.length) {
      img.dataset.iconIndex = String(list.length);
      if (current !== WAND) setSource(img, WAND);
      return;
    }
    img.dataset.iconIndex = String(i);
    setSource(img, blobCache.get(list[i]) || list[i]);
  }

  function applyIconToImage(img, skill) {
    if (!img) return;
    const list = getIconCandidates(skill);
    if (!list.length) {
      img.dataset.iconCandidates = '[]';
      img.dataset.iconIndex = '0';
      img.dataset.iconUrl = WAND;
      img.style.visibility = '';
      setSource(img, WAND);
      return;
    }
    const first = list[0];
    img.style.visibility = '';
    if (img.dataset.iconUrl === first) return;
    img.dataset.iconUrl = first;
    img.dataset.iconCandidates = JSON.stringify(list);
    img.dataset.iconIndex = '0';
    if (blobCache.has(first)) {
      setSource(img, blobCache.get(first));
      return;
    }
    if (!isWebUrl(first)) {
      setSource(img, first);
      return;
    }
    setSource(img, WAND);
    _fetchAsBlob(first).then((objectUrl) => {
      if (img.dataset.iconUrl !== first) return;
      if (objectUrl) setSource(img, objectUrl);
      else if (unavailable.has(first)) handleImgError(img);
      else setSource(img, first);
    });
  }

  window.skillIcons = {
    getIconCandidates,
    getAbnormalIconCandidates,
    getTheostoneNameColor,
    applyIconToImage,
    handleImgError,
    _fetchAsBlob,
    // Built-in images, for the users that draw them themselves.
    images: { swords: SWORDS, wand: WAND, dot: DOT },
  };
})();
