// Reports what it sees of the window host on the console, one line each:
// "PROBE <name> <json>". The desktop tests read the lines from the meter.
(function () {
  const host = window.__QX_HOST__;
  const second = location.search.indexOf('window=second') >= 0;
  const report = (name, value) => console.log('PROBE ' + name + ' ' + JSON.stringify(value));
  const outcome = (promise) => promise.then((ok) => ({ ok }), (err) => ({ err: String(err) }));

  report('loaded', { label: host && host.label, second });
  if (!host) return;

  if (second) {
    // A window kept for what the test does with it.
    if (location.search.indexOf('stays=1') >= 0) return;
    // Reads what the other window stored, then asks the program to quit.
    const read = () => {
      const value = localStorage.getItem('qx-probe');
      if (value === null) return false;
      report('storage-read', value);
      outcome(host.invoke('quit_app')).then((r) => report('quit', r));
      return true;
    };
    // Storage events need not cross web views: look again until it is there.
    if (!read()) {
      const timer = setInterval(() => { if (read()) clearInterval(timer); }, 100);
    }
    return;
  }

  (async () => {
    await host.listen('overlay-lock-changed', (e) => report('lock-changed', e.payload));
    report('version', await outcome(host.invoke('get_app_version')));
    report('unknown', await outcome(host.invoke('no_such_command', {})));
    report('open-file-url', await outcome(Promise.resolve().then(() => host.openUrl('file:///etc/passwd'))));
    const csp = await fetch('/probe.js?x=1').then((r) => r.ok, () => false);
    report('fetch-own', csp);
    const external = await fetch('https://example.com/').then(() => 'reached', (e) => 'blocked');
    report('fetch-external', external);
    // A snapshot held for the page comes as soon as it listens, which can be before `listen` has
    // answered: the listener reaches its own unlisten through the promise, and acts once.
    let seen = false;
    const listening = host.listen('dps-update', () => {
      if (seen) return;
      seen = true;
      listening.then((unlisten) => unlisten());
      report('event', 'dps-update');
      const before = location.href;
      location.href = 'https://example.com/elsewhere';
      setTimeout(() => {
        report('still-here', location.href === before);
        localStorage.setItem('qx-probe', 'written-by-main');
      }, 300);
    });
    await listening;
    // Told by a setting, the page listens for the capture notice only then,
    // as a page that loads late would.
    await host.listen('setting-changed', (e) => {
      if (!e.payload || e.payload.key !== 'probe.listenLate') return;
      host.listen('npcap-missing', () => report('npcap-missing', true));
    });
    report('listening', true);
  })();
})();
