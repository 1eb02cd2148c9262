#!/usr/bin/python3
"""A bare see-through WebKitGTK window beside which the overlay's cost is read (a
benchmark probe, not a test). Made as the desktop host makes the overlay (an RGBA
visual, painted by the page, a clear background, the engine's own compositing),
it shows eight meter-like rows, and either redraws all of them every 100 ms with
new figures or writes them once:
  /usr/bin/python3 bench/bare_window.py redraw|static
Prints "window ready" once the page is loaded and stays until standard input closes.
Runs with the system's Python: the GObject bindings live there.
"""
import os
import sys
import threading

# As the desktop host sets them for the overlay and its web processes.
os.environ["GDK_BACKEND"] = "x11"
os.environ.setdefault("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1")

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gdk, GLib, Gtk, WebKit2  # noqa: E402

PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; background: transparent; color: #fff; font: 13px sans-serif; }
.list { width: 320px; background: rgba(10, 12, 16, .55); border-radius: 6px; padding: 4px; }
.row { position: relative; height: 24px; margin: 2px 0; }
.fill { position: absolute; inset: 0 auto 0 0; background: rgba(90, 150, 255, .45); border-radius: 3px; }
.content { position: relative; display: flex; gap: 8px; align-items: center; height: 24px; padding: 0 6px; }
.name { flex: 1; } .dps, .share { font-variant-numeric: tabular-nums; }
</style></head><body><div class="list" id="list"></div><script>
const list = document.getElementById('list');
let tick = 0;
function draw() {
  tick += 1;
  const rows = [];
  for (let i = 0; i < 8; i++) {
    const value = 100000 - i * 9000 + ((tick * (i + 3)) % 997);
    const row = document.createElement('div');
    row.className = 'row';
    const fill = document.createElement('div');
    fill.className = 'fill';
    fill.style.width = (value / 1000).toFixed(2) + '%';
    const content = document.createElement('div');
    content.className = 'content';
    for (const [cls, text] of [['name', 'Player ' + (i + 1)], ['dps', value.toLocaleString() + '/s'],
                               ['share', (12.5 + ((tick + i) % 7) / 10).toFixed(1) + '%']]) {
      const span = document.createElement('span');
      span.className = cls;
      span.textContent = text;
      content.appendChild(span);
    }
    row.append(fill, content);
    rows.push(row);
  }
  list.replaceChildren(...rows);
}
draw();
if ('__MODE__' === 'redraw') setInterval(draw, 100);
</script></body></html>"""


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode not in ("redraw", "static"):
        raise SystemExit("usage: bare_window.py redraw|static")
    Gtk.init(None)
    window = Gtk.Window(title="bare window " + mode)
    window.set_default_size(340, 240)
    window.move(40, 40)
    window.set_keep_above(True)
    visual = window.get_screen().get_rgba_visual()
    if visual:
        window.set_visual(visual)
    window.set_app_paintable(True)
    view = WebKit2.WebView()
    view.set_background_color(Gdk.RGBA(0, 0, 0, 0))
    window.add(view)

    def loaded(_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            print("window ready", flush=True)

    view.connect("load-changed", loaded)
    view.load_html(PAGE.replace("__MODE__", mode), None)
    window.show_all()

    def wait_for_stdin():
        sys.stdin.read()
        GLib.idle_add(Gtk.main_quit)

    threading.Thread(target=wait_for_stdin, daemon=True).start()
    Gtk.main()


main()
