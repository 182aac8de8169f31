// The quilt of the Looking Glass page, read back from its render targets: view order and
// parallax, depth and focus, the 3 × 3 fast preview during drags, the JPEG capture.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, assetDir } from '../lib/browser.mjs';
import { startServer } from '../lib/server.mjs';
import {
  bridgeWith, device, calibration, startLkgServer, writeFixtures, openLkg, waitForCalibration,
  waitForScene, viewStats, waitForPosted,
} from './lkg_support.mjs';

let browser;
let server;
let page;
const N = 42;

before(async () => {
  server = await startLkgServer(startServer, assetDir(), writeFixtures());
  browser = await launchBrowser();
  // General mode (no eye shift at focus 0), a 320 × 200 panel in a 320 × 200 window.
  page = await openLkg(browser, server, {
    openPage, bridge: bridgeWith({ lkg: device('ok', JSON.stringify(calibration())) }),
  });
  await waitForCalibration(page);
  await waitForScene(page);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const setFocus = (focus, depth) => page.evaluate(([f, d]) => window.SetFocusFromNative(f, d), [focus, depth]);

// Horizontal shift of a ball between the first and the last view, in view widths.
const shift = (stats, ball) => stats.at(-1)[ball].x - stats[0][ball].x;

// Expected shift of the whole picture from focus f between views 0 and N-1: the projection
// offset 2·e·(N-1)/(S·A) in normalized device coordinates, half of it in view widths.
function focusShift(f) {
  const d = Math.hypot(0, -1, -3);
  const S = 2 * d * Math.tan((65 / 2) * Math.PI / 180);
  return (f * 0.0005 * (N - 1)) / (S * 1.6);
}

test('views run from the leftmost viewpoint (view 0, bottom-left) to the rightmost', async () => {
  await setFocus(0, 30);
  const stats = await viewStats(page, [0, 6, 20, 35, 41]);
  for (const s of stats) assert.ok(s.red.n > 50 && s.green.n > 10, 'both balls in every view');
  // The ball at the origin lies in the plane of zero parallax: it stays where it is.
  for (const s of stats) assert.ok(Math.abs(s.red.x - stats[0].red.x) < 0.01, `red at ${s.red.x}`);
  // The near ball moves against the viewpoint: right in view 0, left in the last view.
  const xs = stats.map((s) => s.green.x);
  for (let i = 1; i < xs.length; i++) assert.ok(xs[i] < xs[i - 1], `green positions ${xs}`);
  assert.ok(xs[0] - stats[0].red.x > 0.02 && stats[4].red.x - xs[4] > 0.02);
});

test('depth slider 0 renders every view alike; focus then shifts the views evenly', async () => {
  await setFocus(0, 0);
  let stats = await viewStats(page, [0, 41]);
  assert.ok(Math.abs(shift(stats, 'green')) < 0.003, 'no parallax');
  assert.ok(Math.abs(shift(stats, 'red')) < 0.003);

  await setFocus(40, 0);
  stats = await viewStats(page, [0, 41]);
  const expected = focusShift(40);
  for (const ball of ['red', 'green']) {
    assert.ok(Math.abs(shift(stats, ball) - expected) < 0.006, `${ball} moved ${shift(stats, ball)}, not ${expected}`);
  }
  const [focus, depth] = await page.evaluate(() => window.lkgDiagnostics.focus);
  assert.deepEqual([focus, depth], [40, 0]);
  await setFocus(0, 30);
});

test('a drag draws the 3 × 3 preview over the same cone; full quality returns 200 ms after its end', async () => {
  const full = await viewStats(page, [0, 41]);
  await page.evaluate(() => window.PanmoveFromNative(100, 100, 0));
  const during = await page.evaluate(() => {
    const h = window.lkgDiagnostics.holoplay;
    h.render();
    return { preview: h.isFastPreview, tiles: h.material.uniforms.tilesX.value, usesPreview: h.material.uniforms.quiltTexture.value === h.previewTarget.texture };
  });
  assert.deepEqual(during, { preview: true, tiles: 3, usesPreview: true });
  const preview = await viewStats(page, [0, 8], { preview: true });
  assert.ok(Math.abs(shift(preview, 'green') - shift(full, 'green')) < 0.01,
    `preview span ${shift(preview, 'green')} vs quilt span ${shift(full, 'green')}`);

  const before = await page.evaluate(() => window.lkgDiagnostics.camera.position.toArray());
  await page.evaluate(() => window.PanmoveFromNative(130, 100, 1));
  const after = await page.evaluate(() => window.lkgDiagnostics.camera.position.toArray());
  assert.notDeepEqual(after, before, 'the drag rotates the camera');

  await page.evaluate(() => window.PanEndFromNative());
  assert.equal(await page.evaluate(() => window.lkgDiagnostics.holoplay.isFastPreview), true);
  await page.waitForFunction(() => !window.lkgDiagnostics.holoplay.isFastPreview, null, { timeout: 2000 });
  await page.waitForFunction(() => {
    const h = window.lkgDiagnostics.holoplay;
    return h.material.uniforms.quiltTexture.value === h.quiltTarget.texture && h.material.uniforms.tilesX.value === 7;
  }, null, { timeout: 5000 });
});

test('the saved quilt is the full 4096 × 4096 quilt, upright, view 0 at the bottom-left', async () => {
  await page.evaluate(() => {
    const c = window.lkgDiagnostics.controls;
    c.reset();
    window.PanmoveFromNative(0, 0, 0); // a preview frame must not replace the saved quilt
    window.PanEndFromNative();
  });
  await page.waitForFunction(() => !window.lkgDiagnostics.holoplay.isFastPreview);
  const target = await viewStats(page, [0, 41]);
  await page.evaluate(() => { window.lkgDiagnostics.holoplay.isFastPreview = true; window.lkgDiagnostics.holoplay.render(); });
  await page.evaluate(() => window.SaveQuiltImageFromNative());
  const [message] = await waitForPosted(page, 'quiltCapture');
  await page.evaluate(() => { window.lkgDiagnostics.holoplay.isFastPreview = false; });
  assert.match(message.dataUrl, /^data:image\/jpeg;base64,/);

  // Decode the JPEG in the page and measure the first and the last view in image rows
  // (top to bottom): view 0 is the bottom-left tile, view 41 the top-right one.
  const image = await page.evaluate(async (url) => {
    const img = new Image();
    img.src = url;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.width;
    canvas.height = img.height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const tw = 4096 / 7;
    const th = 4096 / 6;
    const measure = (left, top) => {
      const d = ctx.getImageData(Math.ceil(left), Math.ceil(top), Math.floor(tw) - 1, Math.floor(th) - 1);
      const acc = { red: { x: 0, y: 0, n: 0 }, green: { x: 0, y: 0, n: 0 } };
      for (let y = 0; y < d.height; y++) {
        for (let x = 0; x < d.width; x++) {
          const o = (y * d.width + x) * 4;
          const key = d.data[o] > 120 && d.data[o + 1] < 90 ? 'red' : d.data[o + 1] > 120 && d.data[o] < 90 ? 'green' : null;
          if (!key) continue;
          acc[key].x += x; acc[key].y += y; acc[key].n++;
        }
      }
      for (const a of Object.values(acc)) if (a.n) { a.x = a.x / a.n / d.width; a.y = 1 - a.y / a.n / d.height; }
      return acc;
    };
    return { width: img.width, height: img.height, first: measure(0, 4096 - th), last: measure(4096 - tw, 0) };
  }, message.dataUrl);
  assert.deepEqual([image.width, image.height], [4096, 4096]);
  for (const [got, want] of [[image.first, target[0]], [image.last, target[1]]]) {
    for (const ball of ['red', 'green']) {
      assert.ok(Math.abs(got[ball].x - want[ball].x) < 0.01 && Math.abs(got[ball].y - want[ball].y) < 0.01,
        `${ball}: image ${JSON.stringify(got[ball])}, quilt ${JSON.stringify(want[ball])}`);
    }
  }
});
