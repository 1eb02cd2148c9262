import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startBrowser } from './support/harness.js';
import { pauseClock, push } from './support/meterPage.js';
import { LOCKED_CAPTURE, players, snapshot } from './support/snapshots.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const VIEWPORT = { width: 900, height: 700 };

async function openMain(options = {}) {
  const win = await browser.openWindow('main', {
    viewport: VIEWPORT,
    ...options,
    settings: { 'dpsMeter.language': 'en', ...(options.settings || {}) },
  });
  await win.started();
  await pauseClock(win);
  return win;
}

const sizes = async (win) => (await win.invokes('resize_window')).map((c) => c.args);
const lastSize = async (win) => (await sizes(win)).at(-1);
// The space right of and below the window on its screen, as the page sees it.
const screenRoom = (win) => win.page.evaluate(() => ({ w: screen.availLeft + screen.availWidth - screenX, h: screen.availTop + screen.availHeight - screenY }));
const meterBox = (win) => win.page.evaluate(() => {
  const m = document.querySelector('.meter');
  return { w: Math.ceil(m.offsetWidth) + 16, h: Math.ceil(Math.max(m.offsetHeight, m.scrollHeight)) + 10 };
});
const center = (win, selector) => win.page.evaluate((sel) => {
  const r = document.querySelector(sel).getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}, selector);

const fourRows = snapshot({ targetMode: 'allTargets', battleTime: 5000, map: players([[1, { amount: 400 }], [2, { amount: 300 }], [3, { amount: 200 }], [4, { amount: 100 }]]) });

describe('overlay size', () => {
  test('follows the meter, an open panel and force-resize', async () => {
    const win = await openMain();
    await push(win, fourRows);
    await win.clock.runFor(600);
    const meter = await meterBox(win);
    assert.deepEqual(await lastSize(win), { width: meter.w, height: meter.h, scale: 1 }, 'the meter plus its margins');

    await win.page.evaluate(() => document.querySelector('.settingsPanel').classList.add('isOpen'));
    await win.clock.runFor(50);
    const open = await lastSize(win);
    assert.equal(open.width, 1540);
    assert.ok(open.height >= 820, `panel height ${open.height}`);

    await win.page.evaluate(() => document.querySelector('.settingsPanel').classList.remove('isOpen'));
    await win.clock.runFor(50);
    assert.deepEqual(await lastSize(win), { ...await lastSize(win), width: meter.w, height: meter.h });

    const before = (await sizes(win)).length;
    await win.clock.runFor(1000);
    assert.equal((await sizes(win)).length, before, 'an unchanged size sends nothing');
    await win.emit('force-resize');
    await win.clock.runFor(50);
    assert.equal((await sizes(win)).length, before + 1, 'force-resize sends the same size again');
    await win.close();
  });

  test('the hover card only grows the window during a hover, up to the screen edge', async () => {
    const win = await openMain();
    await push(win, fourRows);
    await win.clock.runFor(600);
    const meter = await meterBox(win);
    const showTip = (left, width, height) => win.page.evaluate(([l, w, h]) => {
      let tip = document.querySelector('.hoverDetailsTooltip');
      if (!tip) {
        tip = document.createElement('div');
        tip.className = 'hoverDetailsTooltip';
        document.querySelector('.container').appendChild(tip);
      }
      Object.assign(tip.style, { width: `${w}px`, height: `${h}px`, minWidth: '0', maxWidth: 'none', transform: `translate(${l}px, 40px)` });
      tip.classList.add('isVisible');
    }, [left, width, height]);
    await showTip(300, 250, 200);
    await win.clock.runFor(50);
    const first = await lastSize(win);
    assert.ok(first.width > meter.w, 'the window grows for the card');
    await showTip(300, 200, 120);
    await win.clock.runFor(50);
    assert.deepEqual(await lastSize(win), first, 'a smaller card does not shrink it');
    await showTip(800, 300, 200);
    await win.clock.runFor(50);
    const room = await screenRoom(win);
    assert.equal((await lastSize(win)).width, room.w, 'cut at the screen edge');
    await win.page.evaluate(() => document.querySelector('.hoverDetailsTooltip').classList.remove('isVisible'));
    await win.clock.runFor(200);
    assert.equal((await lastSize(win)).width, room.w, 'held for a moment after the card hides');
    await win.clock.runFor(100);
    assert.deepEqual([(await lastSize(win)).width, (await lastSize(win)).height], [meter.w, meter.h], 'then back to the meter');
    await win.close();
  });

  test('the resize handle widens the window, sizes the meter within its minimum, then fits again', async () => {
    const win = await openMain();
    await push(win, fourRows);
    await win.clock.runFor(600);
    const handle = await center(win, '.resizeHandle');
    const mouse = win.page.mouse;
    await mouse.move(handle.x, handle.y);
    await mouse.down();
    const room = await screenRoom(win);
    assert.deepEqual(await lastSize(win), { width: room.w, height: room.h, scale: 1 }, 'room right and below');
    const meterStyle = () => win.page.evaluate(() => {
      const s = document.querySelector('.meter').style;
      return [s.width, s.height, s.minHeight];
    });
    await mouse.move(handle.x - 200, handle.y + 40);
    assert.deepEqual((await meterStyle()).slice(0, 1), ['300px'], 'never narrower than 300');
    await mouse.move(handle.x + 100, handle.y - 500);
    assert.deepEqual((await meterStyle()).slice(0, 2), ['480px', '30px'], 'never lower than 30');
    await mouse.move(handle.x + 100, handle.y + 60);
    const during = (await sizes(win)).length;
    await win.clock.runFor(600);
    assert.equal((await sizes(win)).length, during, 'no automatic sizing while resizing');
    await mouse.up();
    const [width, height, minHeight] = await meterStyle();
    assert.deepEqual([width, height], ['480px', ''], 'the chosen height becomes a minimum');
    assert.ok(parseFloat(minHeight) > 30);
    await win.clock.runFor(600);
    const meter = await meterBox(win);
    assert.deepEqual(await lastSize(win), { width: meter.w, height: meter.h, scale: 1 });
    assert.equal(meter.w, 480 + 16);
    await win.close();
  });
});

