// Calibration of the first connected Looking Glass display, asked from the Looking Glass
// Bridge service on this machine. Classic script: defines the global LookingGlassBridge.
//
//   LookingGlassBridge.getCalibration(baseUrl?, transport?) -> Promise<calibration object>
//   LookingGlassBridge.LookingGlassBridgeError  (name, code, message)
//   LookingGlassBridge.ErrorCodes              BRIDGE_NOT_RUNNING, NO_DEVICE, NO_CALIBRATION
//
// The page does not reach the Bridge itself (that would need the Bridge to allow the page's
// origin, and the browser to allow plain HTTP to this machine): a transport makes each request,
//   transport(url, bodyText) -> Promise<{ status, text }>, rejected when nothing answered;
// in the program the host sends "PUT url" with the JSON body. Without a transport the Bridge
// counts as not running.
(function (global) {
  'use strict';

  var DEFAULT_BASE_URL = 'http://localhost:33334/';

  var ErrorCodes = Object.freeze({
    BRIDGE_NOT_RUNNING: 'BRIDGE_NOT_RUNNING',
    NO_DEVICE: 'NO_DEVICE',
    NO_CALIBRATION: 'NO_CALIBRATION',
  });

  var MESSAGES = {
    unreachable: 'Looking Glass Bridgeに接続できません。Bridgeが起動しているか確認してください。',
    httpStatus: 'Looking Glass Bridgeへの接続に失敗しました。(HTTP ',
    notJson: 'Looking Glass Bridgeの応答を解析できませんでした。',
    noOrchestration: 'Looking Glass Bridgeからorchestration IDを取得できませんでした。',
    noDevice: 'Looking Glassが接続されていません。',
    noCalibration: 'Looking Glassからキャリブレーションデータを取得できませんでした。ケーブル接続を確認してください。',
  };

  class LookingGlassBridgeError extends Error {
    constructor(code, message) {
      super(message);
      this.name = 'LookingGlassBridgeError';
      this.code = code;
    }
  }

  function field(obj, name) {
    return obj !== null && typeof obj === 'object' ? obj[name] : undefined;
  }

  // One Bridge request: PUT <base><name> with a JSON body; resolves to the parsed answer.
  async function put(transport, baseUrl, name, body) {
    var response;
    try {
      if (typeof transport !== 'function') throw new Error('no transport');
      response = await transport(baseUrl + name, JSON.stringify(body));
    } catch (e) {
      throw new LookingGlassBridgeError(ErrorCodes.BRIDGE_NOT_RUNNING, MESSAGES.unreachable);
    }
    var status = response !== null && typeof response === 'object' ? Number(response.status) : NaN;
    if (!(status >= 200 && status <= 299)) {
      throw new LookingGlassBridgeError(ErrorCodes.BRIDGE_NOT_RUNNING,
        MESSAGES.httpStatus + (Number.isFinite(status) ? status : 0) + ')');
    }
    try {
      return JSON.parse(response.text);
    } catch (e) {
      throw new LookingGlassBridgeError(ErrorCodes.BRIDGE_NOT_RUNNING, MESSAGES.notJson);
    }
  }

  async function getCalibration(baseUrl, transport) {
    var base = typeof baseUrl === 'string' && baseUrl !== '' ? baseUrl : DEFAULT_BASE_URL;
    if (!base.endsWith('/')) base += '/';

    var entered = await put(transport, base, 'enter_orchestration', { name: 'default' });
    var orchestration = field(field(entered, 'payload'), 'value');
    if (orchestration === undefined || orchestration === null || orchestration === '') {
      throw new LookingGlassBridgeError(ErrorCodes.BRIDGE_NOT_RUNNING, MESSAGES.noOrchestration);
    }

    var listed = await put(transport, base, 'available_output_devices', { orchestration: orchestration });
    var devices = field(field(listed, 'payload'), 'value');
    if (devices === null || typeof devices !== 'object' || Object.keys(devices).length === 0) {
      throw new LookingGlassBridgeError(ErrorCodes.NO_DEVICE, MESSAGES.noDevice);
    }

    var sawNoCalibration = false;
    var keys = Object.keys(devices);
    for (var i = 0; i < keys.length; i++) {
      var device = field(devices[keys[i]], 'value');
      if (device === undefined || device === null) continue;
      if (field(field(device, 'state'), 'value') === 'nocalibration') sawNoCalibration = true;
      var text = field(field(device, 'calibration'), 'value');
      if (typeof text !== 'string' || text === '') continue;
      try {
        return JSON.parse(text);
      } catch (e) {
        // an unreadable calibration: try the next device
      }
    }
    if (sawNoCalibration) {
      throw new LookingGlassBridgeError(ErrorCodes.NO_CALIBRATION, MESSAGES.noCalibration);
    }
    throw new LookingGlassBridgeError(ErrorCodes.NO_DEVICE, MESSAGES.noDevice);
  }

  global.LookingGlassBridge = Object.freeze({
    getCalibration: getCalibration,
    LookingGlassBridgeError: LookingGlassBridgeError,
    ErrorCodes: ErrorCodes,
    DEFAULT_BASE_URL: DEFAULT_BASE_URL,
  });
})(window);
