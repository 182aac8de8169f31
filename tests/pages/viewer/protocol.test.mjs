// The viewer page's side of the page protocol: query parameters, stored state, the
// "...FromNative" functions (called with the exact script texts the native side sends), keys,
// loading of the four formats and render on demand.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startViewerHarness, waitLoaded, waitIdle, readFrame, state, call } from './viewer_harness.mjs';
import { makeScene, WALL_COLOR, SQUARE_COLOR } from '../lib/splat_fixtures.mjs';
import { pixel } from '../lib/pixels.mjs';
import { waitForLog } from '../lib/browser.mjs';

let h;
before(async () => { h = await startViewerHarness(); });
after(async () => h && h.close());

// The scripts of the native side, verbatim.
const script = {
  file: (path) => `if(typeof FileFromNative==='function'){FileFromNative('${path}')}`,
  stereo: (mode) => `if(typeof ChgstFromNative==='function'){ChgstFromNative(${mode})}`,
  focus: (f, d) => `if(typeof SetFocusFromNative==='function'){SetFocusFromNative(${f},${d})}`,
  swap: (b) => `if(typeof SwapFromNative==='function'){SwapFromNative(${b})}`,
  wheel: (d) => `if(typeof WheelZoomFromNative==='function'){WheelZoomFromNative(${d})}`,
  rotate: (x, y, p) => `if(typeof PanmoveFromNative==='function'){PanmoveFromNative(${x},${y},${p})}`,
  pan: (x, y, p) => `if(typeof Panmove2FromNative==='function'){Panmove2FromNative(${x},${y},${p})}`,
  panEnd: () => "if(typeof PanEndFromNative==='function'){PanEndFromNative()}",
  invView: () => "if(typeof ToggleInvViewFromNative==='function'){ToggleInvViewFromNative()}",
  reset: () => "if(typeof ResetViewFromNative==='function'){ResetViewFromNative()}",
};
const run = (page, ...texts) => page.evaluate((t) => { for (const s of t) (0, eval)(s); }, texts);

const presentation = (page) => page.evaluate(() => {
  const e = window.gaus3d.effect;
  return e && { kind: e.constructor.name, layout: e.layout, matrixSet: e.matrixSet };
});
const cameraOf = (page) => page.evaluate(() => {
  const { camera, controls } = window.gaus3d;
  return { position: camera.position.toArray(), target: controls.target.toArray(), fov: camera.fov, zoom: camera.zoom };
});
const storedOf = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('cameraState')));
const near = (a, b, eps = 1e-6) => a.every((v, i) => Math.abs(v - b[i]) < eps);

const SHARP_FILE = { nreso: 1, mode: 0, nst: 1, openFile: '/fixtures/scene.ply' };
const STORED = { position: [0.5, -0.4, -2.5], target: [0.1, 0.05, 0], fov: 20, zoom: 1.5, swap: true, dltx: 7, dpt: 150, stType: 3 };

