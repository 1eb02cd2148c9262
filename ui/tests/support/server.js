// Serves ui/dist the way the desktop host serves its asset table: query and
// fragment ignored, unknown paths answered with the page, and the production
// content-security policy as a header of every HTML response.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const DIST = path.join(UI, 'dist');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};

export function productionPolicyHeader() {
  const file = path.join(UI, 'dist-policy.json');
  return JSON.parse(fs.readFileSync(file, 'utf8')).production;
}

// The request path → the dist file, with the host's fallbacks.
export function resolveAsset(url) {
  let p = url.split(/[?#]/)[0];
  if (p.endsWith('/')) p = p.slice(0, -1);
  try {
    p = decodeURIComponent(p);
  } catch {
    return path.join(DIST, 'index.html');
  }
  p = p.replace(/^\/+/, '') || 'index.html';
  const key = p.split('/').filter((c) => c && c !== '.' && c !== '..').join('/');
  for (const candidate of [key, `${key}.html`, `${key}/index.html`, 'index.html']) {
    const file = path.join(DIST, candidate);
    if (file.startsWith(DIST) && fs.existsSync(file) && fs.statSync(file).isFile()) return file;
  }
  return null;
}

export function startServer() {
  const policy = productionPolicyHeader();
  const server = http.createServer((req, res) => {
    const file = resolveAsset(req.url || '/');
    if (!file) {
      res.writeHead(500, { 'content-type': 'text/plain' });
      res.end('index.html missing from the build');
      return;
    }
    const ext = path.extname(file);
    const headers = { 'content-type': TYPES[ext] || (path.basename(file) === 'LICENSE' ? TYPES['.txt'] : 'application/octet-stream') };
    if (ext === '.html') headers['content-security-policy'] = policy;
    res.writeHead(200, headers);
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ origin: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}
