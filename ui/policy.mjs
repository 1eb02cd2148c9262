// The content-security policy of every HTML response. The desktop host and the
// test server both serve the text that the build writes from here, so the page
// is tested under exactly the policy it ships with.
import { createHash } from 'node:crypto';

// Inline event handlers that the page may carry, by their exact text.
export const INLINE_HANDLERS = [
  "this.media='all'",
  'window.skillIcons&&window.skillIcons.handleImgError&&window.skillIcons.handleImgError(this)',
  "this.style.display='none'",
];

// Origins of the host's command channel (scheme source, plain web origin) and
// of the image server that skill icons come from.
export const COMMAND_SCHEME = 'ipc:';
export const COMMAND_ORIGIN = 'http://ipc.localhost';
export const IMAGE_SERVER_ORIGIN = 'https://static.aion2.example';
export const DEV_SOCKET_ORIGIN = 'ws://localhost:1420';

export function hashSource(text) {
  return `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
}

export function productionPolicy() {
  return {
    'base-uri': "'none'",
    'connect-src': `'self' ${COMMAND_SCHEME} ${COMMAND_ORIGIN} ${IMAGE_SERVER_ORIGIN}`,
    'default-src': "'self'",
    'font-src': "'self' data:",
    'form-action': "'none'",
    'frame-src': "'none'",
    'img-src': `'self' data: blob: ${IMAGE_SERVER_ORIGIN}`,
    'object-src': "'none'",
    'script-src': ["'self' 'unsafe-hashes'", ...INLINE_HANDLERS.map(hashSource)].join(' '),
    'style-src': "'self' 'unsafe-inline'",
  };
}

export function developmentPolicy() {
  const p = productionPolicy();
  p['connect-src'] += ` ${DEV_SOCKET_ORIGIN}`;
  return p;
}

// Header syntax: directives joined by "; ".
export function headerText(policy) {
  return Object.entries(policy).map(([k, v]) => `${k} ${v}`).join('; ');
}