test('start page, then FileFromNative, then ChgstFromNative', async () => {
  const page = await h.open({ nreso: 1, mode: 0 }, { stored: { stType: 2, swap: true } });
  assert.deepEqual(await presentation(page), null, 'nothing shown without a file');
  const s0 = await state(page);
  assert.deepEqual([s0.stType, s0.swap, s0.dltx], [2, true, 60]);
  // Calls that this page does not define are skipped by their guards.
  await run(page, script.panEnd(), script.invView());
  await run(page, script.file('/fixtures/scene.ply'));
  await waitLoaded(page);
  assert.deepEqual(await presentation(page), { kind: 'AnaglyphEffect', layout: undefined, matrixSet: 0 });
  await run(page, script.stereo(5));
  assert.equal((await presentation(page)).kind, 'ParallaxBarrierEffect');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('ChgstFromNative while the first file loads: the load builds that presentation', async () => {
  const page = await h.open({ nreso: 1, mode: 0 });
  await run(page, script.file('/fixtures/scene.ply'), script.stereo(3));
  assert.equal((await state(page)).stType, 3);
  await waitLoaded(page);
  assert.deepEqual(await presentation(page), { kind: 'AnaglyphEffect', layout: undefined, matrixSet: 1 });
  await page.context().close();
});

test('stored state: what each query restores', async (t) => {
  const DEFAULT_SHARP = [-0.3, 0.5, -3];
  const cases = [
    { name: 'Sharp, nst=1: default camera, focus 60, swap and type kept',
      params: SHARP_FILE, expect: { position: DEFAULT_SHARP, fov: 30, zoom: 1, dltx: 60, dpt: 100, swap: true, stType: 3 } },
    { name: 'Sharp, file without nst: everything, fov but not zoom',
      params: { nreso: 1, mode: 0, openFile: '/fixtures/scene.ply' },
      expect: { position: STORED.position, target: STORED.target, fov: 20, zoom: 1, dltx: 7, dpt: 150, swap: true, stType: 3 } },
    { name: 'General, file without nst: zoom but not fov',
      params: { nreso: 1, mode: 1, openFile: '/fixtures/scene.ply' },
      expect: { position: STORED.position, fov: 65, zoom: 1.5, dltx: 7, dpt: 150 } },
    { name: 'General, nst=1: default camera, focus 0',
      params: { nreso: 1, mode: 1, nst: 1, openFile: '/fixtures/scene.ply' },
      expect: { position: [0, -1, -3], fov: 65, dltx: 0, dpt: 100, stType: 3 } },
    { name: 'start page without a file: like nst=1',
      params: { nreso: 1, mode: 0 }, expect: { position: DEFAULT_SHARP, fov: 30, dltx: 60, swap: true, stType: 3 } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await h.open(c.params, { stored: STORED });
      const got = { ...(await cameraOf(page)), ...(await state(page)) };
      for (const [k, v] of Object.entries(c.expect)) {
        if (Array.isArray(v)) assert.ok(near(got[k], v, 1e-4), `${k}: ${got[k]} vs ${v}`);
        else assert.equal(got[k], v, k);
      }
      await page.context().close();
    });
  }
});

test('stored state that does not parse is ignored with a warning', async () => {
  const page = await h.open({ nreso: 1, mode: 0, openFile: '/fixtures/scene.ply' }, { stored: '{"stType": 4,' });
  const s = await state(page);
  assert.deepEqual([s.stType, s.swap, s.dltx, s.dpt], [0, false, 0, 100]);
  assert.ok(page.logs.includes('camera restore failed'), page.logs.join('\n'));
  await page.context().close();
});

test('the state is saved when the page goes away', async () => {
  const page = await h.open(SHARP_FILE);
  const saved = await storedOf(page); // nst=1 saves at start
  assert.equal(saved.dltx, 60);
  await run(page, script.focus(10, 40), script.stereo(4), script.swap(true), script.wheel(-120));
  const fov = (await cameraOf(page)).fov;
  await page.goto(h.origin + '/fixtures/notes.txt');
  const after = await storedOf(page);
  assert.deepEqual([after.dltx, after.dpt, after.stType, after.swap], [90, 100 + 100 / 3, 4, true]);
  assert.equal(after.fov, fov);
  assert.deepEqual(Object.keys(after).sort(), ['dltx', 'dpt', 'fov', 'position', 'stType', 'swap', 'target', 'zoom']);
  await page.context().close();
});

test('focus and depth sliders', async (t) => {
  const cases = [
    { mode: 0, sliders: [0, 30], dltx: 60, dpt: 100 },
    { mode: 0, sliders: [0, 0], dltx: 0, dpt: 0 },
    { mode: 0, sliders: [0, 200], dltx: 400, dpt: 666.6667 },
    { mode: 0, sliders: [-100, 30], dltx: -40, dpt: 100 },
    { mode: 1, sliders: [25, 30], dltx: 25, dpt: 100 },
    { mode: 1, sliders: [0, 60], dltx: 0, dpt: 200 },
  ];
  const pages = {};
  for (const c of cases) {
    await t.test(`mode ${c.mode} sliders ${c.sliders}`, async () => {
      pages[c.mode] ??= await h.open({ nreso: 1, mode: c.mode });
      await run(pages[c.mode], script.focus(...c.sliders));
      const s = await state(pages[c.mode]);
      assert.equal(s.dltx, c.dltx);
      assert.ok(Math.abs(s.dpt - c.dpt) < 1e-3, `dpt ${s.dpt}`);
    });
  }
  for (const p of Object.values(pages)) await p.context().close();
});

test('the four splat formats load the same scene', async (t) => {
  const page = await h.open({ nreso: 1, mode: 0 });
  await run(page, script.stereo(2));
  const count = makeScene().length;
  for (const ext of ['ply', 'splat', 'spz', 'ksplat']) {
    await t.test(ext, async () => {
      const before = await page.evaluate(() => window.gaus3d.spmesh.uuid);
      await run(page, script.file(`/fixtures/scene.${ext}`));
      await page.waitForFunction((u) => window.gaus3d.spmesh.uuid !== u, before);
      await waitLoaded(page);
      assert.equal(await page.evaluate(() => window.gaus3d.spmesh.numSplats), count);
      const close = (px, rgb) => rgb.every((c, i) => Math.abs(px[i] - c * 255) < 14);
      // Spark sorts in a worker: on a busy machine the first frames after loading may come
      // before the sorted order does, so wait (bounded) for the wall to show.
      let L;
      for (const end = Date.now() + 15000; ;) {
        ({ L } = await readFrame(page));
        if (close(pixel(L, 5, 5), WALL_COLOR) || Date.now() > end) break;
        await page.waitForTimeout(100);
      }
      assert.ok(close(pixel(L, 5, 5), WALL_COLOR), `wall ${pixel(L, 5, 5)}`);
      // The square sits in the upper middle of the left eye's picture.
      let found = false;
      for (let x = 100; x < 220 && !found; x++) found = close(pixel(L, x, 180), SQUARE_COLOR);
      assert.ok(found, 'square visible');
    });
  }
  await page.context().close();
});

test('FileFromNative: extensions in any case, "#" in names; other files and failed reads keep the scene', async () => {
  const page = await h.open({ nreso: 1, mode: 0 });
  await run(page, script.file('/fixtures/scan%20%232%3F.splat'));
  await waitLoaded(page);
  assert.equal(await page.evaluate(() => window.gaus3d.spmesh.numSplats), makeScene().length);
  await run(page, script.file('/fixtures/UPPER.PLY'));
  await waitLoaded(page);
  const mesh = await page.evaluate(() => window.gaus3d.spmesh.uuid);
  await run(page, script.file('/fixtures/notes.txt'));
  await waitForLog(page, 'dialog: It is not a Gaussian spreading file!');
  await run(page, script.file('/fixtures/missing.ply'));
  await waitForLog(page, 'Read error Status code: 404');
  assert.equal(await page.evaluate(() => window.gaus3d.spmesh.uuid), mesh, 'old scene stays');
  await page.context().close();
});

test('keys A and S step the stereo type with wrap-around, X toggles swap', async () => {
  const page = await h.open(SHARP_FILE);
  await waitLoaded(page);
  const steps = [['a', 6, 'HalfSBSEffect'], ['s', 0, 'StereoEffect'], ['s', 1, 'StereoEffect'], ['a', 0, 'StereoEffect']];
  for (const [key, type, kind] of steps) {
    await page.keyboard.press(key);
    assert.equal((await state(page)).stType, type, `after ${key}`);
    assert.equal((await presentation(page)).kind, kind);
  }
  await page.keyboard.press('x');
  assert.equal((await state(page)).swap, true);
  await page.keyboard.press('x');
  assert.equal((await state(page)).swap, false);
  await page.context().close();
});

test('forwarded wheel and drags', async (t) => {
  await t.test('Sharp mode zooms by field of view; drags turn at a quarter, reversed', async () => {
    const page = await h.open(SHARP_FILE);
    await waitLoaded(page);
    const before = await cameraOf(page);
    await run(page, script.wheel(0));
    assert.equal((await cameraOf(page)).fov, 30);
    await run(page, script.wheel(-120));
    const zoomed = await cameraOf(page);
    assert.ok(Math.abs(zoomed.fov - (30 - Math.pow(0.95, 1.2))) < 1e-9, `fov ${zoomed.fov}`);
    assert.ok(near(zoomed.position, before.position), 'camera stays at the capture point');
    const azimuth = () => page.evaluate(() => {
      const { camera, controls } = window.gaus3d;
      const v = camera.position.clone().sub(controls.target).applyQuaternion(controls._quat);
      return Math.atan2(v.x, v.z);
    });
    const a0 = await azimuth();
    await run(page, script.rotate(100, 100, 0), script.rotate(148, 100, 1));
    const expected = (2 * Math.PI * 48 * 0.5 / 240) / 4;
    const turned = Math.atan2(Math.sin((await azimuth()) - a0), Math.cos((await azimuth()) - a0));
    assert.ok(Math.abs(turned - expected) < 1e-6, `turned ${turned} expected ${expected}`);
    await page.context().close();
  });
  await t.test('General mode dollies and pans', async () => {
    const page = await h.open({ nreso: 1, mode: 1, nst: 1, openFile: '/fixtures/scene.ply' });
    await waitLoaded(page);
    const d0 = Math.hypot(...(await cameraOf(page)).position);
    await run(page, script.wheel(120));
    const d1 = Math.hypot(...(await cameraOf(page)).position);
    assert.ok(Math.abs(d1 - d0 / Math.pow(0.95, 1.2)) < 1e-6);
    assert.equal((await cameraOf(page)).fov, 65);
    await run(page, script.pan(50, 50, 0), script.pan(80, 50, 1));
    assert.ok(Math.hypot(...(await cameraOf(page)).target) > 0.01, 'target panned');
    await page.context().close();
  });
});

test('ResetViewFromNative: the start framing of the mode, whatever was restored or moved', async (t) => {
  const cases = [
    { name: 'Sharp', params: { nreso: 1, mode: 0, openFile: '/fixtures/scene.ply' }, position: [-0.3, 0.5, -3], fov: 30 },
    { name: 'General', params: { nreso: 1, mode: 1, openFile: '/fixtures/scene.ply' }, position: [0, -1, -3], fov: 65 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await h.open(c.params, { stored: STORED });  // a moved camera restored
      await waitLoaded(page);
      await run(page, script.wheel(-120), script.pan(50, 50, 0), script.pan(80, 60, 1));
      await run(page, script.reset());
      const got = await cameraOf(page);
      assert.ok(near(got.position, c.position, 1e-9), `position ${got.position}`);
      assert.ok(near(got.target, [0, 0, 0], 1e-9), `target ${got.target}`);
      assert.equal(got.fov, c.fov);
      assert.equal(got.zoom, 1);
      assert.ok(near((await storedOf(page)).position, c.position, 1e-9), 'the reset framing is stored');
      await page.context().close();
    });
  }
});

