// The Looking Glass page around its quilt: loading files (tokens, letter case, errors, the
// four formats), stored camera state, wheel zoom, render on demand.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage, assetDir, waitForLog } from '../lib/browser.mjs';
import { startServer } from '../lib/server.mjs';
import { writeScene, makeScene, encodePly } from '../lib/splat_fixtures.mjs';
import {
  startLkgServer, writeFixtures, openLkg, waitForCalibration, waitForScene, viewStats, waitForPosted,
} from './lkg_support.mjs';

let browser;
let server;
let fixtures;

before(async () => {
  fixtures = writeFixtures();
  writeScene(path.join(fixtures, 'formats'), 'scene', makeScene());
  // "#" and "?" are part of some file names; the page must not read them as URL syntax.
  writeScene(path.join(fixtures, 'formats'), 'scan #2?', makeScene(), ['splat']);
  const ply = encodePly(makeScene());
  fs.writeFileSync(path.join(fixtures, 'broken.ply'), ply.subarray(0, Math.floor(ply.length / 3)));
  fs.writeFileSync(path.join(fixtures, 'empty.ply'), encodePly([]));
  server = await startLkgServer(startServer, assetDir(), fixtures);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const open = (options) => openLkg(browser, server, { openPage, host: false, ...options });
const loaded = (page) => page.evaluate(() => window.lkgDiagnostics.loadedFile);

test('of two quick loads only the second stays, whichever answer comes last', async (t) => {
  const page = await open({ query: 'nreso=1&mode=1&nst=1' });
  await waitForCalibration(page);
  const cases = [
    ['first answer late', '/fixtures/scene.ply', '/fixtures/Scene%20Upper.PLY', 'Scene Upper.PLY'],
    ['second answer late', '/fixtures/Scene%20Upper.PLY', '/fixtures/scene.ply', 'scene.ply'],
  ];
  for (const [label, first, second, shown] of cases) {
    await t.test(label, async () => {
      server.delays.clear();
      server.delays.set(decodeURIComponent(label === 'first answer late' ? first : second), 1500);
      const requestsBefore = server.requests.length;
      await page.evaluate(([a, b]) => { window.FileFromNative(a); window.FileFromNative(b); }, [first, second]);
      await page.waitForFunction((n) => window.lkgDiagnostics.loadedFile === n, shown, { timeout: 20000 });
      // wait for the late answer to have arrived, then check it did not replace the scene
      await page.waitForTimeout(2000);
      assert.equal(await loaded(page), shown);
      assert.equal(server.requests.length - requestsBefore, 2);
    });
  }
  server.delays.clear();
  await page.closeAll();
});

test('FileFromNative refuses other files; a missing file keeps the scene', async () => {
  const page = await open({ query: 'nreso=1&mode=1&nst=1&openFile=/fixtures/scene.ply' });
  await page.waitForFunction(() => window.lkgDiagnostics.loadedFile === 'scene.ply', null, { timeout: 20000 });
  await page.evaluate(() => window.FileFromNative('/fixtures/notes.txt'));
  await page.evaluate(() => window.FileFromNative('/fixtures/missing.spz'));
  await waitForLog(page, 'dialog: It is not a Gaussian spreading file!');
  await waitForLog(page, 'Read error Status code: 404');
  assert.equal(await loaded(page), 'scene.ply');
  assert.ok(!server.requests.includes('/fixtures/notes.txt'));
  await page.closeAll();
});

test('a file the page cannot show is reported and the quilt keeps the scene', async () => {
  const page = await open({ host: 'webkit', query: 'nreso=1&mode=1&nst=1&openFile=/fixtures/scene.ply' });
  // With a host the page asks it for a calibration file; the answer "none" gives the default.
  await waitForPosted(page, 'pickCalibrationFile');
  await page.evaluate(() => window.ResolveCalibrationFilePick(null));
  await waitForCalibration(page);
  await waitForScene(page);
  const cases = [
    ['/fixtures/broken.ply', 'unreadable'],
    ['/fixtures/empty.ply', 'noSplats'],
    ['/fixtures/missing.spz', 'unreadable'],
    ['/fixtures/notes.txt', 'unknownFormat'],
  ];
  for (const [url, reason] of cases) {
    await page.evaluate(() => { window.__posted.length = 0; });
    await page.evaluate((u) => window.FileFromNative(u), url);
    assert.deepEqual(await waitForPosted(page, 'loadFailed'), [{ type: 'loadFailed', reason, url }]);
    assert.equal(await loaded(page), 'scene.ply');
    const [view] = await viewStats(page, [0]);
    assert.ok(view.red.n > 50 && view.green.n > 10, `${url}: the scene is still drawn`);
  }
  await page.closeAll();
  // Without a file the page asks for a demo scene that does not exist: that is not reported.
  const empty = await open({ host: 'webkit', query: 'nreso=1&mode=1&nst=1' });
  await empty.waitForFunction(() => window.lkgDiagnostics && window.lkgDiagnostics.framesDrawn > 5);
  await empty.waitForTimeout(500);
  assert.deepEqual(await empty.evaluate(() => window.__posted.filter((m) => m.type === 'loadFailed')), []);
  await empty.closeAll();
});

test('all four formats load into the quilt, "#" in a name too', async (t) => {
  const page = await open({ query: 'nreso=1&mode=1&nst=1' });
  await waitForCalibration(page);
  for (const name of ['scene.ply', 'scene.splat', 'scene.spz', 'scene.ksplat', 'scan #2?.splat']) {
    await t.test(name, async () => {
      await page.evaluate((u) => window.FileFromNative(u), `/fixtures/formats/${encodeURIComponent(name)}`);
      await page.waitForFunction((n) => window.lkgDiagnostics.loadedFile === n, name, { timeout: 20000 });
      // The wall of the scene fills the middle view with its colour (0.15, 0.55, 0.85).
      let filled = 0;
      for (let i = 0; i < 50 && filled < 0.5; i++) {
        filled = await page.evaluate(() => {
          const h = window.lkgDiagnostics.holoplay;
          h.render();
          const gl = h.renderer.getContext();
          gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
          const vp = h.quiltCamera.cameras[21].viewport;
          const buf = new Uint8Array(64 * 64 * 4);
          h.renderer.readRenderTargetPixels(h.quiltTarget, Math.round(vp.x + vp.z / 2 - 32), Math.round(vp.y + vp.w / 2 - 32), 64, 64, buf);
          let n = 0;
          for (let o = 0; o < buf.length; o += 4) if (buf[o + 2] > 150 && buf[o] < 90) n++;
          return n / (64 * 64);
        });
        if (filled < 0.5) await page.waitForTimeout(100);
      }
      assert.ok(filled >= 0.5, `only ${filled} of the middle view shows the wall`);
    });
  }
  await page.closeAll();
});

const STORED = { position: [0.4, -0.8, -2.5], target: [0, 0.1, 0.2], fov: 30, nCntdpt: 12, depthScale: 2 };

test('stored camera state: restored only with a file and without "nst"', async (t) => {
  const cases = [
    ['General mode, restored', 'mode=1&openFile=/fixtures/scene.ply', { position: STORED.position, fov: 65, focus: [12, 2] }],
    ['Sharp mode, restored with fov', 'mode=0&openFile=/fixtures/scene.ply', { position: STORED.position, fov: 30, focus: [12, 2] }],
    ['nst=1 starts from the defaults', 'mode=0&nst=1&openFile=/fixtures/scene.ply', { position: [0, 0.1, -3], fov: 45, focus: [0, 1] }],
    ['no file starts from the defaults', 'mode=1', { position: [0, -1, -3], fov: 65, focus: [0, 1] }],
  ];
  for (const [label, query, want] of cases) {
    await t.test(label, async () => {
      const page = await open({ query: 'nreso=1&' + query, storage: { cameraStateLKG: JSON.stringify(STORED) } });
      const got = await page.evaluate(() => ({
        position: window.lkgDiagnostics.camera.position.toArray(),
        fov: window.lkgDiagnostics.camera.fov,
        focus: window.lkgDiagnostics.focus,
        stored: JSON.parse(localStorage.getItem('cameraStateLKG')),
      }));
      got.position.forEach((v, i) => assert.ok(Math.abs(v - want.position[i]) < 1e-9, `position ${got.position}`));
      assert.equal(got.fov, want.fov);
      assert.deepEqual(got.focus, want.focus);
      if (want.focus[0] === 0) {
        // the defaults were saved at once
        assert.deepEqual([got.stored.nCntdpt, got.stored.depthScale], [0, 1]);
        got.stored.position.forEach((v, i) => assert.ok(Math.abs(v - want.position[i]) < 1e-9));
      }
      await page.closeAll();
    });
  }

  await t.test('state is saved when the page goes away; a broken copy is ignored', async () => {
    const page = await open({ query: 'nreso=1&mode=1&nst=1' });
    await page.evaluate(() => { window.SetFocusFromNative(-20, 90); window.WheelZoomFromNative(-120); });
    const distance = await page.evaluate(() => window.lkgDiagnostics.camera.position.length());
    await page.goto(`${server.url}/blank`);
    const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('cameraStateLKG')));
    assert.deepEqual([saved.nCntdpt, saved.depthScale], [-20, 3]);
    assert.ok(Math.abs(Math.hypot(...saved.position) - distance) < 1e-9);
    assert.ok(distance < Math.hypot(0, -1, -3) * 0.95, 'the wheel dollied in');

    await page.evaluate(() => localStorage.setItem('cameraStateLKG', '{"position": [1, 2'));
    await page.goto(`${server.url}/gauslkg.html?nreso=1&mode=1&openFile=/fixtures/scene.ply`);
    await page.waitForFunction(() => !!window.lkgDiagnostics);
    assert.ok(page.logs.some((l) => l.startsWith('LKG camera restore failed')), page.logs.join('\n'));
    const position = await page.evaluate(() => window.lkgDiagnostics.camera.position.toArray());
    position.forEach((v, i) => assert.ok(Math.abs(v - [0, -1, -3][i]) < 1e-9, `position ${position}`));
    await page.closeAll();
  });
});

