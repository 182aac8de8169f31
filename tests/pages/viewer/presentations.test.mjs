// The seven stereo presentations of the viewer, read back from pixels: each canvas pixel is
// compared with what the full-screen pass must make of the two eye images at that point.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startViewerHarness, waitLoaded, waitFrames, readFrame, call, state } from './viewer_harness.mjs';
import { sample, compare, differingShare } from '../lib/pixels.mjs';

let h;
let page;
before(async () => {
  h = await startViewerHarness();
  page = await h.open({ nreso: 1, mode: 0, nst: 1, openFile: '/fixtures/scene.ply' });
  await waitLoaded(page);
});
after(async () => h && h.close());

const DUBOIS = [
  [[0.456100, 0.500484, 0.176381], [-0.0400822, -0.0378246, -0.0157589], [-0.0152161, -0.0205971, -0.00546856]],
  [[-0.0434706, -0.0879388, -0.00155529], [0.378476, 0.73364, -0.0184503], [-0.0721527, -0.112961, 1.2264]],
];
const COLOUR = [[[1, 0, 0], [0, 0, 0], [0, 0, 0]], [[0, 0, 0], [0, 1, 0], [0, 0, 1]]];
const GREY = [[[0.299, 0.587, 0.114], [0, 0, 0], [0, 0, 0]], [[0, 0, 0], [0.299, 0.587, 0.114], [0.299, 0.587, 0.114]]];

function anaglyph([ml, mr]) {
  return (l, r) => [0, 1, 2].map((row) => {
    let v = 0;
    for (let k = 0; k < 3; k++) v += ml[row][k] * l[k] + mr[row][k] * r[k];
    return Math.min(255, Math.max(0, v));
  });
}

// Expected canvas colour at pixel (x, y) (y from the bottom) from the eye images L and R.
const PASSES = {
  sideBySide: (L, R, W, H) => (x, y) => {
    const u = (x + 0.5) / W;
    const v = (y + 0.5) / H;
    return u < 0.5 ? sample(L, 2 * u, v) : sample(R, 2 * u - 1, v);
  },
  grid: (L, R, W, H) => (x, y) => {
    const u = (x + 0.5) / W;
    const v = (y + 0.5) / H;
    const upper = v > 0.505 && v < 0.995;
    const lower = v > 0.005 && v < 0.495;
    const left = u > 0.005 && u < 0.495;
    const right = u > 0.505 && u < 0.995;
    if (!((upper || lower) && (left || right))) return [0, 0, 0];
    const p = [left ? 2 * u : 2 * u - 1, upper ? 2 * v - 1 : 2 * v];
    return (upper && left) || (lower && right) ? sample(L, ...p) : sample(R, ...p);
  },
  interlaced: (L, R, W, H) => (x, y) => sample(y % 2 === 1 ? L : R, (x + 0.5) / W, (y + 0.5) / H),
  matrices: (m) => (L, R, W, H) => {
    const mix = anaglyph(m);
    return (x, y) => mix(sample(L, (x + 0.5) / W, (y + 0.5) / H), sample(R, (x + 0.5) / W, (y + 0.5) / H));
  },
};

const CASES = [
  { stType: 0, name: 'side-by-side', half: true, pass: PASSES.sideBySide },
  { stType: 1, name: 'LR/RL grid', half: true, pass: PASSES.grid },
  { stType: 2, name: 'Dubois anaglyph', half: false, pass: PASSES.matrices(DUBOIS) },
  { stType: 3, name: 'colour anaglyph', half: false, pass: PASSES.matrices(COLOUR) },
  { stType: 4, name: 'grey anaglyph', half: false, pass: PASSES.matrices(GREY) },
  { stType: 5, name: 'interlaced', half: false, pass: PASSES.interlaced },
  { stType: 6, name: 'half side-by-side', half: true, pass: PASSES.sideBySide },
];

async function showType(stType) {
  await call(page, 'ChgstFromNative', stType);
  await waitFrames(page, 3);
  return readFrame(page);
}

for (const c of CASES) {
  test(`${c.name}: canvas = pass over the two eye images`, async () => {
    const { canvas, L, R } = await showType(c.stType);
    assert.equal(canvas.width, 320);
    assert.equal(canvas.height, 240);
    assert.deepEqual([L.width, L.height], [c.half ? 160 : 320, 240], 'eye target size');
    assert.deepEqual([R.width, R.height], [L.width, L.height]);
    assert.ok(differingShare(L, R) > 0.02, 'the two eye images differ');
    // Splats are sized for the eye target they are drawn into, not for the canvas.
    const renderSize = await page.evaluate(() =>
      window.gaus3d.scene.children.find((c) => c.uniforms && c.uniforms.renderSize).uniforms.renderSize.value.toArray());
    assert.deepEqual(renderSize, [R.width, R.height], 'splat render size');
    const result = compare(canvas, c.pass(L, R, canvas.width, canvas.height), 1);
    assert.ok(result.badShare < 0.002, `${(result.badShare * 100).toFixed(2)} % of pixels off (max ${result.max})`);
  });
}

