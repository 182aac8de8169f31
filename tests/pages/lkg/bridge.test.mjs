// LookingGlassBridge.getCalibration against a fake Bridge: the two requests, the device
// walk and every error code with its message.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, assetDir } from '../lib/browser.mjs';
import { startServer } from '../lib/server.mjs';
import { fakeBridge, bridgeWith, device, calibration, BRIDGE_ORIGIN, FAKE_TRANSPORT, startLkgServer, writeFixtures } from './lkg_support.mjs';

let browser;
let server;
let page;
let answer = () => 'down';
let calls;

before(async () => {
  server = await startLkgServer(startServer, assetDir(), writeFixtures());
  browser = await launchBrowser();
  page = await openPage(browser, null);
  calls = await fakeBridge(page, (name, body) => answer(name, body));
  await page.goto(`${server.url}/blank`);
  await page.addScriptTag({ url: `${server.url}/bridge_calibration.js` });
  await page.addScriptTag({ content: FAKE_TRANSPORT });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// Runs getCalibration with the given Bridge; returns { ok, value } or { ok: false, name, code, message }.
async function ask(bridgeAnswer, baseUrl, { transport = true } = {}) {
  answer = bridgeAnswer;
  calls.length = 0;
  return page.evaluate(async ({ base, transport }) => {
    try {
      return { ok: true, value: await window.LookingGlassBridge.getCalibration(base, transport ? window.__fakeTransport : undefined) };
    } catch (e) {
      return { ok: false, name: e.name, code: e.code, message: e.message, isError: e instanceof window.LookingGlassBridge.LookingGlassBridgeError };
    }
  }, { base: baseUrl, transport });
}

const CAL = calibration({ screenW: 1536, screenH: 2048 });

test('asks the Bridge with two JSON requests and returns the first readable calibration', async () => {
  const result = await ask(bridgeWith({
    monitor: device('ok', ''),
    broken: device('ok', '{not json'),
    lkg: device('ok', JSON.stringify(CAL)),
    later: device('ok', JSON.stringify(calibration({ screenW: 1 }))),
  }));
  assert.deepEqual(result, { ok: true, value: CAL });
  assert.deepEqual(calls, [
    { name: 'enter_orchestration', body: { name: 'default' } },
    { name: 'available_output_devices', body: { orchestration: 'orch-1' } },
  ]);
});

test('a base URL given by the caller replaces the default endpoint', async () => {
  const result = await ask(bridgeWith({ lkg: device('ok', JSON.stringify(CAL)) }), `${BRIDGE_ORIGIN}/v2/`);
  assert.equal(result.ok, true);
  assert.deepEqual(calls.map((c) => c.name), ['v2/enter_orchestration', 'v2/available_output_devices']);
});

const NOT_RUNNING = 'BRIDGE_NOT_RUNNING';

test('without a transport the page reaches nothing: the Bridge counts as not running', async () => {
  const result = await ask(bridgeWith({ lkg: device('ok', JSON.stringify(CAL)) }), undefined, { transport: false });
  assert.equal(result.code, NOT_RUNNING);
  assert.deepEqual(calls, [], 'no request went out');
});
const orchestrated = (devicesAnswer) => (name) =>
  name === 'enter_orchestration' ? { json: { payload: { value: 'o' } } } : devicesAnswer;

const failures = [
  ['connection refused', () => 'down', NOT_RUNNING,
    'Looking Glass Bridgeに接続できません。Bridgeが起動しているか確認してください。'],
  ['HTTP status 500', () => ({ status: 500, json: {} }), NOT_RUNNING,
    'Looking Glass Bridgeへの接続に失敗しました。(HTTP 500)'],
  ['HTTP status 404 on the device list', orchestrated({ status: 404, json: {} }), NOT_RUNNING,
    'Looking Glass Bridgeへの接続に失敗しました。(HTTP 404)'],
  ['answer that is not JSON', () => ({ text: '<html>' }), NOT_RUNNING,
    'Looking Glass Bridgeの応答を解析できませんでした。'],
  ['no orchestration identifier', () => ({ json: { payload: { value: '' } } }), NOT_RUNNING,
    'Looking Glass Bridgeからorchestration IDを取得できませんでした。'],
  ['no payload at all', () => ({ json: { status: 'ok' } }), NOT_RUNNING,
    'Looking Glass Bridgeからorchestration IDを取得できませんでした。'],
  ['empty device map', bridgeWith({}), 'NO_DEVICE', 'Looking Glassが接続されていません。'],
  ['missing device map', orchestrated({ json: { payload: {} } }), 'NO_DEVICE', 'Looking Glassが接続されていません。'],
  ['only ordinary monitors', bridgeWith({ a: device('ok', ''), b: { name: 'no value' } }), 'NO_DEVICE',
    'Looking Glassが接続されていません。'],
  ['a monitor and a Looking Glass without calibration',
    bridgeWith({ monitor: device('ok', ''), lkg: device('nocalibration', '') }), 'NO_CALIBRATION',
    'Looking Glassからキャリブレーションデータを取得できませんでした。ケーブル接続を確認してください。'],
];

test('failures reject with LookingGlassBridgeError, its code and message', async (t) => {
  for (const [label, bridge, code, message] of failures) {
    await t.test(label, async () => {
      const result = await ask(bridge);
      assert.deepEqual(result, { ok: false, name: 'LookingGlassBridgeError', code, message, isError: true });
    });
  }
});

test('error codes are exported', async () => {
  const codes = await page.evaluate(() => ({ ...window.LookingGlassBridge.ErrorCodes }));
  assert.deepEqual(codes, { BRIDGE_NOT_RUNNING: NOT_RUNNING, NO_DEVICE: 'NO_DEVICE', NO_CALIBRATION: 'NO_CALIBRATION' });
});