describe('dragging and clicking', () => {
  test('the empty background drags the window; rows and buttons do not', async () => {
    const win = await openMain();
    await push(win, fourRows);
    const cases = [
      ['.bossNames', 1, 'the title'],
      ['.meterFooter', 1, 'the footer'],
      ['.list .item .name', 0, 'a row'],
      ['.headerBtn.resetBtn', 0, 'a header button'],
      ['.targetModeBtn', 0, 'a footer button'],
    ];
    for (const [selector, drags, what] of cases) {
      const before = (await win.invokes('start_drag')).length;
      await win.page.evaluate((sel) => {
        const el = document.querySelector(sel);
        const r = el.getBoundingClientRect();
        // The footer's and title's free space: a point inside the element but not on a child.
        const x = sel === '.meterFooter' ? r.left + 4 : r.right - 2;
        el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, clientX: x, clientY: r.top + r.height / 2 }));
        window.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, button: 0 }));
      }, selector);
      assert.equal((await win.invokes('start_drag')).length - before, drags, what);
    }
    await win.close();
  });

  test('a row pressed and moved 4 px opens nothing; a plain click does, and the meter catches up at the release', async () => {
    const win = await openMain();
    await push(win, fourRows);
    await win.page.evaluate(() => {
      window.__clicks = [];
      dpsApp.onClickUserRow = (row) => window.__clicks.push(row.id);
    });
    const row = await center(win, '.list .item');
    const mouse = win.page.mouse;
    await mouse.move(row.x, row.y);
    await mouse.down();
    await mouse.move(row.x + 4, row.y);
    const frozen = await win.page.evaluate(() => [document.documentElement.classList.contains('windowDragFreeze'),
      document.querySelector('.list').classList.contains('dragInteracting'), dpsApp.shouldSuppressRowInteractions()]);
    assert.deepEqual(frozen, [true, true, true], 'the page ignores the pointer while dragging');
    await mouse.up();
    assert.deepEqual(await win.page.evaluate(() => [window.__clicks.length, dpsApp.shouldSuppressRowInteractions()]), [0, true]);
    await win.clock.runFor(130);
    assert.equal(await win.page.evaluate(() => dpsApp.shouldSuppressRowInteractions()), false, 'row hover returns after 120 ms');
    assert.equal((await win.invokes('start_drag')).length, 0, 'a row never moves the window');

    // A plain click: the snapshot that arrives while the button is held is drawn at the release.
    await mouse.down();
    await win.emit('dps-update', { ...fourRows, map: players([[7, { amount: 900 }]]) });
    await win.clock.runFor(300);
    assert.equal(await win.page.evaluate(() => dpsApp.lastJson.includes('"7"')), false, 'not refreshed while held');
    await mouse.up();
    await win.clock.runFor(50);
    assert.deepEqual(await win.page.evaluate(() => [window.__clicks, dpsApp.lastJson.includes('"7"')]), [['1'], true]);
    await win.close();
  });
});

