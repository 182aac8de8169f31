// The Looking Glass page's calibration sequence: Bridge, stored copy, file through the host,
// built-in defaults; what is logged, stored, posted and handed to the interleaving shader.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, assetDir } from '../lib/browser.mjs';
import { startServer } from '../lib/server.mjs';
import {
  bridgeWith, bridgeDown, device, calibration, startLkgServer, writeFixtures, openLkg,
  waitForCalibration, waitForPosted, answerFilePick,
} from './lkg_support.mjs';

let browser;
let server;

before(async () => {
  server = await startLkgServer(startServer, assetDir(), writeFixtures());
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const open = (options) => openLkg(browser, server, { openPage, ...options });

// What the page ended up with: the calibration log (messages without time stamps), the
// stored "Config", the posted messages and the shader values.
async function outcome(page) {
  return page.evaluate(() => {
    const u = window.lkgDiagnostics.holoplay.material.uniforms;
    const values = {};
    for (const k of ['pitch', 'tilt', 'center', 'invView', 'subp', 'tilesX', 'tilesY', 'screenW', 'screenH', 'flipX', 'CellPatternMode']) values[k] = u[k].value;
    return {
      log: window.getCalibrationLog().split('\n').map((l) => l.replace(/^\[[^\]]*\] /, '')),
      config: localStorage.getItem('Config'),
      posted: window.__posted ? window.__posted.slice() : null,
      uniforms: values,
      offsets: ['ROffsetX0', 'GOffsetY0', 'BOffsetX1', 'BOffsetY1'].map((k) => u[k].value),
      initialized: window.lkgDiagnostics.holoplay.initialized,
    };
  });
}

const near = (actual, expected, eps, label) =>
  assert.ok(Math.abs(actual - expected) <= eps, `${label}: ${actual} is not ${expected}`);

test('Bridge calibration is used, stored and reported', async () => {
  const cal = calibration({ screenW: 1536, screenH: 2048, flipImageX: 1, DPI: 324, pitch: 52, slope: -7.2, center: 0.1 });
  const page = await open({ bridge: bridgeWith({ lkg: device('ok', JSON.stringify(cal)) }) });
  await waitForCalibration(page);
  const r = await outcome(page);
  assert.deepEqual(r.log, ['Bridge からキャリブレーションを取得: ' + JSON.stringify(cal)]);
  assert.deepEqual(JSON.parse(r.config), cal);
  assert.deepEqual(r.posted, [{ type: 'calibration', screenW: 1536, screenH: 2048 }]);
  near(r.uniforms.pitch, 52 * (1536 / 324) * Math.cos(Math.atan(1 / -7.2)), 1e-9, 'pitch');
  near(r.uniforms.tilt, -(2048 / (1536 * -7.2)), 1e-12, 'tilt negated by flipImageX');
  near(r.uniforms.subp, 1 / (1536 * 3), 1e-15, 'subp');
  assert.equal(r.uniforms.center, 0.1);
  assert.deepEqual([r.uniforms.tilesX, r.uniforms.tilesY], [7, 6]);
  await page.closeAll();
});

test('without Bridge, stored copy and file the default calibration is applied', async () => {
  const page = await open({});
  await answerFilePick(page, null);
  await waitForCalibration(page);
  const r = await outcome(page);
  assert.deepEqual(r.log, [
    'Bridge unavailable: Looking Glass Bridgeに接続できません。Bridgeが起動しているか確認してください。',
    'localStorage(Config) が空のためスキップ',
    'ファイル選択がキャンセルされたため、デフォルトのキャリブレーションを使用',
  ]);
  assert.deepEqual(r.posted, [{ type: 'pickCalibrationFile' }, { type: 'calibration', screenW: 2560, screenH: 1600 }]);
  near(r.uniforms.pitch, 370.6247, 5e-5, 'pitch');
  near(r.uniforms.tilt, 0.1198229, 5e-8, 'tilt');
  near(r.uniforms.subp, 1 / 7680, 1e-15, 'subp');
  assert.equal(r.uniforms.invView, 1);
  assert.equal(r.config, null, 'the defaults are not stored');
  await page.closeAll();
});

test('the stored copy is used when the Bridge fails, before anyone is asked', async () => {
  const stored = JSON.stringify(calibration({ screenW: 1440, screenH: 2560 }));
  const page = await open({ bridge: bridgeWith({ lkg: device('nocalibration', '') }), storage: { Config: stored } });
  await waitForCalibration(page);
  const r = await outcome(page);
  assert.deepEqual(r.log, [
    'Bridge unavailable: Looking Glassからキャリブレーションデータを取得できませんでした。ケーブル接続を確認してください。',
    'localStorage(Config) からキャリブレーションを取得: ' + stored,
  ]);
  assert.deepEqual(r.posted, [{ type: 'calibration', screenW: 1440, screenH: 2560 }]);
  await page.closeAll();
});

test('a broken stored copy leads to the file, which may begin with a byte-order mark', async () => {
  const cal = calibration({ screenW: 1080, screenH: 1920, CellPatternMode: 4,
    subpixelCells: [
      { ROffsetX: 0.1, ROffsetY: 0.2, GOffsetX: 0.3, GOffsetY: 0.4, BOffsetX: 0.5, BOffsetY: 0.6 },
      { ROffsetX: 1.1, ROffsetY: 1.2, GOffsetX: 1.3, GOffsetY: 1.4, BOffsetX: 1.5, BOffsetY: 1.6 },
    ] });
  const page = await open({ storage: { Config: '{"pitch": ' } });
  await answerFilePick(page, '\ufeff' + JSON.stringify(cal, null, 2).replace(/\n/g, '\r\n'));
  await waitForCalibration(page);
  const r = await outcome(page);
  assert.equal(r.log.length, 3);
  assert.match(r.log[1], /^localStorage JSON invalid: /);
  assert.equal(r.log[2], 'ファイル選択でキャリブレーションを取得: ' + JSON.stringify(cal));
  assert.deepEqual(JSON.parse(r.config), cal, 'the picked calibration replaces the broken copy');
  assert.deepEqual(r.posted.at(-1), { type: 'calibration', screenW: 1080, screenH: 1920 });
  assert.equal(r.uniforms.CellPatternMode, 4);
  assert.deepEqual(r.offsets, [0.1, 0.4, 1.5, 1.6]);
  await page.closeAll();
});

test('a picked file that is not JSON gives the defaults; a second answer changes nothing', async () => {
  const page = await open({});
  await answerFilePick(page, 'pitch = 50');
  await waitForCalibration(page);
  const late = JSON.stringify(calibration());
  await page.evaluate((text) => window.ResolveCalibrationFilePick(text), late);
  const r = await outcome(page);
  assert.equal(r.log.at(-1), 'ファイル選択がキャンセルされたため、デフォルトのキャリブレーションを使用');
  assert.ok(page.logs.some((l) => l.startsWith('LKG calibration: selected file is not valid JSON:')));
  assert.equal(r.uniforms.screenW, 2560);
  await page.closeAll();
});

test('the host channel: WebKit message handler, none, or one that fails', async (t) => {
  await t.test('WebKit handler carries the messages', async () => {
    const page = await open({ host: 'webkit' });
    await answerFilePick(page, null);
    await waitForCalibration(page);
    assert.deepEqual((await outcome(page)).posted,
      [{ type: 'pickCalibrationFile' }, { type: 'calibration', screenW: 2560, screenH: 1600 }]);
    await page.closeAll();
  });
  for (const host of [false, 'broken']) {
    await t.test(`${host || 'no'} channel: nobody is asked, the defaults apply at once`, async () => {
      const page = await open({ host });
      await waitForCalibration(page);
      const r = await outcome(page);
      assert.equal(r.log.length, 3);
      assert.equal(r.posted, null);
      assert.equal(r.uniforms.screenW, 2560);
      await page.evaluate(() => window.SaveQuiltImageFromNative());
      assert.deepEqual(page.errors, []);
      await page.closeAll();
    });
  }
});

test('a calibration lacking a field leaves the plain view and posts nothing', async () => {
  const cal = calibration();
  delete cal.DPI;
  const page = await open({ bridge: bridgeWith({ lkg: device('ok', JSON.stringify(cal)) }) });
  await page.waitForFunction(() => window.getCalibrationLog().includes('Bridge'));
  await page.waitForTimeout(300);
  const r = await outcome(page);
  assert.equal(r.initialized, false);
  assert.deepEqual(r.posted, []);
  await page.closeAll();
});

test('invViewSwap inverts the view order in use, not the stored one; the toggle undoes itself', async (t) => {
  for (const [label, query, start] of [
    ['with invViewSwap=1', 'nreso=1&mode=1&nst=1&invViewSwap=1', 0],
    ['without it', 'nreso=1&mode=1&nst=1', 1],
  ]) {
    await t.test(label, async () => {
      const cal = calibration({ invView: 1.0 });
      const page = await open({ query, bridge: bridgeWith({ lkg: device('ok', JSON.stringify(cal)) }) });
      await waitForCalibration(page);
      const seen = await page.evaluate(() => {
        const u = window.lkgDiagnostics.holoplay.material.uniforms;
        const out = [u.invView.value];
        window.ToggleInvViewFromNative();
        out.push(u.invView.value);
        window.ToggleInvViewFromNative();
        out.push(u.invView.value);
        return out;
      });
      assert.deepEqual(seen, [start, 1 - start, start]);
      assert.equal(JSON.parse((await outcome(page)).config).invView.value, 1);
      await page.closeAll();
    });
  }
});

test('tile counts from the query: 3 to 10, otherwise 7 columns and 6 rows', async () => {
  const cases = [
    ['tilesX=3&tilesY=10', [3, 10]],
    ['tilesX=10&tilesY=3', [10, 3]],
    ['tilesX=2&tilesY=11', [7, 6]],
    ['tilesX=5', [5, 6]],
    ['tilesX=abc&tilesY=4.5', [7, 6]],
  ];
  for (const [q, tiles] of cases) {
    const page = await open({ query: `nreso=1&mode=0&nst=1&${q}`, host: false });
    await waitForCalibration(page);
    const got = await page.evaluate(() => {
      const h = window.lkgDiagnostics.holoplay;
      return [h.tilesX, h.tilesY, h.quiltCamera.cameras.length, h.quiltCamera.cameras[1].viewport.x];
    });
    assert.deepEqual(got, [...tiles, tiles[0] * tiles[1], 4096 / tiles[0]], q);
    await page.closeAll();
  }
});
