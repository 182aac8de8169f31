// Shared set-up of the viewer page tests: one server (assets at "/", generated splat files at
// "/fixtures/") and one headless browser per test file, and helpers to drive "gaus3d.html".
import fs from 'node:fs';
import path from 'node:path';
import { startServer } from '../lib/server.mjs';
import { launchBrowser, openPage, assetDir, fixtureDir } from '../lib/browser.mjs';
import { writeScene } from '../lib/splat_fixtures.mjs';
import { readGl } from '../lib/pixels.mjs';

// `sub`: the fixture folder's name, one per test file that writes files of its own.
export async function startViewerHarness(sub = 'pages-viewer') {
  const fixtures = fixtureDir(sub);
  const files = writeScene(fixtures);
  // The native side opens files whatever the letter case of their extension.
  fs.copyFileSync(files.ply, path.join(fixtures, 'UPPER.PLY'));
  // "#" and "?" are part of some file names; the page must not read them as URL syntax.
  fs.copyFileSync(files.splat, path.join(fixtures, 'scan #2?.splat'));
  fs.writeFileSync(path.join(fixtures, 'notes.txt'), 'not a splat file');
  const server = await startServer({ '/': assetDir(), '/fixtures/': fixtures });
  const browser = await launchBrowser();
  const h = {
    fixtures,
    server,
    browser,
    origin: server.url,
    // Viewer URL with the given query parameters (in this order).
    url(params = {}) {
      const q = Object.entries(params).map(([k, v]) => `${k}=${v}`).join('&');
      return `${server.url}/gaus3d.html${q ? '?' + q : ''}`;
    },
    // Opens the viewer in a fresh context; `stored` seeds "cameraState" (object or raw text);
    // `host` gives the page a WebView2-like channel whose messages collect in window.__posted.
    async open(params, { stored, width = 320, height = 240, host = false } = {}) {
      const origins = stored === undefined ? [] : [{
        origin: server.url,
        localStorage: [{ name: 'cameraState', value: typeof stored === 'string' ? stored : JSON.stringify(stored) }],
      }];
      const context = await browser.newContext({
        viewport: { width, height },
        deviceScaleFactor: 1,
        storageState: { cookies: [], origins },
      });
      if (host) {
        await context.addInitScript(() => {
          window.__posted = [];
          window.chrome = window.chrome || {};
          window.chrome.webview = { postMessage: (m) => window.__posted.push(JSON.parse(JSON.stringify(m))) };
        });
      }
      const page = await openPage(browser, h.url(params), { context });
      await page.waitForFunction(() => window.gaus3d !== undefined);
      return page;
    },
    async close() {
      await browser.close();
      await server.close();
    },
  };
  return h;
}

// Waits until the current splat file is decoded, a presentation exists, Spark has sorted splats
// for drawing (in a worker, some frames behind) and a few more frames were drawn.
export async function waitLoaded(page, { timeout = 30000 } = {}) {
  await page.waitForFunction(() => {
    const g = window.gaus3d;
    return g.effect !== null && g.spmesh.isInitialized && g.spmesh.numSplats > 0 && g.spark.activeSplats > 0;
  }, null, { timeout });
  await waitFrames(page, 4);
}

export async function waitFrames(page, n) {
  const start = await page.evaluate(() => window.gaus3d.frameCount);
  await page.waitForFunction((s) => window.gaus3d.frameCount >= s || window.gaus3d.idle, start + n);
}

export async function waitIdle(page, timeout = 60000) {
  await page.waitForFunction(() => window.gaus3d.idle, null, { timeout, polling: 100 });
}

// Draws one frame of the current presentation and reads the canvas and both eye targets.
export async function readFrame(page) {
  return readGl(page, `
    const g = window.gaus3d;
    g.effect.render(g.scene, g.camera, g.state.swap);
    return { renderer: g.renderer, targets: { L: g.effect.renderTargetL, R: g.effect.renderTargetR } };`);
}

export const state = (page) => page.evaluate(() => window.gaus3d.state);
export const call = (page, name, ...args) => page.evaluate(([n, a]) => window[n](...a), [name, args]);
