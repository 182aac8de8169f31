// The interleaving shader against a CPU computation of the lenticular pattern: a synthetic
// quilt whose view k is flat grey k × 6 is interleaved, and every subpixel read back names
// the view it sampled.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, assetDir } from '../lib/browser.mjs';
import { startServer } from '../lib/server.mjs';
import { calibration, startLkgServer, writeFixtures, openLkg, waitForCalibration } from './lkg_support.mjs';

const W = 320;
const H = 200;
let browser;
let server;
let page;

before(async () => {
  server = await startLkgServer(startServer, assetDir(), writeFixtures());
  browser = await launchBrowser();
  page = await openLkg(browser, server, { openPage, host: false, query: 'nreso=1&mode=1&nst=1', width: W, height: H });
  await waitForCalibration(page);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const v = (f) => (f && typeof f === 'object' ? f.value : f);

// The view that subpixel c of the pixel at texture coordinates (u, v) shows.
function expectedView(cal, tx, ty, u, vv, c) {
  const screenW = v(cal.screenW);
  const screenH = v(cal.screenH);
  const slope = v(cal.slope);
  const pitch = v(cal.pitch) * (screenW / v(cal.DPI)) * Math.cos(Math.atan(1 / slope));
  const tilt = (screenH / (screenW * slope)) * (v(cal.flipImageX) === 1 ? -1 : 1);
  const center = v(cal.center);
  const mode = v(cal.CellPatternMode);
  let z;
  if ((mode === 2 || mode === 4) && Array.isArray(cal.subpixelCells)) {
    const cell = mode === 4 ? Math.floor(vv * screenH) % 2 : Math.floor(u * screenW) % 2;
    const o = cal.subpixelCells[cell];
    const ch = 'RGB'[c];
    z = (u + v(o[ch + 'OffsetX']) / screenW + (vv + v(o[ch + 'OffsetY']) / screenH) * tilt) * pitch - center;
  } else {
    z = (u + c / (screenW * 3) + vv * tilt) * pitch - center;
  }
  z = (z + Math.ceil(Math.abs(z))) % 1;
  if (v(cal.invView) === 1) z = 1 - z;
  return Math.min(Math.floor(z * tx * ty), tx * ty - 1);
}

async function interleave(cal, tx, ty) {
  const raw = await page.evaluate(async ({ cal, tx, ty }) => {
    const THREE = await import('./three.module.js');
    const h = window.lkgDiagnostics.holoplay;
    const data = new Uint8Array(tx * ty * 4);
    for (let k = 0; k < tx * ty; k++) data.set([k * 6, k * 6, k * 6, 255], k * 4);
    const quilt = new THREE.DataTexture(data, tx, ty, THREE.RGBAFormat);
    quilt.magFilter = THREE.NearestFilter;
    quilt.minFilter = THREE.NearestFilter;
    quilt.needsUpdate = true;
    h.setShaderValues(cal);
    const u = h.material.uniforms;
    const saved = u.quiltTexture.value;
    u.quiltTexture.value = quilt;
    u.tilesX.value = tx;
    u.tilesY.value = ty;
    h.renderFinal(0, 0, window.innerWidth, window.innerHeight);
    const gl = h.renderer.getContext();
    gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
    // the first read after the splat sorter's asynchronous read-back may come back empty
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
    const out = new Uint8Array(gl.drawingBufferWidth * gl.drawingBufferHeight * 4);
    gl.readPixels(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight, gl.RGBA, gl.UNSIGNED_BYTE, out);
    u.quiltTexture.value = saved;
    quilt.dispose();
    return Array.from(out);
  }, { cal, tx, ty });
  return Uint8Array.from(raw);
}

const cells = [
  { ROffsetX: 0.0, ROffsetY: 0.0, GOffsetX: 0.33, GOffsetY: 0.0, BOffsetX: 0.66, BOffsetY: 0.0 },
  { ROffsetX: 0.5, ROffsetY: 0.25, GOffsetX: 0.83, GOffsetY: -0.25, BOffsetX: 1.16, BOffsetY: 0.5 },
];
const base = { screenW: W, screenH: H };

const cases = [
  ['default calibration, 7 × 6', calibration({ pitch: 49.825218200683597, slope: 5.2160325050354,
    center: -0.23396748304367066, invView: 1, DPI: 338, screenW: 2560, screenH: 1600 }), 7, 6],
  ['no inversion, flipped X, 5 × 4', calibration({ ...base, invView: 0, flipImageX: 1, pitch: 47.6, slope: -6.1 }), 5, 4],
  ['cell pattern 2 (columns)', calibration({ ...base, CellPatternMode: 2, subpixelCells: cells }), 7, 6],
  ['cell pattern 4 (rows)', calibration({ ...base, CellPatternMode: 4, subpixelCells: cells, invView: 0 }), 4, 10],
  ['cell pattern 3 is ignored', calibration({ ...base, CellPatternMode: 3, subpixelCells: cells }), 7, 6],
];

test('interleaved subpixels sample the views the lenticular pattern gives', async (t) => {
  for (const [label, cal, tx, ty] of cases) {
    await t.test(label, async () => {
      const px = await interleave(cal, tx, ty);
      const n = tx * ty;
      let exact = 0;
      let total = 0;
      const bad = [];
      const seen = new Set();
      for (let y = 0; y < H; y++) {
        for (let x = 0; x < W; x++) {
          for (let c = 0; c < 3; c++) {
            const got = px[(y * W + x) * 4 + c] / 6;
            const want = expectedView(cal, tx, ty, (x + 0.5) / W, (y + 0.5) / H, c);
            seen.add(want);
            total++;
            if (got === want) exact++;
            // float32 on the GPU may round across a view boundary: one view off at most
            else if (!(Math.abs(got - want) === 1 || Math.abs(got - want) === n - 1)) bad.push({ x, y, c, got, want });
          }
        }
      }
      assert.deepEqual(bad.slice(0, 5), [], `${bad.length} subpixels show a wrong view`);
      assert.ok(exact / total > 0.97, `only ${(100 * exact / total).toFixed(2)} % exact`);
      assert.ok(seen.size > n / 2, 'the pattern covers most views');
      assert.equal(px[3], 255);
    });
  }
});

test('the picture is letterboxed to the panel aspect and centred', async () => {
  // default calibration: a 2560 × 1600 panel; in a 320 × 320 window it takes rows 60 to 259
  await page.setViewportSize({ width: 320, height: 320 });
  await page.waitForFunction(() => window.lkgDiagnostics.renderer.domElement.height === 320);
  const { rows, aspect } = await page.evaluate(async () => {
    const THREE = await import('./three.module.js');
    const h = window.lkgDiagnostics.holoplay;
    h.setShaderValues(JSON.parse(JSON.stringify(h.calibration)));
    h.scene.background = new THREE.Color(1, 1, 1); // every view plain white
    h.render();
    h.scene.background = null;
    const gl = h.renderer.getContext();
    gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
    const px = new Uint8Array(320 * 320 * 4);
    gl.readPixels(0, 0, 320, 320, gl.RGBA, gl.UNSIGNED_BYTE, px);
    const rows = [];
    for (let y = 0; y < 320; y++) {
      let white = 0;
      for (let x = 0; x < 320; x++) if (px[(y * 320 + x) * 4] > 200) white++;
      rows.push(white);
    }
    return { rows, aspect: window.lkgDiagnostics.camera.aspect };
  });
  assert.equal(aspect, 1.6);
  const white = rows.map((n, y) => [n, y]).filter(([n]) => n === 320).map(([, y]) => y);
  assert.deepEqual([white[0], white.at(-1), white.length], [60, 259, 200]);
  assert.ok(rows.slice(0, 60).every((n) => n === 0) && rows.slice(260).every((n) => n === 0), 'black bars');
});
