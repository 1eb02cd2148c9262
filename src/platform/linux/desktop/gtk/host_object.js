// The host object of every page, installed before its first script: commands,
// events, the window's label, the resize drag and the opener, each host operation
// checked against the window's permissions (the host checks again). The window's
// label, the operations it may ask for and the message handler's name are its
// arguments; it is an expression, called by the host with them.
((label, allowedOperations, handlerName) => {
  const allowed = new Set(allowedOperations);
  const channel = window.webkit.messageHandlers[handlerName];
  const post = (message) => channel.postMessage(JSON.stringify(message)).then((text) => {
    const asked = message.cmd || message.op;
    // The engine answers undefined for a message whose reply it dropped: that is no
    // answer, and the caller is told so, not handed a text to read.
    if (typeof text !== 'string') throw `no answer from the host to ${asked}`;
    let answer;
    try {
      answer = JSON.parse(text);
    } catch (err) {
      answer = null;
    }
    if (!answer || typeof answer !== 'object') throw `unreadable answer from the host to ${asked}`;
    if (Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
    return answer.ok;
  });
  const refuse = (op) => Promise.reject(`${op} not allowed on window ${label}`);
  const operation = (op, message) => (allowed.has(op) ? post(Object.assign({ kind: 'host', op }, message)) : refuse(op));
  const listeners = new Map();
  const announced = new Set();
  let nextId = 1;
  const host = {
    label,
    invoke(cmd, args) {
      return post({ kind: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      if (!allowed.has('event:listen')) return refuse('event:listen');
      const name = String(event);
      const id = nextId++;
      listeners.set(id, { event: name, handler });
      const unlisten = () => { listeners.delete(id); };
      if (announced.has(name)) return Promise.resolve(unlisten);
      announced.add(name);
      // The host holds what it sent before the first listener; it goes out now.
      return operation('event:listen', { event: name }).then(() => unlisten, () => unlisten);
    },
    startResizeDragging(edge) { return operation('window:start_resize_dragging', { edge: String(edge) }); },
    openUrl(url) { return operation('opener:open_url', { url: String(url) }); },
  };
  const deliver = (event, payload) => {
    for (const l of Array.from(listeners.values())) {
      if (l.event !== event) continue;
      try { l.handler({ event, payload }); } catch (err) { console.error(err); }
    }
  };
  Object.defineProperty(window, '__QX_HOST__', { value: Object.freeze(host) });
  Object.defineProperty(window, '__QX_DELIVER__', { value: deliver });
  // Links that would open a new window, and Ctrl/Shift clicks on web, mail and
  // telephone links, go to the system's handler instead.
  document.addEventListener('click', (e) => {
    const a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a) return;
    const url = a.href;
    if (!/^(https?:\/\/|mailto:|tel:)/i.test(url)) return;
    if (a.target === '_blank' || e.ctrlKey || e.shiftKey) {
      e.preventDefault();
      host.openUrl(url).catch((err) => console.warn('[host] open failed:', err));
    }
  }, true);
})