describe('lock and pause buttons', () => {
  const lockCases = [
    { name: 'shown and stored locked: locks at start', settings: { 'dpsMeter.showLockBtn': 'true', 'dpsMeter.overlayLocked': 'true' }, locked: true, rects: true },
    { name: 'hidden: a stored lock is not restored', settings: { 'dpsMeter.overlayLocked': 'true' }, locked: false, rects: false },
    { name: 'shown, unlocked', settings: { 'dpsMeter.showLockBtn': 'true' }, locked: false, rects: true },
  ];
  for (const c of lockCases) {
    test(`lock: ${c.name}`, async () => {
      const win = await openMain({ settings: c.settings });
      await win.clock.runFor(100);
      const locks = (await win.invokes('set_overlay_locked')).map((x) => x.args.locked);
      assert.deepEqual(locks, c.locked ? [true] : []);
      const rects = await win.invokes('set_lock_button_rect');
      assert.equal(rects.length > 0, c.rects, 'the rectangle is sent only while the button shows');
      if (c.rects) {
        const r = rects[0].args;
        assert.ok(r.width > 0 && r.height > 0 && r.scale === 1, JSON.stringify(r));
      }
      const state = await win.page.evaluate(() => ({
        display: document.querySelector('.lockBtn').style.display,
        isLocked: document.querySelector('.lockBtn').classList.contains('isLocked'),
        icon: document.querySelector('.lockBtn svg').getAttribute('class').split(' '),
      }));
      assert.equal(state.isLocked, c.locked);
      assert.ok(state.icon.includes(c.locked ? 'lucide-lock' : 'lucide-lock-open'), state.icon.join(' '));
      if (!c.rects) {
        // The lock hotkey still locks; the stored state follows, and still no rectangle goes out.
        await win.emit('overlay-lock-changed', true);
        await win.clock.runFor(50);
        assert.equal((await win.store())['dpsMeter.overlayLocked'], 'true');
        assert.equal((await win.invokes('set_lock_button_rect')).length, 0);
      } else if (!c.locked) {
        await win.page.evaluate(() => document.querySelector('.lockBtn').click());
        const order = (await win.invokes()).filter((x) => ['set_lock_button_rect', 'set_overlay_locked'].includes(x.cmd)).slice(-2).map((x) => x.cmd);
        assert.deepEqual(order, ['set_lock_button_rect', 'set_overlay_locked'], 'the rectangle goes first');
      }
      await win.close();
    });
  }

  test('lock: where the desktop misplaces the clicks the locked button says so, in the player\'s language', async () => {
    const win = await openMain({ settings: { 'dpsMeter.showLockBtn': 'true' } });
    await win.clock.runFor(100);
    const note = () => win.page.evaluate(() => {
      const btn = document.querySelector('.lockBtn');
      return { title: btn.getAttribute('title'), limited: btn.classList.contains('lockLimited') };
    });
    await win.page.evaluate(() => document.querySelector('.lockBtn').click());
    await win.emit('overlay-lock-limit', 'clickPlace');
    await win.clock.runFor(50);
    const locked = await note();
    assert.ok(locked.limited && /sway/.test(locked.title) && /^Locked\./.test(locked.title), JSON.stringify(locked));
    await win.page.evaluate(() => i18n.setLanguage('de'));
    assert.match((await note()).title || '', /^Gesperrt\. Unter sway/);
    // Unlocked, the button says nothing of it; the hotkey's lock says it again.
    await win.page.evaluate(() => document.querySelector('.lockBtn').click());
    await win.clock.runFor(50);
    assert.deepEqual(await note(), { title: null, limited: false });
    await win.emit('overlay-lock-changed', true);
    await win.clock.runFor(50);
    assert.match((await note()).title || '', /^Gesperrt\./);
    await win.close();
  });

  test('pause button: shown by its setting, pauses capture and says so', async () => {
    const win = await openMain({
      settings: { 'dpsMeter.showSuspendBtn': 'true' },
      answers: { get_aion2_window_title: 'AION2 | Lumi', get_capture_status: LOCKED_CAPTURE },
    });
    await win.clock.runFor(3100);
    assert.equal(await win.page.evaluate(() => document.querySelector('.suspendBtn').style.display), '');
    await win.page.evaluate(() => document.querySelector('.suspendBtn').click());
    assert.deepEqual((await win.invokes('suspend_capture')).map((c) => c.args.suspended), [true]);
    const state = await win.page.evaluate(() => ({
      suspended: document.querySelector('.suspendBtn').classList.contains('isSuspended'),
      icon: document.querySelector('.suspendBtn svg').getAttribute('class'),
      status: document.querySelector('.analysisStatus').textContent,
      box: document.querySelector('.battleTime').classList.contains('isVisible'),
    }));
    assert.deepEqual([state.suspended, state.icon.includes('lucide-power-off'), state.box, state.status], [true, true, true, 'App suspended']);
    await win.close();
  });
});

