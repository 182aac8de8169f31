// Shared pieces of the Looking Glass page tests: a small generated splat scene, a fake
// Looking Glass Bridge and a fake host message channel.
//
// The page never calls the Bridge itself: it posts each request to the host ("bridgeRequest")
// and the host answers with BridgeAnswerFromNative. The fake host channel below plays the
// program's part and asks the fake Bridge here, so nothing reaches the network; the program's
// own exchange is tested natively.
import fs from 'node:fs';
import path from 'node:path';
import { fixtureDir } from '../lib/browser.mjs';

export const BRIDGE_ORIGIN = 'http://localhost:33334';
const SH_C0 = 0.28209479177387814;

// A binary little-endian PLY in the 3D Gaussian Splatting layout. splats: [{p:[x,y,z],
// c:[r,g,b] in 0..1, s: scale (world units), a: opacity 0..1}].
export function plyBytes(splats) {
  const props = ['x', 'y', 'z', 'nx', 'ny', 'nz', 'f_dc_0', 'f_dc_1', 'f_dc_2', 'opacity',
    'scale_0', 'scale_1', 'scale_2', 'rot_0', 'rot_1', 'rot_2', 'rot_3'];
  const header = 'ply\nformat binary_little_endian 1.0\n' +
    `element vertex ${splats.length}\n` +
    props.map((p) => `property float ${p}\n`).join('') + 'end_header\n';
  const head = Buffer.from(header, 'ascii');
  const body = Buffer.alloc(splats.length * props.length * 4);
  let o = 0;
  const put = (v) => { body.writeFloatLE(v, o); o += 4; };
  for (const s of splats) {
    const a = Math.min(Math.max(s.a ?? 0.95, 1e-4), 1 - 1e-4);
    s.p.forEach(put);
    put(0); put(0); put(0);
    s.c.forEach((c) => put((c - 0.5) / SH_C0));
    put(Math.log(a / (1 - a)));
    const ls = Math.log(s.s);
    put(ls); put(ls); put(ls);
    put(1); put(0); put(0); put(0);
  }
  return Buffer.concat([head, body]);
}

// A ball of n splats around `centre` (deterministic jitter).
function ball(centre, radius, colour, n, scale) {
  const out = [];
  let seed = 7;
  const rnd = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
  for (let i = 0; i < n; i++) {
    const u = rnd() * 2 - 1;
    const t = rnd() * 2 * Math.PI;
    const r = radius * Math.cbrt(rnd());
    const q = Math.sqrt(1 - u * u);
    out.push({ p: [centre[0] + r * q * Math.cos(t), centre[1] + r * q * Math.sin(t), centre[2] + r * u], c: colour, s: scale });
  }
  return out;
}

// The test scene: a red ball at the origin (the plane of zero parallax) and a green ball
// well in front of it, towards the default cameras at z = -3, so views from different
// positions show the green ball at different places over the red one.
export function sceneSplats() {
  return [
    ...ball([0, 0, 0], 0.35, [0.9, 0.1, 0.1], 500, 0.05),
    ...ball([0, 0, -1.4], 0.15, [0.1, 0.9, 0.1], 200, 0.03),
  ];
}

// Writes the scene fixture once; returns its folder (served under /fixtures/ by the tests).
export function writeFixtures() {
  const dir = fixtureDir('lkg');
  const file = path.join(dir, 'scene.ply');
  const bytes = plyBytes(sceneSplats());
  if (!fs.existsSync(file) || !fs.readFileSync(file).equals(bytes)) fs.writeFileSync(file, bytes);
  fs.copyFileSync(file, path.join(dir, 'Scene Upper.PLY'));
  return dir;
}

// A Looking Glass calibration object in the Bridge's form (numbers inside {"value": ...}).
export function calibration(fields = {}) {
  const base = {
    configVersion: '1.0', serial: 'LKG-TEST', pitch: 50.0, slope: -5.0, center: 0.3,
    viewCone: 40.0, invView: 1.0, verticalAngle: 0.0, DPI: 300.0, screenW: 320.0, screenH: 200.0,
    flipImageX: 0.0, flipImageY: 0.0, flipSubp: 0.0,
  };
  const out = {};
  for (const [k, v] of Object.entries({ ...base, ...fields })) {
    out[k] = typeof v === 'number' ? { value: v } : v;
  }
  return out;
}

