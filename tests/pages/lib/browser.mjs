// Headless Chromium for the page tests, driven by playwright-core with the system's chromium.
// The flags select Mesa's llvmpipe through ANGLE, which renders WebGL2 far faster than
// SwiftShader; --disable-software-rasterizer must not be added (it breaks WebGL).
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const BROWSER_ARGS = ['--use-angle=gl-egl', '--ignore-gpu-blocklist', '--enable-unsafe-swiftshader'];

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export function findChromium() {
  if (process.env.QUORVEL_CHROMIUM) return process.env.QUORVEL_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch { /* next */ }
    }
  }
  throw new Error('chromium not found on PATH (set QUORVEL_CHROMIUM)');
}

// The assembled asset folder (gaus3d.html, three.module.js, ...).
export function assetDir() {
  return path.resolve(process.env.QUORVEL_WEB_ASSET_DIR || path.join(repoRoot, 'build', 'web-assets'));
}

// A folder for generated test data, created on demand.
export function fixtureDir(sub = 'pages') {
  const base = process.env.QUORVEL_FIXTURE_DIR || path.join(repoRoot, 'build', 'fixtures');
  const dir = path.resolve(base, sub);
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

export async function launchBrowser(options = {}) {
  return chromium.launch({ executablePath: findChromium(), args: BROWSER_ARGS, ...options });
}

// Opens a page of its own context (own local storage unless storageState is given) and keeps
// what it logs: page.logs (console texts) and page.errors (uncaught exceptions).
export async function openPage(browser, url, { width = 320, height = 240, deviceScaleFactor = 1, context = null, waitUntil = 'load' } = {}) {
  const ctx = context || (await browser.newContext({ viewport: { width, height }, deviceScaleFactor }));
  const page = await ctx.newPage();
  page.logs = [];
  page.errors = [];
  page.on('console', (m) => page.logs.push(m.text()));
  page.on('pageerror', (e) => page.errors.push(String(e)));
  page.on('dialog', (d) => { page.logs.push(`dialog: ${d.message()}`); d.dismiss().catch(() => {}); });
  if (url) await page.goto(url, { waitUntil });
  return page;
}

// Waits until the page has logged `text` (a console text or a dialog's message).
export async function waitForLog(page, text, timeout = 20000) {
  for (const end = Date.now() + timeout; !page.logs.includes(text);) {
    if (Date.now() > end) throw new Error(`no log "${text}" in:\n${page.logs.join('\n')}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
