// "OrbitControls3d.js": the field-of-view mode and the entry points for forwarded input, on a
// plain element (no rendering needed).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startServer } from '../lib/server.mjs';
import { launchBrowser, openPage, assetDir, fixtureDir } from '../lib/browser.mjs';

const PAGE = `<!DOCTYPE html><html><head><script type="importmap">
{ "imports": { "three": "/three.module.js", "three/examples/jsm/": "/" } }
</script></head><body style="margin:0"><div id="pad" style="width:400px;height:300px"></div>
<script type="module">
import * as THREE from 'three';
import { OrbitControls } from '/OrbitControls3d.js';
// make(usefov): camera 3 units from the origin looking at it, controls on the pad element.
window.make = (usefov) => {
  const camera = new THREE.PerspectiveCamera(30, 4 / 3, 0.1, 500);
  camera.position.set(0, 0, -3);
  camera.lookAt(0, 0, 0);
  const controls = new OrbitControls(camera, document.getElementById('pad'));
  controls.usefov = usefov;
  controls.fovZoomSpeed = 1.0;
  controls.update();
  controls.changes = 0;
  controls.addEventListener('change', () => controls.changes++);
  const s = new THREE.Spherical();
  controls.angles = () => { s.setFromVector3(camera.position.clone().sub(controls.target)); return [s.theta, s.phi, s.radius]; };
  return { camera, controls };
};
window.ready = true;
</script></body></html>`;

let server;
let browser;
let page;
before(async () => {
  const dir = fixtureDir('pages-orbit');
  fs.writeFileSync(path.join(dir, 'orbit.html'), PAGE);
  server = await startServer({ '/': assetDir(), '/t/': dir });
  browser = await launchBrowser();
  page = await openPage(browser, `${server.url}/t/orbit.html`);
  await page.waitForFunction(() => window.ready === true);
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const NOTCH = Math.pow(0.95, 1.2); // zoom scale of one wheel notch (120)

test('field-of-view mode: the wheel changes fov, not distance, within minFov..maxFov', async () => {
  const r = await page.evaluate((notch) => {
    const { camera, controls } = window.make(true);
    const out = {};
    controls.handleWheelset(-120);
    out.inFov = camera.fov;
    out.radius = camera.position.length();
    out.changes = controls.changes;
    out.again = controls.update(); // the flag was consumed by the wheel's own update
    controls.handleWheelset(240);
    out.outFov = camera.fov;
    controls.minFov = 29.5;
    controls.handleWheelset(-1200);
    out.minClamp = camera.fov;
    controls.maxFov = 30;
    controls.handleWheelset(1200);
    out.maxClamp = camera.fov;
    out.projectionFollows = Math.abs(camera.projectionMatrix.elements[5] - 1 / Math.tan(camera.fov * Math.PI / 360)) < 1e-6;
    return { ...out, notch };
  }, NOTCH);
  assert.ok(Math.abs(r.inFov - (30 - NOTCH)) < 1e-9, `fov ${r.inFov}`);
  assert.ok(Math.abs(r.radius - 3) < 1e-9, 'distance kept');
  assert.equal(r.changes, 1, 'one change event');
  assert.equal(r.again, false);
  assert.ok(Math.abs(r.outFov - (30 - NOTCH + Math.pow(0.95, 2.4))) < 1e-9);
  assert.equal(r.minClamp, 29.5);
  assert.equal(r.maxClamp, 30);
  assert.ok(r.projectionFollows);
});

test('distance mode: the wheel dollies as the Three.js controls do', async () => {
  const r = await page.evaluate(() => {
    const { camera, controls } = window.make(false);
    controls.handleWheelset(-120);
    return { fov: camera.fov, radius: camera.position.length() };
  });
  assert.equal(r.fov, 30);
  assert.ok(Math.abs(r.radius - 3 * NOTCH) < 1e-9);
});

test('rotation: field-of-view mode turns the other way at a quarter of the angle', async () => {
  const r = await page.evaluate(() => {
    const out = {};
    for (const usefov of [false, true]) {
      const { controls } = window.make(usefov);
      const [t0, p0] = controls.angles();
      // A drag of (40, 30) pixels on a 300 pixel high element, rotate speed 1.
      controls.handleMouseDownRotateset(100, 100);
      controls.handleMouseMoveRotateset(140, 130);
      const [t1, p1] = controls.angles();
      const wrap = (x) => Math.atan2(Math.sin(x), Math.cos(x));
      out[usefov] = [wrap(t1 - t0), p1 - p0];
    }
    return out;
  });
  const a = 2 * Math.PI * 40 / 300;
  const b = 2 * Math.PI * 30 / 300;
  assert.ok(Math.abs(r.false[0] + a) < 1e-6 && Math.abs(r.false[1] + b) < 1e-6, `orbit ${r.false}`);
  assert.ok(Math.abs(r.true[0] - a / 4) < 1e-6 && Math.abs(r.true[1] - b / 4) < 1e-6, `fov ${r.true}`);
});

test('pan entry points move the target like a right-button drag', async () => {
  const r = await page.evaluate(() => {
    const { controls } = window.make(false);
    controls.handleMouseDownPanset(10, 10);
    controls.handleMouseMovePanset(40, 10);
    return { target: controls.target.toArray(), changes: controls.changes };
  });
  assert.ok(Math.hypot(...r.target) > 0.01, 'target moved');
  assert.ok(Math.abs(r.target[1]) < 1e-9, 'a horizontal drag pans sideways only');
  assert.equal(r.changes, 1);
});

test('touch dolly: 0.995 of the distance, or 0.2 degrees of fov per step', async () => {
  const r = await page.evaluate(() => {
    const a = window.make(false);
    a.controls.handleTouchMoveDollyset(1);
    const inR = a.camera.position.length();
    a.controls.handleTouchMoveDollyset(-1);
    const b = window.make(true);
    b.controls.handleTouchMoveDollyset(1);
    const inF = b.camera.fov;
    b.controls.handleTouchMoveDollyset(-1);
    return { inR, backR: a.camera.position.length(), inF, backF: b.camera.fov };
  });
  assert.ok(Math.abs(r.inR - 3 * 0.995) < 1e-9);
  assert.ok(Math.abs(r.backR - 3) < 1e-9);
  assert.ok(Math.abs(r.inF - 29.8) < 1e-9);
  assert.ok(Math.abs(r.backF - 30) < 1e-9);
});

test('pinch in field-of-view mode: spread by s dollies in by s - 0.8, closing out by 1/s - 0.8', async () => {
  const r = await page.evaluate(() => {
    const { camera, controls } = window.make(true);
    const other = { x: 0, y: 0 };
    controls._pointers = [1, 2];
    controls._pointerPositions = { 2: other };
    controls._handleTouchStartDolly({ pointerId: 1, pageX: 100, pageY: 0 });
    controls._handleTouchMoveDolly({ pointerId: 1, pageX: 150, pageY: 0 }); // s = 1.5
    const spread = camera.fov;
    controls._handleTouchMoveDolly({ pointerId: 1, pageX: 75, pageY: 0 }); // s = 0.5
    return { spread, closed: camera.fov };
  });
  assert.ok(Math.abs(r.spread - (30 - 0.7)) < 1e-9, `spread ${r.spread}`);
  assert.ok(Math.abs(r.closed - (30 - 0.7 + 1.2)) < 1e-9, `closed ${r.closed}`);
});
