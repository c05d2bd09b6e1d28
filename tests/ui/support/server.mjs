// Serves ui/ on 127.0.0.1 with the application's content policy. Needs nothing but Node.js, so
// the interface can be opened in a browser on a fresh checkout.
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '../../..');
export const UI_DIR = path.join(ROOT, 'ui');
export const SHOT_DIR = path.join(ROOT, 'build', 'ui-screenshots');

export const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
};

// Same lookup as the application's asset table: unknown paths get the page.
function resolveAsset(urlPath) {
  let p = decodeURIComponent(urlPath.split('?')[0]);
  if (p.endsWith('/')) p = p.slice(0, -1);
  if (p.startsWith('/')) p = p.slice(1);
  if (p === '') p = 'index.html';
  const names = ['index.html', 'styles.css', 'i18n.js', 'app.js'];
  for (const c of [p, p + '.html', p + '/index.html']) if (names.includes(c)) return c;
  return 'index.html';
}

export async function serveUi(port = 0) {
  const server = createServer((req, res) => {
    const name = resolveAsset(req.url);
    const body = readFileSync(path.join(UI_DIR, name));
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(name)],
      'Content-Security-Policy': CSP,
      'Cache-Control': 'no-store',
    });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    async close() {
      await new Promise((r) => server.close(r));
    },
  };
}