describe('Linux compositor resizing', () => {
  test('the overlay asks the compositor and the meter follows the window', async () => {
    const win = await openMain({ answers: { compositor_resize_supported: true } });
    await push(win, fourRows);
    assert.deepEqual(await win.page.evaluate(() => [document.documentElement.classList.contains('linux'),
      document.body.classList.contains('linuxOverlay')]), [true, true]);
    for (const [finish, cancel, size, width] of [['mouseup', false, { width: 620, height: 500 }, '604px'], ['Escape', true, { width: 700, height: 520 }, '684px']]) {
      const handle = await center(win, '.resizeHandle');
      await win.page.mouse.move(handle.x, handle.y);
      await win.page.mouse.down();
      assert.deepEqual((await win.invokes('begin_window_resize')).at(-1).args, { minWidth: 316, minHeight: 40, scale: 1 });
      await win.page.setViewportSize(size);
      await win.clock.runFor(50);
      // The resize event comes with the next rendered frame, which a loaded machine may delay.
      await win.waitFor((w) => document.querySelector('.meter').style.width === w, width).catch(() => {});
      assert.equal(await win.page.evaluate(() => document.querySelector('.meter').style.width), width, 'the meter fills the window');
      if (finish === 'Escape') await win.page.keyboard.press('Escape');
      await win.page.mouse.up();
      assert.deepEqual((await win.invokes('finish_window_resize')).at(-1).args, { cancel });
      await win.page.setViewportSize(VIEWPORT);
      if (cancel) assert.equal(await win.page.evaluate(() => document.querySelector('.meter').style.width), '604px', 'restored to before the drag');
    }
    assert.deepEqual([(await win.invokes('begin_window_resize')).length, (await win.invokes('finish_window_resize')).length], [2, 2],
      'one finish per drag');
    await win.close();
  });

  test('tool windows resize from their edge band and drag by their header', async () => {
    const win = await browser.openWindow('history', { viewport: { width: 600, height: 400 }, settings: { 'dpsMeter.language': 'en' } });
    await win.started();
    const mouse = win.page.mouse;
    await mouse.move(597, 398);
    assert.equal(await win.page.evaluate(() => document.documentElement.classList.contains('toolEdge-se')), true);
    await mouse.down();
    await mouse.up();
    assert.deepEqual((await win.invokes('begin_tool_resize')).map((c) => c.args), [{ edge: 'se' }]);
    const title = await center(win, '.historyTitle');
    await mouse.move(title.x, title.y);
    assert.equal(await win.page.evaluate(() => [...document.documentElement.classList].some((c) => c.startsWith('toolEdge-'))), false);
    await mouse.down();
    await mouse.up();
    const close = await center(win, '.historyClose');
    await mouse.move(close.x, close.y);
    await mouse.down();
    await mouse.up();
    assert.equal((await win.invokes('start_tool_drag')).length, 1, 'the header drags, its close button does not');
    await win.close();
  });
});