// Device map entries of "available_output_devices".
export function device(state, calibrationText) {
  return { value: { state: { value: state }, calibration: { value: calibrationText } } };
}

// Installs the fake Bridge on a page or context as the binding window.__bridgeAnswer(url, body),
// which the fake host channels call for each "bridgeRequest". answer(name, body) returns one of
//   { status, json } | { status, text } | 'down' (nothing answers);
// every request is recorded in the returned list as { name, body } (body parsed from JSON).
export async function fakeBridge(target, answer) {
  const calls = [];
  await target.exposeBinding('__bridgeAnswer', (source, url, bodyText) => {
    const name = url.startsWith(BRIDGE_ORIGIN + '/') ? url.slice(BRIDGE_ORIGIN.length + 1) : url;
    let body = null;
    try { body = JSON.parse(bodyText ?? 'null'); } catch { body = bodyText; }
    calls.push({ name, body });
    const a = answer(name, body);
    if (a === 'down') return null;
    return { status: a.status ?? 200, text: a.text !== undefined ? a.text : JSON.stringify(a.json) };
  });
  return calls;
}

// In the page: the transport that the program's host gives getCalibration, over the fake Bridge.
export const FAKE_TRANSPORT = `
  window.__fakeTransport = async (url, body) => {
    const a = await window.__bridgeAnswer(url, body);
    if (a === null) throw new Error('connection refused');
    return a;
  };
`;

// A Bridge with one Looking Glass that answers with `cal` (or the given device map).
export function bridgeWith(devices) {
  return (name) => {
    if (name.endsWith('enter_orchestration')) return { json: { payload: { value: 'orch-1' } } };
    if (name.endsWith('available_output_devices')) return { json: { payload: { value: devices } } };
    return { status: 404, json: {} };
  };
}

export const bridgeDown = () => 'down';

// Script run before the page: a host channel like WebView2's that records posted messages
// in window.__posted (as the JSON the native side would read).
// A "bridgeRequest" is answered as the program does (not recorded in window.__posted).
const HOST_BRIDGE = `
  window.__hostReceive = (m) => {
    const copy = JSON.parse(JSON.stringify(m));
    if (copy.type !== 'bridgeRequest') { window.__posted.push(copy); return; }
    Promise.resolve(window.__bridgeAnswer ? window.__bridgeAnswer(copy.url, copy.body) : null)
      .then((a) => setTimeout(() => a ? window.BridgeAnswerFromNative(copy.id, a.status, a.text)
                                      : window.BridgeAnswerFromNative(copy.id, 0, null), 0));
  };
`;
export const HOST_CHANNEL = HOST_BRIDGE + `
  window.__posted = [];
  window.chrome = window.chrome || {};
  window.chrome.webview = { postMessage: (m) => window.__hostReceive(m) };
`;

// The same for WebKitGTK's script message handler "quorvel", and a channel that always fails.
export const HOST_CHANNELS = {
  webview: HOST_CHANNEL,
  webkit: HOST_BRIDGE + `
    window.__posted = [];
    window.webkit = { messageHandlers: { quorvel: { postMessage: (m) => window.__hostReceive(m) } } };
  `,
  broken: `
    window.__posted = null;
    window.chrome = window.chrome || {};
    window.chrome.webview = { postMessage: () => { throw new Error('host gone'); } };
  `,
};

export async function waitForPosted(page, type, timeout = 20000) {
  await page.waitForFunction((t) => (window.__posted || []).some((m) => m.type === t), type, { timeout });
  return page.evaluate((t) => window.__posted.filter((m) => m.type === t), type);
}

// Calibration applied (or left out): waits until the page has settled the calibration.
export async function waitForCalibration(page, timeout = 20000) {
  await page.waitForFunction(() => window.lkgDiagnostics && window.lkgDiagnostics.holoplay.initialized, null, { timeout });
}

// Serves the asset folder at "/", the scene fixtures under "/fixtures/", an empty page at
// "/blank" (to prepare local storage of the origin) and, through `delays`, answers that are
// held back: delays.set('/fixtures/scene.ply', ms).
export async function startLkgServer(startServer, assets, fixtures) {
  const delays = new Map();
  const server = await startServer({ '/': assets, '/fixtures/': fixtures }, {
    handler: async (req, res, url) => {
      if (url.pathname === '/blank') {
        res.writeHead(200, { 'Content-Type': 'text/html' }).end('<!DOCTYPE html><title>blank</title>');
        return true;
      }
      const ms = delays.get(decodeURIComponent(url.pathname));
      if (ms) await new Promise((r) => setTimeout(r, ms));
      return false;
    },
  });
  server.delays = delays;
  return server;
}