test('Sharp mode wheel zoom changes the field of view', async () => {
  const page = await open({ query: 'nreso=1&mode=0&nst=1' });
  const fov = await page.evaluate(() => {
    window.WheelZoomFromNative(-120);
    const a = window.lkgDiagnostics.camera.fov;
    window.WheelZoomFromNative(0);
    window.WheelZoomFromNative(240);
    return [a, window.lkgDiagnostics.camera.fov];
  });
  assert.ok(Math.abs(fov[0] - (45 - Math.pow(0.95, 1.2))) < 1e-9, `fov ${fov[0]}`);
  assert.ok(Math.abs(fov[1] - (fov[0] + Math.pow(0.95, 2.4))) < 1e-9, `fov ${fov[1]}`);
  await page.closeAll();
});

test('an idle page draws nothing once the forced-render window is over', async () => {
  const page = await open({ query: 'nreso=1&mode=1&nst=1&openFile=/fixtures/scene.ply' });
  await waitForCalibration(page);
  await waitForScene(page);
  const until = await page.evaluate(() => window.lkgDiagnostics.forceRenderUntil - performance.now());
  await page.waitForTimeout(Math.max(0, until) + 300);
  const frames = () => page.evaluate(() => window.lkgDiagnostics.framesDrawn);
  const idle = await frames();
  await page.waitForTimeout(1000);
  assert.equal(await frames(), idle, 'no frames while nothing changes');

  await page.evaluate(() => window.SetFocusFromNative(10, 30));
  await page.waitForFunction((n) => window.lkgDiagnostics.framesDrawn > n, idle);
  await page.waitForTimeout(1000);
  assert.equal(await frames(), idle + 1, 'one frame for one change');

  // a loaded file opens a new forced-render window
  await page.evaluate(() => window.FileFromNative('/fixtures/scene.ply'));
  await page.waitForFunction((n) => window.lkgDiagnostics.framesDrawn > n + 2, idle, { timeout: 20000 });
  const stats = await viewStats(page, [0], { draw: false });
  assert.ok(stats[0].red.n > 50);
  await page.closeAll();
});