describe('an idle overlay asks nothing on a timer', () => {
  // The size, the game window, the capture status and the history are told by events
  // (the page's own observers, the back end's pushes); no timer asks for them again.
  const ASKED = ['resize_window', 'get_aion2_window_title', 'get_capture_status', 'get_fight_history'];
  const asked = async (win) => (await win.invokes()).filter((c) => ASKED.includes(c.cmd)).map((c) => c.cmd);

  test('a minute with nothing new sends nothing; each push is acted on at once', async () => {
    const win = await openMain();
    await push(win, fourRows);
    await win.clock.runFor(1000);
    const before = (await asked(win)).length;
    await win.clock.runFor(60000);
    assert.deepEqual((await asked(win)).slice(before), [], 'nothing asked in a minute');

    const cases = [
      ['fight-history-changed', null, 'get_fight_history'],
    ];
    for (const [event, payload, cmd] of cases) {
      const n = (await win.invokes(cmd)).length;
      await win.emit(event, payload);
      assert.equal((await win.invokes(cmd)).length, n + 1, `${event} asks ${cmd}`);
    }
    await win.emit('game-window-changed', 'AION2 | Lumi');
    await win.emit('capture-status-changed', LOCKED_CAPTURE);
    assert.deepEqual(await win.page.evaluate(() => [dpsApp.aionRunning, window.javaBridge.getAion2WindowTitle()]),
      [true, 'AION2 | Lumi'], 'the pushed title is taken');

    // The camera's note grows the meter: the window follows without a class change and without the clock moving.
    const sent = (await sizes(win)).length;
    await win.page.evaluate(() => dpsApp._showMeterNote('Screenshot copied to the clipboard'));
    // The engine's observers run with its rendering, on real time; the page's clock stands still.
    for (const end = Date.now() + 10000; (await sizes(win)).length === sent && Date.now() < end;) await new Promise((r) => setTimeout(r, 50));
    const meter = await meterBox(win);
    assert.deepEqual(await lastSize(win), { width: meter.w, height: meter.h, scale: 1 }, 'the meter with its note plus its margins');
    await win.close();
  });

  test('the status read at start is acted on when it lands', async () => {
    const win = await openMain({ answers: { get_aion2_window_title: { deferred: true }, get_capture_status: { deferred: true } } });
    await win.settle('get_aion2_window_title', { value: 'AION2 | Lumi' });
    await win.settle('get_capture_status', { value: LOCKED_CAPTURE });
    await win.clock.runFor(100);
    assert.deepEqual(await win.page.evaluate(() => [dpsApp.aionRunning, dpsApp.USER_NAME]), [true, 'Lumi']);
    await win.close();
  });

  test('a status read asked before a push does not undo it', async () => {
    const win = await openMain({ answers: { get_aion2_window_title: { deferred: true }, get_capture_status: { deferred: true } } });
    await win.emit('game-window-changed', 'AION2 | Lumi');
    await win.emit('capture-status-changed', LOCKED_CAPTURE);
    await win.settle('get_aion2_window_title', { value: null });
    await win.settle('get_capture_status', { value: { locked: false, port: null } });
    await win.clock.runFor(100);
    assert.deepEqual(await win.page.evaluate(() => [dpsApp.aionRunning, window.javaBridge.getAion2WindowTitle(),
      JSON.parse(window.javaBridge.getConnectionInfo()).port]), [true, 'AION2 | Lumi', LOCKED_CAPTURE.port]);
    await win.close();
  });
});
