// Runs in the head before the first layout: marks Linux for the font stacks and
// strips the settings window down to its form.
(function () {
  'use strict';
  const root = document.documentElement;
  if (/Linux/.test(navigator.userAgent || '')) root.classList.add('linux');
  let view = window.__QX_VIEW__;
  if (!view) {
    try {
      view = new URLSearchParams(window.location.search).get('view');
    } catch (err) {
      view = null;
    }
  }
  if (view !== 'settings') return;
  const strip = () => {
    const meter = document.querySelector('.meter');
    if (meter) {
      for (const child of [...meter.children]) if (!child.classList.contains('settingsPanel')) child.remove();
    }
    document.querySelectorAll('.updateModal, .discordPromo').forEach((el) => el.remove());
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', strip, { once: true });
  else strip();
})();