test('the loading indicator shows until the scene is drawn, and goes on a failure or without a file', async (t) => {
  const shown = (page) => page.evaluate(() => getComputedStyle(document.getElementById('loading')).display !== 'none');
  const waitHidden = async (page) => {
    for (const end = Date.now() + 20000; await shown(page);) {
      if (Date.now() > end) assert.fail('the indicator stays');
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  await t.test('a file', async () => {
    const page = await h.open(SHARP_FILE);
    await waitLoaded(page);
    await waitHidden(page);
    assert.ok(await page.evaluate(() => window.gaus3d.frameCount > 0), 'hidden only after a frame');
    await page.context().close();
  });
  for (const params of [{ nreso: 1, mode: 0 }, { nreso: 1, mode: 0, openFile: '/fixtures/missing.ply' }]) {
    await t.test(params.openFile || 'start page', async () => {
      const page = await h.open(params);
      await waitHidden(page);
      await page.context().close();
    });
  }
  await t.test('before the scripts run', async () => {
    const page = await h.open({ nreso: 1, mode: 0 });
    const html = await page.evaluate(() => document.documentElement.outerHTML);
    assert.ok(/<div id="loading"( class="done")?><\/div>/.test(html));
    // Without the "done" class it is drawn: the state of the page before its module script.
    assert.ok(await page.evaluate(() => {
      const e = document.getElementById('loading');
      e.classList.remove('done');
      return getComputedStyle(e).display !== 'none';
    }));
    await page.context().close();
  });
});

test('render on demand: an idle page draws nothing, input draws a few frames', async () => {
  const page = await h.open(SHARP_FILE);
  await waitLoaded(page);
  await waitIdle(page);
  const frames = () => page.evaluate(() => window.gaus3d.frameCount);
  const idle = await frames();
  await page.waitForTimeout(800);
  assert.equal(await frames(), idle, 'no frames while idle');
  await run(page, script.wheel(-120));
  await waitIdle(page);
  const afterWheel = await frames();
  assert.ok(afterWheel - idle >= 10 && afterWheel - idle <= 14, `drew ${afterWheel - idle} frames`);
  await page.waitForTimeout(500);
  assert.equal(await frames(), afterWheel);
  await page.context().close();
});

test('a window resize resizes the canvas, the camera and the eye targets', async () => {
  const page = await h.open(SHARP_FILE);
  await waitLoaded(page);
  await page.setViewportSize({ width: 400, height: 200 });
  await page.waitForFunction(() => window.gaus3d.camera.aspect === 2);
  const sizes = await page.evaluate(() => {
    const g = window.gaus3d;
    const c = g.renderer.domElement;
    return { canvas: [c.width, c.height], eye: [g.effect.renderTargetL.width, g.effect.renderTargetL.height], stopTimer: g.state.stopTimer };
  });
  assert.deepEqual(sizes.canvas, [400, 200]);
  assert.deepEqual(sizes.eye, [200, 200]);
  assert.ok(sizes.stopTimer > 10, 'a resize draws for a while');
  await page.context().close();
});