// Opens the Looking Glass page in a fresh context.
//   query: query text after "?"; bridge: answer function for fakeBridge;
//   host: install the fake host channel; storage: local storage entries set beforehand.
export async function openLkg(browser, server, { query = 'nreso=1&mode=1&nst=1&openFile=/fixtures/scene.ply', bridge = bridgeDown, host = true, storage = null, width = 320, height = 200, openPage }) {
  const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: 1 });
  const calls = await fakeBridge(context, bridge);
  if (host) await context.addInitScript(HOST_CHANNELS[host === true ? 'webview' : host]);
  const page = await openPage(browser, null, { context });
  if (storage) {
    await page.goto(`${server.url}/blank`);
    await page.evaluate((entries) => {
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, storage);
  }
  await page.goto(`${server.url}/gauslkg.html?${query}`);
  await page.waitForFunction(() => !!window.lkgDiagnostics, null, { timeout: 20000 });
  page.bridgeCalls = calls;
  page.closeAll = () => context.close();
  return page;
}

// Answers the page's "pickCalibrationFile" with `text` (a string or null) once it is asked.
export async function answerFilePick(page, text) {
  await waitForPosted(page, 'pickCalibrationFile');
  await page.evaluate((t) => window.ResolveCalibrationFilePick(t), text);
}

// In the page: draws one frame now and measures the red and green balls in the given views
// of the quilt (or of the fast preview with preview = true). Positions are fractions of the
// view's width and height, y from the bottom; n counts the pixels.
export async function viewStats(page, views, { preview = false, draw = true } = {}) {
  return page.evaluate(({ views, preview, draw }) => {
    const h = window.lkgDiagnostics.holoplay;
    if (draw) h.render();
    const target = preview ? h.previewTarget : h.quiltTarget;
    const cams = preview ? h.previewCamera.cameras : h.quiltCamera.cameras;
    const gl = h.renderer.getContext();
    gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
    return views.map((i) => {
      const vp = cams[i].viewport;
      const x0 = Math.ceil(vp.x);
      const y0 = Math.ceil(vp.y);
      const w = Math.floor(vp.z) - 1;
      const hh = Math.floor(vp.w) - 1;
      const buf = new Uint8Array(w * hh * 4);
      // RGBA reads work on the RGB preview target too (Three.js refuses them for RGB).
      gl.bindFramebuffer(gl.FRAMEBUFFER, h.renderer.properties.get(target).__webglFramebuffer);
      // the first read after the splat sorter's asynchronous read-back may come back empty
      gl.readPixels(x0, y0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
      gl.readPixels(x0, y0, w, hh, gl.RGBA, gl.UNSIGNED_BYTE, buf);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      const acc = { red: { x: 0, y: 0, n: 0 }, green: { x: 0, y: 0, n: 0 } };
      for (let y = 0; y < hh; y++) {
        for (let x = 0; x < w; x++) {
          const o = (y * w + x) * 4;
          const r = buf[o];
          const g = buf[o + 1];
          const key = r > 120 && g < 90 ? 'red' : g > 120 && r < 90 ? 'green' : null;
          if (!key) continue;
          acc[key].x += x;
          acc[key].y += y;
          acc[key].n++;
        }
      }
      for (const a of Object.values(acc)) {
        if (a.n) { a.x = a.x / a.n / w; a.y = a.y / a.n / hh; }
      }
      return acc;
    });
  }, { views, preview, draw });
}

// Waits until the scene file `name` is shown in the quilt (Spark decodes and sorts the
// splats asynchronously, so the first frames after a load may still be empty).
export async function waitForScene(page, name = 'scene.ply', view = 0) {
  await page.waitForFunction((n) => window.lkgDiagnostics.loadedFile === n, name, { timeout: 30000 });
  for (let i = 0; i < 100; i++) {
    const [s] = await viewStats(page, [view]);
    if (s.red.n > 50 && s.green.n > 10) return;
    await page.waitForTimeout(100);
  }
  throw new Error(`scene ${name} never appeared in the quilt`);
}
