// One language of each script family, switched to in the overlay, the settings
// window and the details window: their texts are that language's, and no
// element keeps its English fallback where the language has the key.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { DIST } from './support/server.js';
import {
  BOSS, bossContext, bossDetails, bossFightBuffs, bossSnapshot, installDetailsBackend, startBrowserWithImages,
} from './support/detailsFixtures.js';

let browser;
before(async () => { browser = await startBrowserWithImages(); });
after(async () => { await browser.close(); });

const dictionary = (lang) => JSON.parse(fs.readFileSync(path.join(DIST, 'i18n/ui', `${lang}.json`), 'utf8'));

// The markup attributes that carry a key, and where each puts its text.
const ATTRIBUTES = { 'data-i18n': null, 'data-i18n-tip': 'data-tip', 'data-i18n-title': 'title',
  'data-i18n-placeholder': 'placeholder', 'data-i18n-aria-label': 'aria-label' };

// Every element whose key the dictionary holds, showing something else; the status
// line is left out, as its script writes the current status over its key's text.
function wrongTexts(win, dict) {
  return win.page.evaluate(([attributes, texts]) => {
    const lookUp = (key) => key.split('.').reduce((node, k) => (node && typeof node === 'object' ? node[k] : undefined), texts);
    const wrong = [];
    for (const [attribute, target] of Object.entries(attributes)) {
      for (const el of document.querySelectorAll(`[${attribute}]`)) {
        if (el.matches('.analysisStatus')) continue;
        const key = el.getAttribute(attribute);
        const want = lookUp(key);
        if (typeof want !== 'string') continue;
        const shown = target ? el.getAttribute(target) : el.textContent;
        if (shown !== want) wrong.push(`${attribute}=${key}: ${JSON.stringify(shown)}, not ${JSON.stringify(want)}`);
      }
    }
    return wrong;
  }, [ATTRIBUTES, dict]);
}

// Per language: what a few places show, by value.
const CASES = [
  {
    lang: 'de',
    overlay: { status: 'AION2 läuft nicht', metric: 'BEIDE', ttk: 'Geschätzte Dauer des ganzen Bosskampfs, aus den verbleibenden HP und dem Schaden der Gruppe' },
    settings: { language: 'Sprache', layout: 'Meter-Layout', toggle: 'Fenster zeigen/ausblenden', section: 'Aussehen', lockTip: 'Knopf zum Durchklicken zeigen' },
    details: { vs: 'Kampf gegen', total: 'Gesamtschaden', history: 'Verlauf', skill: 'Skill' },
  },
  {
    lang: 'ko',
    overlay: { status: 'AION2 실행 안 됨', metric: '둘 다', ttk: '보스의 남은 HP와 파티의 피해량으로 추정한 전체 보스전 시간' },
    settings: { language: '언어', layout: '미터 레이아웃', toggle: '창 표시/숨기기', section: '외관', lockTip: '클릭 통과 잠금 버튼 표시' },
    details: { vs: '전투 상대:', total: '총 피해량', history: '기록', skill: '스킬' },
  },
  {
    lang: 'ja',
    overlay: { status: 'AION2 未起動', metric: '両方', ttk: 'ボスの残りHPとパーティのダメージから推定した、ボス戦全体の所要時間' },
    settings: { language: '言語', layout: 'メーターのレイアウト', toggle: 'ウィンドウの表示/非表示', section: '外観', lockTip: 'クリック透過ロックボタンを表示' },
    details: { vs: '対戦:', total: '総ダメージ', history: '履歴', skill: 'スキル' },
  },
  {
    lang: 'zh-Hans',
    overlay: { status: 'AION2 未运行', metric: '两者', ttk: '根据首领剩余 HP 和队伍伤害估算的整场首领战时长' },
    settings: { language: '语言', layout: '统计窗布局', toggle: '显示/隐藏窗口', section: '外观', lockTip: '显示点击穿透锁定按钮' },
    details: { vs: '对战:', total: '总伤害', history: '记录', skill: '技能' },
  },
  {
    lang: 'zh-Hant',
    overlay: { status: 'AION2 未執行', metric: '兩者', ttk: '依頭目剩餘 HP 與隊伍傷害推估的整場頭目戰時間' },
    settings: { language: '語言', layout: '統計視窗版面', toggle: '顯示/隱藏視窗', section: '外觀', lockTip: '顯示點擊穿透鎖定按鈕' },
    details: { vs: '對戰:', total: '總傷害', history: '紀錄', skill: '技能' },
  },
];