// Orange run of the middle row of the near square, in pixels: [first, last].
function squareRun(img) {
  let best = null;
  for (let y = 0; y < img.height; y++) {
    let first = -1;
    let last = -1;
    for (let x = 0; x < img.width; x++) {
      const i = (y * img.width + x) * 4;
      if (img.data[i] > 180 && img.data[i + 2] < 90) {
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first >= 0 && (!best || last - first > best[1] - best[0])) best = [first, last];
  }
  assert.ok(best, 'square visible');
  return best;
}
const centre = ([a, b]) => (a + b) / 2;
const width = ([a, b]) => b - a + 1;

test('side-by-side doubles the horizontal scale, half side-by-side squeezes', async () => {
  const full = squareRun((await showType(3)).L);
  const sbs = squareRun((await showType(0)).L);
  const half = squareRun((await showType(6)).L);
  assert.ok(Math.abs(width(sbs) - width(full)) <= 2, `side-by-side ${width(sbs)} vs ${width(full)}`);
  assert.ok(Math.abs(width(half) - width(full) / 2) <= 2, `half ${width(half)} vs ${width(full)}`);
});

test('focus offset shifts the eyes apart, depth 0 makes them identical', async () => {
  await showType(3);
  // Sharp mode: focus slider f, depth slider 30 give dltx = 60 + f, dpt = 100.
  await call(page, 'SetFocusFromNative', -60, 30);
  assert.equal((await state(page)).dltx, 0);
  const at0 = await readFrame(page);
  await call(page, 'SetFocusFromNative', 0, 30);
  assert.equal((await state(page)).dltx, 60);
  const at60 = await readFrame(page);
  // Eye shift 0.06 moves each image by 2 * 0.06 / (S * A) of the half-width: L right, R left.
  const { d, fov, aspect } = await page.evaluate(() => {
    const c = window.gaus3d.camera;
    return { d: c.position.length(), fov: c.fov, aspect: c.aspect };
  });
  const S = 2 * d * Math.tan((fov / 2) * Math.PI / 180);
  const shiftPx = (2 * 0.06 / (S * aspect)) * 160;
  const dl = centre(squareRun(at60.L)) - centre(squareRun(at0.L));
  const dr = centre(squareRun(at60.R)) - centre(squareRun(at0.R));
  assert.ok(Math.abs(dl - shiftPx) < 1.5, `left moved ${dl}, expected ${shiftPx}`);
  assert.ok(Math.abs(dr + shiftPx) < 1.5, `right moved ${dr}, expected ${-shiftPx}`);

  // Sliders (0, 0): dltx 0 and dpt 0, both eyes at the same place.
  await call(page, 'SetFocusFromNative', 0, 0);
  assert.deepEqual([(await state(page)).dltx, (await state(page)).dpt], [0, 0]);
  const flat = await readFrame(page);
  assert.ok(differingShare(flat.L, flat.R, 12) < 0.002, 'no parallax at depth 0');
  await call(page, 'SetFocusFromNative', 0, 30);
});

test('eye cameras sit on the cone: 0 and 3.6364 degrees at depth 100', async () => {
  await showType(2);
  const eyes = await page.evaluate(() => {
    const g = window.gaus3d;
    g.effect.render(g.scene, g.camera, false);
    const { cameraL, cameraR } = g.effect;
    const right = g.camera.position.clone().set(1, 0, 0).applyQuaternion(g.camera.quaternion);
    const off = (c) => c.position.clone().sub(g.camera.position).dot(right);
    return { d: g.camera.position.length(), l: off(cameraL), r: off(cameraR) };
  });
  assert.ok(Math.abs(eyes.l) < 1e-9);
  assert.ok(Math.abs(eyes.r - eyes.d * Math.tan(3.6364 * Math.PI / 180)) < 1e-4);
});

test('swap exchanges the eye images', async () => {
  await showType(2);
  const plain = await readFrame(page);
  await call(page, 'SwapFromNative', true);
  assert.equal((await state(page)).swap, true);
  const swapped = await readFrame(page);
  await call(page, 'SwapFromNative', false);
  assert.ok(differingShare(swapped.L, plain.R, 12) < 0.002, 'L shows the right eye');
  assert.ok(differingShare(swapped.R, plain.L, 12) < 0.002, 'R shows the left eye');
});
