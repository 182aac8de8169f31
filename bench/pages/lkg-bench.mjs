// Frame times of the Looking Glass page in headless Chromium: a full 4096 × 4096 quilt frame
// (7 × 6 views plus the interleaving pass) against a fast-preview frame (3 × 3 views into
// 1024 × 1024), for clouds of 4k, 100k and 1,179,648 splats; whether an idle page draws;
// and the screenshots of the quilt and of the interleaved picture.
//
//   node bench/pages/lkg-bench.mjs [--counts 4096,100000,1179648] [--shots docs/screenshots]
//
// Needs the assembled asset folder (QUORVEL_WEB_ASSET_DIR, default build/web-assets).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openPage, assetDir } from '../../tests/pages/lib/browser.mjs';
import { startServer } from '../../tests/pages/lib/server.mjs';
import { encodePly, makeCloud, makeScene } from '../../tests/pages/lib/splat_fixtures.mjs';
import { fakeBridge, bridgeDown } from '../../tests/pages/lkg/lkg_support.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const args = process.argv.slice(2);
const opt = (name, def) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : def;
};
const counts = opt('--counts', '4096,100000,1179648').split(',').map(Number);
const shots = path.resolve(repo, opt('--shots', 'docs/screenshots'));
const WIDTH = 1280;
const HEIGHT = 800;

const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lkg-bench-'));
const server = await startServer({ '/': assetDir(), '/data/': work });
const browser = await launchBrowser();

// Opens the page on `file` with the default calibration (no Bridge, no host) and waits until
// the splats are shown.
async function openScene(file, mode = 1) {
  const context = await browser.newContext({ viewport: { width: WIDTH, height: HEIGHT }, deviceScaleFactor: 1 });
  await fakeBridge(context, bridgeDown);
  const page = await openPage(browser, null, { context });
  await page.goto(`${server.url}/gauslkg.html?nreso=1&mode=${mode}&nst=1&openFile=/data/${file}`);
  await page.waitForFunction(() => window.lkgDiagnostics && window.lkgDiagnostics.holoplay.initialized, null, { timeout: 120000 });
  await page.waitForFunction((n) => window.lkgDiagnostics.loadedFile === n, file, { timeout: 600000 });
  await page.waitForTimeout(1000);
  return { page, context };
}

// Median time of `runs` frames drawn in the page, each finished on the GPU before the clock stops.
async function frameTime(page, preview, runs) {
  return page.evaluate(({ preview, runs }) => {
    const h = window.lkgDiagnostics.holoplay;
    const gl = h.renderer.getContext();
    const finish = () => {
      gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
    };
    h.isFastPreview = preview;
    h.render();
    finish();
    const times = [];
    for (let i = 0; i < runs; i++) {
      const t = performance.now();
      h.render();
      finish();
      times.push(performance.now() - t);
    }
    h.isFastPreview = false;
    return times;
  }, { preview, runs });
}

const rows = [];
for (const count of counts) {
  const file = `cloud-${count}.ply`;
  fs.writeFileSync(path.join(work, file), encodePly(makeCloud(count, 3)));
  const { page, context } = await openScene(file);
  const runs = count > 500000 ? 2 : count > 50000 ? 4 : 8;
  const full = median(await frameTime(page, false, runs));
  const fast = median(await frameTime(page, true, runs));
  rows.push({ count, full, fast, ratio: fast / full });
  console.log(`${count} splats: full quilt frame ${full.toFixed(1)} ms, fast preview ${fast.toFixed(1)} ms, ratio ${(fast / full).toFixed(3)}`);
  await context.close();
}

// Idle: once the forced-render window after start, load and calibration is over, no frames.
{
  fs.writeFileSync(path.join(work, 'scene.ply'), encodePly(makeScene()));
  const { page, context } = await openScene('scene.ply', 1);
  const left = await page.evaluate(() => window.lkgDiagnostics.forceRenderUntil - performance.now());
  await page.waitForTimeout(Math.max(0, left) + 500);
  const a = await page.evaluate(() => window.lkgDiagnostics.framesDrawn);
  await page.waitForTimeout(3000);
  const b = await page.evaluate(() => window.lkgDiagnostics.framesDrawn);
  console.log(`idle page: ${b - a} frames in 3 s`);

  // Screenshots: the interleaved picture as shown, and the quilt (scaled to 1024 × 1024).
  fs.mkdirSync(shots, { recursive: true });
  await page.evaluate(() => { window.SetFocusFromNative(0, 30); });
  await page.waitForTimeout(500);
  await page.screenshot({ path: path.join(shots, 'lkg-interleaved.png') });
  const png = await page.evaluate(async () => {
    const img = new Image();
    img.src = window.lkgDiagnostics.holoplay.captureQuiltJPEG();
    await img.decode();
    const c = document.createElement('canvas');
    c.width = 1024;
    c.height = 1024;
    c.getContext('2d').drawImage(img, 0, 0, 1024, 1024);
    return c.toDataURL('image/png');
  });
  fs.writeFileSync(path.join(shots, 'lkg-quilt.png'), Buffer.from(png.split(',')[1], 'base64'));
  console.log(`screenshots in ${shots}`);
  await context.close();
}

await browser.close();
await server.close();
fs.rmSync(work, { recursive: true, force: true });
console.log(JSON.stringify(rows));