// The overlay with its metric switched twice (DPS, damage, both).
async function overlayTexts(win) {
  await win.page.click('.metricToggleBtn');
  await win.page.click('.metricToggleBtn');
  return win.page.evaluate(() => ({
    status: document.querySelector('.analysisStatus').textContent,
    metric: document.querySelector('.metricToggleBtn').textContent,
    ttk: document.querySelector('.ttk').title,
  }));
}

const byKey = (win, attribute, key, target) => win.page.evaluate(([a, k, t]) => {
  const el = document.querySelector(`[${a}="${k}"]`);
  return el && (t ? el.getAttribute(t) : el.textContent);
}, [attribute, key, target]);

describe('each script family shows its own texts', () => {
  for (const c of CASES) {
    describe(c.lang, () => {
      const dict = dictionary(c.lang);

      test('overlay, switched from English', async () => {
        const win = await browser.openWindow('main', { settings: { 'dpsMeter.language': 'en' }, storage: { 'dpsMeter.language': 'en' } });
        await win.started();
        await win.page.evaluate((lang) => i18n.setLanguage(lang), c.lang);
        assert.equal(await win.page.evaluate(() => document.documentElement.lang), c.lang);
        assert.deepEqual(await overlayTexts(win), c.overlay);
        assert.deepEqual(await wrongTexts(win, dict), []);
        assert.equal((await win.store())['dpsMeter.language'], c.lang);
        await win.screenshot(`language-${c.lang}-overlay`);
        await win.close();
      });

      test('settings window', async () => {
        const win = await browser.openWindow('settings', { settings: { 'dpsMeter.language': 'en' }, storage: { 'dpsMeter.language': 'en' } });
        await win.started();
        await win.page.evaluate((lang) => i18n.setLanguage(lang), c.lang);
        const got = {
          language: await byKey(win, 'data-i18n', 'settings.language.label'),
          layout: await byKey(win, 'data-i18n', 'settings.meterLayout.label'),
          toggle: await byKey(win, 'data-i18n', 'settings.keybind.toggle'),
          section: await byKey(win, 'data-i18n', 'settings.appearance'),
          lockTip: await byKey(win, 'data-i18n', 'settings.showLockBtn'),
        };
        assert.deepEqual(got, c.settings);
        assert.deepEqual(await wrongTexts(win, dict), []);
        await win.close();
      });

      test('details window header', async () => {
        const win = await browser.openWindow('details', {
          viewport: { width: 1280, height: 800 },
          settings: { 'dpsMeter.language': c.lang },
          storage: { 'dpsMeter.language': c.lang },
          answers: { get_details_context: bossContext(), get_fight_buffs: bossFightBuffs() },
          initScript: [installDetailsBackend, { details: { [BOSS.entity]: bossDetails() } }],
        });
        await win.started();
        await win.clock.pauseAt(await win.page.evaluate(() => Date.now() + 1500));
        await win.emit('dps-update', bossSnapshot());
        await win.clock.runFor(2000);
        await win.waitFor(() => document.querySelector('.detailsPartyBar') && document.querySelector('.detailsFightTitle').textContent);
        const got = await win.page.evaluate(() => ({
          vs: document.querySelector('.detailsFightTitle').firstChild.textContent.trim(),
          total: document.querySelector('.detailsStats .stat .label').textContent,
          history: document.querySelector('[data-i18n="details.historyBtn"]').textContent,
          skill: document.querySelector('[data-i18n="details.skills.skill"]').textContent,
        }));
        assert.deepEqual(got, c.details);
        assert.deepEqual(await wrongTexts(win, dict), []);
        await win.screenshot(`language-${c.lang}-details`);
        await win.close();
      });
    });
  }
});
